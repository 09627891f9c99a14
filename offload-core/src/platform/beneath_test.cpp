#include "platform/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "testing/command.h"
#include "testing/temp_dir.h"

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

long no_openat2(int, const char*, void*, std::size_t) {
  errno = ENOSYS;
  return -1;
}

struct Mode {
  const char* name;
  Openat2Call call;
};
constexpr Mode kModes[] = {{"openat2", nullptr}, {"one name at a time", no_openat2}};

// Whether `e` says that what stood in the way is `at`, of `kind`.
::testing::AssertionResult stood_at(const Error& e, const fs::path& at, ObstacleKind kind) {
  if (!e.obstacle) return ::testing::AssertionFailure() << "nothing in the way: " << e.text;
  if (e.obstacle->path.string() != at.string()) {
    return ::testing::AssertionFailure() << "met at " << e.obstacle->path << ", not " << at;
  }
  if (e.obstacle->kind != kind) {
    return ::testing::AssertionFailure() << "met a kind " << static_cast<int>(e.obstacle->kind)
                                         << ", not " << static_cast<int>(kind);
  }
  return ::testing::AssertionSuccess();
}

// A destination folder with a link to a folder outside it, a link to a file outside it, and a
// bind mount of a folder outside it.
class BeneathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp / "dest";
    write_file(tmp / "card/DCIM/C0001.MP4", "card bytes");
    write_file(root / "A001/DCIM/C0002.MP4", "copy bytes");
    fs::create_directory_symlink(tmp / "card/DCIM", root / "A001/LINKED");
    fs::create_symlink(tmp / "card/DCIM/C0001.MP4", root / "A001/C0001.MP4");
    fs::create_directories(root / "A001/BOUND");
    auto bound =
        testing::run_command("mount --bind " + testing::shell_quote((tmp / "card").string()) + " " +
                             testing::shell_quote((root / "A001/BOUND").string()));
    mounted = bound.exit_code == 0;
    auto h = hold_folder(root);
    ASSERT_TRUE(h) << h.error().text;
    held = std::move(*h);
  }
  void TearDown() override {
    if (mounted)
      testing::run_command("umount " + testing::shell_quote((root / "A001/BOUND").string()));
  }

  testing::TempDir tmp;
  fs::path root;
  HeldFolder held;
  bool mounted = false;
};

TEST_F(BeneathTest, NoLinkIsFollowedAndNoMountCrossed) {
  struct Case {
    const char* rel;
    int flags;
    int err;           // 0: opens
    const char* step;  // the step the error names, below the root
    ObstacleKind kind = ObstacleKind::kLink;
  } cases[] = {
      {"A001/DCIM/C0002.MP4", O_RDONLY, 0, ""},
      {"A001/./DCIM", O_PATH | O_DIRECTORY, 0, ""},
      {"", O_PATH | O_DIRECTORY, 0, ""},
      {"A001/LINKED/C0001.MP4", O_RDONLY, ELOOP, "A001/LINKED"},
      {"A001/LINKED/NEW.MP4", O_WRONLY | O_CREAT | O_EXCL, ELOOP, "A001/LINKED"},
      {"A001/C0001.MP4", O_RDONLY, ELOOP, "A001/C0001.MP4"},
      {"A001/BOUND/DCIM/C0001.MP4", O_RDONLY, EXDEV, "A001/BOUND", ObstacleKind::kMountPoint},
      {"A001/../../card/DCIM/C0001.MP4", O_RDONLY, EXDEV, "A001/..", ObstacleKind::kLeadsOutside},
  };
  for (const Mode& m : kModes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(m.name) + ": " + c.rel);
      if (c.err == EXDEV && std::string_view(c.step) == "A001/BOUND" && !mounted) continue;
      auto fd = open_beneath(Beneath{&held, m.call}, c.rel, c.flags, 0644);
      if (c.err == 0) {
        EXPECT_TRUE(fd) << fd.error().text;
        continue;
      }
      ASSERT_FALSE(fd);
      EXPECT_EQ(fd.error().os_code, c.err);
      EXPECT_TRUE(met_link_or_mount(fd.error()));
      EXPECT_EQ(met_mount_point(fd.error()), c.kind == ObstacleKind::kMountPoint);
      EXPECT_TRUE(stood_at(fd.error(), root / c.step, c.kind));
    }
  }
  EXPECT_FALSE(fs::exists(tmp / "card/DCIM/NEW.MP4"));
  if (!mounted) GTEST_SKIP() << "the bind mount case needs mount --bind";
}

