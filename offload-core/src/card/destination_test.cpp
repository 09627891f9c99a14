// Whether a destination is still where the run prepared it: its card folder the one prepared,
// and its path still leading to the folder held, which a link that still reaches the card
// folder from another folder at that path does not.
#include "card/destination.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/beneath.h"
#include "platform/file_ops.h"
#include "testing/command.h"
#include "testing/temp_dir.h"

namespace kivo::card {
namespace {

namespace fs = std::filesystem;
namespace kt = kivo::testing;

const fs::path kCardFolder = "Acme/2024-05-01/A001";

// Held and prepared as a run does: the folder held, then its card folder's identity by path.
Destination prepared(const fs::path& path) {
  Destination d;
  d.path = path;
  auto held = platform::hold_folder(path);
  EXPECT_TRUE(held);
  if (held) d.held = std::move(*held);
  d.card_dir = path / kCardFolder;
  fs::create_directories(d.card_dir);
  auto id = platform::folder_identity(d.card_dir);
  EXPECT_TRUE(id);
  if (id) d.identity = *id;
  return d;
}

TEST(Destination, StillThereOnlyWhileItsPathLeadsToItsCardFolder) {
  auto sh = [](const std::string& line) { return kt::run_command(line).exit_code == 0; };
  auto q = [](const fs::path& p) { return kt::shell_quote(p.string()); };
  struct Case {
    const char* what;
    std::function<bool(const fs::path& dest)> change;  // false: could not be set up here
    Presence expected;
    bool on_own_drive = false;  // the destination lies on a drive mounted for the case
  } cases[] = {
      {"left alone", [](const fs::path&) { return true; }, Presence::kThere},
      {"its path swapped for a link to the folder held",
       [](const fs::path& d) {
         fs::rename(d, d.string() + "-real");
         fs::create_directory_symlink(d.string() + "-real", d);
         return true;
       },
       Presence::kThere},
      {"its card folder renamed away and made again",
       [](const fs::path& d) {
         fs::rename(d / kCardFolder, d / "renamed-away");
         fs::create_directories(d / kCardFolder);
         return true;
       },
       Presence::kFolderMoved},
      {"the folder held renamed away",
       [](const fs::path& d) {
         fs::rename(d, d.string() + "-moved");
         return true;
       },
       Presence::kFolderMoved},
      // The card folder's own path still reaches the folder prepared: only the path tells.
      {"another folder at its path, a link in it reaching the card folder",
       [](const fs::path& d) {
         fs::rename(d, d.string() + "-old");
         fs::create_directories(d);
         fs::create_directory_symlink(fs::path(d.string() + "-old") / "Acme", d / "Acme");
         return true;
       },
       Presence::kFolderMoved},
      {"its drive unmounted",
       [&](const fs::path& d) { return sh("umount -l " + q(d.parent_path())); },
       Presence::kDriveGone, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kt::TempDir tmp;
    fs::path dest = tmp / "Footage";
    if (c.on_own_drive) {
      fs::create_directories(tmp / "drive");
      if (!sh("mount -t tmpfs -o size=1m kivo-test " + q(tmp / "drive"))) {
        ADD_FAILURE() << "could not mount a RAM disk";
        continue;
      }
      dest = tmp / "drive/Footage";
    }
    fs::create_directories(dest);
    Destination d = prepared(dest);
    ASSERT_EQ(d.still_there(), Presence::kThere);
    ASSERT_TRUE(c.change(dest));
    EXPECT_EQ(d.still_there(), c.expected);
    d.held.reset();  // lets the drive go
    if (c.on_own_drive) (void)sh("umount -l " + q(tmp / "drive") + " 2>/dev/null");
  }
}

}  // namespace
}  // namespace kivo::card
