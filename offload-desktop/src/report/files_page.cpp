/*
 * Builds the report's list of files on one drive from the proof files in each card's folder.
 * read_card_files walks the session's cards, ProofReader::read parses a folder's checksums.csv and
 * paths.tsv, ProofReader::list books the markup they will need, and files_page turns the admitted
 * cards into HTML. The reader carries two budgets, bytes read and markup listed, across the calls
 * made on it, so drives that share a reader share the limits. read must come before list, because
 * it measures the markup that list charges.
 */
#include "report/files_page.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <set>
#include <utility>

#include "base/file_read.h"
#include "base/text.h"
#include "clips/media_kind.h"
#include "platform/file_ops.h"
#include "report/report_page.h"

namespace kivo::report {

namespace {

// Calls `take` with each line, cut at each line feed, a carriage return before it dropped; a
// final line feed starts no line. Stops when `take` answers false.
template <class Take>
void each_line(std::string_view text, Take take) {
  // Empty lines are passed on, but an empty text gives no line. "a\r\nb\r" gives "a" and "b\r",
  // since the return is dropped only before a line feed.
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!take(line) || nl == std::string_view::npos) return;
    start = nl + 1;
  }
}

// The tab belongs to the mark, so cutting the mark off leaves exactly the path.
constexpr std::string_view kLeftMark = "\t(left on the card)";

// from_chars accepts neither white space nor a plus sign, so both are removed first. "+12" gives
// 12; "++12", "-1", "12x" and a number beyond 64 bits are refused.
std::optional<std::uint64_t> parse_size(std::string_view field) {
  std::string_view s = trim(field);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Rounds n / d to the nearest whole number, an exact half to the even neighbour.
unsigned __int128 div_half_even(unsigned __int128 n, unsigned __int128 d) {
  unsigned __int128 q = n / d, r = n % d;
  // 5 / 2 leaves an exact half with q = 2, which is even and stays; 7 / 2 leaves one with q = 3,
  // which goes up to 4.
  if (r * 2 > d || (r * 2 == d && (q & 1))) ++q;
  return q;
}

// std::to_string has no 128-bit form, so the digits are put in front one by one, last digit first.
// The do loop makes zero come out as "0".
std::string u128_text(unsigned __int128 v) {
  std::string s;
  do {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v);
  return s;
}

// The file's text when it is UTF-8 and no longer than `*budget`, which it takes from.
std::optional<std::string> read_text(const std::filesystem::path& p, std::uint64_t* budget) {
  // What is left of the budget is the read limit. A file that is refused here takes nothing from
  // the budget.
  auto bytes = read_whole_file(p, static_cast<std::size_t>(*budget));
  if (!bytes || !valid_utf8(*bytes)) return std::nullopt;
  *budget -= bytes->size();
  return std::move(*bytes);
}

std::string plural(std::size_t n) { return n == 1 ? "" : "s"; }

// ProofReader::read measures rows with this function and files_page writes them with it, so a
// change of the markup keeps the count and the page in step.
std::string file_row_html(const FileRow& r) {
  return "<div class=\"frow\"><span class=\"fn mono\">" + outside_path_html(r.path) +
         "</span><span class=\"fs mono\">" + size_text(r.size) +
         "</span><span class=\"fv\" style=\"color:" +
         (r.verified ? "#1f9d63\">✓" : "#c0392b\">not verified") + "</span></div>";
}

// Also used for both measuring and writing. The size span stays, empty, so the row has the same
// three columns as a file row.
std::string left_row_html(const std::string& p) {
  return "<div class=\"frow\"><span class=\"fn mono\">" + outside_path_html(p) +
         "</span><span class=\"fs mono\"></span><span class=\"fv\" "
         "style=\"color:var(--muted)\">on card</span></div>";
}

}  // namespace

bool is_yes(std::string_view text) { return text.size() == 3 && iequals_ascii(text, "yes"); }

