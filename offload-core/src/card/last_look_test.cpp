// The looks that tell whether a card file is still what its copies hold: at the end of its own
// copy and once more before the verdict. Sizes and last-write times count on every drive; inode
// numbers and change times only on file systems that keep them, not on FAT, exFAT or FUSE, which
// number an inode afresh each time they build it again.
#include "card/last_look.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "card/example_settings_test_support.h"
#include "card/offload.h"
#include "card/warnings_test_support.h"
#include "platform/file_ops.h"
#include "platform/file_system.h"
#include "testing/command.h"
#include "testing/exfat_drive.h"
#include "testing/fault_fs.h"
#include "testing/temp_dir.h"

namespace kivo::card {
namespace {

namespace fs = std::filesystem;
namespace kt = kivo::testing;
using card::testing::holds;
using card::testing::joined;
using kt::random_bytes;
using kt::read_file;
using kt::write_file;

constexpr std::size_t MiB = 1024 * 1024;
const fs::path kFiles[] = {"CLIP/C0001.MP4", "DCIM/IMG_0001.JPG", "DCIM/IMG_0002.JPG"};

// A clip of more than one chunk lets a test act in the middle of its copy.
void make_card(const fs::path& card, std::size_t clip_bytes = 300000) {
  write_file(card / kFiles[0], random_bytes(clip_bytes, 1));
  write_file(card / kFiles[1], random_bytes(20000, 2));
  write_file(card / kFiles[2], random_bytes(30000, 3));
}

struct timespec change_time(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_ctim;
}

// New bytes over the old ones and the last-write time put back, as `dd conv=notrunc` and then
// `touch -d` leave a file: the same size, time and inode number; only the change time moves.
// Where the kernel keeps coarse change times, a change in the tick of the last one leaves it
// where it was: the file is rewritten until it moves.
void rewrite_in_place(const fs::path& p, std::uint64_t seed) {
  const auto before = platform::stat_file(p);
  ASSERT_TRUE(before);
  const struct timespec was = change_time(p);
  for (struct timespec now = was; now.tv_sec == was.tv_sec && now.tv_nsec == was.tv_nsec;
       now = change_time(p)) {
    const std::string bytes = random_bytes(before->size, seed++);
    int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << p;
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    ASSERT_TRUE(platform::real_files().set_modified(p, before->modified));
  }
  EXPECT_EQ(platform::stat_file(p)->size, before->size);
  EXPECT_EQ(platform::stat_file(p)->modified, before->modified);
}

class ChangedCardFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    env.files = faults;
    fs::create_directories(shm);
  }
  void TearDown() override {
    faults->release();
    fs::remove_all(shm);
  }

  // Offloads `card` to a folder of the build's disk and one of a RAM disk; `at_end` acts once
  // the last file is done, before the look once more.
  Result<CardOutcome> run(const fs::path& card, const std::function<void()>& at_end = {}) {
    for (const auto& d : dests) {
      fs::remove_all(d);
      fs::create_directories(d);
    }
    ProgressSink sink{"tok", [&](const OffloadProgress& p) {
                        if (at_end && p.phase == "verifying" && p.current_file.empty() &&
                            p.done_files == p.total_files) {
                          at_end();
                        }
                      }};
    return offload_card(card, dests, settings, sink, stop, pause, {}, env);
  }

  // Every copy of each card file holds the card file's bytes as they are now.
  void expect_copies_hold(const CardOutcome& out, const fs::path& card) const {
    for (const auto& d : dests) {
      for (const auto& f : kFiles) {
        EXPECT_TRUE(read_file(d / out.card_folder / f) == read_file(card / f)) << d / f;
      }
    }
  }

  static bool keeps_identity(const fs::path& p) {
    return platform::keeps_file_identity(platform::real_files(), p);
  }

  kt::TempDir tmp;
  fs::path shm = fs::path("/dev/shm") / tmp.path().filename();
  std::vector<fs::path> dests = {tmp / "d0", shm / "d1"};
  OffloadSettings settings = card::testing::example_settings("{client}/{date}/{card}");
  std::shared_ptr<kt::FaultFs> faults = std::make_shared<kt::FaultFs>();
  // The test's RAM disks are drives of their own.
  OffloadEnv env = [] {
    OffloadEnv e;
    e.mounts_are_drives = true;
    return e;
  }();
  StopFlag stop = new_stop_flag();
  PauseFlag pause = new_pause_flag();
};

