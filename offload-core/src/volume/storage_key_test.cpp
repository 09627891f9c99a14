#include "volume/storage_key.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>

#include "volume/recorded_system_test_support.h"

namespace kivo::volume {
namespace {

using testing::RecordedSystem;

TEST(StorageKey, RecordedMachineGroupsPartitionsOfOneDisk) {
  RecordedSystem sys;
  auto key = [&](const char* p) { return drive_key_in(sys.view, p, sys.resolver()); };
  EXPECT_EQ(key("/media/ana/EOS_DIGITAL/DCIM/100CANON"), "disk:sdb");
  EXPECT_EQ(key("/media/ana/A7S CARD/PRIVATE"), "disk:mmcblk0");
  // Two partitions of one disk, and a bind mount of one of them.
  EXPECT_EQ(key("/media/ana/BACKUP1/Shoot"), "disk:sdc");
  EXPECT_EQ(key("/media/ana/BACKUP2"), "disk:sdc");
  EXPECT_EQ(key("/srv/footage/2024"), "disk:sdc");
  EXPECT_EQ(key("/home/ana/Videos"), "disk:nvme0n1");
  EXPECT_EQ(key("/boot/efi"), "disk:nvme0n1");
  // Two cards whose mount points differ by a suffix only are two disks.
  EXPECT_EQ(key("/media/ana/CARD/DCIM"), "disk:sdd");
  EXPECT_EQ(key("/media/ana/CARD2/DCIM"), "disk:sde");
  // An LVM volume over two disks names both.
  EXPECT_EQ(key("/data/projects"), "disk:sda+sdc");
  EXPECT_EQ(key("/tmp/x"), "letter:/tmp");
  EXPECT_EQ(key("/home/ana/rclone/Footage"), "letter:/home/ana/rclone");
}

TEST(StorageKey, SharesAreKeyedByTheirHost) {
  RecordedSystem sys;
  auto key = [&](const char* p) { return drive_key_in(sys.view, p, sys.resolver()); };
  EXPECT_EQ(key("/mnt/nas/A001"), "hostip:10.0.0.20");
  // The same host reached through the desktop's own SMB mount is the same storage.
  EXPECT_EQ(key("/run/user/1000/gvfs/smb-share:server=NAS.lan,share=footage/A001"),
            "hostip:10.0.0.20");
  EXPECT_EQ(key("/mnt/share/Projects"), "host:fileserver");
  EXPECT_EQ(key("/home/ana/remote/x"), "hostip:10.0.0.7+fd00::7");
  EXPECT_EQ(key("/mnt/v6/x"), "host:fe80::1");
}

TEST(StorageKey, HostKeyForms) {
  std::map<std::string, std::vector<std::string>> dns = {
      {"nas", {"10.0.0.9", "fd00::9", "10.0.0.9", "10.0.0.10"}}};
  Resolver fake = [&](const std::string& h) -> std::optional<std::vector<std::string>> {
    auto it = dns.find(h);
    if (it == dns.end()) return std::nullopt;
    return it->second;
  };
  EXPECT_EQ(host_key("  NAS.. ", fake), "hostip:10.0.0.10+10.0.0.9+fd00::9");
  EXPECT_EQ(host_key("Other.Lan.", fake), "host:other.lan");
  EXPECT_EQ(host_key("", fake), "host:");
  // The system's resolver, on names that need no network.
  EXPECT_EQ(host_key("127.0.0.1"), "hostip:127.0.0.1");
  EXPECT_EQ(host_key("::1"), "hostip:::1");
  EXPECT_TRUE(host_key(" LocalHost. ").starts_with("hostip:")) << host_key("localhost");
}

TEST(StorageKey, HangingLookupFallsBackToTheHostName) {
  auto release = std::make_shared<std::atomic<bool>>(false);
  Resolver hangs = [release](const std::string&) -> std::optional<std::vector<std::string>> {
    while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return std::vector<std::string>{"10.0.0.1"};
  };
  EXPECT_EQ(host_key("nas", resolver_within(std::chrono::milliseconds(30), hangs)), "host:nas");
  release->store(true);
}

TEST(StorageKey, LivePathsAndUnresolvablePaths) {
  // A relative path is keyed as the folder it names.
  EXPECT_EQ(drive_key("."), drive_key(std::filesystem::current_path()));
  EXPECT_FALSE(drive_key("/").empty());
  RecordedSystem sys;
  SystemView empty;
  EXPECT_EQ(drive_key_in(empty, "/Media/Card", sys.resolver()), "/media/card");
}

TEST(StorageKey, SameStorage) {
  EXPECT_TRUE(same_storage("disk:sdc", "disk:sdc"));
  EXPECT_TRUE(same_storage("disk:sda+sdc", "disk:sdc"));
  EXPECT_FALSE(same_storage("disk:sda+sdc", "disk:sdb"));
  EXPECT_FALSE(same_storage("disk:sdc", "disk:sdc1"));
  EXPECT_FALSE(same_storage("letter:/tmp", "disk:sdc"));
  EXPECT_TRUE(same_storage("hostip:10.0.0.9", "hostip:10.0.0.9"));
}

}  // namespace
}  // namespace kivo::volume
