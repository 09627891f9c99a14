/*
 * Runs the drive listing against a recorded machine, a mount table and a scratch sysfs tree, so
 * that the rows can be checked exactly. The fixture adds devices to that tree and swaps the size
 * and label probes for fakes whose numbers follow from the length of the mount path. A shared gate
 * can hold the label probe of one network share, which shows what a listing does while a server
 * sleeps. One last test lists the real machine and checks only what must hold on any host.
 */
#include "volume/drive_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "volume/recorded_system_test_support.h"

namespace kivo::volume {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// A network share whose probe can be held, as a sleeping server holds it.
struct Gate {
  // Guards open and calls, which the test and the probes touch from different threads.
  std::mutex mu;
  std::condition_variable cv;
  bool open = true;
  std::map<std::string, int> calls;
  // Counts the call before it waits, so a probe that is still held already shows in count(). The
  // wait gives up the mutex, so other roots can be counted and set_open can get in meanwhile.
  void wait_if(const std::string& root, const std::string& held) {
    std::unique_lock lk(mu);
    ++calls[root];
    if (root == held) cv.wait(lk, [&] { return open; });
  }
  void set_open(bool o) {
    {
      std::lock_guard lk(mu);
      open = o;
    }
    // Notifying after the inner block has released the mutex lets a woken probe take it at once.
    cv.notify_all();
  }
  int count(const std::string& root) {
    std::lock_guard lk(mu);
    return calls[root];
  }
};

// Each test gets its own recorded machine, links folder and gate. Devices must be added to the
// tree before list_drives_in is called, as SetUp does.
class DriveListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::path sys = rec_.view.sysfs;
    kivo::testing::write_file(sys / "devices/pci0000:00/0000:00:1e.0/mmc_host/mmc0/mmc0:aaaa/type",
                              "SD\n");
    // A USB card reader holding a wrapped card (no filesystem, so no mount), and an empty one.
    std::string usb =
        "devices/pci0000:00/0000:00:14.0/usb2/2-2/2-2:1.0/host7/target7:0:0/7:0:0:0/block/";
    add(usb + "sdf", "8:80", "1", 62333952);
    add(usb + "sdf/sdf1", "8:81", "", 62325760);
    // A size of 0 sectors stands for a reader with no card in it; the listing must leave it out.
    add(usb + "sdg", "8:96", "1", 0);
    // Built-in eMMC's boot areas are no cards.
    add("devices/pci0000:00/0000:00:1e.0/mmc_host/mmc0/mmc0:aaaa/block/mmcblk0/mmcblk0boot0",
        "179:8", "0", 8192);
    fs::create_directories(links_ / "by-id");
    // The target is relative, as udev writes it: two folders up from by-id, then the kernel name.
    // The listing is expected to give this link as the device of sdf1.
    fs::create_symlink("../../sdf1", links_ / "by-id" / "usb-Generic_SD_Reader_0123-0:0-part1");
    fs::create_symlink("../../sdb1", links_ / "by-id" / "usb-Canon_EOS-0:0-part1");

