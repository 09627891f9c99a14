/*
 * Turns a session into one HTML page per destination by filling the %%NAME%% slots of a template
 * with pieces of markup, fonts included. The verdict is settled first: session_verdict reads the
 * proofs of all destinations and lowers the session's own verdict to failed if a destination
 * marked verified is not borne out. verdict_of then picks headline, colour and wording from that
 * verdict and the cards, and the row and note builders add the details. fill_template inserts
 * values as they are, so outside text must be escaped by the builder that uses it. To write
 * several pages, read the proofs once and call the longer render_report_html for each.
 */
#include "report/report_page.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "base/text.h"
#include "base/time_format.h"
#include "report/files_page.h"

namespace kivo::report {

namespace fonts {
// Raw font bytes, encoded only when a page is built. They are declared outside the unnamed
// namespace and as extern, since a const at namespace scope would otherwise be local to one source
// file.
extern const std::string_view kGeistLatin;
extern const std::string_view kGeistLatinExt;
extern const std::string_view kGeistMonoLatin;
extern const std::string_view kGeistMonoLatinExt;
}  // namespace fonts

namespace {

// Shared by the verdict, the destination pills and the card rows. Grey is left for a destination
// status that dest_rows has no colour for, such as skipped.
constexpr char kGreen[] = "#1f9d63";
constexpr char kAmber[] = "#b57614";
constexpr char kRed[] = "#c0392b";
constexpr char kGrey[] = "#8a8a90";

// A browser uses the range to decide which embedded font serves a character, so each range has to
// agree with the glyphs of the font it is paired with. A character in neither range is drawn in a
// fallback font.
constexpr char kLatinRange[] =
    "U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,"
    "U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD";
constexpr char kLatinExtRange[] =
    "U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+0304,U+0308,U+0329,"
    "U+1D00-1DBF,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C0,U+2113,U+2C60-2C7F,"
    "U+A720-A7FF";

constexpr std::string_view kGuideUrl =
    "https://kivo.ziviziruzede.com/kivo/notes/how-kivo-works.html#not-verified";

// The font travels inside the page as a data URL, so the text looks the same without a network.
// Base64 turns every 3 bytes into 4 characters, so a font of 30,000 bytes adds 40,000 to the page.
std::string font_face(std::string_view family, std::string_view woff2, std::string_view range) {
  return "@font-face{font-family:'" + std::string(family) +
         "';font-style:normal;font-weight:100 900;font-display:block;src:url(data:font/"
         "woff2;base64," +
         base64_encode(woff2) + ") format('woff2');unicode-range:" + std::string(range) + "}";
}

// Keeps the last two digits: 7 gives "07" and 123 gives "23".
std::string two_digits(unsigned v) {
  return std::string{static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
}

// As markup: a key of this system may end in a mount point.
std::string independence_phrase(std::string_view key) {
  if (key.starts_with("disk:")) return "physical disk " + html_escape(key.substr(5));
  // All three kinds of key give one phrase, and the host's name is left off the page.
  if (key.starts_with("host:") || key.starts_with("hostip:") || key.starts_with("unc:")) {
    return "network host";
  }
  if (key.starts_with("letter:")) {
    // The rest is a drive letter, or on this system the mount point: a path takes no colon.
    std::string_view rest = key.substr(7);
    return "drive " + (rest.starts_with('/') ? outside_path_html(rest) : html_escape(rest) + ":");
  }
  // An empty or unknown key still gets a word, so the cell in the destination row is never blank.
  return "storage";
}

// The strings are finished markup and go into the page unescaped. They are built only from fixed
// text, counts and a colour constant, and have to stay so. no_footage tells notes_part that the
// headline already covers the cards without footage.
struct Verdict {
  std::string headline, lede, colour, dial, redundancy;
  bool no_footage = false;
};

Verdict verdict_of(const SessionReport& s, const std::string& verdict) {
  const std::size_t n = s.cards.size();
  std::size_t m = 0;
  std::size_t on_card = 0;  // cards whose only copies formatting them erases
  bool filtered = false;
  for (const CardLine& c : s.cards) {
    m += c.no_media;
    // A card without footage has nothing to lose by formatting, so it is not counted here.
    on_card += c.on_card_only && !c.no_media;
    // One card with files left out is enough: if one of three cards has filtered at 12, the whole
    // session loses the clearance to format.
    filtered = filtered || c.filtered > 0;
  }
  const bool verified = verdict == "verified";
  const bool failed = verdict == "failed";
  // No copy off the card: formatting it leaves none at all.
  const bool no_copy_off = !verified && !failed && on_card > 0 && !(n >= 1 && m == n);
  // A run limited to new files verified only those: it never clears the cards to format.
  const bool new_files_only = verified && filtered;
  Verdict v;
  // Without the test for n >= 1, a session with no cards would match as 0 == 0. With two cards
  // that both hold no media, a verified verdict still reads "No footage" and not "Safe to format".
  if (n >= 1 && m == n && !failed) {
    v.no_footage = true;
    v.headline = "No <em>footage</em>";
    v.lede = "Nothing on " +
             (n == 1 ? std::string("the card") : "the " + std::to_string(n) + " cards") +
             " was video, a photo or audio: only empty folders and camera files were copied, so "
             "no footage is backed up by this offload. If you expected footage, check the camera "
             "was showing its card and not its own internal storage.";
    v.colour = kAmber;
  } else if (new_files_only) {
    v.headline = "New files <em>verified</em>";
    v.lede = "Only the files that were new on the card" + std::string(n == 1 ? "" : "s") +
             " were copied, and they verified byte for byte on <b>two independent drives</b>. "
             "The files left out as copied before were not checked by this offload, so the "
             "card" +
             (n == 1 ? std::string(" is") : std::string("s are")) +
             " not cleared to format by this report.";
    v.colour = kAmber;
  } else if (verified) {
    v.headline = "Safe to <em>format</em>";
    v.lede = "All <b>" + std::to_string(n) + " card" + (n == 1 ? "" : "s") +
             "</b> verified byte for byte on <b>two independent drives</b>. The cards can be "
             "safely formatted in the camera.";
    v.colour = kGreen;
  } else if (failed) {
    v.headline = "Not <em>verified</em>";
    v.lede =
        "At least one card did not fully verify, so there is no copy you can trust yet. Please do "
        "not format the card until the offload verifies - re-run it, and try a different drive "
        "if it repeats.";
    v.colour = kRed;
  } else if (no_copy_off) {
    v.headline = "No copy <em>off the card</em>";
    // The first wording needs every card to be affected. With one such card beside one that holds
    // no footage, n is 2 and on_card is 1, so the second wording applies: "1 of the 2 cards", and
    // "do not format it".
    v.lede = on_card == n
                 ? "The footage verified only on the card's own drive, so there is no copy "
                   "anywhere else. Formatting the card erases that copy too and leaves <b>no copy "
                   "at all</b>: do not format " +
                       std::string(n == 1 ? "it" : "the cards") +
                       " until the footage is verified on another drive."
                 : "<b>" + std::to_string(on_card) + " of the " + std::to_string(n) +
                       " cards</b> verified only on their own drive, so formatting such a card "
                       "leaves <b>no copy at all</b> of its footage: do not format " +
                       (on_card == 1 ? "it" : "them") +
                       " until the footage is verified on another drive.";
    v.colour = kAmber;
  } else {
    // Takes every verdict word other than verified and failed, so an unknown word never reads as a
    // clearance to format.
    v.headline = "<em>One</em> verified copy";
    v.lede =
        "The footage copied and verified on one drive, so you have a good copy. It is not yet on "
        "a second, independent drive, so this is your only one, and if that drive fails the "
        "footage is gone. Formatting the card is your call: if you trust this copy and need to "
        "keep filming, go ahead, but please think twice first.";
    v.colour = kAmber;
  }
  if (verified && !new_files_only) {
    v.dial = "<path d=\"M37 51 l8.5 8.5 l17.5 -19.5\" fill=\"none\" stroke=\"" + v.colour +
             "\" stroke-width=\"3.2\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>";
    v.redundancy =
        "Two verified copies on two independent drives mean a single drive failure cannot lose "
        "this footage.";
  } else if (failed) {
    v.dial = "<path d=\"M40 40 l20 20 M60 40 l-20 20\" fill=\"none\" stroke=\"" + v.colour +
             "\" stroke-width=\"3.2\" stroke-linecap=\"round\"/>";
    v.redundancy =
        "Not every file verified, so there is no copy of this footage you can rely on yet.";
  } else if (no_copy_off) {
    // A card crossed out: nothing is left once it is formatted.
    v.dial = "<path d=\"M39 33 h16 l7 7 v27 h-23 z M33 73 l34 -46\" fill=\"none\" stroke=\"" +
             v.colour +
             "\" stroke-width=\"3.2\" stroke-linecap=\"round\" stroke-linejoin=\"round\"/>";
    v.redundancy =
        on_card == n
            ? "The only verified copy is on the card's own drive, so formatting the card leaves "
              "no copy of this footage at all."
            : "A card whose only verified copy is on its own drive keeps no copy of its footage "
              "once it is formatted.";
  } else {
    // An exclamation mark: a long stroke, and a second one so short that its round caps make it a
    // dot. Runs limited to new files share it with the one-copy case and differ only in the
    // sentence below.
    v.dial = "<path d=\"M50 36 v18 M50 62 v0.5\" fill=\"none\" stroke=\"" + v.colour +
             "\" stroke-width=\"3.4\" stroke-linecap=\"round\"/>";
    v.redundancy =
        new_files_only
            ? "The new files have two verified copies on two independent drives; the files this "
              "offload left out are protected only by the copies made before."
            : "There is one verified copy, so a single drive failure could still lose this "
              "footage.";
  }
  return v;
}

std::string dest_rows(const SessionReport& s) {
  std::string out;
  for (const DestLine& d : s.destinations) {
    // A status not listed here keeps the grey and is shown in its own words, escaped because it
    // does not come from a fixed set.
    std::string colour = kGrey, pill;
    if (d.status == "failed") {
      colour = kRed, pill = "Failed";
    } else if (d.status == "partial") {
      colour = kAmber, pill = "Partial";
    } else if (d.status == "verified") {
      colour = kGreen, pill = "Verified";
    } else {
      pill = html_escape(d.status);
    }
    // The background and border of the pill are mixed from its one colour at 10% and 30%, so a new
    // status needs only a colour and a word. The colour goes in unescaped, as it can only be one
    // of the constants.
    out += "<div class=\"dest\"><div class=\"name\">" + outside_html(d.label) +
           "</div><div class=\"path mono\">" + outside_path_html(d.path) +
           "</div><div class=\"meta\"><span class=\"pill\" style=\"color:" + colour +
           ";background:color-mix(in srgb," + colour +
           " 10%,white);border-color:color-mix(in srgb," + colour +
           " 30%,white)\"><span class=\"d\" style=\"background:" + colour + "\"></span>" + pill +
           "</span><span class=\"indep mono\">" + independence_phrase(d.independence) +
           "</span></div></div>";
  }
  return out;
}

// A native message's text as markup: each name or path it marked in its own isolates, as a path
// is shown, so a mark inside one cannot reorder the words around it.
std::string marked_html(std::string_view text) {
  // The UTF-8 bytes of the Unicode characters first strong isolate and pop directional isolate,
  // which enclose a name in a message.
  static constexpr std::string_view kOpen = "\xE2\x81\xA8", kClose = "\xE2\x81\xA9";
  std::string out;
  for (;;) {
    const std::size_t open = text.find(kOpen);
    // The search for the closing mark begins at the opening one, so a stray closing mark before it
    // is not taken for its partner.
    const std::size_t close = text.find(kClose, open == std::string_view::npos ? 0 : open);
    // Without a complete pair the rest is plain text, so a message with a lone mark is still shown
    // in full.
    if (open == std::string_view::npos || close == std::string_view::npos) {
      return out + html_escape(shown_text(text));
    }
    const std::string_view name = text.substr(open + kOpen.size(), close - open - kOpen.size());
    out += html_escape(shown_text(text.substr(0, open))) + outside_path_html(name);
    // Cuts off what has been handled, which is also what brings the loop to its end.
    text.remove_prefix(close + kClose.size());
  }
}

// Notes of the run that are about the card: "{card}: {warning}", as the page writes them.
bool has_notes(const SessionReport& s, const CardLine& c) {
  return std::any_of(s.notes.begin(), s.notes.end(), [&](const std::string& n) {
    // The ": " must follow directly after the name, so a note for card A0012 is not taken for one
    // about A001.
    return n.starts_with(c.name) && std::string_view(n).substr(c.name.size()).starts_with(": ");
  });
}

// Why a failed card has no verified copy, as markup: the page's error for it, else what its
// result says.
std::string failure_reason(const SessionReport& s, const CardLine& c) {
  if (!c.error.empty()) return marked_html(c.error);
  // Comes before the general sentence because a card with no files has a simpler reason than a
  // copy that failed.
  if (c.files == 0) return "Nothing was verified on this run.";
  return std::string("No destination holds a verified copy of this card") +
         (has_notes(s, c) ? ": see What to check." : ".");
}

// A card row's files and size, in the words of the files page: "1 file · 6 MB", "30 files · 3.0
// GB"; under 0.1 GB the files page's own size, so a small card never reads 0.0 GB.
std::string files_and_size(std::uint64_t files, std::uint64_t bytes) {
  // 1073741824 / 10 rounds down to 107374182 bytes; from that size on the figure is given in GB.
  constexpr std::uint64_t kTenthGiB = (std::uint64_t{1} << 30) / 10;
  return std::to_string(files) + (files == 1 ? " file · " : " files · ") +
         (bytes < kTenthGiB ? size_text(bytes) : gib_text(bytes) + " GB");
}

// Writes one row per card and a total row, and hands the file total back through total_files. A
// card's files count once, however many copies were made of them.
std::string card_rows(const SessionReport& s, std::uint64_t& total_files) {
  std::string out;
  std::uint64_t files = 0, bytes = 0;
  for (const CardLine& c : s.cards) {
    files += c.files;
    bytes += c.bytes;
    // No verified copy, or a verdict that says so: the card reads failed, never as a copy.
    const bool failed = c.status == "failed" || !c.error.empty() || c.verified_copies == 0;
    // Without a status the number of copies decides, and two or more are green. With a status the
    // count no longer matters: partial with two copies stays amber, though it still reads "✓×2".
    const bool green = c.status.empty() ? c.verified_copies > 1 : c.status == "verified";
    const char* colour = failed ? kRed : green ? kGreen : kAmber;
    out += "<div class=\"crow\"><span><span class=\"cn\">" + outside_html(c.name) +
           "</span> <span class=\"cs\">" + outside_html(c.camera) +
           "</span></span><span class=\"cs mono\">" + files_and_size(c.files, c.bytes) +
           "</span><span class=\"ck\" style=\"color:" + colour + "\">" +
           (failed ? std::string("Failed") : "✓×" + std::to_string(c.verified_copies)) +
           "</span></div>";
    if (failed) out += "<div class=\"cwhy\">" + failure_reason(s, c) + "</div>";
    if (!c.folder.empty()) {
      out += "<div class=\"cpath mono\">Clips in <span>" + outside_path_html(c.folder) +
             "</span></div>";
    }
    // The same count makes verdict_of withhold the clearance, so this row names the card behind
    // that headline.
    if (c.filtered > 0) {
      out += "<div class=\"cfilt\">Only new files were copied: " + std::to_string(c.filtered) +
             " file" + (c.filtered == 1 ? "" : "s") +
             " already copied before were left out, so this card is not cleared to format.</div>";
    }
  }
  total_files = files;
  out += "<div class=\"crow total\"><span class=\"cn\">Total</span><span class=\"cs mono\">" +
         files_and_size(files, bytes) + "</span><span class=\"ck\"></span></div>";
  return out;
}

// A note is "{card}: {warning}" (the page writes it so): the card's name goes in its own <bdi>.
std::string note_html(const SessionReport& s, std::string_view note) {
  // Keeps the longest card name that fits. With cards "A" and "A: B", the note "A: B: slow" fits
  // both, and only the longer one gives the right name.
  std::size_t name = 0;
  for (const CardLine& c : s.cards) {
    if (c.name.size() > name && note.starts_with(c.name) &&
        note.substr(c.name.size()).starts_with(": ")) {
      name = c.name.size();
    }
  }
  // No card fits, so the note is about the run as a whole and is shown without a name of its own.
  if (name == 0) return marked_html(note);
  return outside_html(note.substr(0, name)) + marked_html(note.substr(name));
}

std::string notes_part(const SessionReport& s, const std::string& verdict, bool no_footage_case) {
  std::string out;
  const std::size_t n = s.cards.size();
  // Any other value of contents adds no paragraph here.
  if (s.contents == "media") {
    out +=
        "<p class=\"guide\"><b>Media only:</b> video, photos and audio were filed flat under "
        "each card folder, with their sidecars. <b>" +
        std::to_string(s.left_on_card) + " file" + (s.left_on_card == 1 ? " was" : "s were") +
        " left on the card" + (n >= 2 ? "s" : "") +
        "</b>, by choice, and named in <span class=\"mono\">_verification/paths.tsv</span>. "
        "The verdict above is about the files that were asked for.</p>";
  } else if (s.contents == "clips") {
    out +=
        "<p class=\"guide\"><b>Clips &amp; Photos:</b> clips and photos were filed flat under "
        "each card folder, with the card's other files under <span "
        "class=\"mono\">_card/</span>. The original card structure was not preserved, by "
        "choice; <span class=\"mono\">_verification/paths.tsv</span> maps every original path "
        "to its new one.</p>";
  }
  // Left out when the headline already says that no card held footage; otherwise it names those
  // that held none.
  if (!no_footage_case) {
    std::string items;
    for (const CardLine& c : s.cards) {
      if (!c.no_media) continue;
      items += "<li><b>" + outside_html(c.name) +
               "</b> held no footage: only empty folders and camera files were copied from "
               "it.</li>";
    }
    // The heading is written only when there is an entry to go under it.
    if (!items.empty())
      out += "<div class=\"sec\">No footage</div><ul class=\"notes\">" + items + "</ul>";
  }
  // Uses the verdict passed in, so a session that was lowered to failed by a proof shows its notes
  // and the guide. On a verified page the notes are not shown.
  if (verdict != "verified") {
    if (!s.notes.empty()) {
      out += "<div class=\"sec\">What to check</div><ul class=\"notes\">";
      for (const std::string& note : s.notes) out += "<li>" + note_html(s, note) + "</li>";
      out += "</ul>";
    }
    out +=
        "<p class=\"guide\">Not sure what this result means, or how to fix a card that will "
        "not verify? <a href=\"" +
        std::string(kGuideUrl) + "\">Read the short guide</a>.</p>";
  }
  return out;
}

std::string cameras_cell(const SessionReport& s) {
  // Holds views into the cards' own strings, which is sound because s outlives this function. A
  // camera is named once, where it first appears: X, Y, X gives "X · Y".
  std::unordered_set<std::string_view> seen;
  std::string out;
  for (const CardLine& c : s.cards) {
    if (c.camera.empty() || !seen.insert(c.camera).second) continue;
    if (!out.empty()) out += " · ";
    out += outside_html(c.camera);
  }
  return out;
}

}  // namespace

// One pass over the input, so the "&" of an entity just written is not escaped again. The result
// fits element text and attributes in double quotes; a single quote passes unchanged. Bytes of
// multi-byte UTF-8 characters are copied as they are.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The <bdi> keeps a name written right to left from reordering the words around it. Escaping comes
// last, so whatever shown_text returns is escaped as well.
std::string outside_html(std::string_view text) {
  return "<bdi>" + html_escape(shown_text(text)) + "</bdi>";
}

// Isolates each component on its own inside a left-to-right whole, so folders keep their order
// even when a name runs right to left. Every slash is kept: "/a//b" gives three slashes and two
// names. An empty path gives an empty element.
std::string outside_path_html(std::string_view path) {
  std::string out = "<bdi dir=\"ltr\">";
  for (std::size_t start = 0;;) {
    const std::size_t sep = path.find('/', start);
    // On the last component sep is npos, and substr cuts the oversized count to what is left.
    const std::string_view name = path.substr(start, sep - start);
    if (!name.empty()) out += outside_html(name);
    if (sep == std::string_view::npos) break;
    out += '/';
    start = sep + 1;
  }
  return out + "</bdi>";
}

// GLib allocates the result, so it is copied and then released with g_free. Base64 text holds no
// zero byte, which is why it can be read as a C string.
std::string base64_encode(std::string_view bytes) {
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = b64;
  g_free(b64);
  return out;
}

// Goes through the template once and never looks at inserted text again, so a client named
// "%%LEDE%%" appears as those letters. The first key that matches wins; the closing "%%" keeps one
// key from being the start of another.
std::string fill_template(std::string_view text,
                          std::span<const std::pair<std::string_view, std::string>> values) {
  std::string out;
  // Grown once: a files page is most of a page, and doubling would hold it three times over.
  std::size_t size = text.size();
  for (const auto& kv : values) size += kv.second.size();
  out.reserve(size);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = text.find("%%", i);
    if (at == std::string_view::npos) break;
    const std::pair<std::string_view, std::string>* hit = nullptr;
    for (const auto& kv : values) {
      if (text.substr(at).starts_with(kv.first)) {
        hit = &kv;
        break;
      }
    }
    if (!hit) {
      // Steps over one character only, so that a slot behind a stray percent sign is still found:
      // in "%%%LEDE%%" the first sign is copied and the search matches from the second.
      out.append(text.substr(i, at + 1 - i));
      i = at + 1;
      continue;
    }
    out.append(text.substr(i, at - i));
    out += hit->second;
    i = at + hit->first.size();
  }
  // Copies what follows the last slot. If the template ends with a slot, i equals its size and
  // substr gives an empty view.
  out.append(text.substr(i));
  return out;
}

// The length test comes first and makes s[8] valid. What passes holds digits and one hyphen, so it
// can go into a file name or the page without escaping. The date itself is not checked.
bool is_report_id(std::string_view s) {
  if (s.size() != 15 || s[8] != '-') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (i != 8 && (s[i] < '0' || s[i] > '9')) return false;
  }
  return true;
}