// Reads the path, the size, two fields that are not used and the verified mark; later fields are
// ignored. The line "a ""b"", c.mov",12,x,y,Yes gives the path a "b", c.mov with size 12,
// verified.
std::optional<FileRow> parse_checksums_row(std::string_view line) {
  FileRow row;
  std::string_view rest;
  if (line.starts_with('"')) {
    std::size_t i = 1;
    for (;;) {
      if (i >= line.size()) return std::nullopt;  // never closed
      if (line[i] == '"') {
        // Two quotes in a row stand for one in the path; a lone quote ends it.
        if (i + 1 < line.size() && line[i + 1] == '"') {
          row.path += '"';
          i += 2;
          continue;
        }
        break;
      }
      row.path += line[i++];
    }
    // i is on the closing quote, so a comma must come next and the other fields start two
    // characters on. Other text after the quote refuses the row.
    if (i + 1 >= line.size() || line[i + 1] != ',') return std::nullopt;
    rest = line.substr(i + 2);
  } else {
    std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    row.path = std::string(line.substr(0, comma));
    rest = line.substr(comma + 1);
  }
  std::array<std::string_view, 4> fields;
  std::size_t count = 0;
  // Quotes have no meaning in these fields. The fourth field also ends at a comma, so extra
  // columns do not run into the verified mark.
  for (std::size_t start = 0; count < fields.size();) {
    std::size_t comma = rest.find(',', start);
    fields[count++] =
        rest.substr(start, comma == std::string_view::npos ? rest.npos : comma - start);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (count < fields.size()) return std::nullopt;
  auto size = parse_size(fields[0]);
  if (!size) return std::nullopt;
  row.size = *size;
  // Trimmed first because is_yes wants exactly three characters. A value other than yes makes the
  // row not verified; it does not drop it.
  row.verified = is_yes(trim(fields[3]));
  return row;
}

// The first line is dropped as the header whatever it holds, and lines that do not parse are
// skipped. Unlike ProofReader::read, this keeps the rows without a limit on their markup.
std::vector<FileRow> read_checksums_csv(std::string_view text) {
  std::vector<FileRow> rows;
  bool header = true;
  each_line(text, [&](std::string_view line) {
    if (!std::exchange(header, false)) {
      if (auto row = parse_checksums_row(line)) rows.push_back(std::move(*row));
    }
    return true;
  });
  return rows;
}

std::vector<std::string> read_left_on_card(std::string_view text) {
  std::vector<std::string> out;
  each_line(text, [&](std::string_view line) {
    if (line.ends_with(kLeftMark)) out.emplace_back(line.substr(0, line.size() - kLeftMark.size()));
    return true;
  });
  return out;
}

// Only the pointers move; the rows stay in file order inside the shared ProofFiles. Paths compare
// by bytes, so "B" comes before "a", and equal paths keep their order.
void sort_file_rows(std::vector<const FileRow*>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const FileRow* a, const FileRow* b) { return a->path < b->path; });
}

// Units step by 1024, and 1 to 1023 bytes show as "1 KB" so that only an empty file shows zero.
// Halves go to the even number: 1536 and 2560 bytes both give "2 KB".
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  if (bytes == 0) return "0 KB";
  if (bytes < kMiB) {
    if (bytes < kKiB) return "1 KB";
    return u128_text(div_half_even(bytes, kKiB)) + " KB";
  }
  if (bytes < kGiB) return u128_text(div_half_even(bytes, kMiB)) + " MB";
  return gib_text(bytes) + " GB";
}

// Rounds once, in whole tenths, and then sets the point: 1610612736 bytes are 15 tenths, "1.5".
// The value is widened before the multiplication by ten, which could pass 64 bits.
std::string gib_text(std::uint64_t bytes) {
  unsigned __int128 tenths =
      div_half_even(static_cast<unsigned __int128>(bytes) * 10, std::uint64_t{1} << 30);
  return u128_text(tenths / 10) + "." + u128_text(tenths % 10);
}