    // Sizes derive from the path, so a row that got another drive's answer would show.
    // "/media/ana/A7S CARD" has 19 characters, which gives 19000 free and 38000 in total.
    probes_.free_bytes = [](const fs::path& p) -> std::optional<std::uint64_t> {
      return p.string().size() * 1000;
    };
    probes_.total_bytes = [](const fs::path& p) -> std::optional<std::uint64_t> {
      return p.string().size() * 2000;
    };
    // Captures the shared pointers by value, not the fixture: a held probe outlasts the listing
    // that began it and may still run while the fixture goes away.
    probes_.label = [gate = gate_, held = held_](const fs::path& p) -> std::optional<std::string> {
      gate->wait_if(p.string(), *held);
      if (p == "/media/ana/A7S CARD") return "A7S CARD";
      return std::nullopt;
    };
    probes_.network_deadline = std::chrono::milliseconds(100);
    probes_.disk_links = links_;
  }
  // Releases a probe that is still held, even when a test stopped early at a failed assertion, so
  // its thread does not wait forever.
  void TearDown() override { gate_->set_open(true); }
  // Lays out one block device as sysfs does: its folder, the class/block link to it, and its dev
  // and size files. An empty `removable` makes it a partition, which gets a partition file in
  // place of the disk's removable flag. `sectors` counts units of 512 bytes.
  void add(const std::string& devpath, const std::string& number, const std::string& removable,
           std::uint64_t sectors) {
    fs::path dir = rec_.view.sysfs / devpath;
    fs::create_directories(dir);
    fs::create_directory_symlink(dir, rec_.view.sysfs / "class/block" / dir.filename());
    kivo::testing::write_file(dir / "dev", number + "\n");
    kivo::testing::write_file(dir / "size", std::to_string(sectors) + "\n");
    if (removable.empty()) {
      kivo::testing::write_file(dir / "partition", "1\n");
    } else {
      kivo::testing::write_file(dir / "removable", removable + "\n");
    }
  }
  // The pointer leads into `rows`, so it holds only while that vector lives unchanged. Null when
  // no row has exactly this root.
  const VolumeEntry* row(const std::vector<VolumeEntry>& rows, std::string_view root) {
    for (const auto& r : rows) {
      if (r.root == root) return &r;
    }
    return nullptr;
  }

  testing::RecordedSystem rec_;
  // Initialised from rec_.tmp, so rec_ has to be declared before it.
  fs::path links_ = rec_.tmp / "dev-disk";
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::shared_ptr<std::string> held_ = std::make_shared<std::string>();
  DriveProbes probes_;
};

TEST_F(DriveListTest, RecordedMachineListsWhatAUserWouldSee) {
  auto rows = list_drives_in(rec_.view, probes_);
  const std::string wrapped = (links_ / "by-id/usb-Generic_SD_Reader_0123-0:0-part1").string();
  struct Want {
    std::string root, bus;
    VolumeKind kind;
    bool ejectable, is_system, removable;
  } want[] = {
      {"/", "NVMe", VolumeKind::kDrive, false, true, false},
      {"/data", "SATA", VolumeKind::kDrive, false, false, false},  // LVM over sda and sdc
      {"/home/ana/remote", "Network", VolumeKind::kNas, false, false, false},
      {"/media/ana/A7S CARD", "SD", VolumeKind::kSd, true, false, true},
      {"/media/ana/BACKUP1", "SATA", VolumeKind::kDrive, false, false, false},
      {"/media/ana/BACKUP2", "SATA", VolumeKind::kDrive, false, false, false},
      {"/media/ana/CARD", "USB", VolumeKind::kDrive, true, false, false},  // a USB hard disk
      {"/media/ana/CARD2", "USB", VolumeKind::kDrive, true, false, false},
      {"/media/ana/EOS_DIGITAL", "USB", VolumeKind::kUsb, true, false, true},
      {"/mnt/nas", "Network", VolumeKind::kNas, false, false, false},
      {"/mnt/share", "Network", VolumeKind::kNas, false, false, false},
      {"/mnt/v6", "Network", VolumeKind::kNas, false, false, false},
      {wrapped, "USB", VolumeKind::kUsb, true, false, true},
  };
  // Left out: /boot/efi, /proc, /sys, /run, gvfs, the bind mount /srv/footage, the RAM disk
  // /tmp, the rclone drive, the DVD, the empty reader sdg and the eMMC boot area.
  // Rows come sorted by root; the wrapped card's link lives under the scratch folder, so its
  // place depends on where the build tree is.
  std::sort(std::begin(want), std::end(want),
            [](const Want& a, const Want& b) { return a.root < b.root; });
  // Stops here on a different count, because the loop below indexes want by the position of the
  // row.
  ASSERT_EQ(rows.size(), std::size(want));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const VolumeEntry& r = rows[i];
    const Want& w = want[i];
    EXPECT_EQ(r.root, w.root);
    EXPECT_EQ(r.letter, w.root);
    EXPECT_EQ(r.bus, w.bus) << w.root;
    EXPECT_EQ(r.kind, w.kind) << w.root;
    EXPECT_EQ(r.ejectable, w.ejectable) << w.root;
    EXPECT_EQ(r.is_system, w.is_system) << w.root;
    EXPECT_EQ(r.removable, w.removable) << w.root;
  }
  const VolumeEntry* card = row(rows, "/media/ana/A7S CARD");
  EXPECT_EQ(card->label, "A7S CARD");
  EXPECT_EQ(card->free_bytes, 19000u);
  EXPECT_EQ(card->total_bytes, 38000u);
  EXPECT_EQ(card->device, "/dev/mmcblk0p1");
  EXPECT_EQ(row(rows, "/media/ana/EOS_DIGITAL")->device,
            (links_ / "by-id/usb-Canon_EOS-0:0-part1").string());
  const VolumeEntry* unmounted = row(rows, wrapped);
  EXPECT_FALSE(unmounted->mounted);
  EXPECT_EQ(unmounted->device, wrapped);
  // An unmounted device has no filesystem to ask, so its size comes from sysfs: 62325760 sectors
  // of 512 bytes are 31910789120 bytes. The fake probe would have given the path's length times
  // 2000.
  EXPECT_EQ(unmounted->total_bytes, 62325760ull * 512);
  EXPECT_EQ(unmounted->label, "");
}