TEST(FileStates, OnlyFileSystemsThatKeepThemCountInodeNumbersAndChangeTimes) {
  for (std::uint32_t kept : std::initializer_list<std::uint32_t>{
           EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC, BTRFS_SUPER_MAGIC, F2FS_SUPER_MAGIC, TMPFS_MAGIC,
           0x7366746eu /* ntfs3 */}) {
    EXPECT_TRUE(platform::keeps_file_identity(kept)) << std::hex << kept;
  }
  for (std::uint32_t renumbers :
       std::initializer_list<std::uint32_t>{MSDOS_SUPER_MAGIC, EXFAT_SUPER_MAGIC, FUSE_SUPER_MAGIC,
                                            OVERLAYFS_SUPER_MAGIC, 0x6969u /* nfs */, 0u}) {
    EXPECT_FALSE(platform::keeps_file_identity(renumbers)) << std::hex << renumbers;
  }
  const platform::FileState was{1, 2, 3, 4, 5, 6, 7};
  auto with = [&](auto change) {
    platform::FileState s = was;
    change(s);
    return s;
  };
  const platform::FileState renumbered = with([](auto& s) { s.inode = 9; });
  const platform::FileState touched = with([](auto& s) { s.changed_nanos = 9; });
  for (const auto& other : {renumbered, touched}) {
    EXPECT_TRUE(platform::same_file_state(was, other, false));
    EXPECT_FALSE(platform::same_file_state(was, other, true));
  }
  for (bool kept : {false, true}) {
    // The same volume mounted again through another device.
    EXPECT_TRUE(platform::same_file_state(was, with([](auto& s) { s.device = 9; }), kept));
    EXPECT_FALSE(platform::same_file_state(was, with([](auto& s) { s.size = 9; }), kept));
    EXPECT_FALSE(platform::same_file_state(was, with([](auto& s) { s.modified_secs = 9; }), kept));
    EXPECT_FALSE(platform::same_file_state(was, with([](auto& s) { s.modified_nanos = 9; }), kept));
  }
}

// Every look by name at a card file finds a new inode number and change time, as on a FAT,
// exFAT or FUSE card whose inodes left the cache during a long offload: the card is still
// verified. On a file system that keeps both, the same new numbers at the last look are other
// files, verified nowhere.
TEST_F(ChangedCardFiles, NewInodeNumbersCountOnlyWhereTheCardsFileSystemKeepsThem) {
  const fs::path card = tmp / "card";
  make_card(card);
  struct Kind {
    const char* name;
    std::uint32_t type;
    bool kept;
  } kinds[] = {{"vfat", MSDOS_SUPER_MAGIC, false},
               {"exfat", EXFAT_SUPER_MAGIC, false},
               {"fuse", FUSE_SUPER_MAGIC, false},
               {"ext4", EXT4_SUPER_MAGIC, true},
               {"tmpfs", TMPFS_MAGIC, true}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    faults->pretend_type(card, k.type);
    // Where numbers are kept, from the last look on: the copies' own looks would catch it first.
    std::atomic<bool> renumber = !k.kept;
    std::uint64_t next = 1000;
    faults->alter_state = [&](const fs::path& p, platform::FileState& st) {
      if (!renumber || !p.native().starts_with(card.native() + "/")) return;
      st.inode = ++next;
      st.changed_secs += static_cast<std::int64_t>(next);
    };
    auto out = run(card, [&] { renumber = true; });
    faults->alter_state = nullptr;
    ASSERT_TRUE(out) << out.error().text;
    ASSERT_EQ(out->files.size(), std::size(kFiles));
    for (const auto& f : out->files) {
      EXPECT_EQ(f.verified, (std::vector<bool>{!k.kept, !k.kept})) << f.path;
    }
    if (!k.kept) {
      EXPECT_EQ(out->safety, Safety::kVerified) << joined(out->warnings);
      EXPECT_FALSE(holds(out->warnings, "changed on the card")) << joined(out->warnings);
      expect_copies_hold(*out, card);
    } else {
      EXPECT_EQ(out->safety, Safety::kNone);
      EXPECT_TRUE(holds(out->warnings,
                        "3 files changed on the card after they were copied, for example "
                        "CLIP/C0001.MP4 - their copies hold what they were before"))
          << joined(out->warnings);
    }
  }
}

