#include "volume/landing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "testing/command.h"
#include "testing/temp_dir.h"
#include "volume/recorded_system_test_support.h"

namespace kivo::volume {
namespace {

namespace fs = std::filesystem;

// A bind mount lands where its root field says, an overlay in its upper folder (followed
// through stacked overlays, up to a bound); paths compare on whole components.
TEST(Landing, BindsAndOverlaysLandInTheFolderTheyShow) {
  testing::RecordedSystem sys;
  auto more = platform::parse_mountinfo(
      "60 28 0:60 / /srv/ov rw - overlay overlay "
      "rw,lowerdir=/usr,upperdir=/media/ana/BACKUP1/footage/up,workdir=/media/ana/BACKUP1/w\n"
      "61 28 0:61 /sub /srv/ov-sub rw - overlay overlay "
      "rw,lowerdir=/usr,upperdir=/media/ana/BACKUP1/footage/up,workdir=/media/ana/BACKUP1/w\n"
      "62 28 0:62 / /srv/stacked rw - overlay overlay rw,lowerdir=/usr,upperdir=/srv/ov/deeper\n"
      "66 28 0:66 / /srv/ring1 rw - overlay overlay rw,lowerdir=/l,upperdir=/srv/ring2/u\n"
      "67 28 0:67 / /srv/ring2 rw - overlay overlay rw,lowerdir=/l,upperdir=/srv/ring1/u\n");
  sys.view.mounts.insert(sys.view.mounts.end(), more.begin(), more.end());
  auto lands = [&](const char* p) { return *where_writes_land_in(sys.view, p); };
  const platform::DevNumber sdc1{8, 33};
  struct Case {
    const char* path;
    platform::DevNumber fs;
    const char* inside;
  } cases[] = {
      {"/media/ana/BACKUP1", sdc1, "/"},
      {"/srv/footage", sdc1, "/footage"},
      {"/srv/footage/2024/A001", sdc1, "/footage/2024/A001"},
      {"/srv/ov/A001", sdc1, "/footage/up/A001"},
      {"/srv/ov-sub/A001", sdc1, "/footage/up/sub/A001"},
      {"/srv/stacked/A001", sdc1, "/footage/up/deeper/A001"},
      {"/media/ana/CARD2/DCIM", {8, 65}, "/DCIM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Landing l = lands(c.path);
    EXPECT_EQ(l.fs, c.fs);
    EXPECT_EQ(l.inside, c.inside);
  }
  // A ring of overlays ends on one of them, after the bound.
  EXPECT_EQ(lands("/srv/ring1/x").fs.major, 0u);

  const Landing card = lands("/media/ana/BACKUP1/footage");
  EXPECT_TRUE(overlapping(card, lands("/srv/footage/2024")));
  EXPECT_TRUE(overlapping(lands("/srv/footage/2024"), card));
  EXPECT_TRUE(overlapping(card, lands("/srv/ov")));
  EXPECT_TRUE(overlapping(lands("/media/ana/BACKUP1"), card));
  EXPECT_FALSE(overlapping(card, lands("/media/ana/BACKUP1/footage2")));
  EXPECT_FALSE(overlapping(card, lands("/media/ana/BACKUP2/footage")));  // another partition
  EXPECT_FALSE(overlapping(card, lands("/media/ana/BACKUP1/w")));
}

// A card read through an overlay is read from each of its folders: the upper one and every lower
// one (an overlay below an overlay followed too), from the card's place below the overlay.
TEST(Landing, AnOverlayCardLiesInEachOfItsFolders) {
  testing::RecordedSystem sys;
  auto more = platform::parse_mountinfo(
      "60 28 0:60 / /srv/ovcard rw - overlay overlay "
      "rw,lowerdir=/media/ana/EOS_DIGITAL/DCIM:/srv/lower,upperdir=/media/ana/BACKUP2/up,"
      "workdir=/media/ana/BACKUP2/w\n"
      "61 28 0:61 / /srv/lower rw - overlay overlay rw,lowerdir=/media/ana/CARD2\n"
      "62 28 8:17 / /srv/eos-again rw - exfat /dev/sdb1 rw\n");
  sys.view.mounts.insert(sys.view.mounts.end(), more.begin(), more.end());
  const auto card = where_card_lies_in(sys.view, "/srv/ovcard/100MEDIA");
  std::vector<std::pair<platform::DevNumber, std::string>> got;
  for (const auto& l : card) got.emplace_back(l.fs, l.inside.string());
  EXPECT_EQ(got,
            (std::vector<std::pair<platform::DevNumber, std::string>>{
                {{8, 34}, "/up/100MEDIA"}, {{8, 17}, "/DCIM/100MEDIA"}, {{8, 65}, "/100MEDIA"}}));
  auto reaches_card = [&](const char* dest) {
    const Landing d = *where_writes_land_in(sys.view, dest);
    return std::any_of(card.begin(), card.end(),
                       [&](const Landing& c) { return overlapping(c, d); });
  };
  EXPECT_TRUE(reaches_card("/srv/eos-again/DCIM/100MEDIA/backup"));  // a second mount of a lower
  EXPECT_TRUE(reaches_card("/media/ana/CARD2/100media"));            // FAT: in other letters
  EXPECT_TRUE(reaches_card("/media/ana/BACKUP2/up"));
  EXPECT_FALSE(reaches_card("/srv/eos-again/DCIM/101MEDIA"));
  EXPECT_FALSE(reaches_card("/media/ana/BACKUP2/w"));
  // Any other card is where writes to it land.
  EXPECT_EQ(where_card_lies_in(sys.view, "/srv/footage/A001").size(), 1u);
}

// A filesystem on a loop device lands, in turn, in its image file: a destination on an image
// that lies in the card writes into the card. An image inside an image is followed; one since
// deleted is known only by the filesystem that held it, which is the card's only when the card
// is that whole filesystem.
TEST(Landing, AFilesystemInAnImageFileLandsInThatFileToo) {
  testing::RecordedSystem sys;
  auto more = platform::parse_mountinfo(
      "70 28 7:0 / /srv/img rw - ext4 /dev/loop0 rw\n"
      "71 28 7:1 / /srv/inner rw - ext4 /dev/loop1 rw\n"
      "72 28 7:2 / /srv/elsewhere rw - ext4 /dev/loop2 rw\n"
      "73 28 7:3 / /srv/deleted rw - ext4 /dev/loop3 rw\n");
  sys.view.mounts.insert(sys.view.mounts.end(), more.begin(), more.end());
  sys.loop("loop0", "7:0", "/media/ana/BACKUP1/footage/System Volume Information/dest.img");
  sys.loop("loop1", "7:1", "/srv/img/inner.img");
  sys.loop("loop2", "7:2", "/media/ana/BACKUP1/footage2/dest.img");
  sys.loop("loop3", "7:3", "/media/ana/BACKUP1/gone.img (deleted)");
  sys.loop_devices["loop3"] = {{8, 33}};
  auto lands = [&](const char* p) { return *where_writes_land_in(sys.view, p); };

  const Landing card = lands("/media/ana/BACKUP1/footage");
  EXPECT_TRUE(overlapping(card, lands("/srv/img/backup")));
  EXPECT_TRUE(overlapping(card, lands("/srv/img")));
  EXPECT_TRUE(overlapping(card, lands("/srv/inner/backup")));
  EXPECT_FALSE(overlapping(card, lands("/srv/elsewhere/backup")));
  EXPECT_FALSE(overlapping(card, lands("/srv/deleted/backup")));
  EXPECT_TRUE(overlapping(lands("/media/ana/BACKUP1"), lands("/srv/deleted/backup")));
  // The image holds a filesystem of its own: its folders are not the card's. A card in an image
  // is not written into by a destination that holds the image file.
  EXPECT_FALSE(overlapping(lands("/srv/img/footage"), lands("/srv/elsewhere/footage")));
  EXPECT_FALSE(overlapping(lands("/srv/img/card"), lands("/media/ana/BACKUP1/footage")));
  // One image behind two loop devices is one filesystem.
  sys.loop("loop4", "7:4", "/media/ana/BACKUP1/footage2/dest.img");
  more = platform::parse_mountinfo("76 28 7:4 / /srv/again rw - ext4 /dev/loop4 rw\n");
  sys.view.mounts.insert(sys.view.mounts.end(), more.begin(), more.end());
  EXPECT_TRUE(overlapping(lands("/srv/elsewhere/card"), lands("/srv/again/backup")));

  // Where the loop's status can be read, its path in sysfs counts only while it leads to the
  // file the status names: a bind unmounted lazily leaves a path from the bind's root. The image
  // then lies somewhere on the filesystem the status names, so maybe in the card; one deleted
  // lies in no folder.
  sys.loop("loop5", "7:5", "/System Volume Information/dest.img");
  sys.loop_devices["loop5"] = {{8, 33}, 12};
  more = platform::parse_mountinfo("77 28 7:5 / /srv/detached rw - ext4 /dev/loop5 rw\n");
  sys.view.mounts.insert(sys.view.mounts.end(), more.begin(), more.end());
  EXPECT_TRUE(overlapping(card, lands("/srv/detached/backup")));
  sys.loop_devices["loop5"] = {{8, 34}, 12};  // the other partition
  EXPECT_FALSE(overlapping(card, lands("/srv/detached/backup")));
  sys.loop_devices["loop3"] = {{8, 33}, 13};
  EXPECT_FALSE(overlapping(card, lands("/srv/deleted/backup")));
}

// On FAT, exFAT and NTFS every name compares without case, whole components still: a card
// folder spelled in other letters is the card, a folder whose name only begins like it is not.
// Elsewhere names compare as bytes.
TEST(Landing, NamesCompareAsTheirFilesystemComparesThem) {
  testing::RecordedSystem sys;
  auto more = platform::parse_mountinfo(
      "74 28 8:81 / /media/ana/NTFS rw - fuseblk /dev/sdf1 rw\n"
      "75 28 8:82 / /media/ana/EXFAT rw - exfat /dev/sdf2 rw\n");
  sys.view.mounts.insert(sys.view.mounts.end(), more.begin(), more.end());
  auto lands = [&](const std::string& p) { return *where_writes_land_in(sys.view, p); };
  const struct {
    const char* volume;
    bool folds;
  } volumes[] = {{"/media/ana/A7S CARD", true},
                 {"/media/ana/NTFS", true},
                 {"/media/ana/EXFAT", true},
                 {"/media/ana/BACKUP1", false}};
  for (const auto& v : volumes) {
    SCOPED_TRACE(v.volume);
    const std::string at = v.volume;
    const Landing card = lands(at + "/Shoot/Card");
    EXPECT_EQ(overlapping(card, lands(at + "/SHOOT/CARD/backup")), v.folds);
    EXPECT_EQ(overlapping(card, lands(at + "/shoot")), v.folds);
    EXPECT_TRUE(overlapping(card, lands(at + "/Shoot/Card/backup")));
    EXPECT_FALSE(overlapping(card, lands(at + "/SHOOT/CARD2")));
    EXPECT_FALSE(overlapping(card, lands(at + "/Shoot/Car")));
  }
  Landing card = lands("/media/ana/BACKUP1/Shoot/Card");
  card.folds_from = 2;  // a casefolded folder /Shoot/Card would say so
  EXPECT_FALSE(overlapping(card, lands("/media/ana/BACKUP1/SHOOT/Card/backup")));
  card.folds_from = 1;
  EXPECT_TRUE(overlapping(card, lands("/media/ana/BACKUP1/Shoot/CARD/backup")));
}

// One place by its names, each compared as its filesystem compares it: what tells two folders
// apart on a filesystem whose inode numbers do not. FAT folds each character alone; ext4, a share
// and a FUSE view of ext4 keep every name apart.
TEST(Landing, SamePlaceComparesNamesAsTheirFilesystemDoes) {
  testing::RecordedSystem sys;
  const kivo::testing::TempDir tmp;
  fs::create_directories(tmp / "served");
  auto more = platform::parse_mountinfo("76 28 0:77 / /media/ana/VIEW rw - fuse " +
                                        (tmp / "served").string() + " rw\n");
  sys.view.mounts.insert(sys.view.mounts.end(), more.begin(), more.end());
  auto lands = [&](const char* p) { return *where_writes_land_in(sys.view, p); };
  const struct {
    const char* a;
    const char* b;
    bool same;
  } rows[] = {
      {"/media/ana/CARD/Backup", "/media/ana/CARD/BACKUP", true},
      {"/media/ana/CARD/Stra\xC3\x9F"
       "e",
       "/media/ana/CARD/STRASSE", false},
      {"/media/ana/CARD/Cafe\xCC\x81", "/media/ana/CARD/CAF\xC3\x89", false},
      {"/srv/footage/Day1", "/media/ana/BACKUP1/footage/Day1", true},
      {"/srv/footage/Day1", "/media/ana/BACKUP1/FOOTAGE/day1", false},
      {"/home/ana/remote/Backup", "/home/ana/remote/BACKUP", false},
      {"/media/ana/VIEW/Backup", "/media/ana/VIEW/BACKUP", false},
      {"/media/ana/VIEW/Backup", "/media/ana/VIEW/Backup", true},
      {"/media/ana/CARD/Backup", "/media/ana/CARD/Backup/x", false},
      {"/media/ana/CARD/Backup", "/media/ana/CARD2/Backup", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " / " + r.b);
    EXPECT_EQ(same_place(lands(r.a), lands(r.b)), r.same);
  }
}

// A casefolded folder of a real ext4 (chattr +F) compares the names in it, and below it, without
// case; the folders above it do not. Only where the kernel casefolds.
TEST(Landing, ACasefoldedFolderComparesTheNamesBelowItWithoutCase) {
  kivo::testing::TempDir tmp;
  const fs::path at = tmp / "ext4";
  fs::create_directories(at);
  const std::string img = kivo::testing::shell_quote((tmp / "cf.img").string()),
                    dir = kivo::testing::shell_quote(at.string());
  auto made = kivo::testing::run_command(
      "truncate -s 32M " + img + " && mkfs.ext4 -q -O casefold " + img + " && mount -o loop " +
      img + " " + dir + " && mkdir " + dir + "/Shoot && chattr +F " + dir + "/Shoot");
  struct Unmount {
    std::string dir;
    ~Unmount() { kivo::testing::run_command("umount " + dir); }
  } unmount{dir};
  if (made.exit_code != 0) GTEST_SKIP() << "the kernel casefolds no ext4 here: " << made.output;
  fs::create_directories(at / "Shoot/Card");
  const SystemView view = live_view();
  auto lands = [&](const fs::path& p) { return *where_writes_land(view, p); };
  const Landing card = lands(at / "Shoot/Card");
  EXPECT_TRUE(overlapping(card, lands(at / "Shoot/CARD/backup")));
  EXPECT_FALSE(overlapping(card, lands(at / "Shoot/Card2")));
  EXPECT_FALSE(overlapping(card, lands(at / "SHOOT/Card")));
}

}  // namespace
}  // namespace kivo::volume
