/*
 * Sorts file names into video, photo, audio or other by looking their extension up in one table,
 * and walks a card until such a name turns up. The walk keeps its own stack of folders still to
 * list, so deep trees cost no recursion, and asks is_media_file about each entry that is not a
 * folder.
 */
#include "clips/media_kind.h"

#include <array>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/dir_list.h"

namespace kivo::clips {

namespace {

struct KindRow {
  MediaKind kind;
  std::string_view extensions;  // space-separated, lower case
};

constexpr std::array<KindRow, 3> kTable = {{
    {MediaKind::Video,
     "mp4 mov m4v mxf mts m2t mpg avi mkv 3gp r3d crm ari arx lrv lrf 360 nev osv "
     "m2ts mpeg webm braw insv insp cine"},
    {MediaKind::Photo,
     "jpg hif png tif dng gpr nef nrw arw sr2 cr2 cr3 raf orf rw2 pef srw x3f 3fr iiq "
     "jpeg heif heic tiff"},
    {MediaKind::Audio, "wav bwf aif caf mp3 aac m4a ogg wma wave aiff flac opus"},
}};

bool listed(std::string_view list, std::string_view ext) {
  while (!list.empty()) {
    std::size_t sp = list.find(' ');
    std::string_view word = list.substr(0, sp);
    // Whole words are compared, since a plain text search would accept "2ts" inside "m2ts".
    if (word == ext) return true;
    if (sp == std::string_view::npos) break;
    list.remove_prefix(sp + 1);
  }
  return false;
}

}  // namespace

MediaKind media_kind(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return MediaKind::Other;
  std::string_view ext = name.substr(dot + 1);
  // The table holds only extensions of three or four characters, so other lengths need no lookup.
  // The length is in bytes.
  if (ext.size() != 3 && ext.size() != 4) return MediaKind::Other;
  const std::string lower = ascii_lower(ext);
  for (const KindRow& row : kTable) {
    if (listed(row.extensions, lower)) return row.kind;
  }
  return MediaKind::Other;
}

bool is_media_file(std::string_view name) { return media_kind(name) != MediaKind::Other; }

MediaPresence card_has_media(const std::filesystem::path& root, std::uint64_t budget) {
  std::vector<std::filesystem::path> stack{root};
  std::uint64_t seen = 0;
  bool at_root = true;
  while (!stack.empty()) {
    std::filesystem::path dir = std::move(stack.back());
    stack.pop_back();
    auto entries = platform::list_dir(dir);
    const bool was_root = at_root;
    at_root = false;
    if (!entries) {
      // Failing to list the top folder leaves nothing to judge by; a deeper folder that fails is
      // passed over.
      if (was_root) return MediaPresence::Undetermined;
      continue;
    }
    for (const platform::DirEntry& e : *entries) {
      if (e.error != 0) continue;
      // The budget is exceeded only by an entry beyond it: with 3, the fourth entry ends the walk.
      if (++seen > budget) return MediaPresence::Undetermined;
      const std::string name = lossy_utf8(e.name);
      if (name.starts_with('.')) continue;
      if (e.type == platform::EntryType::kFolder) {
        stack.push_back(dir / e.name);
      } else if (is_media_file(name)) {
        return MediaPresence::Present;
      }
    }
  }
  return MediaPresence::Absent;
}

}  // namespace kivo::clips