// A card file rewritten in place after its copy, its last-write time put back: only its change
// time tells, on the build's disk and on a RAM disk. It is verified nowhere and named.
TEST_F(ChangedCardFiles, AFileRewrittenInPlaceWithItsTimePutBackAfterItsCopyIsVerifiedNowhere) {
  for (const fs::path& card : {tmp / "card", shm / "card"}) {
    SCOPED_TRACE(card);
    if (!keeps_identity(card.parent_path())) {
      RecordProperty("skipped", card.parent_path().string() + " keeps no change times");
      continue;
    }
    make_card(card);
    auto out = run(card, [&] { rewrite_in_place(card / kFiles[1], 50); });
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_EQ(out->safety, Safety::kNone);
    ASSERT_EQ(out->files.size(), std::size(kFiles));
    EXPECT_EQ(out->files[0].verified, (std::vector<bool>{true, true}));
    EXPECT_EQ(out->files[1].verified, (std::vector<bool>{false, false}));
    EXPECT_EQ(out->files[2].verified, (std::vector<bool>{true, true}));
    EXPECT_TRUE(holds(out->warnings,
                      "DCIM/IMG_0001.JPG changed on the card after it was copied - its copies "
                      "hold what it was before, so it is not verified on any destination; run the "
                      "card again once nothing is writing to it\n"))
        << joined(out->warnings);
    for (const auto& d : dests) {
      EXPECT_FALSE(fs::exists(d / out->card_folder / "_verification/.complete"));
    }
  }
}

// The same rewrite (on a RAM disk) in the middle of the clip's copy leaves a copy of old bytes,
// then new ones.
// The look at the end of the copy sees it: the clip is copied again once it holds still, and
// when it is rewritten during that copy too, it is verified nowhere.
TEST_F(ChangedCardFiles,
       AFileRewrittenInPlaceWithItsTimePutBackDuringItsCopyIsNeverCalledVerified) {
  const fs::path card = shm / "card", clip = card / kFiles[0];
  for (int times : {1, 2}) {
    SCOPED_TRACE(times);
    make_card(card, 9 * MiB);
    int left = times;
    faults->after_source_read = [&](const fs::path& p, std::uint64_t read) {
      if (p == clip && read == offload::kChunkSize && left > 0) {
        --left;
        rewrite_in_place(p, 60 + left);
      }
    };
    auto out = run(card);
    faults->after_source_read = nullptr;
    ASSERT_TRUE(out) << out.error().text;
    const bool settled = times == 1;
    ASSERT_EQ(out->files.size(), std::size(kFiles));
    EXPECT_EQ(out->files[0].verified, (std::vector<bool>{settled, settled}));
    EXPECT_EQ(out->files[1].verified, (std::vector<bool>{true, true}));
    for (const auto& d : dests) {
      const fs::path copy = d / out->card_folder / kFiles[0];
      EXPECT_EQ(fs::exists(copy), settled);
      if (settled) {
        EXPECT_TRUE(read_file(copy) == read_file(clip));
      }
    }
    if (settled) {
      EXPECT_EQ(out->safety, Safety::kVerified);
      EXPECT_TRUE(holds(out->warnings,
                        "1 file changed on the card while it was being copied, for example "
                        "CLIP/C0001.MP4; Kivo copied it again once it held still"))
          << joined(out->warnings);
    } else {
      EXPECT_EQ(out->safety, Safety::kNone);
      EXPECT_TRUE(holds(out->warnings,
                        "CLIP/C0001.MP4 changed on the card while it was being copied - it was not "
                        "verified; copy it again when nothing is writing to the card"))
          << joined(out->warnings);
    }
  }
}

// A real exFAT card, mounted again between its copies and the last look, as a long offload of a
// large card drops early files from the inode cache: its files come back under other inode
// numbers, and the card is still verified.
TEST_F(ChangedCardFiles, AnExfatCardWhoseInodesAreBuiltAgainStaysVerified) {
  kt::ExfatDrive exfat(tmp / "card.img", tmp / "card");
  if (!exfat.mounted) GTEST_SKIP() << exfat.why;
  make_card(exfat.at);
  auto inodes = [&](bool backwards) {
    std::vector<std::uint64_t> out(std::size(kFiles));
    for (std::size_t k = 0; k < out.size(); ++k) {
      const std::size_t i = backwards ? out.size() - 1 - k : k;
      struct stat st {};
      EXPECT_EQ(::stat((exfat.at / kFiles[i]).c_str(), &st), 0);
      out[i] = st.st_ino;
    }
    return out;
  };
  std::vector<std::uint64_t> before, after;
  auto out = run(exfat.at, [&] {
    before = inodes(false);
    ASSERT_TRUE(exfat.remount()) << exfat.why;
    after = inodes(true);  // looked up in another order, as the cache gives them back
  });
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_NE(before, after);
  EXPECT_EQ(out->safety, Safety::kVerified) << joined(out->warnings);
  EXPECT_FALSE(holds(out->warnings, "changed on the card")) << joined(out->warnings);
  expect_copies_hold(*out, exfat.at);
}