// Every step of a copy's life, through the view below the held folder: on a path through a link
// or a mount point each one fails, naming it, and nothing outside the folder changes. Paths
// outside every held folder are reached as before.
TEST_F(BeneathTest, TheFileSystemBelowAHeldFolderReachesNothingOutsideIt) {
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    PosixCalls calls;
    calls.openat2 = m.call;
    auto files = posix_file_system(calls)->beneath({held});
    struct Via {
      const char* path;
      const char* step;  // the link or mount point on the way
      ObstacleKind kind;
    } vias[] = {{"A001/LINKED", "A001/LINKED", ObstacleKind::kLink},
                {"A001/BOUND/DCIM", "A001/BOUND", ObstacleKind::kMountPoint}};
    for (const Via& via : vias) {
      if (std::string_view(via.step) == "A001/BOUND" && !mounted) continue;
      SCOPED_TRACE(via.path);
      const fs::path at = root / via.path;
      std::vector<Error> errors;
      auto keep = [&](auto r) {
        if (!r) errors.push_back(r.error());
      };
      keep(files->create_new(at / "NEW.MP4"));
      keep(files->open_unbuffered(at / "C0001.MP4"));
      keep(files->open_read(at / "C0001.MP4"));
      keep(files->state_of(at / "C0001.MP4"));
      keep(files->create_folders(at / "SUB/DEEPER"));
      keep(files->rename(at / "C0001.MP4", root / "A001/TAKEN.MP4", false));
      keep(files->remove(at / "C0001.MP4"));
      keep(files->write_atomic(at / "manifest.mhl", "x"));
      keep(files->append_line(at / "journal.tsv", "line\n", [](std::string_view) { return true; }));
      keep(files->set_modified(at / "C0001.MP4", FileTime{1, 0}));
      keep(files->take_lock(at / ".offload-lock", "x"));
      keep(files->sync_folder(at));
      keep(files->exists(at / "C0001.MP4"));
      ASSERT_EQ(errors.size(), 13u);
      for (const Error& e : errors) {
        EXPECT_TRUE(met_link_or_mount(e)) << e.text;
        EXPECT_TRUE(stood_at(e, root / via.step, via.kind));
      }
    }
    // Spelt with a doubled separator and a "." step, a path below the folder is below it.
    auto odd = files->create_new((tmp / "").string() + "/dest/A001/./LINKED/NEW.MP4");
    ASSERT_FALSE(odd);
    EXPECT_TRUE(met_link_or_mount(odd.error())) << odd.error().text;
    EXPECT_TRUE(stood_at(odd.error(), root / "A001/LINKED", ObstacleKind::kLink));
    EXPECT_EQ(read_file(tmp / "card/DCIM/C0001.MP4"), "card bytes");
    std::vector<std::string> on_card;
    for (const auto& e : fs::recursive_directory_iterator(tmp / "card")) {
      on_card.push_back(e.path().lexically_relative(tmp / "card").generic_string());
    }
    EXPECT_EQ(on_card, (std::vector<std::string>{"DCIM", "DCIM/C0001.MP4"}));

    // Inside the folder, and outside every held one, each step works.
    const fs::path copy = root / "A001/DCIM/C0003.MP4";
    auto w = files->create_new(copy);
    ASSERT_TRUE(w) << w.error().text;
    ASSERT_TRUE((*w)->append(reinterpret_cast<const std::byte*>("abc"), 3));
    ASSERT_TRUE((*w)->sync());
    ASSERT_TRUE(files->rename(copy, root / "A001/DCIM/C0004.MP4", false));
    EXPECT_EQ(files->rename(root / "A001/DCIM/C0004.MP4", root / "A001/DCIM/C0002.MP4", false)
                  .error()
                  .os_code,
              EEXIST);
    ASSERT_TRUE(files->create_folders(root / "B002/_verification"));
    ASSERT_TRUE(files->write_atomic(root / "B002/_verification/manifest.mhl", "m"));
    ASSERT_TRUE(
        files->append_line(root / "B002/j.tsv", "a\n", [](std::string_view) { return true; }));
    auto lock = files->take_lock(root / "B002/.offload-lock", "held");
    ASSERT_TRUE(lock && *lock);
    EXPECT_EQ(read_file(root / "B002/.offload-lock"), "held");
    lock->reset();
    EXPECT_FALSE(fs::exists(root / "B002/.offload-lock"));
    ASSERT_TRUE(files->remove(root / "A001/DCIM/C0004.MP4"));
    EXPECT_FALSE(files->remove(root / "B002"));  // a folder with things in it stays
    ASSERT_TRUE(files->remove(root / "B002/j.tsv"));
    ASSERT_TRUE(files->remove(root / "B002/_verification/manifest.mhl"));
    ASSERT_TRUE(files->remove(root / "B002/_verification"));
    EXPECT_TRUE(fs::exists(root / "B002"));
    ASSERT_TRUE(files->write_atomic(tmp / "outside.txt", "o"));
    EXPECT_EQ(read_file(tmp / "outside.txt"), "o");
    EXPECT_TRUE(files->state_of(tmp / "card/DCIM/C0001.MP4"));
    // Whether a name is there: a link counts as one and is not followed; a missing folder on the
    // way is no error. Below the folder and outside it alike.
    const std::pair<fs::path, bool> names[] = {{root / "A001/DCIM/C0002.MP4", true},
                                               {root / "A001/C0001.MP4", true},
                                               {root / "A001/DCIM/NONE.MP4", false},
                                               {root / "NONE/C0001.MP4", false},
                                               {root, true},
                                               {tmp / "card/DCIM/C0001.MP4", true},
                                               {tmp / "none/C0001.MP4", false}};
    for (const auto& [path, there] : names) {
      auto e = files->exists(path);
      ASSERT_TRUE(e) << path << ": " << e.error().text;
      EXPECT_EQ(*e, there) << path;
    }
    fs::remove_all(root / "B002");
  }
}

