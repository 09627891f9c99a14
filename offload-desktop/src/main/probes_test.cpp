/*
 * Checks what the presence and information probes say of real folders in a temporary directory, of
 * kernel file systems, of relative paths and of an unplugged drive. Each test puts the same kind
 * of path through dest_presence_work and destination_info_work and compares the entries by their
 * place in the list. Most use the default launch, so real probes run under the real time limit;
 * one test passes launches that never answer, to see what is left without a probe.
 */
#include "main/probes.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/text.h"
#include "card/offload.h"
#include "testing/temp_dir.h"
#include "volume/locate.h"
#ifdef KIVO_TEST_HOOKS
#include "main/recorded_card_test_support.h"
#endif

namespace kivo::main {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(DestinationProbes, RelativePathsAreNeverLookedUpInTheWorkingFolder) {
  kivo::testing::TempDir tmp;
  fs::create_directories(tmp / "Footage/Day1");
  // The working folder holds folders of these names: none of them is the destination.
  struct InFolder {
    // The member is initialised before the constructor's body moves the working folder, so it
    // holds the old one. The object is declared after tmp and so destroyed first: the process has
    // left the temporary directory by the time that goes away. This holds even when an ASSERT
    // returns early.
    fs::path was = fs::current_path();
    explicit InFolder(const fs::path& p) { fs::current_path(p); }
    ~InFolder() { fs::current_path(was); }
  } cwd(tmp.path());
  // In turn: a folder that exists below the working folder, a new one whose parent exists there,
  // one with nothing there at all, and the empty path, which is not absolute either.
  const std::vector<std::string> paths = {"Footage", "Footage/Day1/new", "nowhere/at/all", ""};
  auto states = dest_presence_work(paths);
  ASSERT_TRUE(states);
  auto info = destination_info_work(paths);
  ASSERT_TRUE(info);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ((*states)[i].state, "no-drive");
    EXPECT_FALSE((*info)[i].reachable);
    EXPECT_EQ((*info)[i].key, "");
    EXPECT_FALSE((*info)[i].free_bytes);
    EXPECT_FALSE((*info)[i].folder_missing);
  }
}

TEST(DestinationProbes, FolderMissingFolderFileAndRelativePath) {
  kivo::testing::TempDir tmp;
  fs::create_directories(tmp / "dest");
  kivo::testing::write_file(tmp / "file", "x");
  const std::string here = (tmp / "dest").string(), missing = (tmp / "dest/new").string(),
                    file = (tmp / "file").string(), parent = (tmp / "dest/../dest").string();
  // The first path comes again at the end: a repeated path must get its own entry, at its own
  // place.
  std::vector<std::string> paths = {here, missing, file, "relative/nowhere", parent, here};
  auto states = dest_presence_work(paths);
  ASSERT_TRUE(states);
  std::vector<std::string> got;
  for (const auto& s : *states) got.push_back(s.state);
  // The plain file gives "no-folder" because stat succeeds on it but finds no directory, while its
  // drive is there.
  EXPECT_EQ(got, (std::vector<std::string>{"here", "no-folder", "no-folder", "no-drive", "here",
                                           "here"}));
  EXPECT_EQ((*states)[5].path, here);

  auto info = destination_info_work(paths);
  ASSERT_TRUE(info);
  const auto& h = (*info)[0];
  EXPECT_TRUE(h.reachable);
  EXPECT_FALSE(h.folder_missing);
  EXPECT_FALSE(h.key.empty());
  EXPECT_TRUE(h.free_bytes);
  EXPECT_FALSE(h.problem);
  EXPECT_TRUE((*info)[1].folder_missing);
  // The folder does not exist yet, but its key must equal that of its existing parent, since both
  // lie on one drive.
  EXPECT_EQ((*info)[1].key, h.key);
  EXPECT_TRUE((*info)[2].folder_missing);
  EXPECT_FALSE((*info)[3].reachable);
  EXPECT_EQ((*info)[3].key, "");
  EXPECT_FALSE((*info)[3].free_bytes);
  EXPECT_TRUE((*info)[4].problem);  // the ".." step is refused, and still probed
  EXPECT_TRUE((*info)[4].reachable);
}