// An ext4 card from its image on a loop device. Mounted again through another loop device, as a
// card put back into another reader slot or port, it has another device number; the volume
// keeps its inode numbers and change times.
struct Ext4Card {
  fs::path image, at;
  std::string loop, why;
  bool mounted = false;

  Ext4Card(fs::path image_file, fs::path where)
      : image(std::move(image_file)), at(std::move(where)) {
    fs::create_directories(at);
    if (::geteuid() != 0 || !kt::have_tool("mkfs.ext4") || !kt::have_tool("losetup")) {
      why = "needs root, mkfs.ext4 and losetup";
      return;
    }
    auto made = kt::run_command("truncate -s 16M " + q(image) + " && mkfs.ext4 -q -F " + q(image));
    if (made.exit_code != 0) {
      why = made.output;
      return;
    }
    loop = attach();
    mounted = !loop.empty() && mount();
  }
  ~Ext4Card() {
    if (mounted) kt::run_command("umount " + q(at));
    if (!loop.empty()) kt::run_command("losetup -d " + loop);
  }
  Ext4Card(const Ext4Card&) = delete;
  Ext4Card& operator=(const Ext4Card&) = delete;

  // Unmounts it, attaches the image to a second loop device while the first is still taken (so
  // it is another one) and mounts that at the same place.
  bool move_to_another_loop_device() {
    auto out = kt::run_command("umount " + q(at));
    if (out.exit_code != 0) {
      why = "could not unmount it: " + out.output;  // still mounted: the destructor unmounts it
      return false;
    }
    mounted = false;
    const std::string other = attach();
    kt::run_command("losetup -d " + loop);
    loop = other;
    mounted = !loop.empty() && mount();
    return mounted;
  }

 private:
  static std::string q(const fs::path& p) { return kt::shell_quote(p.string()); }
  std::string attach() {
    std::string dev = kt::command_output("losetup -f --show " + q(image));
    if (dev.empty()) why = "no loop device to be had";
    return dev;
  }
  bool mount() {
    auto out = kt::run_command("mount -t ext4 " + loop + " " + q(at));
    if (out.exit_code != 0) why = "the kernel does not mount ext4 here: " + out.output;
    return out.exit_code == 0;
  }
};

std::uint64_t device_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_dev;
}

// An ext4 card unmounted while the run holds between its copies and the last look, and mounted
// again at the same place through another loop device: its files have another device number and
// the same inode numbers and change times, and the card is still verified. A file rewritten in
// place with its time put back during that same hold is still verified nowhere.
TEST_F(ChangedCardFiles, AnExt4CardMountedAgainThroughAnotherDeviceStaysVerified) {
  for (bool rewritten : {false, true}) {
    SCOPED_TRACE(rewritten ? "rewritten" : "held still");
    Ext4Card ext4(tmp / "card.img", tmp / "card");
    if (!ext4.mounted) GTEST_SKIP() << ext4.why;
    make_card(ext4.at);
    std::uint64_t before = 0, after = 0;
    auto out = run(ext4.at, [&] {
      before = device_of(ext4.at / kFiles[1]);
      ASSERT_TRUE(ext4.move_to_another_loop_device()) << ext4.why;
      after = device_of(ext4.at / kFiles[1]);
      if (rewritten) rewrite_in_place(ext4.at / kFiles[1], 70);
    });
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_NE(before, after);
    ASSERT_EQ(out->files.size(), std::size(kFiles));
    for (std::size_t i = 0; i < std::size(kFiles); ++i) {
      const bool verified = !rewritten || i != 1;
      EXPECT_EQ(out->files[i].verified, (std::vector<bool>{verified, verified})) << kFiles[i];
    }
    if (!rewritten) {
      EXPECT_EQ(out->safety, Safety::kVerified) << joined(out->warnings);
      EXPECT_FALSE(holds(out->warnings, "changed on the card")) << joined(out->warnings);
      expect_copies_hold(*out, ext4.at);
    } else {
      EXPECT_EQ(out->safety, Safety::kNone);
      EXPECT_TRUE(holds(out->warnings,
                        "DCIM/IMG_0001.JPG changed on the card after it was copied - its copies "
                        "hold what it was before, so it is not verified on any destination"))
          << joined(out->warnings);
    }
  }
}

}  // namespace
}  // namespace kivo::card