// Answers null when the folder is missing, checksums.csv cannot be read, or its rows need more
// markup than is left. paths.tsv is optional.
std::shared_ptr<const ProofFiles> ProofReader::read(const std::string& card_dir) {
  const std::filesystem::path proof = std::filesystem::path(card_dir) / "_verification";
  struct stat st {};
  if (::stat(proof.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
  // Device and inode identify the folder, so two spellings of a path or a link to it share one
  // result and are read once. A null result is remembered too and not tried again.
  const std::pair<std::uint64_t, std::uint64_t> id{st.st_dev, st.st_ino};
  if (auto it = read_.find(id); it != read_.end()) return it->second;
  std::shared_ptr<ProofFiles> files;
  std::uint64_t budget = kReportProofBytes - bytes_;
  // Rows are kept only while their markup fits what the report may still list: a list past
  // that is never held whole.
  const std::uint64_t room = kReportListedBytes - listed_;
  if (auto csv = read_text(proof / "checksums.csv", &budget)) {
    files = std::make_shared<ProofFiles>();
    bool header = true;
    each_line(*csv, [&](std::string_view line) {
      if (std::exchange(header, false)) return true;
      auto row = parse_checksums_row(line);
      if (!row) return true;
      // The row is charged before the check, so a list that was cut ends with markup above room;
      // the test after the loop relies on that.
      files->markup += file_row_html(*row).size();
      if (files->markup > room) return false;
      files->rows.push_back(std::move(*row));
      return true;
    });
    // Frees the text before paths.tsv is read, so the two files are not held in memory together.
    csv.reset();
    files->rows.shrink_to_fit();
    // A partial list would look like a complete one on the page, so the card gets none.
    if (files->markup > room) {
      files = nullptr;
    } else {
      files->all_verified = std::all_of(files->rows.begin(), files->rows.end(),
                                        [](const FileRow& r) { return r.verified; });
      if (auto tsv = read_text(proof / "paths.tsv", &budget)) {
        // Counts on in a copy: if the paths do not fit, files->markup still holds the size of the
        // rows alone.
        std::uint64_t markup = files->markup;
        each_line(*tsv, [&](std::string_view line) {
          if (!line.ends_with(kLeftMark)) return true;
          std::string p(line.substr(0, line.size() - kLeftMark.size()));
          markup += left_row_html(p).size();
          if (markup > room) return false;
          files->left_on_card.push_back(std::move(p));
          return true;
        });
        // A path list past the room drops only the left-on-card part of the card.
        if (markup > room) {
          files->left_on_card = {};
        } else {
          files->markup = markup;
        }
      }
    }
  }
  // Bytes read count even when the result is null, so cards refused for their size still use up
  // the reading budget.
  bytes_ = kReportProofBytes - budget;
  read_.emplace(id, files);
  return files;
}

// Charges the rows plus a fixed amount for the card's own markup. Comparing with the remainder
// keeps listed_ within the limit, which the unsigned subtractions here and in read depend on. A
// refusal charges nothing.
bool ProofReader::list(const ProofFiles& files) {
  const std::uint64_t cost = files.markup + kListedCardBytes;
  if (cost > kReportListedBytes - listed_) return false;
  listed_ += cost;
  return true;
}

std::vector<CardFiles> read_card_files(const SessionReport& session, std::size_t index,
                                       ProofReader& reader) {
  std::vector<CardFiles> listed;
  // read answers the same pointer for the same folder, so cards that share a folder are listed
  // once, under the first of them.
  std::set<const ProofFiles*> on_page;
  for (const CardLine& card : session.cards) {
    // A card may have fewer folders than `index` asks for; it then has nothing to list on this
    // drive.
    if (index >= card.card_dirs.size()) continue;
    const std::string& dir = card.card_dirs[index];
    if (trim(dir).empty()) continue;
    auto proof = reader.read(dir);
    // The repeat check comes before list, so a folder already on the page is not charged again. A
    // card that does not fit is passed over, and later, smaller ones still get their chance.
    if (proof && !on_page.contains(proof.get()) && reader.list(*proof)) {
      on_page.insert(proof.get());
      // The entry points into `session`, which must outlive the returned list.
      listed.push_back({&card, std::move(proof)});
    }
  }
  return listed;
}

// Uses a reader of its own, so the full budgets apply to this one drive.
std::vector<CardFiles> read_card_files(const SessionReport& session, std::size_t index) {
  ProofReader reader;
  return read_card_files(session, index, reader);
}

std::string files_page(const SessionReport& session, std::size_t index) {
  return files_page(session, index, read_card_files(session, index));
}

std::string files_page(const SessionReport& session, std::size_t index,
                       const std::vector<CardFiles>& listed) {
  // The order of this table is the order of the bands under each card.
  static constexpr std::array<std::pair<clips::MediaKind, std::string_view>, 4> kGroups = {{
      {clips::MediaKind::Video, "Video"},
      {clips::MediaKind::Photo, "Photos"},
      {clips::MediaKind::Audio, "Audio"},
      {clips::MediaKind::Other, "Other files"},
  }};
  if (listed.empty()) return "";
  // An index without a destination still gets a heading, with a neutral name for the drive.
  const std::string drive = index < session.destinations.size()
                                ? outside_html(session.destinations[index].label)
                                : std::string("this drive");
  // One span: the heading's words and the name are one item of its flex line.
  std::string sections =
      "<div class=\"page2\"><div class=\"sec\"><span>Files on " + drive +
      "</span></div><p class=\"fnote\">Every file this drive holds for this session, read from "
      "the "
      "proof files in each card's <span class=\"mono\">_verification</span> folder. Media "
      "first. A tick means the file was read back from this drive and matched the card.</p>";
  // The rows go straight into the page, grown once.
  std::size_t size = sections.size() + 6;
  // Adds per card what ProofReader::list charged for it; the 6 above is the length of the closing
  // div tag.
  for (const CardFiles& files : listed) size += files.proof->markup + kListedCardBytes;
  sections.reserve(size);
  for (const CardFiles& files : listed) {
    const CardLine& card = *files.card;
    const std::vector<FileRow>& rows = files.proof->rows;
    std::uint64_t total = 0;
    for (const FileRow& r : rows) total += r.size;
    sections += "<div class=\"fcard\"><span class=\"cn\">" + outside_html(card.name) +
                "</span><span class=\"cs\">" + outside_html(card.camera) +
                "</span><span class=\"cs mono tot\">" + std::to_string(rows.size()) + " file" +
                plural(rows.size()) + " · " + size_text(total) + "</span></div>";
    for (const auto& [kind, label] : kGroups) {
      std::vector<const FileRow*> group;
      for (const FileRow& r : rows) {
        std::string_view name = r.path;
        // Only the name after the last slash decides the kind, not the folders above it:
        // "DCIM/100/A.MOV" is judged as "A.MOV".
        if (auto slash = name.rfind('/'); slash != std::string_view::npos) {
          name.remove_prefix(slash + 1);
        }
        if (clips::media_kind(name) == kind) group.push_back(&r);
      }
      if (group.empty()) continue;
      sort_file_rows(group);
      sections += "<div class=\"band\"><span>" + std::string(label) + "</span><span>" +
                  std::to_string(group.size()) + "</span></div>";
      for (const FileRow* r : group) sections += file_row_html(*r);
    }
    // These paths keep the order of paths.tsv; only the file rows are sorted.
    const std::vector<std::string>& left = files.proof->left_on_card;
    if (!left.empty()) {
      sections += "<div class=\"band\"><span>Left on the card, by choice</span><span>" +
                  std::to_string(left.size()) + "</span></div>";
      for (const std::string& p : left) sections += left_row_html(p);
    }
  }
  sections += "</div>";
  return sections;
}

}  // namespace kivo::report