TEST(DestinationProbes, UnansweredProbeKeepsOnlyThePathCheck) {
  ProbeLaunch<DestinationStatus> silent;
  // Returns without sending, so the slot stays empty and destination_statuses has to build the
  // entry by itself.
  silent.start = [](ProbeChannel<DestinationStatus>::Sender, const std::string&, std::size_t) {};
  auto info = destination_info_work({"/mnt/x/../y"}, silent, 10ms);
  ASSERT_TRUE(info);
  const auto& s = (*info)[0];
  EXPECT_TRUE(s.unknown);
  EXPECT_FALSE(s.reachable);
  EXPECT_EQ(s.key, "");
  EXPECT_FALSE(s.free_bytes);
  EXPECT_FALSE(s.cloud);
  EXPECT_FALSE(s.folder_missing);
  // The ".." in the path is what the check refuses; with a path it accepts, this would be empty
  // and prove nothing.
  EXPECT_TRUE(s.problem);

  ProbeLaunch<PathState> quiet;
  quiet.start = [](ProbeChannel<PathState>::Sender, const std::string&, std::size_t) {};
  auto states = dest_presence_work({"/mnt/x"}, quiet, 10ms);
  ASSERT_TRUE(states);
  EXPECT_EQ((*states)[0].state, "unknown");
}

// A folder on one of the kernel's own file systems is no drive: both answers say what the run
// will refuse it with, and neither counts it as a drive that is there.
TEST(DestinationProbes, KernelFileSystemsAreNoDrive) {
  kivo::testing::TempDir tmp;
  fs::create_directories(tmp / "disk");
  // "/sys/kernel/new" does not exist: the refusal must hold for a folder yet to be made. The last
  // path is an ordinary folder, which shows that the refusal is not given to everything.
  const std::vector<std::string> paths = {"/proc/self", "/sys/kernel", "/sys/kernel/new",
                                          (tmp / "disk").string()};
  auto states = dest_presence_work(paths);
  ASSERT_TRUE(states);
  auto info = destination_info_work(paths);
  ASSERT_TRUE(info);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    const auto refusal = card::kernel_file_system_refusal(paths[i], volume::live_view());
    // Pins the refusal itself first: indexes 0 to 2 are refused, 3 is not. Without this, the
    // comparisons below would also pass if nothing were ever refused.
    EXPECT_EQ(refusal.has_value(), i < 3);
    EXPECT_EQ((*states)[i].problem, refusal);
    EXPECT_EQ((*info)[i].problem, refusal);
    EXPECT_EQ((*states)[i].state, refusal ? "no-drive" : "here");
    EXPECT_EQ((*info)[i].reachable, !refusal);
    EXPECT_EQ((*info)[i].free_bytes.has_value(), !refusal);
    // A refused path returns from destination_probe before the drive's key and free space are
    // asked for, so both stay unset.
    EXPECT_EQ((*info)[i].key.empty(), refusal.has_value());
  }
  // The run's own words.
  EXPECT_EQ(plain_text(*(*info)[0].problem),
            "destination '/proc/self' is on 'proc', a file system the kernel makes up to show its "
            "own workings, not a drive - nothing was copied; choose a folder on a backup drive");
}

#ifdef KIVO_TEST_HOOKS
TEST(DestinationProbes, UnpluggedDriveLeavesNoDrive) {
  testing::RecordedCard card;
  // An unplugged drive's mount point, left behind as an empty folder of the system disk.
  const std::string gone = "/media/kivo-test-unplugged/BACKUP/footage";
  auto states = dest_presence_work({gone});
  ASSERT_TRUE(states);
  EXPECT_EQ((*states)[0].state, "no-drive");
  auto info = destination_info_work({gone});
  ASSERT_TRUE(info);
  EXPECT_FALSE((*info)[0].reachable);
  // The probe did answer: an absent drive is a finding, and must not look like a probe that ran
  // out of time.
  EXPECT_FALSE((*info)[0].unknown);
}
#endif

}  // namespace
}  // namespace kivo::main