// A stamp of the wrong form is replaced as a whole, not repaired. The stamp is local time and the
// fallback is UTC, so the two can differ by the zone's offset.
std::string report_id(std::string_view local_stamp, std::int64_t now) {
  if (is_report_id(local_stamp)) return std::string(local_stamp);
  CivilTime t = civil_utc(now);
  return std::to_string(t.year) + two_digits(t.month) + two_digits(t.day) + "-" +
         two_digits(t.hour) + two_digits(t.minute) + two_digits(t.second);
}

std::string page_report_id(std::string_view local_stamp, std::int64_t now) {
  // The first 13 characters are the date, the hyphen, the hour and the minute: 20240501-123456
  // becomes KIVO-20240501-1234. Two sessions within one minute therefore show the same id.
  return "KIVO-" + report_id(local_stamp, now).substr(0, 13);
}

std::string page_time_line(std::string_view local_time, std::int64_t now) {
  std::string_view trimmed = trim(local_time);
  // The given text is used as it stands apart from the trimming; only when it is blank does the
  // clock supply a line, marked UTC.
  if (!trimmed.empty()) return std::string(trimmed);
  static constexpr std::array<std::string_view, 12> kMonths = {
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December"};
  CivilTime t = civil_utc(now);
  // The remainder moves months 1 to 12 to positions 0 to 11 and keeps the index within the table:
  // May is 16 % 12 = 4. For 1714558830 the line is "1 May 2024 · 10:20 UTC".
  return std::to_string(t.day) + " " + std::string(kMonths[(t.month + 11) % 12]) + " " +
         std::to_string(t.year) + " · " + two_digits(t.hour) + ":" + two_digits(t.minute) + " UTC";
}

// Everything but "letter", in any case and with blanks around it, gives A4, including an empty
// setting. With two possible answers the result needs no escaping.
std::string page_paper(std::string_view paper) {
  return iequals_ascii(trim(paper), "letter") ? "letter" : "A4";
}

// Entry i of the result belongs to destination i, which session_verdict and the page rely on. One
// reader serves all destinations.
std::vector<std::vector<CardFiles>> read_session_files(const SessionReport& s) {
  std::vector<std::vector<CardFiles>> listed;
  listed.reserve(s.destinations.size());
  ProofReader reader;
  for (std::size_t i = 0; i < s.destinations.size(); ++i) {
    listed.push_back(read_card_files(s, i, reader));
  }
  return listed;
}

// Can lower the verdict but never raise it. One proof that is not fully verified, on one
// destination that claims verified, makes the whole session failed. Other destinations are passed
// over, as they claim no full copy. Each entry must have its proof set, since it is read without a
// test.
std::string session_verdict(const SessionReport& s,
                            const std::vector<std::vector<CardFiles>>& listed) {
  for (std::size_t i = 0; i < s.destinations.size() && i < listed.size(); ++i) {
    if (s.destinations[i].status != "verified") continue;
    for (const CardFiles& files : listed[i]) {
      if (!files.proof->all_verified) return "failed";
    }
  }
  return s.verdict;
}

// Reads the proofs on every call; with the lists already at hand, use the form above.
std::string session_verdict(const SessionReport& s) {
  return session_verdict(s, read_session_files(s));
}

std::string render_report_html(const SessionReport& s, std::size_t index,
                               const PageContext& context) {
  // Reads every destination although the page is for one, because a proof on another drive can
  // change this page's verdict.
  auto listed = read_session_files(s);
  const std::string verdict = session_verdict(s, listed);
  return render_report_html(s, index, context, verdict,
                            index < listed.size() ? listed[index] : read_card_files(s, index));
}

// Reads no proofs for the verdict: it must be the one for the whole session, and listed must
// belong to the destination at index. Passing the same verdict to each page is what keeps the
// pages in agreement.
std::string render_report_html(const SessionReport& s, std::size_t index,
                               const PageContext& context, const std::string& verdict,
                               const std::vector<CardFiles>& listed) {
  Verdict v = verdict_of(s, verdict);
  std::uint64_t nfiles = 0;
  // Has to run before the table is built, because it also sets nfiles, which becomes text there.
  std::string cards = card_rows(s, nfiles);
  // Every value is markup by now. A slot that the template has and this table lacks would stay in
  // the page as its literal name, so the two have to change together.
  const std::pair<std::string_view, std::string> values[] = {
      {"%%GEIST%%", font_face("Geist", fonts::kGeistLatin, kLatinRange) +
                        font_face("Geist", fonts::kGeistLatinExt, kLatinExtRange)},
      {"%%GEIST_MONO%%", font_face("Geist Mono", fonts::kGeistMonoLatin, kLatinRange) +
                             font_face("Geist Mono", fonts::kGeistMonoLatinExt, kLatinExtRange)},
      {"%%COLOUR%%", v.colour},
      {"%%DIAL%%", v.dial},
      {"%%HEADLINE%%", v.headline},
      {"%%LEDE%%", v.lede},
      {"%%REPORT_ID%%", page_report_id(s.local_stamp, context.now)},
      {"%%TIME%%", html_escape(page_time_line(s.local_time, context.now))},
      {"%%CLIENT%%", s.client.empty() ? "-" : outside_html(s.client)},
      {"%%PROJECT%%", s.project.empty() ? "-" : outside_html(s.project)},
      {"%%DATE%%", html_escape(s.date)},
      {"%%CAMERAS%%", cameras_cell(s)},
      {"%%NCARDS%%", std::to_string(s.cards.size())},
      {"%%OPERATOR%%", outside_html(context.operator_name)},
      {"%%DESTS%%", dest_rows(s)},
      {"%%CARDS%%", std::move(cards)},
      {"%%NOTES%%", notes_part(s, verdict, v.no_footage)},
      {"%%FILES%%", files_page(s, index, listed)},
      {"%%NFILES%%", std::to_string(nfiles)},
      {"%%REDUNDANCY%%", v.redundancy},
      {"%%VERSION%%", html_escape(context.version)},
      {"%%PAPER%%", page_paper(s.paper)},
  };
  return fill_template(report_template(), values);
}

}  // namespace kivo::report
