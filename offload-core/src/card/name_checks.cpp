/*
 * Checks the names an offload would use before anything is written, and puts the reasons a copy
 * failed into words. The session check runs each typed field through the single-part rules, then
 * the date and the layout, and last the folder names the layout renders to. The checks of fields
 * and parts answer nothing when all is well, otherwise the message for the first rule broken, so
 * later problems show only once earlier ones are mended. The explanations are fixed phrases chosen
 * by the kind of failure. Nothing here keeps state between calls.
 */
#include "card/name_checks.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "card/session_markers.h"
#include "dest/root_checks.h"
#include "layout/render.h"
#include "proof/manifest.h"

namespace kivo::card {

namespace {

bool has_invalid_character(std::string_view v) {
  // This test comes first because the loop below looks at single bytes: in valid UTF-8 a 0xC2 is
  // always followed by a byte from 0x80 to 0xBF, so an upper bound alone is enough there. U+0085
  // (C2 85) is refused, U+00A9 (C2 A9) passes.
  if (!valid_utf8(v)) return true;  // not UTF-8: the markers could not be read back
  for (std::size_t i = 0; i < v.size(); ++i) {
    // Where char is signed, a byte such as 0xC3 would be negative and count as below 0x20,
    // refusing every accented letter.
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') return true;
    // U+0080..U+009F, the second row of control characters.
    if (c == 0xC2 && i + 1 < v.size() && static_cast<unsigned char>(v[i + 1]) <= 0x9F) return true;
  }
  return false;
}

// Windows takes these names for devices in either letter case and with an extension too, so only
// the part before the first dot is compared: "con.txt" gives "CON" and is refused, "console"
// passes. With no dot, find gives npos and the whole name is the stem.
bool is_reserved_device_name(std::string_view v) {
  std::string stem = ascii_upper(v.substr(0, v.find('.')));
  for (const char* n : {"CON", "PRN", "AUX", "NUL"}) {
    if (stem == n) return true;
  }
  // Exactly four characters, the last from 1 to 9: "lpt1" is refused, while "COM0" and "COM10"
  // pass.
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT"))) {
    return stem[3] >= '1' && stem[3] <= '9';
  }
  return false;
}

std::string quoted(std::string_view name, std::string_view says, std::string_view value) {
  return std::string(name) + std::string(says) + "'" + quoted_value(value) + "'";
}

}  // namespace

// Judges one folder name, not a path. The empty test must stay ahead of front() and back(), which
// are undefined on an empty view. The length limit counts bytes, so an accented letter stored in
// two bytes counts twice.
std::optional<std::string> validate_name_part(std::string_view name, std::string_view value) {
  if (value.empty()) return std::string(name) + " must not be empty";
  if (value.size() > kMaxNamePartBytes) return std::string(name) + " is too long";
  if (value.find_first_of("/\\:") != std::string_view::npos) {
    return quoted(name, " must not contain a path separator or drive: ", value);
  }
  // Two dots are refused anywhere in the value, so "A..B" fails as well as "..".
  if (value.find("..") != std::string_view::npos || value == ".") {
    return quoted(name, " must not contain '..': ", value);
  }
  if (has_invalid_character(value)) return quoted(name, " contains an invalid character: ", value);
  // Windows drops spaces and dots at the end of a name, so the folder made there would not have
  // the name asked for. A dot at the start is allowed.
  if (value.front() == ' ' || value.back() == ' ' || value.back() == '.') {
    return quoted(name, " must not start/end with a space or end with '.': ", value);
  }
  if (is_reserved_device_name(value)) return quoted(name, " is a reserved name: ", value);
  return std::nullopt;
}

std::optional<std::string> validate_session_fields(const OffloadSettings& s) {
  const std::pair<const char*, const std::string*> optional_parts[] = {
      {"client", &s.client}, {"project", &s.project}, {"label", &s.label}};
  for (const auto& [name, value] : optional_parts) {
    // Blank is allowed for these three, and validate_name_part would refuse it. Camera and card
    // below have no such way out.
    if (value->empty()) continue;
    if (auto m = validate_name_part(name, *value)) return m;
  }
  if (auto m = validate_name_part("camera", s.camera)) return m;
  if (auto m = validate_name_part("card", s.card)) return m;
  if (!parse_date(s.date)) return "date must be YYYY-MM-DD, got '" + quoted_value(s.date) + "'";
  if (auto v = layout::validate_layout(s.layout); !v) return v.error().text;
  auto names = layout::render(s.layout, layout_fields(s));
  if (names.empty()) {
    return std::string(
        "the folder layout leaves this card with no folder: every part in it is blank today");
  }
  // The finished folder names are held to the same rules as the fields, since they are what lands
  // on the drive.
  for (const auto& n : names) {
    if (auto m = validate_name_part("folder", n)) return m;
  }
  return std::nullopt;
}