// Nothing below a held folder is written, cut, replaced, dated or removed unless it is a plain
// file with no other name on the folder's own mount (or nothing at all): every step that would
// change a file refuses any other thing at its name, saying what stands there, and the file
// outside that the thing leads to keeps its bytes, its names and its change time.
TEST_F(BeneathTest, NoStepChangesWhatIsNoPlainFileOfItsOwn) {
  const fs::path outside = tmp / "card/DCIM/C0001.MP4";
  const fs::path at = root / "A001/NAME";
  auto sh = [](const std::string& line) { return testing::run_command(line).exit_code == 0; };
  auto q = [](const fs::path& p) { return testing::shell_quote(p.string()); };
  struct Kind {
    const char* what;
    std::function<bool()> plant;  // false: not possible here
    ObstacleKind met;
    const char* fs_name = "";  // of the kernel's own file system
    bool removable = false;    // an empty folder of the folder's own may go
  } kinds[] = {
      {"a link",
       [&] {
         fs::create_symlink(outside, at);
         return true;
       },
       ObstacleKind::kLink},
      {"a hard link",
       [&] {
         fs::create_hard_link(outside, at);
         return true;
       },
       ObstacleKind::kOtherNames},
      {"a folder", [&] { return fs::create_directory(at); }, ObstacleKind::kFolder, "", true},
      {"a pipe", [&] { return ::mkfifo(at.c_str(), 0644) == 0; }, ObstacleKind::kNotPlainFile},
      {"a file mounted there",
       [&] { return write_file(at, ""), sh("mount --bind " + q(outside) + " " + q(at)); },
       ObstacleKind::kMountPoint},
      {"the kernel's proc",
       [&] { return fs::create_directory(at), sh("mount -t proc proc " + q(at)); },
       ObstacleKind::kKernelFileSystem, "proc"},
  };
  struct stat before {};
  std::string not_tried;
  for (const Mode& m : kModes) {
    PosixCalls calls;
    calls.openat2 = m.call;
    auto files = posix_file_system(calls)->beneath({held});
    using Step = std::function<Status()>;
    const std::pair<const char*, Step> steps[] = {
        {"written whole", [&] { return files->write_atomic(at, "x"); }},
        {"appended to",
         [&] { return files->append_line(at, "x\n", [](std::string_view) { return true; }); }},
        {"renamed over",
         [&] {
           write_file(root / "A001/NEW", "n");
           return files->rename(root / "A001/NEW", at, true);
         }},
        {"removed", [&] { return files->remove(at); }},
        {"dated",
         [&] {
           return files->set_modified(at, FileTime{1, 0});
         }},
        {"locked",
         [&]() -> Status {
           auto lock = files->take_lock(at, "held");
           if (!lock) return fail(lock.error());
           return {};
         }},
        {"asked about", [&] { return files->may_change(at); }},
    };
    for (const Kind& k : kinds) {
      for (const auto& [step, run] : steps) {
        SCOPED_TRACE(std::string(m.name) + ": " + k.what + ", " + step);
        if (!k.plant()) {
          not_tried += std::string(k.what) + "; ";
          testing::run_command("umount " + q(at));
          fs::remove_all(at);
          continue;
        }
        ASSERT_EQ(::stat(outside.c_str(), &before), 0);
        Status s = run();
        if (k.removable && std::string_view(step) == "removed") {
          EXPECT_TRUE(s) << s.error().text;
        } else {
          ASSERT_FALSE(s);
          EXPECT_TRUE(met_link_or_mount(s.error()));
          EXPECT_TRUE(stood_at(s.error(), at, k.met));
          if (s.error().obstacle) {
            EXPECT_EQ(s.error().obstacle->fs_name, std::string(k.fs_name));
          }
        }
        struct stat after {};
        ASSERT_EQ(::stat(outside.c_str(), &after), 0);
        EXPECT_EQ(read_file(outside), "card bytes");
        EXPECT_EQ(after.st_nlink, before.st_nlink);
        EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
        EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
        testing::run_command("umount " + q(at));
        fs::remove_all(at);
        fs::remove(root / "A001/NEW");
      }
    }
    // A plain file of its own, and a free name, take every step.
    for (const auto& [step, run] : steps) {
      SCOPED_TRACE(std::string(m.name) + ": a plain file, " + step);
      write_file(at, "own");
      Status s = run();
      EXPECT_TRUE(s) << s.error().text;
      fs::remove(at);
    }
  }
  if (!not_tried.empty()) GTEST_SKIP() << "not tried here: " << not_tried;
}

