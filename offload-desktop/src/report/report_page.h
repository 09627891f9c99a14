// The report page of one destination: a self-contained HTML document (fonts embedded) with the
// run's verdict, its destinations and cards, the notes that fit, and the files page.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report/files_page.h"
#include "report/session_report.h"

namespace kivo::report {

// What the page takes from outside the request.
struct PageContext {
  std::string operator_name;  // the computer that ran the offload
  std::string version;        // the program's version
  std::int64_t now = 0;       // seconds since 1970, UTC
};

// "&", "<", ">" and the double quote as entities; nothing else (the apostrophe stays).
std::string html_escape(std::string_view text);
// Outside text (a name the report did not write) escaped in a <bdi> of its own, without the
// isolate marks that would end it early: a right-to-left mark inside reorders that name only.
std::string outside_html(std::string_view text);
// A path read from its root whatever its names hold: each name as outside_html gives it, the
// separators between them outside, all in a left-to-right <bdi>.
std::string outside_path_html(std::string_view path);
std::string base64_encode(std::string_view bytes);

// Replaces every key in one pass over the template: an inserted value is never scanned again,
// so a value that holds a key stays text.
std::string fill_template(std::string_view text,
                          std::span<const std::pair<std::string_view, std::string>> values);

// 15 bytes: eight digits, "-", six digits.
bool is_report_id(std::string_view text);
// The stamp when it is an id, else the UTC time of `now` in the same shape.
std::string report_id(std::string_view local_stamp, std::int64_t now);
// "KIVO-" and YYYYMMDD-HHMM of the stamp, else of the UTC clock.
std::string page_report_id(std::string_view local_stamp, std::int64_t now);
// The trimmed local time, else "{day} {Month} {year} · {HH}:{MM} UTC".
std::string page_time_line(std::string_view local_time, std::int64_t now);
// "letter" when the text, trimmed, is that word in any ASCII case; else "A4".
std::string page_paper(std::string_view paper);

// Every destination's read_card_files, in destination order, through one ProofReader: each
// proof folder read once.
std::vector<std::vector<CardFiles>> read_session_files(const SessionReport& session);

// The verdict every page of the session states: the run's, unless the proof files on a
// destination the verdict counted list a file that did not verify there. No page claims more
// than the rows of any page, and the pages of one session agree. `listed`: as
// read_session_files gave it.
std::string session_verdict(const SessionReport& session,
                            const std::vector<std::vector<CardFiles>>& listed);
std::string session_verdict(const SessionReport& session);

// The page of destination `index` (counting every destination; one beyond the list is accepted).
std::string render_report_html(const SessionReport& session, std::size_t index,
                               const PageContext& context);
// The same with the session's verdict as session_verdict gave it and the page's own listed
// files, for a writer that renders every page of one session.
std::string render_report_html(const SessionReport& session, std::size_t index,
                               const PageContext& context, const std::string& verdict,
                               const std::vector<CardFiles>& listed);

// The template and its 22 keys, for tests.
std::string_view report_template();
std::span<const std::string_view> placeholder_keys();

}  // namespace kivo::report