// A name that lossy_utf8 would alter is refused, because its record would name another file. The
// last test is stricter than XML 1.0, which allows tab and line breaks: a name holding a tab
// (0x09) is still refused.
bool recordable(const std::filesystem::path& rel) {
  const std::string& s = rel.native();
  if (lossy_utf8(s) != s || !proof::xml_can_carry(s)) return false;
  return std::none_of(s.begin(), s.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Call this before the first folder or file is made: its message promises that nothing was
// written.
Status ensure_within_root(const std::filesystem::path& root,
                          const std::filesystem::path& card_folder) {
  if (dest::path_within(root, card_folder)) return {};
  return fail(Error::invalid_input(
      "Kivo stopped before copying anything: this card's folder would have landed outside '" +
      quoted_path(root) +
      "', the folder you chose. Nothing was written. Choose the folder again."));
}

// Each answer holds the wording for several files, the likely reason, and the wording for one
// file, in that order. The first and last follow a subject the caller supplies, as in "3 files"
// and "were cut short". With no default case, compilers can warn when a new CopyFailure is left
// out.
FailureExplanation failure_explanation(offload::CopyFailure failure) {
  using offload::CopyFailure;
  switch (failure) {
    case CopyFailure::kWrite:
    case CopyFailure::kStopped:
    case CopyFailure::kShortRead:
      return {"were cut short",
              "the copy stopped part way, so a file is incomplete, from a disconnect mid-copy or a "
              "full drive",
              "was cut short"};
    case CopyFailure::kMismatch:
      return {"did not match the card",
              "some bytes changed in transit or on the drive, usually a worn cable or card reader",
              "did not match the card"};
    case CopyFailure::kReadBack:
      return {"could not be read back",
              "the drive could not read a file back after writing it, often a failing or aging "
              "drive",
              "could not be read back"};
    case CopyFailure::kRename:
      return {"could not be given their names",
              "the drive would not rename a finished copy, often because the file is open in "
              "another app or the drive was unplugged",
              "could not be given its name"};
    case CopyFailure::kNotRecorded:
      return {"could not be recorded",
              "the drive stopped accepting writes, usually because it was unplugged or filled up",
              "could not be recorded"};
    case CopyFailure::kFull:
      return drive_full_explanation();
    case CopyFailure::kTooLong:
      // Both limits count bytes: a name of 100 characters at three bytes each takes 300 and is
      // over 255.
      return {"could not be written because their paths are too long for the drive",
              "the path of a copy there is longer than the drive allows (4,095 bytes for the "
              "whole path, 255 for one name): choose a destination folder nearer the top of the "
              "drive or a folder layout with fewer or shorter levels, then run the card again",
              "could not be written because its path is too long for the drive"};
    case CopyFailure::kCaseClash:
      return {"could not be kept beside card files whose names differ only in letter case",
              "the card holds files whose names differ only in letter case (such as A.JPG and "
              "a.JPG) and this drive takes them for one name, as exFAT and FAT drives do: copy "
              "the card to a drive that tells letter case apart, or copy those files by hand under "
              "other names",
              "could not be kept beside a card file whose name differs only in letter case"};
    case CopyFailure::kNameTaken:
      return {
          "could not be copied because the card holds a file named like their copies in "
          "progress",
          "the card holds a file whose name is another's with \".kivo-partial\" after it "
          "(such as A.MOV and A.MOV.kivo-partial), the name Kivo gives a copy until it "
          "verifies: rename that file on the card, then run the card again",
          "could not be copied because the card holds a file named like its copy in progress"};
    case CopyFailure::kNotBeneath:
      return {"could not be written because something else stands in their way",
              "a link, a mount point, a folder or a file with other names stands where a copy "
              "goes or on its way, and Kivo follows no link, crosses no mount point and changes "
              "nothing there that is not its own: remove it there (unmount what is mounted "
              "there), or choose another destination folder, then run the card again",
              "could not be written because something else stands in its way"};
    case CopyFailure::kOriginal:
      return {"were the card's own files, not copies of them",
              "a file there was the card file itself (a hard link to it, as a tool that merges "
              "duplicate files makes), so it could not count as a copy",
              "was the card's own file, not a copy of it"};
    // These kinds have no wording of their own here and fall through to the general one.
    case CopyFailure::kNone:
    case CopyFailure::kOpen:
    case CopyFailure::kStalled:
    case CopyFailure::kSourceChanged:
    case CopyFailure::kDisconnected:
      break;
  }
  return {"did not verify", "the copy could not be confirmed", "did not verify"};
}

FailureExplanation drive_full_explanation() {
  return {"could not be written because the drive is full",
          "the drive has no room left, for more data or for more files: free some space on it or "
          "use a larger drive, then run the card again",
          "could not be written because the drive is full"};
}

// No CopyFailure leads here from the switch above; a caller that finds the copies gone asks for it
// directly.
FailureExplanation moved_explanation() {
  return {"were gone from the destination before they could be read back",
          "the copies were moved or deleted there right after they were written, as when the "
          "destination folder is moved to another drive during the copy: leave the folder where "
          "it is until the card is done, then run the card again",
          "was gone from the destination before it could be read back"};
}

}  // namespace kivo::card
