/*
 * Builds the texts people read beside a copy, the transfer log and the table of moved files, as
 * whole strings. Only write_transfer_log writes to disk, in one atomic step. The verdict comes
 * from the safety value and the count of filtered files passed in, while the file lines and their
 * total come from the records, so the caller must hand over values that belong to the same run.
 */
#include "card/transfer_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/text.h"

namespace kivo::card {

namespace {

const char* plural(std::uint64_t n) { return n == 1 ? "" : "s"; }

std::string overall(Safety safety, std::uint64_t filtered) {
  switch (safety) {
    case Safety::kNone:
      return "RED: no verified copy";
    case Safety::kSingle:
      return "AMBER: single copy verified - not safe to format yet";
    case Safety::kVerified:
      // Files skipped as copied earlier hold back only the green verdict, since the other two
      // already deny that the card may be formatted. With 3 of them the line ends "3 files copied
      // earlier were not checked in this run".
      if (filtered > 0) {
        return fmt::format(
            "GREEN: the new files are verified - not cleared to format: {} file{} copied "
            "earlier {} not checked in this run",
            filtered, plural(filtered), filtered == 1 ? "was" : "were");
      }
      return "GREEN: verified - safe to format";
  }
  // A value outside the cases above gets the worst verdict.
  return "RED: no verified copy";
}

// A card name on one line of the log: its control characters shown as "?".
std::string one_line(const std::filesystem::path& p) {
  std::string text = lossy_utf8(p.generic_string());
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Plain char may be signed, and bytes from 0x80 up would then compare as below 0x20 and be
    // replaced.
    const auto c = static_cast<unsigned char>(text[i]);
    // The controls U+0080 to U+009F take two bytes in UTF-8, 0xC2 and then 0x80 to 0x9F. Both
    // bytes become a single "?", so the second is skipped below.
    const bool c1 =
        c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) {
      out += '?';
      i += c1 ? 1 : 0;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string not_copied_line(const WalkNotes& walk) {
  const std::uint64_t n = walk.not_copied;
  std::string line = n == 1 ? "1 entry was not copied: a link or special file"
                            : fmt::format("{} entries were not copied: links and special files", n);
  const std::size_t named = walk.not_copied_first.size();
  for (std::size_t i = 0; i < named; ++i) {
    line += (i == 0 ? " (" : ", ") + one_line(walk.not_copied_first[i]);
  }
  // The count may exceed the names kept: 5 entries with 2 names end in "(a, b and 3 more)".
  // Without names no bracket was opened, so none is closed.
  if (named > 0) line += n > named ? fmt::format(" and {} more)", n - named) : ")";
  return line;
}

}  // namespace

std::string media_only_summary(const clips::CopyPlan& plan) {
  std::uint64_t m = plan.media_files;
  // The counts are unsigned, so a clip count below the media count must give 0 and not wrap. 12
  // clip files of which 10 are media leave 2 beside them.
  std::uint64_t b = plan.clip_files > m ? plan.clip_files - m : 0;
  std::uint64_t l = plan.left_on_card.size();
  return fmt::format(
      "media only - {} media file{} flat under this folder, {} file{} beside them by name; {} "
      "file{} left on the card by choice, named in paths.tsv",
      m, plural(m), b, plural(b), l, plural(l));
}

std::string write_paths_tsv(const clips::CopyPlan& plan) {
  std::string out =
      fmt::format("# Kivo - {}: where each file from the card was filed. original\tnew\n",
                  plan.media_only ? "Media only" : "Full card structure");
  std::vector<std::pair<std::string, std::string>> moved;
  for (const auto& [from, to] : plan.destinations) {
    // A file that keeps its card path gets no line.
    if (from != to) moved.emplace_back(from, to);
  }
  // Sorting makes the text independent of the order in which the plan holds its entries.
  std::sort(moved.begin(), moved.end());  // std::string compares bytes
  for (const auto& [from, to] : moved) out += from + "\t" + to + "\n";
  if (!plan.left_on_card.empty()) {
    out += fmt::format("# {} file(s) left on the card, by choice (Media only)\n",
                       plan.left_on_card.size());
    std::vector<std::string> left = plan.left_on_card;
    std::sort(left.begin(), left.end());
    for (const auto& p : left) out += p + "\t(left on the card)\n";
  }
  return out;
}

std::string transfer_log_text(const TransferLog& log) {
  // Settings and records must be set, as they are used without a test. A null walk or warnings
  // leaves its lines out, and a null plan means a full copy.
  const OffloadSettings& s = *log.settings;
  std::string out = "Kivo - transfer log\n";
  out += "Client:   " + s.client + "\n";
  out += "Project:  " + s.project + "\n";
  out += "Date:     " + s.date + "\n";
  out += "Camera:   " + s.camera + "\n";
  out += "Card:     " + s.card + "\n";
  if (!s.label.empty()) out += "Label:    " + s.label + "\n";
  out += "Layout:   " + layout::layout_pattern(s.layout) + "\n";
  out += "Contents: " +
         (log.plan ? media_only_summary(*log.plan)
                   : std::string("full card structure - every file copied as it is on the card")) +
         "\n";
  if (log.walk && log.walk->not_copied > 0) out += "Skipped:  " + not_copied_line(*log.walk) + "\n";
  if (log.warnings) {
    for (const auto& w : *log.warnings) out += "Decision: " + plain_text(w) + "\n";
  }
  out += "Copied to: " + path_text(log.card_folder) + "\n";
  // The served flag counts only together with the cached one, and this narrower case must be
  // tested first or the general text would be used for it.
  if (log.read_back_cached && log.read_back_served) {
    out +=
        "Read-back: this drive is served by a FUSE program or over a network, and Kivo could not "
        "clear the cache behind it, so the check may have been served from memory rather than "
        "from the drive itself\n";
  } else if (log.read_back_cached) {
    out +=
        "Read-back: this drive does not allow reads that bypass the system's file cache, so "
        "the copies were read back through it and the check may have been served from memory "
        "rather than from the drive itself\n";
  }
  out += "\n";
  std::uint64_t verified = 0;
  // The same test labels each file below, so this total equals the number of "VERIFIED" lines.
  for (const auto& r : *log.records) verified += proof::verified_on(r, log.destination) ? 1 : 0;
  out +=
      fmt::format("Files: {} ({} verified on this destination)\n", log.records->size(), verified);
  out += "Overall: " + overall(log.safety, log.filtered) + "\n";
  out += "\n";
  for (const auto& r : *log.records) {
    // "FAILED  " is padded to the width of "VERIFIED" and sizes are right-aligned in 14 columns,
    // so the paths line up. A longer size is not cut; it pushes its path to the right.
    out += fmt::format("  {}  {:>14}  {}\n",
                       proof::verified_on(r, log.destination) ? "VERIFIED" : "FAILED  ", r.size,
                       proof::proof_path(r));
  }
  return out;
}

Status write_transfer_log(const std::filesystem::path& file, const TransferLog& log,
                          platform::FileSystem& fs) {
  return fs.write_atomic(file, transfer_log_text(log));
}

}  // namespace kivo::card