// The view holds each folder it reaches by its handle and keeps it: swapped for a link into the
// card after that, a file made there still lands in the folder held, never through the link,
// and the folder's flush fails, naming the link; moved away, its flush fails the same way. A
// folder the view let go of (its flush failed, or the view removed it) is reached afresh, by
// the same rules, the next time it is met.
TEST_F(BeneathTest, AHeldFolderStaysTheFolderItChecked) {
  auto files_in = [](const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name);
    PosixCalls calls;
    calls.openat2 = m.call;
    auto files = posix_file_system(calls)->beneath({held});
    const fs::path dir = root / "A001" / m.name, moved = root / "A001/moved";
    auto file_in = [&](const fs::path& at, const char* part, const char* name) -> Status {
      auto w = files->create_new(at / part);
      if (!w) return fail(std::move(w.error()));
      return files->rename(at / part, at / name, false);
    };
    ASSERT_TRUE(files->create_folders(dir));
    ASSERT_TRUE(file_in(dir, "A.part", "A.MP4"));
    ASSERT_TRUE(files->sync_folder(dir));

    fs::rename(dir, moved);
    fs::create_directory_symlink(tmp / "card/DCIM", dir);
    ASSERT_TRUE(file_in(dir, "B.part", "B.MP4"));
    EXPECT_EQ(files_in(moved), (std::vector<std::string>{"A.MP4", "B.MP4"}));
    EXPECT_EQ(files_in(tmp / "card/DCIM"), (std::vector<std::string>{"C0001.MP4"}));
    Status flushed = files->sync_folder(dir);
    ASSERT_FALSE(flushed);
    EXPECT_TRUE(met_link_or_mount(flushed.error())) << flushed.error().text;
    EXPECT_TRUE(stood_at(flushed.error(), dir, ObstacleKind::kLink));
    auto through = files->create_new(dir / "C.part");
    ASSERT_FALSE(through);
    EXPECT_EQ(through.error().os_code, ELOOP);
    EXPECT_EQ(files_in(tmp / "card/DCIM"), (std::vector<std::string>{"C0001.MP4"}));

    fs::remove(dir);
    fs::rename(moved, dir);
    ASSERT_TRUE(file_in(dir, "D.part", "D.MP4"));
    fs::rename(dir, moved);
    flushed = files->sync_folder(dir);
    ASSERT_FALSE(flushed);
    EXPECT_TRUE(moved_away(flushed.error())) << flushed.error().text;
    EXPECT_FALSE(met_link_or_mount(flushed.error()));
    EXPECT_TRUE(stood_at(flushed.error(), dir, ObstacleKind::kMovedAway));
    EXPECT_EQ(files_in(moved), (std::vector<std::string>{"A.MP4", "B.MP4", "D.MP4"}));
    fs::remove_all(moved);

    ASSERT_TRUE(files->create_folders(dir / "SUB"));
    ASSERT_TRUE(files->remove(dir / "SUB"));
    fs::create_directory_symlink(tmp / "card/DCIM", dir / "SUB");
    auto again = files->create_new(dir / "SUB/E.part");
    ASSERT_FALSE(again);
    EXPECT_TRUE(met_link_or_mount(again.error())) << again.error().text;
    EXPECT_EQ(files_in(tmp / "card/DCIM"), (std::vector<std::string>{"C0001.MP4"}));
  }
}

}  // namespace
}  // namespace kivo::platform