TEST_F(DriveListTest, HangingShareCostsOneDeadlineThenNothingUntilItAnswers) {
  *held_ = "/mnt/share";
  gate_->set_open(false);
  // Returns although the share's label probe is still waiting. The share keeps its row, with the
  // unanswered fields left at their defaults.
  auto first = list_drives_in(rec_.view, probes_);
  const VolumeEntry* share = row(first, "/mnt/share");
  ASSERT_NE(share, nullptr);
  EXPECT_EQ(share->label, "");
  // Only the label probe is held, yet the sizes are missing too: a share that misses the deadline
  // shows none of its answers.
  EXPECT_EQ(share->total_bytes, 0u);
  EXPECT_EQ(row(first, "/mnt/nas")->total_bytes, 16000u);  // the others answered in time

  auto second = list_drives_in(rec_.view, probes_);
  EXPECT_EQ(row(second, "/mnt/share")->free_bytes, 0u);
  EXPECT_EQ(gate_->count("/mnt/share"), 1);  // no second probe while the first hangs

  gate_->set_open(true);
  // The released probe finishes on its own thread, so this polls, at most 200 times with 10 ms
  // between, until the share shows a size or a second probe has started.
  for (int i = 0; i < 200 && gate_->count("/mnt/share") < 2; ++i) {
    auto again = list_drives_in(rec_.view, probes_);
    if (row(again, "/mnt/share")->total_bytes != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto later = list_drives_in(rec_.view, probes_);
  // "/mnt/share" has 10 characters, times 2000.
  EXPECT_EQ(row(later, "/mnt/share")->total_bytes, 20000u);
}

TEST_F(DriveListTest, RowOfAPathIsItsDeepestMountOrItsDevice) {
  auto rows = list_drives_in(rec_.view, probes_);
  auto in_card = drive_of(rows, "/media/ana/EOS_DIGITAL/DCIM/100CANON");
  ASSERT_TRUE(in_card);
  EXPECT_EQ(in_card->root, "/media/ana/EOS_DIGITAL");
  // Both /media/ana/CARD and /media/ana/CARD2 begin this text, but neither is a parent folder of
  // it.
  auto not_card2 = drive_of(rows, "/media/ana/CARD2x");
  ASSERT_TRUE(not_card2);
  EXPECT_EQ(not_card2->root, "/");  // whole components, not text prefixes
  std::string wrapped = (links_ / "by-id/usb-Generic_SD_Reader_0123-0:0-part1").string();
  // The link also lies below "/", so a search by mount point alone would answer with the system
  // drive; the row whose device it is has to win.
  auto device = drive_of(rows, wrapped);
  ASSERT_TRUE(device);
  EXPECT_FALSE(device->mounted);
}

TEST(DriveList, RealMachineListsWithoutFailing) {
  auto rows = list_drives();
  for (const auto& r : rows) {
    EXPECT_FALSE(r.root.empty());
    // Optical (4) and other (5) drives are not listed, so only kinds 0 to 3 may appear.
    EXPECT_LT(static_cast<int>(r.kind), 4) << r.root;
    if (r.is_system) {
      EXPECT_FALSE(r.ejectable);
    }
  }
}

}  // namespace
}  // namespace kivo::volume
