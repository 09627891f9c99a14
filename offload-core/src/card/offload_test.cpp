#include "card/offload.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <utility>

#include "base/hash.h"
#include "base/text.h"
#include "card/earlier_sessions.h"
#include "card/fingerprint.h"
#include "card/partial.h"
#include "card/session_markers.h"
#include "journal/journal.h"
#include "platform/file_ops.h"
#include "testing/command.h"
#include "testing/exfat_drive.h"
#include "testing/fat_drive.h"
#include "testing/fault_fs.h"
#include "testing/held_views.h"
#include "testing/permissions.h"
#include "testing/temp_dir.h"
#include "volume/locate.h"
#include "volume/recorded_system_test_support.h"
#include "volume/volume_info.h"

namespace kivo::card {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::random_bytes;
using testing::read_file;
using testing::write_file;

constexpr std::size_t MiB = 1024 * 1024;

// Whether a warning says `needle`, its names read as they are written (without their marks).
bool contains(const std::vector<std::string>& v, std::string_view needle) {
  return std::any_of(v.begin(), v.end(), [&](const std::string& s) {
    return plain_text(s).find(needle) != std::string::npos;
  });
}

class OffloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.camera = "A";
    settings.card = "A001";
    settings.date = "2024-05-01";
    settings.client = "Acme";
    settings.layout = *layout::parse_layout("{client}/{date}/{card}");
    env.files = faults;
    card = tmp / "card";
    fs::create_directories(card);
  }
  void TearDown() override { faults->release(); }

  void make_card() {
    write_file(card / "DCIM/100CANON/IMG 0001.JPG", random_bytes(9 * MiB + 3, 1));
    write_file(card / "DCIM/100CANON/Ærø notes.txt", "notes");
    write_file(card / "PRIVATE/M4ROOT/CLIP/C0001.MP4", random_bytes(300000, 2));
    write_file(card / "PRIVATE/empty.dat", "");
    fs::create_directories(card / "EMPTY/inner");
    fs::create_symlink("/etc/hostname", card / "link.txt");
    platform::real_files().set_modified(card / "DCIM/100CANON/IMG 0001.JPG",
                                        {1714558830, 500000000});
  }
  // Two destinations on different storage: the build tree's disk and a RAM disk.
  std::vector<fs::path> two_devices() {
    fs::path shm = fs::path("/dev/shm") / tmp.path().filename();
    fs::create_directories(shm);
    shm_dirs.push_back(shm);
    fs::create_directories(tmp / "d0");
    return {tmp / "d0", shm};
  }
  std::vector<fs::path> same_device(int n) {
    std::vector<fs::path> d;
    for (int i = 0; i < n; ++i) {
      d.push_back(tmp / ("d" + std::to_string(i)));
      fs::create_directories(d.back());
    }
    return d;
  }
  // A card of A.MP4 and B.MP4 offloaded to `dest` as if killed after filing B but before
  // journaling it. Answers the card folder (empty when the first run failed).
  fs::path filed_but_unjournaled(const fs::path& dest) {
    write_file(card / "A.MP4", random_bytes(MiB, 5));
    write_file(card / "B.MP4", random_bytes(MiB, 6));
    auto first = run({dest});
    if (!first) return {};
    const fs::path folder = dest / first->card_folder;
    const std::string journal = read_file(journal_path(folder));
    write_file(journal_path(folder), journal.substr(0, journal.find('\n') + 1));  // A's line
    fs::remove(folder / "_verification/.complete");
    return folder;
  }
  Result<CardOutcome> run(const std::vector<fs::path>& dests,
                          const std::unordered_set<std::string>& known = {}) {
    return offload_card(card, dests, settings, sink, stop, pause, known, env);
  }
  ~OffloadTest() override {
    for (auto& d : shm_dirs) fs::remove_all(d);
  }

  testing::TempDir tmp;
  fs::path card;
  std::vector<fs::path> shm_dirs;
  OffloadSettings settings;
  std::shared_ptr<testing::FaultFs> faults = std::make_shared<testing::FaultFs>();
  // The test's RAM disks are drives of their own.
  OffloadEnv env = [] {
    OffloadEnv e;
    e.mounts_are_drives = true;
    return e;
  }();
  StopFlag stop = new_stop_flag();
  PauseFlag pause = new_pause_flag();
  std::vector<OffloadProgress> progress;
  // Run once, at the run's last progress record: after the copies, before the verdict.
  std::function<void()> at_end;
  ProgressSink sink{"tok", [this](const OffloadProgress& p) {
                      progress.push_back(p);
                      if (at_end && p.phase == "verifying" && p.current_file.empty() &&
                          p.done_files == p.total_files) {
                        std::exchange(at_end, nullptr)();
                      }
                    }};
};

// Holds the first open of a folder (a fanotify permission event; needs root) until `act` has run
// on a thread of its own, so whatever opens it (a card walk) waits for the change `act` makes.
class OpenGate {
 public:
  OpenGate(const fs::path& folder, std::function<void()> act) {
    fan_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE);
    if (fan_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0 ||
        ::fanotify_mark(fan_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, folder.c_str()) !=
            0) {
      return;
    }
    thread_ = std::thread([this, act = std::move(act)] {
      bool acted = false;
      for (;;) {
        pollfd fds[2] = {{fan_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents != 0) return;
        alignas(fanotify_event_metadata) char buf[4096];
        ssize_t n = ::read(fan_, buf, sizeof buf);
        for (auto* m = reinterpret_cast<fanotify_event_metadata*>(buf); FAN_EVENT_OK(m, n);
             m = FAN_EVENT_NEXT(m, n)) {
          if (!std::exchange(acted, true)) act();
          fanotify_response allow{m->fd, FAN_ALLOW};
          (void)!::write(fan_, &allow, sizeof allow);
          ::close(m->fd);
        }
      }
    });
  }
  ~OpenGate() {
    if (thread_.joinable()) {
      (void)!::write(wake_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {fan_, wake_[0], wake_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  OpenGate(const OpenGate&) = delete;
  OpenGate& operator=(const OpenGate&) = delete;
  bool armed() const { return thread_.joinable(); }

 private:
  int fan_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

TEST_F(OffloadTest, WholeCardOnTwoDevicesIsVerifiedWithItsProof) {
  make_card();
  auto dests = two_devices();
  auto out = run(dests);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->safety, Safety::kVerified);
  EXPECT_EQ(out->status, (std::vector<DestinationStatus>{DestinationStatus::kVerified,
                                                         DestinationStatus::kVerified}));
  EXPECT_EQ(out->card_folder, "Acme/2024-05-01/A001");
  EXPECT_EQ(out->files.size(), 4u);  // the link contributes nothing
  EXPECT_TRUE(contains(out->warnings, "1 file(s) are 0 bytes"));
  for (const auto& d : dests) {
    fs::path cd = d / out->card_folder;
    for (const auto& r : out->files) {
      fs::path copy = cd / r.path;
      EXPECT_EQ(testing::xxhsum_h2(copy), testing::xxhsum_h2(card / r.path)) << copy;
      EXPECT_EQ(to_hex(r.hash), testing::xxhsum_h2(copy));
      EXPECT_EQ(platform::stat_file(copy)->modified, platform::stat_file(card / r.path)->modified);
    }
    EXPECT_FALSE(fs::exists(cd / "link.txt"));
    EXPECT_TRUE(fs::is_directory(cd / "EMPTY/inner"));
    for (const auto& e : fs::recursive_directory_iterator(cd)) {
      EXPECT_FALSE(has_partial_suffix(e.path().filename().native())) << e.path();
    }
    fs::path v = cd / "_verification";
    EXPECT_TRUE(testing::valid_mhl(v / "manifest.mhl"));
    std::string manifest = read_file(v / "manifest.mhl");
    for (const auto& r : out->files) EXPECT_NE(manifest.find(to_hex(r.hash)), std::string::npos);
    EXPECT_EQ(read_file(v / ".complete"), "complete\n");
    EXPECT_TRUE(read_file(v / "checksums.csv").starts_with("file,size_bytes,xxh3_128"));
    EXPECT_NE(read_file(v / "offload-log.txt").find("Overall: GREEN: verified - safe to format"),
              std::string::npos);
  }
  // Progress: a start record per file, then the final record.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().phase, "verifying");
  EXPECT_EQ(progress.back().current_file, "");
  EXPECT_EQ(progress.back().done_files, 4u);
  EXPECT_EQ(progress.back().done_bytes, out->bytes);
  EXPECT_EQ(progress.front().phase, "copying");
  EXPECT_EQ(progress.front().current_file, "DCIM/100CANON/IMG 0001.JPG");
}

// Two destinations on one drive beside a third elsewhere: the card ends verified, so the warning
// made before the verdict says only that those two share a drive, on the page and in the log.
// Each destination it names is marked as a name, and the transfer log names it as it is on the
// disk, isolate controls of its own included.
TEST_F(OffloadTest, ASameDriveWarningNeverContradictsAVerifiedCard) {
  make_card();
  auto dests = same_device(2);
  dests[1] = tmp / "Bob's \xE2\x80\xAE\"drive\" iso\u2068x\u2069";
  fs::create_directories(dests[1]);
  dests.push_back(two_devices()[1]);
  auto out = run(dests);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->safety, Safety::kVerified);
  const std::string said = "destinations '" + mark_path(dests[0]) + "' and '" +
                           mark_path(dests[1]) + "' are on the same drive";
  EXPECT_EQ(std::count(out->warnings.begin(), out->warnings.end(), said), 1)
      << ::testing::PrintToString(out->warnings);
  EXPECT_FALSE(contains(out->warnings, "stays amber"));
  EXPECT_FALSE(contains(out->warnings, "not true redundancy"));
  const std::string log = read_file(dests[2] / out->card_folder / "_verification/offload-log.txt");
  EXPECT_NE(log.find("Decision: destinations '" + dests[0].string() + "' and '" +
                     dests[1].string() + "' are on the same drive"),
            std::string::npos)
      << log;
}

// Every decision of the transfer log names a destination as it is on the disk, whichever of its
// own isolate controls its name holds: beside the card, on one drive with another, or skipped.
TEST_F(OffloadTest, DecisionsNameEachDestinationAsItIs) {
  make_card();
  auto dests = two_devices();
  for (const char* name : {"iso\u2068x\u2069", "q\u2067w\u2069", "p\u2066r", "\u2069s"}) {
    dests.push_back(tmp / name);
    fs::create_directories(dests.back());
  }
  const fs::path gone = tmp / "gone \u2068y\u2069";
  dests.push_back(gone);
  auto out = run(dests);
  ASSERT_TRUE(out) << out.error().text;
  const std::string log = read_file(dests[1] / out->card_folder / "_verification/offload-log.txt");
  for (std::size_t i = 2; i + 1 < dests.size(); ++i) {
    SCOPED_TRACE(dests[i].string());
    EXPECT_NE(log.find("Decision: destination '" + dests[i].string() +
                       "' shares a drive with the source folder"),
              std::string::npos);
    EXPECT_NE(log.find("Decision: destinations '" + dests[0].string() + "' and '" +
                       dests[i].string() + "' are on the same drive"),
              std::string::npos);
  }
  EXPECT_NE(log.find("Decision: destination '" + gone.string() + "' was skipped"),
            std::string::npos)
      << log;
}

TEST_F(OffloadTest, ResumeChecksJournaledCopiesAndRecopiesADamagedOne) {
  make_card();
  auto dests = same_device(2);
  auto first = run(dests);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->safety, Safety::kSingle);  // one disk
  EXPECT_TRUE(contains(first->warnings,
                       "' are on the same drive - not true redundancy, so the "
                       "result stays amber"));
  EXPECT_TRUE(contains(first->warnings, "same physical drive"));

  // Damage one copy behind the journal's back: it must be copied again, never passed.
  fs::path damaged = dests[0] / first->card_folder / "PRIVATE/M4ROOT/CLIP/C0001.MP4";
  std::string bytes = read_file(damaged);
  bytes[1000] ^= 1;
  write_file(damaged, bytes);
  // As if the first run had been interrupted: no complete marker. A card without a serial
  // (a folder source) continues only into an unfinished folder whose journal fits it.
  for (const auto& d : dests) fs::remove(d / first->card_folder / "_verification/.complete");
  progress.clear();
  auto second = run(dests);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(second->card_folder, first->card_folder);
  EXPECT_EQ(second->checked, 3u);  // the damaged file needed a copy on one destination
  EXPECT_EQ(testing::xxhsum_h2(damaged),
            testing::xxhsum_h2(card / "PRIVATE/M4ROOT/CLIP/C0001.MP4"));
  EXPECT_TRUE(std::any_of(progress.begin(), progress.end(),
                          [](const OffloadProgress& p) { return p.phase == "checking"; }));
  EXPECT_EQ(second->status, (std::vector<DestinationStatus>{DestinationStatus::kVerified,
                                                            DestinationStatus::kVerified}));
}

TEST_F(OffloadTest, FailingAndStalledDestinationsLeaveTheOthers) {
  make_card();
  auto dests = same_device(3);
  const fs::path cd = "Acme/2024-05-01/A001";
  faults->fail_write_at(partial_name(dests[1] / cd / "DCIM/100CANON/IMG 0001.JPG"), 4 * MiB, EIO);
  faults->block_write_at(partial_name(dests[2] / cd / "DCIM/100CANON/IMG 0001.JPG"), 0);
  faults->block_sync(partial_name(dests[2] / cd / "DCIM/100CANON/IMG 0001.JPG"));
  env.stall_timeout = 2s;
  auto out = run(dests);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->status, (std::vector<DestinationStatus>{DestinationStatus::kVerified,
                                                         DestinationStatus::kFailed,
                                                         DestinationStatus::kFailed}));
  EXPECT_EQ(out->dropped, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(out->safety, Safety::kSingle);
  EXPECT_TRUE(contains(out->warnings, "1 of 4 files did not verify on d1: it "));
  EXPECT_TRUE(contains(out->warnings,
                       "d2 stopped responding at DCIM/100CANON/IMG 0001.JPG: nothing moved for 60 "
                       "seconds, so Kivo stopped using it for this card and carried on with the "
                       "other destinations."));
  EXPECT_FALSE(fs::exists(dests[1] / cd / "DCIM/100CANON/IMG 0001.JPG"));
  EXPECT_FALSE(fs::exists(dests[0] / cd / "_verification/.complete"));
  // The progress counts a file verified only where every destination still in the run holds
  // it: the stalled one no longer counts against a file, the failing one does.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().done_files, 4u);
  EXPECT_EQ(progress.back().verified_files, 3u);
  for (const auto& p : progress) EXPECT_LE(p.verified_files, p.done_files);
}

// A destination whose journal stops answering during a group flush is dropped like a drive
// that stops answering during a copy: the run is not held up, and none of that group's copies
// is called verified there.
TEST_F(OffloadTest, AGroupFlushThatHangsDropsOnlyThatDestination) {
  make_card();
  auto dests = two_devices();
  const fs::path cd = "Acme/2024-05-01/A001";
  faults->hang_call(testing::FaultFs::Op::kAppendLine,
                    dests[1] / cd / "_verification/.offload-journal.tsv", 2);
  env.stall_timeout = 2s;
  auto out = run(dests);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->status, (std::vector<DestinationStatus>{DestinationStatus::kVerified,
                                                         DestinationStatus::kFailed}));
  EXPECT_EQ(out->dropped, (std::vector<bool>{false, true}));
  EXPECT_EQ(out->safety, Safety::kSingle);
  EXPECT_TRUE(contains(out->warnings, " stopped responding at "));
  auto journal = journal::load_journal(journal_path(dests[1] / cd), platform::real_files());
  ASSERT_TRUE(journal);
  std::size_t on_second = 0;
  for (const auto& r : out->files) {
    EXPECT_TRUE(r.verified[0]) << r.path;
    if (!r.verified[1]) continue;
    ++on_second;
    EXPECT_TRUE(journal::journal_entry(*journal, r.path.generic_string())) << r.path;
  }
  EXPECT_EQ(on_second, journal->entries.size());
  EXPECT_LT(on_second, out->files.size());
}

TEST_F(OffloadTest, Refusals) {
  make_card();
  auto dests = same_device(1);
  // A refusal quotes a long path by its end.
  auto q = [](const fs::path& p) { return plain_text(quoted_path(p)); };
  struct Case {
    std::vector<fs::path> dests;
    std::string text;
    ErrorKind kind = ErrorKind::kInvalidInput;
  } cases[] = {
      {{}, "no destinations given"},
      {{dests[0], q(dests[0].string() + "/")},
       "destination listed more than once: " + q(dests[0].string() + "/")},
      {{card / "DCIM"},
       "destination '" + q(card / "DCIM") +
           "' is the source card (or contains it / is inside it) - refusing to copy the card "
           "onto itself"},
      {{tmp.path()}, "destination '" + q(tmp.path()) + "' is the source card"},
      // Refused whole, not skipped: the run would otherwise go on with fewer copies than chosen.
      {{dests[0], "d0"},
       "destination 'd0' is not an absolute path (one that starts with '/') - nothing was "
       "copied; choose the folder again"},
      {{""}, "destination '' is not an absolute path"},
      {{tmp / "nowhere"}, "no usable destination - nothing was copied", ErrorKind::kOther},
  };
  for (const auto& c : cases) {
    auto out = run(c.dests);
    ASSERT_FALSE(out) << c.text;
    EXPECT_TRUE(plain_text(out.error().text).starts_with(c.text)) << out.error().text;
    EXPECT_EQ(out.error().kind, c.kind) << c.text;
    EXPECT_TRUE(fs::is_empty(dests[0])) << c.text;
  }
  // A card path that leads nowhere, or to a file, is told as the card it names.
  auto no_card = offload_card(tmp / "no-card", dests, settings, sink, stop, pause, {}, env);
  ASSERT_FALSE(no_card);
  EXPECT_EQ(no_card.error().kind, ErrorKind::kInvalidInput);
  EXPECT_EQ(plain_text(no_card.error().text),
            "the card '" + q(tmp / "no-card") +
                "' is not there (no folder at that path) - nothing was "
                "copied; plug the card in or check its path, then run it "
                "again");
  write_file(tmp / "a-file", "x");
  auto a_file = offload_card(tmp / "a-file", dests, settings, sink, stop, pause, {}, env);
  ASSERT_FALSE(a_file);
  EXPECT_EQ(plain_text(a_file.error().text),
            "the card '" + q(tmp / "a-file") +
                "' is not a folder - nothing was copied; choose the card's "
                "folder instead");
  auto one_missing = run({tmp / "nowhere", dests[0]});
  ASSERT_TRUE(one_missing);
  EXPECT_EQ(one_missing->status[0], DestinationStatus::kSkipped);
  EXPECT_TRUE(contains(one_missing->warnings, "that folder is not on the drive plugged in now"));
  EXPECT_FALSE(fs::exists(tmp / "nowhere"));
}

TEST_F(OffloadTest, FilteredRunIsNeverCalledSafeToFormat) {
  make_card();
  auto dests = two_devices();
  auto out = run(
      dests, {"DCIM/100CANON/IMG 0001.JPG", "DCIM/100CANON/Ærø notes.txt", "PRIVATE/empty.dat"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->filtered, 3u);
  EXPECT_EQ(out->files.size(), 1u);
  EXPECT_EQ(out->safety, Safety::kVerified);
  std::string log = read_file(dests[0] / out->card_folder / "_verification/offload-log.txt");
  EXPECT_EQ(log.find("safe to format"), std::string::npos);
  EXPECT_NE(log.find("not cleared to format"), std::string::npos);
  auto none_new = run(dests, {"DCIM/100CANON/IMG 0001.JPG"});  // all known but one: fine
  ASSERT_TRUE(none_new);
}

TEST_F(OffloadTest, ZeroByteClipFailsTheCard) {
  write_file(card / "A001/CLIP0001.MP4", "");
  write_file(card / "A001/CLIP0002.MP4", "data");
  auto dests = two_devices();
  auto out = run(dests);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->safety, Safety::kNone);
  EXPECT_TRUE(contains(out->warnings,
                       "1 camera file came off the card with no data (0 bytes), for example "
                       "A001/CLIP0001.MP4. Kivo cannot vouch for it"));
  EXPECT_FALSE(fs::exists(dests[0] / out->card_folder / "A001/CLIP0001.MP4"));
}

TEST_F(OffloadTest, AnOlderCopyOfTheSameNameIsNeverReplaced) {
  write_file(card / "IMG_0001.JPG", "new card");
  auto dests = same_device(1);
  // A file of that name in the card folder that no journal of ours knows.
  write_file(dests[0] / "Acme/2024-05-01/A001/IMG_0001.JPG", "someone else's");
  auto out = run(dests);
  ASSERT_TRUE(out);
  fs::path folder = dests[0] / out->card_folder;
  if (out->card_folder == "Acme/2024-05-01/A001") {
    EXPECT_EQ(read_file(folder / "IMG_0001.JPG"), "someone else's");
    EXPECT_EQ(out->safety, Safety::kNone);
  } else {
    // The folder choice refused the foreign folder and took a fresh name beside it.
    EXPECT_EQ(read_file(dests[0] / "Acme/2024-05-01/A001/IMG_0001.JPG"), "someone else's");
    EXPECT_EQ(read_file(folder / "IMG_0001.JPG"), "new card");
  }
}

// Killed after filing copies but before journaling them: the next run reads the unjournaled
// files back and takes each that holds the card's bytes; one that does not is kept, unverified.
TEST_F(OffloadTest, UnjournaledCopiesAreTakenOnlyWhenTheirBytesMatch) {
  write_file(card / "A.MP4", random_bytes(3 * MiB, 5));
  write_file(card / "B.MP4", random_bytes(2 * MiB, 6));
  auto dests = same_device(1);
  auto first = run(dests);
  ASSERT_TRUE(first) << first.error().text;
  const fs::path folder = dests[0] / first->card_folder;
  const std::string journal = read_file(journal_path(folder));
  // Keep only A's line: B was filed but never journaled.
  std::istringstream lines(journal);
  std::string line, kept;
  while (std::getline(lines, line)) {
    if (line.find("\tA.MP4\t") != std::string::npos) kept = line + "\n";
  }
  ASSERT_FALSE(kept.empty()) << journal;
  write_file(journal_path(folder), kept);
  fs::remove(folder / "_verification/.complete");

  auto again = run(dests);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->card_folder, first->card_folder);
  EXPECT_EQ(again->status, std::vector<DestinationStatus>{DestinationStatus::kVerified});
  EXPECT_EQ(testing::xxhsum_h2(folder / "B.MP4"), testing::xxhsum_h2(card / "B.MP4"));
  EXPECT_NE(read_file(journal_path(folder)).find("\tB.MP4\t"), std::string::npos);

  // Same again, but the unjournaled file is not the card's.
  write_file(journal_path(folder), kept);
  write_file(folder / "B.MP4", "someone else's");
  fs::remove(folder / "_verification/.complete");
  auto third = run(dests);
  ASSERT_TRUE(third) << third.error().text;
  EXPECT_EQ(third->card_folder, first->card_folder);
  EXPECT_EQ(third->status, std::vector<DestinationStatus>{DestinationStatus::kFailed});
  EXPECT_EQ(read_file(folder / "B.MP4"), "someone else's");
}

TEST_F(OffloadTest, AnEmptyCardHasNoVerdict) {
  auto empty = run(same_device(1));
  ASSERT_TRUE(empty) << empty.error().text;
  EXPECT_TRUE(empty->files.empty());
  EXPECT_EQ(empty->safety, Safety::kNone);
  EXPECT_EQ(empty->status, std::vector<DestinationStatus>{DestinationStatus::kFailed});
}

TEST_F(OffloadTest, StopBetweenFiles) {
  make_card();
  stop->store(true);
  auto out = run(same_device(1));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, ErrorKind::kInterrupted);
  EXPECT_EQ(out.error().text,
            "offload stopped - files already verified stay verified; run the same card again to "
            "finish the rest");
}

TEST_F(OffloadTest, MediaOnlyFilesFootageFlat) {
  write_file(card / "DCIM/100GOPRO/GX010001.MP4", random_bytes(1000, 3));
  write_file(card / "DCIM/100GOPRO/GX010001.THM", "thumb");
  write_file(card / "MISC/version.txt", "v1");
  settings.contents = Contents::kMedia;
  auto dests = two_devices();
  auto out = run(dests);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_TRUE(out->media_only);
  for (const auto& r : out->files) EXPECT_EQ(r.path.parent_path(), fs::path()) << r.path;
  fs::path v = dests[0] / out->card_folder / "_verification";
  EXPECT_TRUE(read_file(v / "paths.tsv").starts_with("# Kivo - Media only: "));
  EXPECT_TRUE(testing::valid_mhl(v / "manifest.mhl"));
}

// The driver's arguments for one offload of the card to two destinations.
std::vector<std::string> driver_args(const fs::path& card, const std::vector<fs::path>& dests) {
  return {KIVO_DRIVER,       "--card",          card.string(),
          "--dest",          dests[0].string(), "--dest",
          dests[1].string(), "--card-name",     "A001",
          "--date",          "2024-05-01",      "--mounts-are-drives"};
}

// The outcome of one whole driver run (discarded when it printed none).
nlohmann::json driver_outcome(const std::vector<std::string>& args) {
  std::string cmd;
  for (const auto& a : args) cmd += testing::shell_quote(a) + " ";
  return nlohmann::json::parse(testing::command_output(cmd), nullptr, false);
}

// The test driver killed mid-run at several points; the next run finishes the card and every
// copy it calls verified is the card's bytes.
TEST_F(OffloadTest, DriverKilledMidRunResumes) {
  for (int i = 0; i < 12; ++i) {
    write_file(card / fmt::format("CLIP/C{:04}.MP4", i), random_bytes(8 * MiB + i, 10 + i));
  }
  auto dests = same_device(2);
  std::vector<std::string> args = driver_args(card, dests);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto delay : {700ms, 1400ms, 2500ms}) {
    pid_t pid = 0;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  auto json = driver_outcome(args);
  ASSERT_FALSE(json.is_discarded());
  EXPECT_EQ(json["status"], nlohmann::json::parse(R"(["verified","verified"])")) << json.dump(1);
  const std::string folder = json["card_folder"];
  for (const auto& d : dests) {
    // Every copy the run calls verified holds the card's bytes.
    for (const auto& f : json["files"]) {
      const std::string rel = f["path"];
      EXPECT_EQ(f["hash"], testing::xxhsum_h2(card / rel));
      EXPECT_EQ(testing::xxhsum_h2(d / folder / rel), testing::xxhsum_h2(card / rel));
    }
    EXPECT_EQ(
        testing::command_output("find '" + (d / folder).string() + "' -name '*.kivo-partial'"), "");
  }
}

// The card file was rewritten in place (same size, same time) after the first run. The journal
// still confirms the old copy, but the fresh copy for the new destination reads other bytes:
// the old copy is not this card file, so it is copied again rather than called verified.
TEST_F(OffloadTest, ConfirmedCopyThatDiffersFromTheFreshReadIsCopiedAgain) {
  write_file(card / "C0001.MP4", random_bytes(2 * MiB, 7));
  write_file(card / "C0002.MP4", random_bytes(MiB, 8));
  const FileTime when{1714558830, 0};
  platform::real_files().set_modified(card / "C0001.MP4", when);
  auto dests = same_device(2);
  auto first = run({dests[0]});
  ASSERT_TRUE(first) << first.error().text;
  fs::remove(dests[0] / first->card_folder / "_verification/.complete");

  write_file(card / "C0001.MP4", random_bytes(2 * MiB, 9));
  platform::real_files().set_modified(card / "C0001.MP4", when);
  auto second = run(dests);
  ASSERT_TRUE(second) << second.error().text;
  ASSERT_EQ(second->card_folder, first->card_folder);
  for (const auto& r : second->files) {
    for (std::size_t d = 0; d < dests.size(); ++d) {
      if (!r.verified[d]) continue;
      EXPECT_EQ(testing::xxhsum_h2(dests[d] / second->card_folder / r.path), to_hex(r.hash))
          << r.path << " on d" << d;
    }
  }
  EXPECT_EQ(testing::xxhsum_h2(dests[0] / second->card_folder / "C0001.MP4"),
            testing::xxhsum_h2(card / "C0001.MP4"));
  EXPECT_EQ(second->status, (std::vector<DestinationStatus>{DestinationStatus::kVerified,
                                                            DestinationStatus::kVerified}));
  EXPECT_TRUE(contains(second->warnings, "1 file had changed on the card"));
}

// Media only files clips flat, so a clip's name there can change between runs: once the first
// of two same-named clips is deleted from the card, the second is filed under the name that
// holds the first one's copy. That copy, now the only one, is never replaced.
TEST_F(OffloadTest, MediaOnlyNeverReplacesAnotherClipsCopy) {
  write_file(card / "DCIM/100GOPRO/GX010001.MP4", random_bytes(5000, 1));
  write_file(card / "DCIM/101GOPRO/GX010001.MP4", random_bytes(6000, 2));
  for (int i = 2; i < 5; ++i) {
    write_file(card / fmt::format("DCIM/101GOPRO/GX01000{}.MP4", i), random_bytes(1000, 2 + i));
  }
  settings.contents = Contents::kMedia;
  auto dests = same_device(1);
  auto first = run(dests);
  ASSERT_TRUE(first) << first.error().text;
  const fs::path folder = dests[0] / first->card_folder;
  const std::string deleted = testing::xxhsum_h2(card / "DCIM/100GOPRO/GX010001.MP4");
  ASSERT_EQ(testing::xxhsum_h2(folder / "GX010001.MP4"), deleted);
  fs::remove(folder / "_verification/.complete");
  // What a card with a serial leaves; this folder card has none.
  write_file(folder / "_verification/.session", session_file_text(settings));

  fs::remove(card / "DCIM/100GOPRO/GX010001.MP4");
  auto second = run(dests);
  ASSERT_TRUE(second) << second.error().text;
  ASSERT_EQ(second->card_folder, first->card_folder);
  EXPECT_EQ(testing::xxhsum_h2(folder / "GX010001.MP4"), deleted);
  for (const auto& r : second->files) {
    if (r.verified[0]) {
      EXPECT_EQ(testing::xxhsum_h2(folder / r.path), to_hex(r.hash)) << r.path;
    }
  }
}

// Stop pressed while an unjournaled file under the final name is read back: the run stops, as
// for any stop during a file, rather than calling the file failed.
TEST_F(OffloadTest, StopWhileReadingAnUnjournaledCopyStopsTheRun) {
  auto dests = same_device(1);
  const fs::path folder = filed_but_unjournaled(dests[0]);
  ASSERT_FALSE(folder.empty());
  faults->block_read_back(folder / "B.MP4");
  faults->on_read_back_open = [&](const fs::path& p) {
    if (p == folder / "B.MP4") stop->store(true);
  };
  auto again = run(dests);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ErrorKind::kInterrupted);
  EXPECT_TRUE(again.error().text.starts_with("offload stopped - the in-flight file's"))
      << again.error().text;
  EXPECT_EQ(testing::xxhsum_h2(folder / "B.MP4"), testing::xxhsum_h2(card / "B.MP4"));
  EXPECT_FALSE(fs::exists(partial_name(folder / "B.MP4")));
}

// The same rewrite, with each destination journaled before and after it: the two journals
// disagree, so neither is taken on trust and the card file is copied to both again.
TEST_F(OffloadTest, JournalsThatDisagreeOnAFileAreNotTakenOnTrust) {
  write_file(card / "C0001.MP4", random_bytes(2 * MiB, 7));
  write_file(card / "C0002.MP4", random_bytes(MiB, 8));
  const FileTime when{1714558830, 0};
  platform::real_files().set_modified(card / "C0001.MP4", when);
  auto dests = same_device(2);
  ASSERT_TRUE(run({dests[0]}));
  write_file(card / "C0001.MP4", random_bytes(2 * MiB, 9));
  platform::real_files().set_modified(card / "C0001.MP4", when);
  ASSERT_TRUE(run({dests[1]}));
  for (const auto& d : dests) fs::remove(d / "Acme/2024-05-01/A001/_verification/.complete");

  auto third = run(dests);
  ASSERT_TRUE(third) << third.error().text;
  ASSERT_EQ(third->card_folder, "Acme/2024-05-01/A001");
  for (const auto& r : third->files) {
    for (std::size_t d = 0; d < dests.size(); ++d) {
      if (!r.verified[d]) continue;
      EXPECT_EQ(testing::xxhsum_h2(dests[d] / third->card_folder / r.path), to_hex(r.hash))
          << r.path << " on d" << d;
    }
  }
  for (const auto& d : dests) {
    EXPECT_EQ(testing::xxhsum_h2(d / third->card_folder / "C0001.MP4"),
              testing::xxhsum_h2(card / "C0001.MP4"));
  }
  EXPECT_EQ(third->status, (std::vector<DestinationStatus>{DestinationStatus::kVerified,
                                                           DestinationStatus::kVerified}));
}

// Pause while an unjournaled file under the final name is read back: the run says it is paused.
TEST_F(OffloadTest, PauseWhileReadingAnUnjournaledCopyIsReported) {
  auto dests = same_device(1);
  const fs::path folder = filed_but_unjournaled(dests[0]);
  ASSERT_FALSE(folder.empty());
  faults->block_read_back(folder / "B.MP4");
  faults->on_read_back_open = [&](const fs::path& p) {
    if (p == folder / "B.MP4") pause->store(true);
  };
  bool paused = false;
  sink.send = [&](const OffloadProgress& p) {
    if (p.phase != "paused") return;
    paused = true;
    pause->store(false);
    faults->release();
  };
  // Should the pause never be reported, the run is let go after a while rather than hang.
  std::jthread guard([&](std::stop_token st) {
    for (int i = 0; i < 300 && !st.stop_requested(); ++i) std::this_thread::sleep_for(100ms);
    pause->store(false);
    faults->release();
  });
  auto again = run(dests);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_TRUE(paused);
  EXPECT_EQ(again->status, std::vector<DestinationStatus>{DestinationStatus::kVerified});
}

// A destination that hangs while an unjournaled file under the final name is read back is
// dropped as stalled, like one that hangs during a copy.
TEST_F(OffloadTest, StallWhileReadingAnUnjournaledCopyDropsTheDestination) {
  auto dests = same_device(1);
  const fs::path folder = filed_but_unjournaled(dests[0]);
  ASSERT_FALSE(folder.empty());
  faults->block_read_back(folder / "B.MP4");
  env.stall_timeout = 2s;
  auto again = run(dests);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->dropped, std::vector<bool>{true});
  EXPECT_EQ(read_file(folder / "B.MP4"), read_file(card / "B.MP4"));
}

}  // namespace
}  // namespace kivo::card

namespace kivo::card {
namespace {

// A client folder that links back to the other destination's disk would put both copies on
// one device: the link is not followed, that destination is skipped and the card keeps one copy.
TEST_F(OffloadTest, CopiesThatLandOnOneDeviceThroughALinkAreNotTwoDevices) {
  make_card();
  auto dests = two_devices();
  fs::create_directories(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", dests[1] / "Acme");
  auto out = run(dests);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
  EXPECT_EQ(out->status, (std::vector<DestinationStatus>{DestinationStatus::kVerified,
                                                         DestinationStatus::kSkipped}));
  EXPECT_EQ(out->safety, Safety::kSingle);
  EXPECT_TRUE(contains(out->warnings, "destination '" + dests[1].string() +
                                          "' is unavailable and was skipped (nothing copied to "
                                          "it): '" +
                                          (dests[1] / "Acme").string() + "' is a link"));
  std::string log = read_file(dests[0] / out->card_folder / "_verification/offload-log.txt");
  EXPECT_NE(log.find("Overall: AMBER: single copy verified - not safe to format yet\n"),
            std::string::npos);
}

// A name XML cannot carry (U+FFFE here) would leave a manifest that no reader takes, on every
// destination: the card is refused before anything is copied, as for control characters.
TEST_F(OffloadTest, NamesNoManifestCanCarryAreRefused) {
  write_file(card / "A001/CLIP\xef\xbf\xbe.MP4", "x");
  auto out = run(same_device(1));
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().text.starts_with("the card holds file names Kivo cannot record safely"))
      << out.error().text;
}

// Two folders of one RAM disk, one reached through a bind mount: one device, not two.
TEST_F(OffloadTest, ABindMountIsTheDeviceItShows) {
  make_card();
  const fs::path ram = tmp / "ram", bound = tmp / "bound";
  fs::create_directories(ram);
  fs::create_directories(bound);
  auto q = [](const fs::path& p) { return testing::shell_quote(p.string()); };
  auto mounted = testing::run_command("mount -t tmpfs -o size=64m kivo-test " + q(ram) +
                                      " && mkdir " + q(ram / "a") + " " + q(ram / "b") +
                                      " && mount --bind " + q(ram / "b") + " " + q(bound));
  struct Unmount {
    fs::path ram, bound;
    ~Unmount() {
      testing::run_command("umount " + testing::shell_quote(bound.string()) + "; umount " +
                           testing::shell_quote(ram.string()));
    }
  } unmount{ram, bound};
  if (mounted.exit_code != 0) GTEST_SKIP() << "needs tmpfs and bind mounts: " << mounted.output;
  auto out = run({ram / "a", bound});
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->status, (std::vector<DestinationStatus>{DestinationStatus::kVerified,
                                                         DestinationStatus::kVerified}));
  EXPECT_EQ(out->safety, Safety::kSingle);
  EXPECT_TRUE(contains(out->warnings, "your verified copies are on the same physical drive"));
}

// Unmounts what a test mounted, whatever its outcome, in the order given. A loop device goes with
// its mount; one the kernel lets go of a moment later keeps the folder its image lies in busy,
// which is then taken out of the tree at once and freed when it is let go.
struct Unmounts {
  std::vector<fs::path> at;
  ~Unmounts() {
    for (const auto& p : at) {
      const std::string q = testing::shell_quote(p.string());
      testing::run_command("umount -d " + q + " 2>/dev/null || umount -l " + q);
    }
  }
};

// A copy counts by the storage behind its mount: each row mounts the smallest fixture in the
// test's folder, offloads the card to a folder beside it and to the row's destination, and says
// what the card ends as. A copy in memory is made and checked but counts as no drive; a FUSE view
// is the storage of what it shows, whether or not mounts count as drives. The view rows count
// mounts as drives, so a test folder on a RAM disk still counts as one.
TEST_F(OffloadTest, ACopyCountsByTheStorageBehindItsMount) {
  make_card();
  const fs::path d0 = same_device(1)[0];
  const std::string in_memory =
      "' is in memory (a RAM disk), so the copy there is lost when the machine stops - it does "
      "not count as one of the two drives a safe-to-format result needs";
  const std::string same_drive = "are on the same drive - not true redundancy";
  struct Case {
    const char* what;
    std::string setup;                // run in the test's folder
    std::vector<std::string> mounts;  // unmounted afterwards, in this order
    std::string dest;                 // below the test's folder
    bool mounts_are_drives;
    Safety safety;
    std::string warning;     // a part of a warning about the destination, empty for none
    std::string first = "";  // below the test's folder; the folder beside it when empty
  } cases[] = {
      {"a RAM disk",
       "mkdir -p r1 && mount -t tmpfs -o size=16m kivo-test r1 && mkdir r1/d",
       {"r1"},
       "r1/d",
       false,
       Safety::kSingle,
       in_memory},
      {"a RAM disk where mounts count as drives",
       "mkdir -p r2 && mount -t tmpfs -o size=16m kivo-test r2 && mkdir r2/d",
       {"r2"},
       "r2/d",
       true,
       Safety::kVerified,
       ""},
      {"an overlay whose upper folder is in memory",
       "mkdir -p o/ram o/lower o/view && mount -t tmpfs -o size=16m kivo-test o/ram && mkdir "
       "o/ram/up o/ram/work && mount -t overlay overlay -o lowerdir=\"$PWD/o/lower\",upperdir="
       "\"$PWD/o/ram/up\",workdir=\"$PWD/o/ram/work\" o/view",
       {"o/view", "o/ram"},
       "o/view",
       false,
       Safety::kSingle,
       in_memory},
      {"a disk image stored in memory",
       "mkdir -p i/ram i/img && mount -t tmpfs -o size=32m kivo-test i/ram && truncate -s 16M "
       "i/ram/x.img && mkfs.ext4 -q i/ram/x.img && mount -o loop i/ram/x.img i/img",
       {"i/img", "i/ram"},
       "i/img",
       false,
       Safety::kSingle,
       in_memory},
      {"a bindfs view of a folder beside the other destination",
       "mkdir -p b/src b/view && bindfs b/src b/view",
       {"b/view"},
       "b/view",
       true,
       Safety::kSingle,
       same_drive},
      {"a mergerfs pool of folders beside the other destination",
       "mkdir -p m/a m/b m/pool && mergerfs -o minfreespace=1M \"$PWD/m/a:$PWD/m/b\" m/pool",
       {"m/pool"},
       "m/pool",
       true,
       Safety::kSingle,
       same_drive},
      {"an NTFS image file beside the other destination, mounted by ntfs-3g",
       "mkdir -p n/mnt && truncate -s 32M n/x.img && mkntfs -F -q n/x.img && ntfs-3g n/x.img "
       "n/mnt",
       {"n/mnt"},
       "n/mnt",
       true,
       Safety::kSingle,
       same_drive},
      // The RAM disk its upper folder is on was unmounted lazily where the overlay's options
      // name it and is still mounted at the other destination, of a size no other test mounts:
      // the only mounted filesystem of that size is the one it writes into.
      {"an overlay whose upper folder's path no longer leads to it",
       "mkdir -p l/ram l/ram2 l/lower l/view && mount -t tmpfs -o size=61m,nr_inodes=6101 "
       "kivo-test l/ram && "
       "mkdir l/ram/up l/ram/work l/ram/d && mount --bind l/ram l/ram2 && mount -t overlay "
       "overlay -o lowerdir=\"$PWD/l/lower\",upperdir=\"$PWD/l/ram/up\",workdir=\"$PWD/l/ram/"
       "work\" l/view && umount -l l/ram",
       {"l/view", "l/ram2"},
       "l/view",
       true,
       Safety::kSingle,
       same_drive,
       "l/ram2/d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<fs::path> mounts;
    for (const auto& m : c.mounts) mounts.push_back(tmp / m);
    Unmounts unmount{mounts};
    auto made = testing::run_command("cd " + testing::shell_quote(tmp.path().string()) + " && (" +
                                     c.setup + ")");
    if (made.exit_code != 0) {
      std::cout << "skipped '" << c.what << "': cannot mount it here: " << made.output << "\n";
      continue;
    }
    env.mounts_are_drives = c.mounts_are_drives;
    const fs::path dest = tmp / c.dest;
    auto out = run({c.first.empty() ? d0 : tmp / c.first, dest});
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_EQ(out->status, (std::vector<DestinationStatus>{DestinationStatus::kVerified,
                                                           DestinationStatus::kVerified}));
    EXPECT_EQ(out->safety, c.safety);
    if (!c.warning.empty()) {
      EXPECT_TRUE(contains(out->warnings, c.warning));
    }
    if (c.warning == in_memory) {
      EXPECT_TRUE(contains(out->warnings, "destination '" + dest.string() + in_memory));
    }
  }
}

// Every path below a folder, sorted.
std::vector<std::string> entries_below(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A FUSE view that shows the card, or a folder that holds it, is the card: refused as a
// destination before anything is written, whichever path leads to it.
TEST_F(OffloadTest, AFuseViewOfTheCardIsTheCard) {
  make_card();
  const fs::path d0 = same_device(1)[0];
  struct Case {
    const char* what;
    std::string setup;
    std::string mount;
    std::string dest;
  } cases[] = {
      {"a bindfs view of the card", "mkdir -p v1 && bindfs card v1", "v1", "v1"},
      {"a folder of a bindfs view of what holds the card", "mkdir -p v2 && bindfs . v2", "v2",
       "v2/card/DCIM"},
      {"a mergerfs pool with the card as a branch",
       "mkdir -p v3 other && mergerfs \"$PWD/other:$PWD/card\" v3", "v3", "v3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Unmounts unmount{{tmp / c.mount}};
    auto made = testing::run_command("cd " + testing::shell_quote(tmp.path().string()) + " && (" +
                                     c.setup + ")");
    if (made.exit_code != 0) {
      std::cout << "skipped '" << c.what << "': cannot mount it here: " << made.output << "\n";
      continue;
    }
    const auto before = entries_below(card);
    auto out = run({d0, tmp / c.dest});
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().text.find("is the source card"), std::string::npos) << out.error().text;
    EXPECT_EQ(entries_below(card), before);
  }
}

// A destination that reaches the card through a bind mount is the card, lies inside it or holds
// it, whatever its path says: it is refused, and nothing is written onto the card.
TEST_F(OffloadTest, ADestinationThatReachesTheCardThroughABindMountIsRefused) {
  make_card();
  const fs::path view = tmp / "view", above = tmp / "above";
  fs::create_directories(view);
  fs::create_directories(above);
  auto q = [](const fs::path& p) { return testing::shell_quote(p.string()); };
  auto mounted = testing::run_command("mount --bind " + q(card) + " " + q(view) +
                                      " && mount --bind " + q(tmp.path()) + " " + q(above));
  Unmounts unmount{{above, view}};
  if (mounted.exit_code != 0) GTEST_SKIP() << "needs bind mounts: " << mounted.output;
  const fs::path other = same_device(1)[0];
  for (const fs::path& d : {view, view / "DCIM", view / "NEW" / "A001", above, above / "card"}) {
    auto out = run({other, d});
    ASSERT_FALSE(out) << d;
    // The destination it names is marked as a name, so the page isolates it.
    EXPECT_EQ(out.error().text, "destination '" + quoted_path(d) +
                                    "' is the source card (or contains it / is inside it) - "
                                    "refusing to copy the card onto itself");
  }
  EXPECT_FALSE(fs::exists(card / "Acme"));
  EXPECT_FALSE(fs::exists(card / "NEW"));
  EXPECT_TRUE(fs::is_empty(other));
}

// A second mount of the card's own device shows the card's folders again: a destination there
// is refused, for a card that is the whole device and for one in a folder of it.
TEST_F(OffloadTest, ASecondMountOfTheCardsDeviceIsTheCard) {
  const fs::path image = tmp / "card.img", first = tmp / "first", second = tmp / "second";
  fs::create_directories(first);
  fs::create_directories(second);
  auto q = [](const fs::path& p) { return testing::shell_quote(p.string()); };
  auto made =
      testing::run_command("truncate -s 16M " + q(image) + " && mkfs.ext4 -q " + q(image) +
                           " && mount -o loop " + q(image) + " " + q(first) +
                           " && mount \"$(findmnt -n -o SOURCE " + q(first) + ")\" " + q(second));
  Unmounts unmount{{second, first}};
  if (made.exit_code != 0) GTEST_SKIP() << "needs mkfs.ext4 and loop mounts: " << made.output;
  write_file(first / "A001/CLIP/C0001.MP4", random_bytes(1000, 7));
  struct Case {
    fs::path card, dest;
  } cases[] = {
      {first, second / "backup"},
      {first / "A001", second / "A001"},
      {first / "A001", second / "A001/CLIP/copies"},
      {first / "A001", second},
  };
  for (const auto& c : cases) {
    card = c.card;
    auto out = run({c.dest});
    ASSERT_FALSE(out) << c.dest;
    EXPECT_TRUE(out.error().text.ends_with("refusing to copy the card onto itself"))
        << out.error().text;
  }
  EXPECT_FALSE(fs::exists(second / "backup"));
  EXPECT_FALSE(fs::exists(first / "A001/Acme"));
}

// A process in a mount namespace of its own, in which `mounts` (a shell line) ran: its view of
// the system is /proc/<pid>/root. It ends with the test.
struct OtherNamespace {
  pid_t pid = -1;
  FILE* out = nullptr;
  explicit OtherNamespace(const std::string& mounts) {
    out = ::popen(("exec unshare -m --propagation private sh -c " +
                   testing::shell_quote(mounts + " && echo $$ && exec sleep 600"))
                      .c_str(),
                  "r");
    char line[32] = {};
    if (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) pid = std::atoi(line);
  }
  ~OtherNamespace() {
    if (pid > 0) ::kill(pid, SIGKILL);
    if (out != nullptr) ::pclose(out);
  }
  fs::path view_of(const fs::path& p) const {
    return fs::path("/proc") / std::to_string(pid) / "root" / p.relative_path();
  }
};

// What decides is where a destination's writes land, judged from the folder held, not its path:
// a bind of a card folder, an overlay whose upper folder lies in the card, a disk image stored in
// the card (in its "System Volume Information", which the card walk leaves out; also one attached
// through a bind since unmounted lazily, whose loop device names it by a path that leads
// elsewhere now) or the card seen through another mount namespace writes into the card and is
// refused; so is the card's folder spelled in other letters where the file system ignores case,
// and, for a card read through an overlay, any of these of its lower folder. A bind of a folder
// beside the card, a sibling of the card volume's mount point, a bind of a folder whose name only
// begins like the card's and, where case counts, the card's name in other letters are used. One
// folder given twice, through a bind of it or in other letters where case does not count, is
// refused as given twice. On the build tree's disk, an ext4 image, an exFAT card (which takes no
// overlay's upper folder) and a FAT card (through FUSE, only refused: fusefat reads past the
// page cache wrong).
TEST_F(OffloadTest, DestinationsAreJudgedByWhereTheirWritesLand) {
  auto q = [](const fs::path& p) { return testing::shell_quote(p.string()); };
  testing::ExfatDrive exfat(tmp / "exfat.img", tmp / "exfat");
  testing::FatDrive fat(tmp / "fat.img", tmp / "fat");
  const fs::path ext4 = tmp / "ext4", lower = tmp / "lower", out = tmp / "out";
  fs::create_directories(ext4);
  fs::create_directories(lower);
  fs::create_directories(out);
  auto ext4_made = testing::run_command("truncate -s 32M " + q(tmp / "ext4.img") +
                                        " && mkfs.ext4 -q " + q(tmp / "ext4.img") +
                                        " && mount -o loop " + q(tmp / "ext4.img") + " " + q(ext4));
  Unmounts unmount;  // the views, then the ext4 image; the FAT and exFAT cards unmount themselves
  if (ext4_made.exit_code == 0) unmount.at.push_back(ext4);
  struct Volume {
    const char* what;
    fs::path at;
    std::string why_not;  // empty when it is there
    bool overlay;
    bool folds;   // compares names without case
    bool copies;  // the used destinations are tried too
  } volumes[] = {
      {"the build tree's disk", tmp / "plain", "", true, false, true},
      {"ext4", ext4, ext4_made.exit_code == 0 ? "" : ext4_made.output, true, false, true},
      {"exFAT", exfat.at, exfat.mounted ? "" : exfat.why, false, true, true},
      {"FAT", fat.at, fat.mounted ? "" : fat.why, false, true, !fat.fuse},
  };
  const std::string image_at = "System Volume Information/dest.img",
                    detached_at = "System Volume Information/detached.img";
  std::string not_tried;
  for (const Volume& v : volumes) {
    SCOPED_TRACE(v.what);
    if (!v.why_not.empty()) {
      not_tried += std::string(v.what) + ": " + v.why_not + "; ";
      continue;
    }
    card = v.at / "card";
    write_file(card / "DCIM/C0001.MP4", random_bytes(3000, 1));
    write_file(card / "MISC/notes.txt", "notes");
    for (const char* f : {"card/OVUP", "ovwork", "beside", "card2"}) {
      fs::create_directories(v.at / f);
    }
    const fs::path views = tmp / "views" / v.what;
    const fs::path misc = views / "misc", overlay = views / "overlay", beside = views / "beside",
                   card2 = views / "card2", image = views / "image", detached = views / "detached",
                   through = views / "through", ns = views / "ns", ovcard = views / "ovcard",
                   sibling = v.at.string() + "-sibling";
    for (const auto& p :
         {misc, overlay, beside, card2, image, detached, through, ns, ovcard, sibling}) {
      fs::create_directories(p);
    }
    fs::create_directories((card / image_at).parent_path());
    // Written out, not truncated: FUSE's FAT cannot grow a file by truncation.
    auto image_in_card = [&](const std::string& at, const fs::path& from, const fs::path& to) {
      return "dd if=/dev/zero bs=1M count=8 status=none of=" + q(card / at) + " && mkfs.ext4 -q " +
             q(card / at) + " && mount -o loop " + q(from / at) + " " + q(to);
    };
    std::string mounts =
        image_in_card(image_at, card, image) + " && mount --bind " + q(card / "MISC") + " " +
        q(misc) + " && mount --bind " + q(v.at / "beside") + " " + q(beside) + " && mount --bind " +
        q(v.at / "card2") + " " + q(card2) + " && mount --bind " + q(card) + " " + q(through) +
        " && " + image_in_card(detached_at, through, detached) + " && umount -l " + q(through);
    if (v.overlay) {
      mounts += " && mount -t overlay overlay -o lowerdir=" + lower.string() +
                ",upperdir=" + (card / "OVUP").string() + ",workdir=" + (v.at / "ovwork").string() +
                " " + q(overlay);
    }
    auto mounted = testing::run_command(mounts);
    for (const auto& p : {overlay, card2, beside, misc, image, through, detached}) {
      unmount.at.insert(unmount.at.begin(), p);
    }
    if (mounted.exit_code != 0) {
      GTEST_SKIP() << "needs bind, loop and overlay mounts: " << mounted.output;
    }
    std::vector<fs::path> refused = {misc, misc / "NEW" / "A001", image, image / "A001", detached};
    const OtherNamespace other_ns("mount --bind " + q(card) + " " + q(ns));
    if (other_ns.pid > 0) {
      refused.insert(refused.end(), {other_ns.view_of(ns), other_ns.view_of(ns / "DCIM")});
    } else {
      not_tried += std::string(v.what) + ": another mount namespace; ";
    }
    if (v.overlay) refused.push_back(overlay);
    const fs::path other_letters = v.at / "Card" / "backup";
    if (v.folds) {
      refused.insert(refused.end(), {v.at / "CARD", other_letters, v.at / "CARD/DCIM"});
    }
    auto expect_refused = [&](const fs::path& d) {
      auto got = run({out, d});
      ASSERT_FALSE(got) << d;
      EXPECT_EQ(plain_text(got.error().text),
                "destination '" + plain_text(quoted_path(d)) +
                    "' is the source card (or contains it / is inside it) - "
                    "refusing to copy the card onto itself");
    };
    for (const fs::path& d : refused) expect_refused(d);
    // Read through an overlay, the card is its lower folder too.
    const fs::path card_itself = card, up = tmp / ("ovcard-up-" + v.at.filename().string()),
                   work = tmp / ("ovcard-work-" + v.at.filename().string());
    fs::create_directories(up);
    fs::create_directories(work);
    if (testing::run_command("mount -t overlay overlay -o lowerdir=" + card.string() +
                             ",upperdir=" + up.string() + ",workdir=" + work.string() + " " +
                             q(ovcard))
            .exit_code == 0) {
      unmount.at.insert(unmount.at.begin(), ovcard);
      card = ovcard;
      for (const fs::path& d : {card_itself, card_itself / "DCIM", misc, image}) expect_refused(d);
      card = card_itself;
    } else {
      not_tried += std::string(v.what) + ": an overlay card; ";
    }
    // One folder given twice.
    std::vector<std::vector<fs::path>> twice = {{beside, v.at / "beside"}};
    if (v.folds) twice.push_back({v.at / "beside", v.at / "BESIDE"});
    for (const auto& dests : twice) {
      auto got = run(dests);
      ASSERT_FALSE(got) << dests[1];
      EXPECT_EQ(plain_text(got.error().text),
                "destination listed more than once: " + dests[1].string());
    }
    // Folders the drive keeps apart are two, however alike their names: a destination named like
    // the card in other letters, and two such destinations (exFAT and FAT fold each letter
    // alone: nothing joins ß and SS, a dotless i and I, a composed letter and its parts, a
    // ligature and its letters, a fullwidth letter and its plain one).
    const std::pair<const char*, const char*> apart[] = {
        {"Stra\xC3\x9F"
         "e",
         "STRASSE"},
        {"\xC4\xB1ris", "Iris"},
        {"Cafe\xCC\x81", "Caf\xC3\xA9"},
        {"\xEF\xAC\x81lm", "film"},
        {"\xEF\xBC\xA1"
         "001",
         "a001"},
    };
    for (const auto& [named, other] : apart) {
      if (!v.folds || !v.copies) break;
      SCOPED_TRACE(std::string(named) + " / " + other);
      std::error_code ec;
      if (!fs::create_directory(v.at / named, ec) || !fs::create_directory(v.at / other, ec)) {
        not_tried += std::string(v.what) + " keeps no " + named + " beside " + other + "; ";
        continue;
      }
      write_file(v.at / named / "DCIM/C0001.MP4", random_bytes(3000, 1));
      const fs::path card_itself = card;
      card = v.at / named;
      auto got = run({out, v.at / other});
      card = card_itself;
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(got->status[1], DestinationStatus::kVerified);
      auto both = run({v.at / named, v.at / other});
      ASSERT_TRUE(both) << both.error().text;
      EXPECT_EQ(both->status, std::vector<DestinationStatus>(2, DestinationStatus::kVerified));
      fs::remove_all(v.at / named);
      fs::remove_all(v.at / other);
      fs::remove_all(out);
      fs::create_directories(out);
    }
    if (v.copies) {
      std::vector<fs::path> used = {beside, sibling, card2};
      if (!v.folds) {
        fs::create_directories(other_letters);
        used.push_back(other_letters);
      }
      auto got = run(used);
      ASSERT_TRUE(got) << got.error().text;
      EXPECT_EQ(got->status,
                std::vector<DestinationStatus>(used.size(), DestinationStatus::kVerified));
      EXPECT_TRUE(fs::exists(v.at / "beside" / got->card_folder / "DCIM/C0001.MP4"));
      EXPECT_TRUE(fs::exists(v.at / "card2" / got->card_folder / "MISC/notes.txt"));
    }
    // Nothing of any run reached the card.
    std::vector<std::string> on_card;
    for (const auto& e : fs::recursive_directory_iterator(card)) {
      on_card.push_back(e.path().lexically_relative(card).generic_string());
    }
    std::sort(on_card.begin(), on_card.end());
    EXPECT_EQ(on_card,
              (std::vector<std::string>{"DCIM", "DCIM/C0001.MP4", "MISC", "MISC/notes.txt", "OVUP",
                                        "System Volume Information", image_at, detached_at}));
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_EQ(testing::command_output("ls -A " + q(image)), "lost+found");
    EXPECT_EQ(testing::command_output("ls -A " + q(detached)), "lost+found");
  }
  if (!not_tried.empty()) GTEST_SKIP() << "tried only where it could mount: " << not_tried;
}

// A FUSE view numbers each name afresh, so its folders are told apart by their names, compared
// as the drive it shows compares them: Backup and BACKUP on a view of a case-sensitive disk are
// two folders and each gets its copy, as on sshfs and ntfs-3g; a view of an exFAT drive takes
// them for one, and a run given both is refused as given twice.
TEST_F(OffloadTest, AFuseViewTellsFoldersApartAsItsDriveDoes) {
  if (!testing::have_tool("bindfs")) GTEST_SKIP() << "needs bindfs";
  auto q = [](const fs::path& p) { return testing::shell_quote(p.string()); };
  write_file(card / "DCIM/C0001.MP4", random_bytes(5000, 3));
  const fs::path shown = tmp / "shown", view = tmp / "view";
  fs::create_directories(shown);
  fs::create_directories(view);
  auto mounted = testing::run_command("bindfs " + q(shown) + " " + q(view));
  if (mounted.exit_code != 0) GTEST_SKIP() << "bindfs could not mount: " << mounted.output;
  Unmounts unmount{{view}};
  fs::create_directories(view / "Backup");
  fs::create_directories(view / "BACKUP");
  for (const testing::LookupMode& mode : testing::kLookupModes) {
    SCOPED_TRACE(mode.name);
    platform::PosixCalls calls;
    calls.openat2 = mode.openat2;
    faults = std::make_shared<testing::FaultFs>(platform::posix_file_system(calls));
    env.files = faults;
    auto got = run({view / "Backup", view / "BACKUP"});
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->status, std::vector<DestinationStatus>(2, DestinationStatus::kVerified));
    for (const char* d : {"Backup", "BACKUP"}) {
      EXPECT_EQ(read_file(shown / d / got->card_folder / "DCIM/C0001.MP4"), random_bytes(5000, 3));
    }
  }
  auto twice = run({view / "Backup", view / "Backup/"});
  ASSERT_FALSE(twice);
  EXPECT_EQ(plain_text(twice.error().text),
            "destination listed more than once: " + (view / "Backup/").string());

  // So does a share whose numbers say nothing (sshfs, served here by an SFTP server it starts
  // itself) of a case-sensitive disk.
  std::string not_tried;
  const fs::path remote = tmp / "remote", share = tmp / "share", ssh = tmp / "ssh";
  fs::create_directories(remote / "Backup");
  fs::create_directories(remote / "BACKUP");
  fs::create_directories(share);
  write_file(ssh, "#!/bin/sh\nexec /usr/lib/openssh/sftp-server\n");
  fs::permissions(ssh, fs::perms::owner_all);
  if (testing::have_tool("sshfs") && fs::exists("/usr/lib/openssh/sftp-server") &&
      testing::run_command("sshfs -o ssh_command=" + q(ssh) + " localhost:" + q(remote) + " " +
                           q(share))
              .exit_code == 0) {
    Unmounts share_mount{{share}};
    auto both = run({share / "Backup", share / "BACKUP"});
    ASSERT_TRUE(both) << both.error().text;
    EXPECT_EQ(both->status, std::vector<DestinationStatus>(2, DestinationStatus::kVerified));
    EXPECT_TRUE(fs::exists(remote / "BACKUP" / both->card_folder / "DCIM/C0001.MP4"));
  } else {
    not_tried += "sshfs (needs sshfs and an SFTP server); ";
  }
  // ntfs-3g keeps case apart: a card folder and a destination named alike in other letters too.
  const fs::path ntfs = tmp / "ntfs";
  fs::create_directories(ntfs);
  const std::string ntfs_loop =
      testing::have_tool("mkntfs") && testing::have_tool("ntfs-3g")
          ? testing::command_output("truncate -s 16M " + q(tmp / "ntfs.img") + " && mkntfs -Q -F " +
                                    q(tmp / "ntfs.img") + " >/dev/null && losetup -f --show " +
                                    q(tmp / "ntfs.img"))
          : "";
  struct Detach {
    std::string loop;
    ~Detach() {
      if (!loop.empty()) testing::run_command("losetup -d " + loop);
    }
  } detach{ntfs_loop};
  if (!ntfs_loop.empty() &&
      testing::run_command("ntfs-3g " + ntfs_loop + " " + q(ntfs)).exit_code == 0) {
    Unmounts ntfs_mount{{ntfs}};
    write_file(ntfs / "Card/DCIM/C0001.MP4", random_bytes(5000, 3));
    fs::create_directories(ntfs / "CARD");
    fs::create_directories(ntfs / "backup");
    fs::create_directories(ntfs / "BACKUP");
    auto both = run({ntfs / "backup", ntfs / "BACKUP"});
    ASSERT_TRUE(both) << both.error().text;
    EXPECT_EQ(both->status, std::vector<DestinationStatus>(2, DestinationStatus::kVerified));
    const fs::path card_itself = card;
    card = ntfs / "Card";
    auto named_alike = run({ntfs / "CARD"});
    card = card_itself;
    ASSERT_TRUE(named_alike) << named_alike.error().text;
    EXPECT_EQ(named_alike->status[0], DestinationStatus::kVerified);
  } else {
    not_tried += "ntfs-3g (needs mkntfs, ntfs-3g and a loop device); ";
  }

  testing::ExfatDrive exfat(tmp / "exfat.img", tmp / "exfat");
  if (!exfat.mounted) GTEST_SKIP() << not_tried << "a view of exFAT: " << exfat.why;
  const fs::path exview = tmp / "exview";
  fs::create_directories(exview);
  if (testing::run_command("bindfs " + q(exfat.at) + " " + q(exview)).exit_code != 0) {
    GTEST_SKIP() << "bindfs could not show the exFAT drive";
  }
  Unmounts view_mount{{exview}};  // before the drive below it
  fs::create_directories(exview / "Backup");
  auto one = run({exview / "Backup", exview / "BACKUP"});
  ASSERT_FALSE(one);
  EXPECT_EQ(plain_text(one.error().text),
            "destination listed more than once: " + (exview / "BACKUP").string());
  if (!not_tried.empty()) GTEST_SKIP() << "not tried here: " << not_tried;
}

// Two partitions of one disk image are one drive, never one file system: a folder card on the
// first and a destination on the second get the same-drive warning, not the source card's
// refusal; a destination in the card's own partition is still the card.
TEST_F(OffloadTest, AnotherPartitionOfTheCardsDiskIsTheSameDriveNotTheCard) {
  if (!testing::have_tool("sfdisk") || !testing::have_tool("mkfs.ext4")) {
    GTEST_SKIP() << "needs sfdisk and mkfs.ext4";
  }
  auto q = [](const fs::path& p) { return testing::shell_quote(p.string()); };
  const fs::path image = tmp / "disk.img", p1 = tmp / "p1", p2 = tmp / "p2";
  fs::create_directories(p1);
  fs::create_directories(p2);
  auto made = testing::run_command("truncate -s 48M " + q(image) +
                                   " && printf ',20M\n,\n' | sfdisk -q " + q(image));
  if (made.exit_code != 0) GTEST_SKIP() << "sfdisk: " << made.output;
  const std::string loop = testing::command_output("losetup -f --show -P " + q(image));
  if (loop.empty()) GTEST_SKIP() << "no loop device with partitions to be had";
  struct Detach {
    std::string loop;
    ~Detach() { testing::run_command("losetup -d " + loop); }
  } detach{loop};
  // Without udev the kernel may leave the partitions to be added by hand.
  auto mounted = testing::run_command("(partx -a " + loop + " 2>/dev/null; test -b " + loop +
                                      "p2) && mkfs.ext4 -q " + loop + "p1 && mkfs.ext4 -q " + loop +
                                      "p2 && mount " + loop + "p1 " + q(p1) + " && mount " + loop +
                                      "p2 " + q(p2));
  Unmounts unmount{{p1, p2}};
  if (mounted.exit_code != 0) GTEST_SKIP() << "could not mount the partitions: " << mounted.output;
  card = p1 / "card";
  write_file(card / "DCIM/C0001.MP4", random_bytes(4000, 9));
  fs::create_directories(p2 / "backup");
  auto got = run({p2 / "backup"});
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->status[0], DestinationStatus::kVerified);
  EXPECT_TRUE(contains(got->warnings, "' shares a drive with the source folder"));
  EXPECT_EQ(read_file(p2 / "backup" / got->card_folder / "DCIM/C0001.MP4"), random_bytes(4000, 9));
  auto onto = run({card / "DCIM"});
  ASSERT_FALSE(onto);
  EXPECT_NE(onto.error().text.find("is the source card"), std::string::npos);
}

// Sectors read from a block device so far (its stat in sysfs).
std::uint64_t sectors_read(const std::string& node) {
  std::istringstream stat(
      read_file(fs::path("/sys/class/block") / fs::path(node).filename() / "stat"));
  std::uint64_t ios = 0, merges = 0, sectors = 0;
  stat >> ios >> merges >> sectors;
  return sectors;
}

// A drive a FUSE server serves from a block device (exfat-fuse) is read back from that device,
// past the cache its server wrote through; where this process may not open the device, or the
// drive is a view of a folder, the transfer log and the warnings say the check may have been
// served from memory.
TEST_F(OffloadTest, AFuseDriveIsReadBackFromItsDevice) {
  testing::ExfatDrive exfat(tmp / "exfat.img", tmp / "exfat");
  if (!exfat.mounted) GTEST_SKIP() << exfat.why;
  if (volume::locate(volume::live_view(), exfat.at).mount->fs_type == "exfat") {
    GTEST_SKIP() << "the kernel mounts exFAT here: no FUSE server in between";
  }
  constexpr std::size_t kClip = 6 * MiB;
  write_file(card / "DCIM/C0001.MP4", random_bytes(kClip, 4));
  constexpr std::string_view kMemory = "may have been served from memory";
  auto log_of = [](const fs::path& dest, const CardOutcome& got) {
    return read_file(dest / got.card_folder / "_verification/offload-log.txt");
  };

  const fs::path dest = exfat.at / "backup";
  fs::create_directories(dest);
  const std::uint64_t before = sectors_read(exfat.loop);
  auto got = run({dest});
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_EQ(got->status[0], DestinationStatus::kVerified);
  EXPECT_GE((sectors_read(exfat.loop) - before) * 512, kClip);
  EXPECT_EQ(log_of(dest, *got).find("Read-back:"), std::string::npos);
  EXPECT_FALSE(contains(got->warnings, kMemory));
  // A run cut short is resumed: the journaled copy is read back from the device too, not from
  // what the first run's read-back left in its cache.
  fs::remove(dest / got->card_folder / "_verification/.complete");
  const std::uint64_t again = sectors_read(exfat.loop);
  auto checked = run({dest});
  ASSERT_TRUE(checked) << checked.error().text;
  EXPECT_EQ(checked->checked, 1u);
  EXPECT_GE((sectors_read(exfat.loop) - again) * 512, kClip);

  // The device's node kept from this process, as from a user outside the disk group.
  struct Restore {
    std::string node;
    ~Restore() { ::chmod(node.c_str(), 0660); }
  } restore{exfat.loop};
  ASSERT_EQ(::chmod(exfat.loop.c_str(), 0), 0);
  {
    testing::PermissionsApply no_root;
    if (!no_root.ok()) GTEST_SKIP() << "cannot drop the capabilities that bypass permissions";
    fs::create_directories(exfat.at / "kept");
    auto kept = run({exfat.at / "kept"});
    ASSERT_TRUE(kept) << kept.error().text;
    EXPECT_EQ(kept->status[0], DestinationStatus::kVerified);
    EXPECT_NE(log_of(exfat.at / "kept", *kept)
                  .find("Read-back: this drive is served by a FUSE program or over a network"),
              std::string::npos);
    EXPECT_TRUE(contains(kept->warnings,
                         "is served by a FUSE program or over a network, and Kivo "
                         "could not clear the cache behind it"));
  }

  if (!testing::have_tool("bindfs")) GTEST_SKIP() << "a view: needs bindfs";
  const fs::path shown = tmp / "shown", view = tmp / "view";
  fs::create_directories(shown);
  fs::create_directories(view);
  if (testing::run_command("bindfs " + testing::shell_quote(shown.string()) + " " +
                           testing::shell_quote(view.string()))
          .exit_code != 0) {
    GTEST_SKIP() << "bindfs could not mount";
  }
  Unmounts unmount{{view}};
  auto viewed = run({view});
  ASSERT_TRUE(viewed) << viewed.error().text;
  EXPECT_NE(log_of(view, *viewed).find("Read-back: this drive is served by a FUSE program"),
            std::string::npos);
  EXPECT_TRUE(contains(viewed->warnings, kMemory));
  EXPECT_EQ(viewed->read_back_cached, std::vector<bool>{true});
}

// A drive that counts no blocks at all (ramfs, fusefat on some cards) tells nothing of its space:
// it is copied to without a space check, never skipped as full.
TEST_F(OffloadTest, ADriveOfNoBlocksInAllHasItsSpaceUnknown) {
  const fs::path ram = tmp / "ram";
  fs::create_directories(ram);
  if (testing::run_command("mount -t ramfs ramfs " + testing::shell_quote(ram.string()))
          .exit_code != 0) {
    GTEST_SKIP() << "needs a ramfs mount";
  }
  Unmounts unmount{{ram}};
  write_file(card / "DCIM/C0001.MP4", random_bytes(MiB, 8));
  auto got = run({ram});
  ASSERT_TRUE(got) << got.error().text;
  EXPECT_NE(got->status[0], DestinationStatus::kSkipped);
  EXPECT_FALSE(contains(got->warnings, "not enough space"));
  EXPECT_EQ(read_file(ram / got->card_folder / "DCIM/C0001.MP4"), random_bytes(MiB, 8));
}

// The kernel's own file systems show its workings as files and keep nothing of a drive: a card
// or a destination on one is refused before anything is read or written there, by the mount
// that holds it or by what the file system says of itself, also through a link (and a link
// through /proc that leads to a drive's folder is judged as that folder). A card walk
// never enters one mounted below the card, as /proc and /sys lie below "/".
TEST_F(OffloadTest, KernelFileSystemsAreNoCardAndNoDestination) {
  make_card();
  auto q = [](const fs::path& p) { return testing::shell_quote(p.string()); };
  const std::optional<std::string> before = compute_card_fingerprint(card);
  const fs::path proc = tmp / "proc", mqueue = tmp / "mqueue";
  for (const auto& p : {proc, mqueue, card / "sys", card / "PRIVATE/proc"}) {
    fs::create_directories(p);
  }
  auto mounted =
      testing::run_command("mount -t proc proc " + q(proc) + " && mount -t mqueue mqueue " +
                           q(mqueue) + " && mount -t sysfs sysfs " + q(card / "sys") +
                           " && mount -t proc proc " + q(card / "PRIVATE/proc"));
  Unmounts unmount{{card / "PRIVATE/proc", card / "sys", mqueue, proc}};
  if (mounted.exit_code != 0)
    GTEST_SKIP() << "needs proc, sysfs and mqueue mounts: " << mounted.output;
  fs::create_directory_symlink(card / "sys/kernel", tmp / "kernel-link");
  const auto dests = same_device(1);
  auto card_on = [](const fs::path& at, const char* kind) {
    return "the card '" + plain_text(quoted_path(at)) + "' is on '" + kind +
           "', a file system the kernel makes up to show its own workings, not a drive - nothing "
           "was copied; choose the card's folder on the card";
  };
  auto dest_on = [](const fs::path& at, const char* kind) {
    return "destination '" + plain_text(quoted_path(at)) + "' is on '" + kind +
           "', a file system the kernel makes up to show its own workings, not a drive - nothing "
           "was copied; choose a folder on a backup drive";
  };
  struct Case {
    fs::path card;
    std::vector<fs::path> dests;
    std::string text;
  } cases[] = {
      {"/sys", dests, card_on("/sys", "sysfs")},
      {"/proc/self", dests, card_on("/proc/self", "proc")},
      {card / "sys/kernel", dests, card_on(card / "sys/kernel", "sysfs")},
      {tmp / "kernel-link", dests, card_on(tmp / "kernel-link", "sysfs")},
      {card, {dests[0], proc / "A001"}, dest_on(proc / "A001", "proc")},
      {card, {mqueue}, dest_on(mqueue, "mqueue")},
      {card, {dests[0], "/sys/kernel/new"}, dest_on("/sys/kernel/new", "sysfs")},
      // A link through /proc to a folder of a drive is that folder: here the card's.
      {card,
       {fs::path("/proc/self/root") / card.relative_path() / "DCIM"},
       "destination '/proc/self/root" + (card / "DCIM").string() +
           "' is the source card (or contains it / is inside it) - refusing to copy the card onto "
           "itself"},
  };
  const fs::path card_root = card;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.card.string());
    card = c.card;
    auto out = run(c.dests);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, ErrorKind::kInvalidInput);
    EXPECT_EQ(plain_text(out.error().text), c.text);
    EXPECT_TRUE(fs::is_empty(dests[0]));
  }
  EXPECT_FALSE(fs::exists(mqueue / "Acme"));
  // /dev is where the kernel's devtmpfs keeps device nodes; a RAM disk below it is no such thing.
  if (testing::command_output("findmnt -n -o FSTYPE /dev") == "devtmpfs") {
    card = card_root;
    auto out = run({"/dev/disk"});
    ASSERT_FALSE(out);
    EXPECT_EQ(plain_text(out.error().text), dest_on("/dev/disk", "devtmpfs"));
  }
  EXPECT_FALSE(compute_card_fingerprint("/sys"));
  EXPECT_FALSE(compute_card_fingerprint(card_root / "sys"));

  // The card with sysfs and proc mounted inside it: neither is walked, listed or copied.
  card = card_root;
  EXPECT_EQ(compute_card_fingerprint(card), before);
  auto out = run(dests);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->status[0], DestinationStatus::kVerified);
  EXPECT_EQ(out->files.size(), 4u);
  const fs::path copy = dests[0] / out->card_folder;
  EXPECT_FALSE(fs::exists(copy / "sys"));
  EXPECT_FALSE(fs::exists(copy / "PRIVATE/proc"));
}

#ifdef KIVO_TEST_HOOKS
// One folder of a host mounted twice (by its name and by its address, through sshfs and NFS, with
// a trailing "/") is one destination given twice; another folder of that host is not. The shares
// are a recorded system's, mounted on folders of this test.
TEST_F(OffloadTest, OneSharedFolderMountedTwiceIsListedTwice) {
  make_card();
  volume::testing::RecordedSystem sys;
  const fs::path a = tmp / "a", b = tmp / "b", c = tmp / "c";
  for (const auto& d : {a, b, c}) fs::create_directories(d);
  write_file(tmp / "mountinfo",
             std::string(volume::testing::kRecordedMountinfo) + "80 28 0:80 / " + a.string() +
                 " rw - fuse.sshfs ana@localhost:/srv/footage rw\n" + "81 28 0:81 / " + b.string() +
                 " rw - nfs4 127.0.0.1:/srv/footage/ rw\n" + "82 28 0:82 / " + c.string() +
                 " rw - nfs4 127.0.0.1:/srv/other rw\n");
  fs::create_directories(tmp / "links");
  volume::use_recorded_system(
      volume::RecordedSystemFiles{tmp / "mountinfo", std::nullopt, sys.view.sysfs, tmp / "links"});
  struct Live {
    ~Live() { volume::use_recorded_system(std::nullopt); }
  } live;
  auto twice = run({a, b});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text, "destination listed more than once: " + mark_path(b));
  auto apart = run({a, c});
  ASSERT_TRUE(apart) << apart.error().text;
  EXPECT_EQ(apart->status, std::vector<DestinationStatus>(2, DestinationStatus::kVerified));
}

// A destination on the card's own drive is named in a warning on any drive. Where the card is
// removable media that copy is no second device, since formatting the card erases it; a folder
// card on a fixed disk keeps its verdict. The drives are a recorded system's: two folders of
// this test are told to be an SD card's volume and a fixed disk's.
TEST_F(OffloadTest, ACopyOnTheCardsOwnDriveIsNoSecondDeviceWhereTheCardIsRemovable) {
  volume::testing::RecordedSystem sys;
  const fs::path sd = tmp / "sd", fixed = tmp / "fixed";
  write_file(tmp / "mountinfo", std::string(volume::testing::kRecordedMountinfo) +
                                    "70 28 179:1 / " + sd.string() +
                                    " rw - vfat /dev/mmcblk0p1 rw\n71 28 8:33 / " + fixed.string() +
                                    " rw - ext4 /dev/sdc1 rw\n");
  fs::create_directories(tmp / "links");
  volume::use_recorded_system(
      volume::RecordedSystemFiles{tmp / "mountinfo", std::nullopt, sys.view.sysfs, tmp / "links"});
  struct Live {
    ~Live() { volume::use_recorded_system(std::nullopt); }
  } live;
  // A folder on a fixed disk is not formatted: its copy there shares the drive's fate.
  struct Case {
    fs::path volume;
    Safety safety;
    std::string same;
    std::vector<bool> on_card_drive;
  } cases[] = {
      {sd,
       Safety::kSingle,
       "' is on the same drive as the card, so formatting the card erases the copy there too - it "
       "does not count as one of the two drives a safe-to-format result needs",
       {true, false}},
      {fixed,
       Safety::kVerified,
       "' shares a drive with the source folder, so one failure of that drive loses both the "
       "footage and the copy there",
       {false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.volume);
    card = c.volume / "DCIM";
    write_file(card / "100MEDIA/C0001.MP4", random_bytes(5000, 3));
    const fs::path backup = c.volume / "BACKUP", elsewhere = c.volume.string() + "-elsewhere";
    fs::create_directories(backup);
    fs::create_directories(elsewhere);
    auto out = run({backup, elsewhere});
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_EQ(out->status, std::vector<DestinationStatus>(2, DestinationStatus::kVerified));
    EXPECT_EQ(out->safety, c.safety);
    EXPECT_EQ(out->on_card_drive, c.on_card_drive);
    const std::vector<std::string> expected = {"destination '" + mark_path(backup) + c.same};
    std::vector<std::string> about_the_card;
    std::copy_if(out->warnings.begin(), out->warnings.end(), std::back_inserter(about_the_card),
                 [&](const std::string& w) {
                   return w.find(" drive as the card") != std::string::npos ||
                          w.find("shares a drive") != std::string::npos;
                 });
    EXPECT_EQ(about_the_card, expected);
    EXPECT_FALSE(contains(out->warnings, "your verified copies are on the same physical drive"));
  }
}
#endif

// Nothing below a destination folder follows a link or crosses a mount point. A link or a bind
// mount there, made before a run (into the card, or onto the other destination's drive) or
// during it, fails that destination with a warning that names it, and nothing reaches the
// card; a copy replaced by a link or a hard link to its card file is copied again. A folder of
// the copy swapped or moved while a copy is written in it keeps that copy, which then counts for
// nothing. The destination folder itself is held before the card walk: swapped for a link into
// the card meanwhile, mounted over or unmounted before the verdict, its copies go on where they
// were and are not counted, since its path no longer leads there. On a card on the build tree's
// disk and on an exFAT card, with openat2 and with the walk one name at a time that kernels
// without it get.
TEST_F(OffloadTest, NothingBelowADestinationFollowsALinkOrCrossesAMount) {
  auto q = [](const fs::path& p) { return testing::shell_quote(p.string()); };
  auto sh = [](const std::string& line) { return testing::run_command(line).exit_code == 0; };
  testing::ExfatDrive exfat(tmp / "exfat.img", tmp / "exfat");
  const fs::path shm = two_devices()[1];
  const fs::path in_card = "Acme/2024-05-01/A001";
  struct Paths {
    fs::path card, d0, d1, folder;  // folder: the card folder on d0
  };
  using Step = std::function<bool(const Paths&)>;  // false: could not be set up here
  struct Case {
    const char* what;
    Step before;   // before the only run, or the first
    Step between;  // when set, a first run, this, and the run judged
    DestinationStatus d0;
    std::string named;         // below d0: what the judged run's warnings name
    const char* says;          // and what they say of it
    const char* lost = "";     // the card file d0 holds no verified copy of
    bool same_volume = false;  // needs the card and d0 on one file system
    std::function<void(const Paths&)> at_end = nullptr;  // after the copies, before the verdict
    bool on_d1s_drive = false;  // d0's folder lies on d1's RAM disk, whatever its path says
    bool proof = true;          // d0's manifest is its own, not a file planted there
    fs::path mounted = {};      // below the card folder: a mount to undo
  };
  const char* link = "' is a link";
  const char* mount = "' is where another drive or folder is mounted";
  const char* other_names = "' is a file with other names (hard links)";
  const char* replaced = "' was unmounted or replaced during the run";
  const char* moved = "' was moved or replaced while Kivo was copying into it";
  const char* cleared = "' by an earlier copy that was interrupted";
  const fs::path partial_jpg = "DCIM/C0001.JPG.kivo-partial";
  std::shared_ptr<void> keep;  // what a row's steps need until its run ends
  // Between two runs: the copy of DCIM/C0001.JPG as a filing by a link and an unlink leaves it
  // when cut before the unlink and its group's flush. Its partial name is a second name of the
  // copy; or, with `bytes`, of a file beside the card folder holding the copy's bytes ("same")
  // or other bytes of its size ("other"), as two names of one file show on a drive whose inode
  // numbers tell nothing (`by_bytes`: d0 plays one). `third`: the copy has one more name.
  auto second_name = [&](const Paths& p, const std::string& bytes, bool by_bytes,
                         bool third = false) {
    const fs::path copy = p.folder / "DCIM/C0001.JPG", partial = p.folder / partial_jpg;
    fs::path of = copy;
    if (!bytes.empty()) {
      of = p.d0 / "C0001.JPG";
      std::string held = read_file(copy);
      if (bytes == "other") held[0] = static_cast<char>(held[0] ^ 1);
      write_file(of, held);
    }
    fs::create_hard_link(of, partial);
    if (third) fs::create_hard_link(copy, p.d0 / "C0001.JPG");
    if (by_bytes) faults->pretend_type(p.d0, FUSE_SUPER_MAGIC);
    const fs::path journal = journal_path(p.folder);
    std::istringstream lines(read_file(journal));
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("\tDCIM/C0001.JPG") == std::string::npos) kept += line + "\n";
    }
    write_file(journal, kept);
    return true;
  };
  // After the copies, before the verdict.
  auto mount_over_d0 = [&](const Paths& p) {
    sh("mount -t tmpfs -o size=1m kivo-test " + q(p.d0));
  };
  auto unmount_d0_lazily = [&](const Paths& p) { sh("umount -l " + q(p.d0)); };
  // The card's files: bytes, names and change times.
  auto card_state = [](const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      struct stat st {};
      if (!e.is_regular_file() || ::lstat(e.path().c_str(), &st) != 0) continue;
      out.push_back(fmt::format(
          "{} {} links={} ctime={}.{}", e.path().lexically_relative(root).generic_string(),
          testing::xxhsum_h2(e.path()), st.st_nlink, st.st_ctim.tv_sec, st.st_ctim.tv_nsec));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  // As the case left it, before the run changes anything.
  auto card_set_up = std::make_shared<std::vector<std::string>>();
  auto plant_during_copy = [&](const Paths& p, std::function<void()> plant,
                               std::function<void()> undo) {
    // At the first bytes written to d0, before PRIVATE is made there; undone before the proof.
    auto planted = std::make_shared<std::atomic<bool>>(false);
    faults->after_write = [=](const fs::path& at, std::uint64_t) {
      if (at.string().starts_with(p.d0.string()) && !planted->exchange(true)) plant();
    };
    faults->before_step = [=](testing::FaultFs::Op op, const fs::path& at) {
      if (op == testing::FaultFs::Op::kWriteAtomic && at.filename() == "manifest.mhl" &&
          at.string().starts_with(p.d0.string()) && planted->load()) {
        undo();
      }
    };
    return true;
  };
  std::vector<Case> cases = {
      {"the session folder is a link into the card",
       [&](const Paths& p) {
         fs::create_directory_symlink(p.card / "SUB", p.d0 / "Acme");
         return true;
       },
       nullptr, DestinationStatus::kSkipped, "Acme", link},
      {"the session folder is a bind of a card folder",
       [&](const Paths& p) {
         fs::create_directories(p.d0 / "Acme");
         return sh("mount --bind " + q(p.card / "SUB") + " " + q(p.d0 / "Acme"));
       },
       nullptr, DestinationStatus::kSkipped, "Acme", mount},
      {"the kernel's proc is mounted at the session folder",
       [&](const Paths& p) {
         fs::create_directories(p.d0 / "Acme");
         return sh("mount -t proc proc " + q(p.d0 / "Acme"));
       },
       nullptr, DestinationStatus::kSkipped, "Acme",
       "' is where the kernel's own file system 'proc' is mounted"},
      {"a folder of the copy became a link to the card's", nullptr,
       [&](const Paths& p) {
         fs::remove_all(p.folder / "DCIM");
         fs::create_directory_symlink(p.card / "DCIM", p.folder / "DCIM");
         return true;
       },
       DestinationStatus::kFailed, (in_card / "DCIM").string(), link, "C0001.JPG"},
      {"a copy became a link to its card file", nullptr,
       [&](const Paths& p) {
         fs::remove(p.folder / "DCIM/C0001.JPG");
         fs::create_symlink(p.card / "DCIM/C0001.JPG", p.folder / "DCIM/C0001.JPG");
         return true;
       },
       DestinationStatus::kFailed, (in_card / "DCIM/C0001.JPG").string(), link, "C0001.JPG"},
      {"a copy became a hard link to its card file", nullptr,
       [&](const Paths& p) {
         fs::remove(p.folder / "DCIM/C0001.JPG");
         fs::create_hard_link(p.card / "DCIM/C0001.JPG", p.folder / "DCIM/C0001.JPG");
         return true;
       },
       DestinationStatus::kFailed, (in_card / "DCIM/C0001.JPG").string(), other_names, "C0001.JPG",
       true},
      {"a folder stands where a copy goes",
       [&](const Paths& p) { return fs::create_directories(p.folder / "DCIM/C0001.JPG"); }, nullptr,
       DestinationStatus::kFailed, (in_card / "DCIM/C0001.JPG").string(), "' is a folder",
       "C0001.JPG"},
      {"the card folder was moved to the other drive and linked back", nullptr,
       [&](const Paths& p) {
         const fs::path moved = p.d1.string() + "-moved";
         if (!sh("mv " + q(p.folder) + " " + q(moved))) return false;
         fs::create_directory_symlink(moved, p.folder);
         return true;
       },
       DestinationStatus::kSkipped, in_card.string(), link},
      {"a link planted during the run, removed before the verdict",
       [&](const Paths& p) {
         return plant_during_copy(
             p, [=] { fs::create_directory_symlink(p.card / "SUB", p.folder / "PRIVATE"); },
             [=] { fs::remove(p.folder / "PRIVATE"); });
       },
       nullptr, DestinationStatus::kFailed, (in_card / "PRIVATE").string(), link, "C0001.MP4"},
      {"a bind mount planted during the run, gone before the verdict",
       [&](const Paths& p) {
         return plant_during_copy(
             p,
             [=] {
               fs::create_directories(p.folder / "PRIVATE");
               testing::run_command("mount --bind " + q(p.card / "SUB") + " " +
                                    q(p.folder / "PRIVATE"));
             },
             [=] { testing::run_command("umount " + q(p.folder / "PRIVATE")); });
       },
       nullptr, DestinationStatus::kFailed, (in_card / "PRIVATE").string(), mount, "C0001.MP4"},
      {"the destination was swapped for a link into the card while the card was walked",
       [&](const Paths& p) {
         auto gate = std::make_shared<OpenGate>(p.card / "DCIM", [=] {
           fs::rename(p.d0, p.d0.string() + "-held");
           fs::create_directory_symlink(p.card / "SUB", p.d0);
         });
         keep = gate;
         return gate->armed();
       },
       nullptr, DestinationStatus::kSkipped, "", replaced},
      {"the destination leads through another mount namespace onto the other's RAM disk",
       [&](const Paths& p) {
         const fs::path shown = p.d1.string() + "-d0", at = p.d0.string() + "-ns";
         fs::create_directories(shown);
         fs::create_directories(at);
         auto ns = std::make_shared<OtherNamespace>("mount --bind " + q(shown) + " " + q(at));
         keep = ns;
         if (ns->pid <= 0) return false;
         fs::remove(p.d0);
         fs::create_directory_symlink(ns->view_of(at), p.d0);
         return true;
       },
       nullptr, DestinationStatus::kVerified, "", "", "", false, nullptr, true},
      {"the destination, on the other's RAM disk, was mounted over before the verdict",
       [&](const Paths& p) {
         fs::create_directories(p.d1.string() + "-d0");
         return sh("mount --bind " + q(p.d1.string() + "-d0") + " " + q(p.d0));
       },
       nullptr, DestinationStatus::kFailed, "", replaced, "", false, mount_over_d0},
      {"the destination was unmounted lazily before the verdict",
       [&](const Paths& p) { return sh("mount -t tmpfs -o size=64m kivo-test " + q(p.d0)); },
       nullptr, DestinationStatus::kFailed, "", replaced, "", false, unmount_d0_lazily},
      // The run holds each folder it writes in by a handle from the time it reaches it: what is
      // done to one after that never leads a copy anywhere else.
      {"a folder of the copy swapped for a link into the card while a copy is written in it",
       [&](const Paths& p) {
         return plant_during_copy(
             p,
             [=] {
               fs::rename(p.folder / "DCIM", p.d0 / "DCIM-held");
               fs::create_directory_symlink(p.card / "SUB", p.folder / "DCIM");
             },
             [=] {
               fs::remove(p.folder / "DCIM");
               fs::rename(p.d0 / "DCIM-held", p.folder / "DCIM");
             });
       },
       nullptr, DestinationStatus::kFailed, (in_card / "DCIM").string(), link, "C0001.JPG"},
      {"a folder of the copy moved into the card while a copy is written in it",
       [&](const Paths& p) {
         return plant_during_copy(
             p, [=] { fs::rename(p.folder / "DCIM", p.card / "SUB/DCIM"); },
             [=] { fs::rename(p.card / "SUB/DCIM", p.folder / "DCIM"); });
       },
       nullptr, DestinationStatus::kFailed, (in_card / "DCIM").string(),
       "' was moved or replaced while Kivo was copying into it", "C0001.JPG", true},
      // A copy filed by a link and an unlink, cut between the two (before its group flush, so
      // no journal line speaks for it): its partial name is a second name of it. That is the
      // run's own, and the next run clears it and reads the copy back; anything else stays.
      {"a copy's partial name left a second name of it", nullptr,
       [&](const Paths& p) { return second_name(p, "", false); }, DestinationStatus::kVerified, "",
       cleared},
      {"a copy's partial name a second name of it that has a third", nullptr,
       [&](const Paths& p) { return second_name(p, "", false, true); }, DestinationStatus::kFailed,
       (in_card / partial_jpg).string(), other_names, "C0001.JPG"},
      // On a drive whose inode numbers tell nothing (FUSE on libfuse 2, sshfs) the two names
      // show two files: their bytes tell.
      {"a copy's partial name with its bytes, on a drive whose inode numbers tell nothing", nullptr,
       [&](const Paths& p) { return second_name(p, "same", true); }, DestinationStatus::kVerified,
       "", cleared},
      {"a copy's partial name with other bytes, on a drive whose inode numbers tell nothing",
       nullptr, [&](const Paths& p) { return second_name(p, "other", true); },
       DestinationStatus::kFailed, (in_card / partial_jpg).string(), other_names, "C0001.JPG"},
      // A folder copies were filed in, changed after its flush and before the verdict: looked up
      // again from the destination's folder, it no longer holds them at its path.
      {"a folder of the copies renamed before the verdict", nullptr, nullptr,
       DestinationStatus::kFailed, (in_card / "DCIM").string(), moved, "C0001.JPG", false,
       [&](const Paths& p) { fs::rename(p.folder / "DCIM", p.folder / "DCIM-2"); }},
      {"a folder of the copies moved out before the verdict", nullptr, nullptr,
       DestinationStatus::kFailed, (in_card / "DCIM").string(), moved, "C0001.JPG", false,
       [&](const Paths& p) { fs::rename(p.folder / "DCIM", p.d0 / "DCIM"); }},
      {"a folder of the copies swapped for an empty one before the verdict", nullptr, nullptr,
       DestinationStatus::kFailed, (in_card / "DCIM").string(), moved, "C0001.JPG", false,
       [&](const Paths& p) {
         fs::rename(p.folder / "DCIM", p.d0 / "DCIM");
         fs::create_directory(p.folder / "DCIM");
       }},
      {"a folder of the copies mounted over before the verdict", nullptr, nullptr,
       DestinationStatus::kFailed, (in_card / "DCIM").string(), mount, "C0001.JPG", false,
       [&](const Paths& p) { sh("mount -t tmpfs -o size=1m kivo-test " + q(p.folder / "DCIM")); },
       false, true, "DCIM"},
      {"a folder of copies an earlier run made swapped for an empty one before the verdict",
       nullptr, [](const Paths&) { return true; }, DestinationStatus::kFailed,
       (in_card / "DCIM").string(), moved, "C0001.JPG", false,
       [&](const Paths& p) {
         fs::rename(p.folder / "DCIM", p.d0 / "DCIM");
         fs::create_directory(p.folder / "DCIM");
       }},
      // Once the proof is being written: the proof is written again without them.
      {"a folder of the copies renamed as the proof is written",
       [&](const Paths& p) {
         auto once = std::make_shared<std::atomic<bool>>(false);
         faults->before_step = [=](testing::FaultFs::Op op, const fs::path& at) {
           if (op == testing::FaultFs::Op::kWriteAtomic && at.filename() == "manifest.mhl" &&
               at.string().starts_with(p.d0.string()) && !once->exchange(true)) {
             fs::rename(p.folder / "DCIM", p.folder / "DCIM-2");
           }
         };
         return true;
       },
       nullptr, DestinationStatus::kFailed, (in_card / "DCIM").string(), moved, "C0001.JPG"},
      // Its drive still plugged in: not taken for a drive that went away.
      {"the card folder renamed away and made again while a copy is written in it",
       [&](const Paths& p) {
         return plant_during_copy(
             p,
             [=] {
               fs::rename(p.folder, p.d0 / "renamed-away");
               fs::create_directories(p.folder);
             },
             [] {});
       },
       nullptr, DestinationStatus::kFailed, "", "' was moved or replaced during the copy at "},
      // Its card folder still reached by that path: the path alone tells it is not the folder held.
      {"the destination swapped, while a copy is written in it, for a folder whose link reaches "
       "its card folder",
       [&](const Paths& p) {
         return plant_during_copy(
             p,
             [=] {
               const fs::path old = p.d0.string() + "-old";
               fs::rename(p.d0, old);
               fs::create_directories(p.d0);
               fs::create_directory_symlink(old / "Acme", p.d0 / "Acme");
             },
             [] {});
       },
       nullptr, DestinationStatus::kFailed, "", "' was moved or replaced during the copy at "},
  };
  // A card file planted at each name the run writes, appends to, renames over or removes (a hard
  // link, the card on d0's own file system, or a bind), before the run or once it copies (in
  // place of the run's own file there): nothing of the card changes, and d0 counts only what it
  // truly holds.
  struct Planted {
    const char* name;  // below the card folder
    bool during;
    DestinationStatus d0;
    bool said;  // a warning names it
    const char* lost = "";
    bool proof = true;
  } planted[] = {
      {"_verification/.offload-lock", false, DestinationStatus::kSkipped, true},
      {"_verification/.offload-lock", true, DestinationStatus::kVerified, false},
      {"_verification/.offload-journal.tsv", true, DestinationStatus::kFailed, true, "C0001.JPG"},
      {"_verification/manifest.mhl", true, DestinationStatus::kFailed, true, "", false},
      {"_verification/checksums.csv", true, DestinationStatus::kVerified, true},
      {"_verification/offload-log.txt", true, DestinationStatus::kVerified, false},
      {"_verification/.complete", true, DestinationStatus::kVerified, true},
      {"_verification/.card-id", true, DestinationStatus::kVerified, false},
      {"_verification/.session", true, DestinationStatus::kVerified, false},
      {"PRIVATE/M4ROOT/CLIP/C0001.MP4", true, DestinationStatus::kFailed, true, "C0001.MP4"},
      {"PRIVATE/M4ROOT/CLIP/C0001.MP4.kivo-partial", true, DestinationStatus::kFailed, true,
       "C0001.MP4"},
  };
  // Of the card file copied last: a new name changes a file's change time, which the run, once
  // it copied the file, rightly takes for a change on the card.
  auto plant_at = [=](const Paths& p, const fs::path& rel, bool hard) {
    const fs::path at = p.folder / rel;
    const fs::path from = p.card / "PRIVATE/M4ROOT/CLIP/C0001.MP4";
    fs::create_directories(at.parent_path());
    bool done = true;
    if (hard) {
      fs::remove(at);  // the run's own file, when it made one
      fs::create_hard_link(from, at);
    } else {
      if (!fs::exists(at)) write_file(at, "");
      done = sh("mount --bind " + q(from) + " " + q(at));
    }
    *card_set_up = card_state(p.card);
    return done;
  };
  std::deque<std::string> whats;
  for (const Planted& w : planted) {
    for (bool hard : {true, false}) {
      whats.push_back(
          std::string(hard ? "a hard link of a card file at " : "a card file bound at ") + w.name +
          (w.during ? " while copying" : " before the run"));
      const fs::path rel = w.name;
      Step before = [=](const Paths& p) { return plant_at(p, rel, hard); };
      if (w.during) {
        before = [=](const Paths& p) {
          return plant_during_copy(
              p, [=] { plant_at(p, rel, hard); }, [] {});
        };
      }
      cases.push_back({whats.back().c_str(), before, nullptr, w.d0,
                       w.said ? (in_card / w.name).string() : "",
                       !w.said ? ""
                       : hard  ? other_names
                               : mount,
                       w.lost, hard, nullptr, false, w.proof, hard ? fs::path() : rel});
    }
  }
  struct Volume {
    const char* what;
    fs::path at;
    std::string why_not;
  } volumes[] = {{"the build tree's disk", tmp / "plain", ""},
                 {"exFAT", exfat.at, exfat.mounted ? "" : exfat.why}};
  struct Mode {
    const char* what;
    platform::Openat2Call openat2;
  } modes[] = {{"openat2", nullptr},
               {"one name at a time", [](int, const char*, void*, std::size_t) -> long {
                  errno = ENOSYS;
                  return -1;
                }}};
  auto listing = [](const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      out.push_back(e.path().lexically_relative(root).generic_string());
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  std::string not_tried;
  int n = 0;
  for (const Volume& v : volumes) {
    if (!v.why_not.empty()) {
      not_tried += std::string(v.what) + ": " + v.why_not + "; ";
      continue;
    }
    card = v.at / "card";
    write_file(card / "DCIM/C0001.JPG", random_bytes(70000, 1));
    write_file(card / "PRIVATE/M4ROOT/CLIP/C0001.MP4", random_bytes(5000, 2));
    fs::create_directories(card / "SUB");
    const auto card_before = listing(card);
    for (const Mode& m : modes) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(v.what) + ", " + m.what + ": " + c.what);
        if (c.same_volume && v.at != tmp / "plain") continue;
        keep.reset();
        platform::PosixCalls calls;
        calls.openat2 = m.openat2;
        faults = std::make_shared<testing::FaultFs>(platform::posix_file_system(calls));
        env.files = faults;
        const std::string name = std::to_string(++n);
        Paths p{card, tmp / "d0" / name, shm / name, {}};
        p.folder = p.d0 / in_card;
        fs::create_directories(p.d0);
        fs::create_directories(p.d1);
        Unmounts unmount{{p.folder / "PRIVATE", p.d0 / "Acme"}};
        if (!c.mounted.empty()) unmount.at.push_back(p.folder / c.mounted);
        unmount.at.insert(unmount.at.end(), {p.d0, p.d0});  // mounted over, then mounted
        *card_set_up = card_state(card);
        // Before the row's steps, which may wait for the run's first look into the card.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> card_files;
        for (const auto& e : fs::recursive_directory_iterator(card)) {
          struct stat st {};
          if (e.is_regular_file() && ::stat(e.path().c_str(), &st) == 0)
            card_files.emplace_back(st.st_dev, st.st_ino);
        }
        faults->guard(card_files);
        if (c.before && !c.before(p)) {
          not_tried += std::string(c.what) + "; ";
          continue;
        }
        if (c.between) {
          auto first = run({p.d0, p.d1});
          ASSERT_TRUE(first) << first.error().text;
          ASSERT_EQ(first->safety, Safety::kVerified);
          // As if cut short: a card without a serial continues only a folder not marked complete.
          for (const auto& d : {p.d0, p.d1}) fs::remove(d / in_card / "_verification/.complete");
          if (!c.between(p)) {
            not_tried += std::string(c.what) + "; ";
            continue;
          }
          *card_set_up = card_state(card);
        }
        if (c.at_end) at_end = [&] { c.at_end(p); };
        auto out = run({p.d0, p.d1});
        faults->after_write = nullptr;
        faults->before_step = nullptr;
        at_end = nullptr;
        ASSERT_TRUE(out) << out.error().text;
        EXPECT_EQ(faults->touched(), std::vector<std::string>{});
        EXPECT_EQ(card_state(card), *card_set_up);
        // What stood in the way is named as what it is, never as an older copy kept.
        EXPECT_FALSE(contains(out->warnings, "an older copy"));
        EXPECT_FALSE(contains(out->warnings, "would not rename"));
        EXPECT_EQ(out->status[0], c.d0) << ::testing::PrintToString(out->warnings);
        EXPECT_EQ(out->card_folder, in_card);
        EXPECT_EQ(out->status[1], DestinationStatus::kVerified);
        EXPECT_EQ(out->safety, c.d0 == DestinationStatus::kVerified && !c.on_d1s_drive
                                   ? Safety::kVerified
                                   : Safety::kSingle);
        if (*c.says != '\0') {
          const fs::path named = c.named.empty() ? p.d0 : p.d0 / c.named;
          EXPECT_TRUE(contains(out->warnings, "'" + named.string() + c.says))
              << ::testing::PrintToString(out->warnings);
        }
        // A mount point in the way is unmounted, a link removed; a drive still there was not
        // disconnected.
        if (c.d0 == DestinationStatus::kFailed && (c.says == mount || c.says == link)) {
          // A planted manifest fails the proof, whose line names it.
          EXPECT_EQ(contains(out->warnings, "Unmount it there"), c.says == mount && c.proof);
          EXPECT_EQ(contains(out->warnings, "Remove it there"), c.says == link);
        }
        EXPECT_FALSE(contains(out->warnings, "was disconnected"));
        EXPECT_EQ(listing(card), card_before);
        EXPECT_EQ(read_file(card / "DCIM/C0001.JPG"), random_bytes(70000, 1));
        if (c.d0 == DestinationStatus::kVerified) {
          // A real copy there again, not the link or the card's own file.
          const fs::path copy = p.folder / "DCIM/C0001.JPG";
          EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(copy)));
          EXPECT_FALSE(fs::equivalent(copy, card / "DCIM/C0001.JPG"));
          EXPECT_EQ(read_file(copy), random_bytes(70000, 1));
          EXPECT_EQ(testing::command_output("find " + q(p.folder) + " -name '*.kivo-partial'"), "");
        }
        if (c.d0 == DestinationStatus::kFailed && c.proof && *c.lost != '\0') {
          const std::string manifest = read_file(p.folder / "_verification/manifest.mhl");
          EXPECT_EQ(manifest.find(c.lost), std::string::npos);
          EXPECT_TRUE(testing::valid_mhl(p.folder / "_verification/manifest.mhl"));
        }
      }
    }
  }
  if (!not_tried.empty()) GTEST_SKIP() << "not tried here: " << not_tried;
}

// A drive that builds its inode numbers afresh when an inode is read back into memory (exFAT)
// holds copies in more folders than the run keeps handles of: with the kernel's caches dropped
// before the verdict, every folder looked up again is still the one its copies were filed in.
TEST_F(OffloadTest, FoldersOfADriveThatNumbersItsInodesAfreshAreStillTheirsAtTheEnd) {
  testing::ExfatDrive exfat(tmp / "exfat.img", tmp / "exfat");
  if (!exfat.mounted) GTEST_SKIP() << exfat.why;
  for (int i = 0; i < 40; ++i) {
    write_file(card / fmt::format("DCIM/{:03}CANON/IMG_{:04}.JPG", 100 + i, i),
               random_bytes(2000, i));
  }
  const std::vector<fs::path> dests = {exfat.at / "d0", two_devices()[1]};
  fs::create_directories(dests[0]);
  at_end = [] { (void)testing::run_command("sync && echo 2 > /proc/sys/vm/drop_caches"); };
  auto out = run(dests);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->status[0], DestinationStatus::kVerified)
      << ::testing::PrintToString(out->warnings);
  EXPECT_EQ(out->status[1], DestinationStatus::kVerified);
}

// A run left without a destination says what stood in their way, not that every drive is
// offline or full: a lock name that is a link or a folder (in the card folder a run of this card
// continues), the kernel's own file system mounted below the destination.
TEST_F(OffloadTest, ARunLeftWithoutADestinationSaysWhatStoodInItsWay) {
  write_file(card / "DCIM/C0001.JPG", random_bytes(7000, 1));
  const fs::path in_card = "Acme/2024-05-01/A001";
  auto sh = [](const std::string& line) { return testing::run_command(line).exit_code == 0; };
  struct Case {
    const char* what;
    std::function<bool(const fs::path& dest)> plant;
    fs::path named;  // below the destination
    const char* says;
  } cases[] = {
      {"the lock file is a link to a card file",
       [&](const fs::path& d) {
         fs::create_symlink(card / "DCIM/C0001.JPG", d / in_card / "_verification/.offload-lock");
         return true;
       },
       in_card / "_verification/.offload-lock", "' is a link"},
      {"the lock file is a folder",
       [&](const fs::path& d) {
         return fs::create_directory(d / in_card / "_verification/.offload-lock");
       },
       in_card / "_verification/.offload-lock", "' is a folder"},
      {"proc is mounted at the session folder",
       [&](const fs::path& d) {
         return fs::create_directories(d / "Acme"),
                sh("mount -t proc proc " + testing::shell_quote((d / "Acme").string()));
       },
       "Acme", "' is where the kernel's own file system 'proc' is mounted"},
  };
  std::string not_tried;
  int n = 0;
  for (const testing::LookupMode& mode : testing::kLookupModes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode.name) + ": " + c.what);
      platform::PosixCalls calls;
      calls.openat2 = mode.openat2;
      faults = std::make_shared<testing::FaultFs>(platform::posix_file_system(calls));
      env.files = faults;
      const fs::path d = tmp / ("d" + std::to_string(++n));
      fs::create_directories(d);
      Unmounts unmount{{d / "Acme"}};
      // A run of this card cut short before: the next one continues in its card folder.
      auto first = run({d});
      ASSERT_TRUE(first) << first.error().text;
      fs::remove(d / in_card / "_verification/.complete");
      if (!c.plant(d)) {
        not_tried += std::string(c.what) + "; ";
        continue;
      }
      auto out = run({d});
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().kind, ErrorKind::kOther);
      const std::string text = plain_text(out.error().text);
      EXPECT_TRUE(text.starts_with("no usable destination - nothing was copied: '" +
                                   (d / c.named).string() + c.says))
          << text;
      EXPECT_EQ(text.find("offline"), std::string::npos) << text;
      EXPECT_EQ(read_file(card / "DCIM/C0001.JPG"), random_bytes(7000, 1));
    }
  }
  if (!not_tried.empty()) GTEST_SKIP() << "not tried here: " << not_tried;
}

// A filesystem in an image file (a loop device) lies on the disk that holds the image: also one
// attached through a bind since unmounted lazily, whose loop device names it by a path from the
// bind's root that leads elsewhere now. Here the other destination's disk: the build tree's, and
// a RAM disk.
TEST_F(OffloadTest, AnImageFileIsOnTheDiskThatHoldsIt) {
  make_card();
  auto q = [](const fs::path& p) { return testing::shell_quote(p.string()); };
  const fs::path ram = tmp / "ram", through = tmp / "through";
  fs::create_directories(ram);
  fs::create_directories(through);
  struct Case {
    const char* what;
    fs::path other, image;  // the other destination, and the folder that holds the image file
    bool detached;
  } cases[] = {
      {"on the build tree's disk", tmp / "d0", tmp.path(), false},
      {"on a RAM disk, attached through a bind since unmounted", ram / "d0", ram / "images", true},
  };
  Unmounts unmount{{ram}};
  auto made = testing::run_command("mount -t tmpfs -o size=160m kivo-test " + q(ram));
  if (made.exit_code != 0) GTEST_SKIP() << "needs a tmpfs mount: " << made.output;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path mounted_at = tmp / "image" / (c.detached ? "detached" : "plain");
    for (const auto& p : {c.other, c.image, mounted_at}) fs::create_directories(p);
    const fs::path from = c.detached ? through : c.image;
    std::string line = "truncate -s 64M " + q(c.image / "backup.img") + " && mkfs.ext4 -q " +
                       q(c.image / "backup.img");
    if (c.detached) line += " && mount --bind " + q(c.image) + " " + q(through);
    line += " && mount -o loop " + q(from / "backup.img") + " " + q(mounted_at);
    if (c.detached) line += " && umount -l " + q(through);
    unmount.at.insert(unmount.at.begin(), mounted_at);
    made = testing::run_command(line);
    if (made.exit_code != 0)
      GTEST_SKIP() << "needs mkfs.ext4, bind and loop mounts: " << made.output;
    auto out = run({c.other, mounted_at});
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_EQ(out->status, (std::vector<DestinationStatus>{DestinationStatus::kVerified,
                                                           DestinationStatus::kVerified}));
    EXPECT_EQ(out->safety, Safety::kSingle);
    EXPECT_TRUE(contains(out->warnings, "your verified copies are on the same physical drive"));
  }
}

// The card folder's "_verification" holds this run's proof: a card with a folder of that name
// at its top (an earlier copy taken as the source) would have its files there overwritten, and
// a file of that name could not be copied beside it. Either is refused before anything is
// copied; media-only copies file the card's footage elsewhere and go on.
TEST_F(OffloadTest, ACardWithAProofFolderOrFileAtItsTopIsRefusedWhole) {
  write_file(card / "A.MP4", random_bytes(MiB, 5));
  write_file(card / "DCIM/_verification", "a file deeper down is copied like any other");
  const struct {
    const char* name;
    const char* refusal;
  } cases[] = {
      {"_Verification/manifest.mhl",
       "the card holds a folder '_Verification' at its top, where Kivo keeps the proof of a copy "
       "- nothing was copied; rename that folder on the card first"},
      {"_VERIFICATION",
       "the card holds a file '_VERIFICATION' at its top, where Kivo keeps the proof of a copy - "
       "nothing was copied; rename that file on the card first"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(card / c.name, "an older copy's manifest\n");
    auto dests = same_device(1);
    auto out = run(dests);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, ErrorKind::kInvalidInput);
    EXPECT_EQ(plain_text(out.error().text), c.refusal);
    EXPECT_TRUE(fs::is_empty(dests[0]));
    settings.contents = Contents::kMedia;
    auto media = run(dests);
    ASSERT_TRUE(media) << media.error().text;
    EXPECT_EQ(media->safety, Safety::kSingle);
    settings.contents = Contents::kFull;
    fs::remove_all(card / fs::path(c.name).begin()->string());
    fs::remove_all(dests[0]);
  }
  auto out = run(same_device(1));
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->safety, Safety::kSingle);
}

}  // namespace
}  // namespace kivo::card

namespace kivo::card {
namespace {

bool same_bytes(const fs::path& a, const fs::path& b) {
  return testing::run_command("cmp -s " + testing::shell_quote(a.string()) + " " +
                              testing::shell_quote(b.string()))
             .exit_code == 0;
}

// Every copy the outcome calls verified holds the card file's bytes (by `cmp`).
void expect_verified_copies_match(const CardOutcome& out, const fs::path& card,
                                  const std::vector<fs::path>& dests,
                                  const std::vector<fs::path>& card_paths) {
  for (std::size_t i = 0; i < out.files.size(); ++i) {
    for (std::size_t d = 0; d < dests.size(); ++d) {
      if (!out.files[i].verified[d]) continue;
      EXPECT_TRUE(same_bytes(dests[d] / out.card_folder / out.files[i].path, card / card_paths[i]))
          << out.files[i].path << " on " << dests[d];
    }
  }
}

// A tmpfs of its own, unmounted (lazily, as a pulled drive goes) when the test ends.
struct RamDisk {
  fs::path at;
  bool mounted = false;
  std::string why;
  RamDisk(fs::path where, const std::string& options) : at(std::move(where)) {
    fs::create_directories(at);
    auto r = testing::run_command("mount -t tmpfs -o " + options + " kivo-test " +
                                  testing::shell_quote(at.string()));
    mounted = r.exit_code == 0;
    why = r.output;
  }
  void pull() {
    if (mounted) testing::run_command("umount -l " + testing::shell_quote(at.string()));
    mounted = false;
  }
  ~RamDisk() { pull(); }
};

// A card file that grows, shrinks or is replaced under its name while it is copied: its copies
// hold no one state of it, so they are never called verified. Once it holds still it is copied
// again; when it changes again, it fails with a warning that names it.
TEST_F(OffloadTest, ACardFileThatChangesWhileCopiedIsNeverCalledVerified) {
  const fs::path moving = "A001/C0001.MP4", still = "A001/C0002.MP4";
  auto dests = two_devices();
  auto append = [](const fs::path& p) { std::ofstream(p, std::ios::app) << random_bytes(MiB, 40); };
  auto cut = [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 2 * MiB); };
  auto replace = [&](const fs::path& p) {
    write_file(tmp / "new.MP4", random_bytes(fs::file_size(p), 41));
    fs::rename(tmp / "new.MP4", p);
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    int times;  // attempts during which the file changes
  } cases[] = {
      {"appended", append, 2},      {"cut short", cut, 2},      {"replaced", replace, 2},
      {"appended once", append, 1}, {"cut short once", cut, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(card);
    for (const auto& d : dests) {
      fs::remove_all(d);
      fs::create_directories(d);
    }
    write_file(card / moving, random_bytes(12 * MiB, 42));
    write_file(card / still, random_bytes(MiB, 43));
    int left = c.times;
    // The change comes after the first chunk of each copy of the file.
    faults->after_source_read = [&](const fs::path& p, std::uint64_t read) {
      if (p == card / moving && read == offload::kChunkSize && left > 0) {
        --left;
        c.change(p);
      }
    };
    auto out = run(dests);
    faults->after_source_read = nullptr;
    ASSERT_TRUE(out) << out.error().text;
    const bool settled = c.times == 1;
    ASSERT_EQ(out->files.size(), 2u);
    EXPECT_EQ(out->files[0].verified, (std::vector<bool>{settled, settled}));
    EXPECT_EQ(out->files[1].verified, (std::vector<bool>{true, true}));
    expect_verified_copies_match(*out, card, dests, {moving, still});
    // The size listed before the copy differs only from the copy that held still.
    EXPECT_EQ(contains(out->warnings, "1 file on the card listed a different size"), settled);
    for (const auto& d : dests) {
      const fs::path folder = d / out->card_folder;
      EXPECT_EQ(fs::exists(folder / "_verification/.complete"), settled);
      EXPECT_EQ(fs::exists(folder / moving), settled);
      EXPECT_FALSE(fs::exists(partial_name(folder / moving)));
    }
    if (settled) {
      EXPECT_EQ(out->safety, Safety::kVerified);
      EXPECT_TRUE(contains(out->warnings,
                           "1 file changed on the card while it was being copied, for example "
                           "A001/C0001.MP4; Kivo copied it again once it held still"));
    } else {
      EXPECT_EQ(out->safety, Safety::kNone);
      EXPECT_EQ(out->status, (std::vector<DestinationStatus>{DestinationStatus::kFailed,
                                                             DestinationStatus::kFailed}));
      EXPECT_TRUE(contains(out->warnings,
                           "A001/C0001.MP4 changed on the card while it was being copied - it was "
                           "not verified; copy it again when nothing is writing to the card"));
      EXPECT_TRUE(contains(out->warnings, "1 of 2 files did not verify on "));
    }
  }
}

// A destination whose filesystem goes away in the middle of a run (as `umount -l` or a pulled
// cable leaves it): nothing more is written at its path, which now leads to the disk below the
// mount point; the other destination finishes and the card is single.
TEST_F(OffloadTest, ADestinationUnmountedMidRunGetsNothingMoreAndTheOtherFinishes) {
  std::vector<fs::path> files;
  for (int i = 0; i < 6; ++i) {
    files.push_back(fmt::format("CLIP/C{:04}.MP4", i));
    write_file(card / files.back(), random_bytes(9 * MiB + i, 50 + i));
  }
  fs::create_directories(tmp / "d0");
  RamDisk ram(tmp / "ram", "size=256m");
  if (!ram.mounted) GTEST_SKIP() << "needs a tmpfs mount: " << ram.why;
  const std::vector<fs::path> dests = {tmp / "d0", ram.at};
  faults->after_source_read = [&](const fs::path& p, std::uint64_t read) {
    if (p == card / files[2] && read == offload::kChunkSize) ram.pull();
  };
  auto out = run(dests);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->status, (std::vector<DestinationStatus>{DestinationStatus::kVerified,
                                                         DestinationStatus::kFailed}));
  EXPECT_EQ(out->dropped, (std::vector<bool>{false, true}));
  EXPECT_EQ(out->safety, Safety::kSingle);
  EXPECT_TRUE(contains(out->warnings, "'" + ram.at.string() +
                                          "' was disconnected during the copy at CLIP/C0002.MP4: "
                                          "its drive went away"))
      << ::testing::PrintToString(out->warnings);
  EXPECT_TRUE(contains(out->warnings, "and carried on with the other destinations"));
  EXPECT_FALSE(contains(out->warnings, "did not verify on ram"));
  // The bare mount point, on the build tree's disk now, holds nothing.
  EXPECT_EQ(
      testing::command_output("find " + testing::shell_quote(ram.at.string()) + " -mindepth 1"),
      "");
  expect_verified_copies_match(*out, card, dests, files);
  for (const auto& f : out->files) {
    EXPECT_EQ(f.verified, (std::vector<bool>{true, false})) << f.path;
  }
  EXPECT_FALSE(fs::exists(dests[0] / out->card_folder / "_verification/.complete"));
}

// A card of one file that fails on a destination is told as one file.
TEST_F(OffloadTest, TheOnlyFileOfACardFailingIsToldAsOneFile) {
  write_file(card / "CLIP/C0001.MP4", random_bytes(MiB, 1));
  const std::vector<fs::path> dests = two_devices();
  faults->fail_write_at(partial_name(dests[1] / "Acme/2024-05-01/A001/CLIP/C0001.MP4"), 0, EIO);
  auto out = run(dests);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->status[1], DestinationStatus::kFailed);
  EXPECT_TRUE(contains(out->warnings, "The card's only file did not verify on " +
                                          dests[1].filename().string() +
                                          ": it was cut short (for example CLIP/C0001.MP4)"))
      << ::testing::PrintToString(out->warnings);
}

// A run whose only destination is full says so, not that no destination could be reached.
TEST_F(OffloadTest, ARunWhoseOnlyDestinationIsFullSaysSo) {
  write_file(card / "CLIP/C0001.MP4", random_bytes(2 * MiB, 1));
  RamDisk ram(tmp / "ram", "size=1m");
  if (!ram.mounted) GTEST_SKIP() << "needs a tmpfs mount: " << ram.why;
  auto out = run({ram.at});
  ASSERT_FALSE(out);
  EXPECT_TRUE(plain_text(out.error().text)
                  .starts_with("no usable destination - nothing was copied: '" + ram.at.string() +
                               "' has no room for this card (needs "))
      << out.error().text;
}

// A copy gone from its destination before it is read back (its folder moved to another drive
// meanwhile, which copies it there and deletes it here) is said to be gone, not an aging drive.
TEST_F(OffloadTest, ACopyGoneBeforeItsReadBackIsSaidToBeGone) {
  write_file(card / "CLIP/C0001.MP4", random_bytes(MiB, 1));
  write_file(card / "CLIP/C0002.MP4", random_bytes(MiB, 2));
  const std::vector<fs::path> dests = two_devices();
  const fs::path gone = partial_name(dests[0] / "Acme/2024-05-01/A001/CLIP/C0002.MP4");
  faults->on_read_back_open = [&](const fs::path& p) {
    if (p == gone) fs::remove(p);
  };
  auto out = run(dests);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->status, (std::vector<DestinationStatus>{DestinationStatus::kFailed,
                                                         DestinationStatus::kVerified}));
  EXPECT_TRUE(contains(out->warnings,
                       "1 of 2 files did not verify on " + dests[0].filename().string() +
                           ": it was gone from the destination before it could be read back "
                           "(for example CLIP/C0002.MP4). Likely cause: the copies were moved "
                           "or deleted there right after they were written"))
      << ::testing::PrintToString(out->warnings);
  EXPECT_FALSE(contains(out->warnings, "aging"));
}

// A destination without a free inode cannot take one more file however much space it has: it
// is reported as full, not as a copy that could not be confirmed.
TEST_F(OffloadTest, ADestinationOutOfInodesIsReportedFull) {
  std::vector<fs::path> files;
  for (int i = 0; i < 8; ++i) {
    files.push_back(fmt::format("C{:04}.MP4", i));
    write_file(card / files.back(), random_bytes(1000 + i, 60 + i));
  }
  fs::create_directories(tmp / "d0");
  RamDisk ram(tmp / "ram", "size=64m,nr_inodes=10");
  if (!ram.mounted) GTEST_SKIP() << "needs a tmpfs mount: " << ram.why;
  const std::vector<fs::path> dests = {tmp / "d0", ram.at};
  auto out = run(dests);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->status, (std::vector<DestinationStatus>{DestinationStatus::kVerified,
                                                         DestinationStatus::kFailed}));
  EXPECT_EQ(out->safety, Safety::kSingle);
  EXPECT_TRUE(contains(out->warnings,
                       " on ram: they could not be written because the drive is "
                       "full (for example C0"))
      << ::testing::PrintToString(out->warnings);
  EXPECT_FALSE(contains(out->warnings, "the copy could not be confirmed"));
  expect_verified_copies_match(*out, card, dests, files);
  // The full drive stays in the run: the progress counts a file verified only once it is on
  // both, as the full drive's journal lists it (its proof files, later, do not fit).
  auto journal =
      journal::load_journal(journal_path(ram.at / out->card_folder), platform::real_files());
  ASSERT_TRUE(journal);
  ASSERT_LT(journal->entries.size(), files.size());
  EXPECT_EQ(progress.back().done_files, files.size());
  EXPECT_EQ(progress.back().verified_files, journal->entries.size());
}

// Runs the driver until it prints that it holds, then kills it; answers the line it printed.
std::string kill_when_held(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, pipe_fds[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipe_fds[1]);
  FILE* out_of_driver = ::fdopen(pipe_fds[0], "r");
  char line[4096] = {};
  const bool holding = spawned == 0 && std::fgets(line, sizeof line, out_of_driver) != nullptr;
  if (spawned == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  std::fclose(out_of_driver);
  return holding ? line : "";
}

// Names of 243 to 255 bytes cannot take the partial suffix: their partial copies get a short
// name, and a run killed in the middle of one leaves it for the next run to clear.
TEST_F(OffloadTest, LongNamesAreCopiedAndTheirPartialsClearedAfterAKill) {
  std::vector<fs::path> files;
  for (std::size_t len : {242u, 243u, 255u}) {
    files.push_back(std::string(len - 4, 'n') + ".MP4");
    write_file(card / files.back(), random_bytes(len == 242 ? MiB : 3 * MiB, len));
  }
  auto dests = two_devices();
  std::vector<std::string> args = driver_args(card, dests);
  // Held once the 243-byte name's copy has 2 MiB (the 242-byte file has only 1 MiB), then killed.
  std::vector<std::string> held = args;
  held.insert(held.end(), {"--hold-at-bytes", std::to_string(2 * MiB)});
  const std::string line = kill_when_held(held);
  EXPECT_TRUE(line.starts_with("holding ")) << line;
  EXPECT_NE(line.find("/.kivo-"), std::string::npos) << line;

  auto json = driver_outcome(args);
  ASSERT_FALSE(json.is_discarded());
  EXPECT_EQ(json["status"], nlohmann::json::parse(R"(["verified","verified"])")) << json.dump(1);
  EXPECT_EQ(json["safety"], "verified");
  bool cleared = false;
  for (const auto& w : json["warnings"]) {
    cleared |= std::string(w).starts_with("cleared 1 unfinished copy left on");
  }
  EXPECT_TRUE(cleared) << json.dump(1);
  const std::string folder = json["card_folder"];
  for (const auto& d : dests) {
    for (const auto& f : files) EXPECT_TRUE(same_bytes(d / folder / f, card / f)) << d;
    EXPECT_EQ(
        testing::command_output("find '" + (d / folder).string() + "' -name '*.kivo-partial'"), "");
  }
}

// Killed after copies were given their final names but before their group was flushed: no
// journal line speaks for them, so the next run takes none on trust. One of them was damaged
// meanwhile: it is not called verified, and it is kept, not replaced, as any file of that name.
TEST_F(OffloadTest, AKillBeforeTheGroupFlushLeavesNoClaim) {
  const std::vector<fs::path> files = {"A/C0001.MP4", "B/C0002.MP4", "B/C0003.MP4"};
  for (std::size_t i = 0; i < files.size(); ++i) {
    write_file(card / files[i], random_bytes(MiB + i, 30 + i));
  }
  auto dests = two_devices();
  std::vector<std::string> args = driver_args(card, dests);
  // The first file's group is flushed at once; the second flush on the last destination holds.
  std::vector<std::string> held = args;
  held.insert(held.end(), {"--hold-at-folder-flush", "2"});
  const std::string line = kill_when_held(held);
  ASSERT_TRUE(line.starts_with("holding ")) << line;

  const fs::path folder = "2024-05-01/Camera/A001";
  const fs::path second = dests[1] / folder;
  auto before = journal::load_journal(journal_path(second), platform::real_files());
  ASSERT_TRUE(before);
  EXPECT_TRUE(journal::journal_entry(*before, "A/C0001.MP4"));
  ASSERT_TRUE(fs::exists(second / files[1])) << "renamed before the flush";
  EXPECT_FALSE(journal::journal_entry(*before, files[1].generic_string()));
  {
    auto bytes = read_file(second / files[1]);
    bytes[100] = static_cast<char>(bytes[100] ^ 1);
    write_file(second / files[1], bytes);
  }

  auto json = driver_outcome(args);
  ASSERT_FALSE(json.is_discarded());
  EXPECT_EQ(json["card_folder"], folder.generic_string()) << json.dump(1);
  EXPECT_EQ(json["status"], nlohmann::json::parse(R"(["verified","failed"])")) << json.dump(1);
  // No journal line speaks for it: it is not called an older copy.
  bool kept = false;
  for (const auto& w : json["warnings"]) {
    kept |= plain_text(std::string(w)) ==
            "a file Kivo has no record of stands where the copy of " + files[1].generic_string() +
                " goes on '" + dests[1].string() +
                "' and was kept: this run could not replace it, so " + files[1].generic_string() +
                " does not count as verified there";
  }
  EXPECT_TRUE(kept) << json.dump(1);
  for (const auto& f : json["files"]) {
    const std::string rel = f["path"];
    for (std::size_t d = 0; d < dests.size(); ++d) {
      const bool damaged = d == 1 && rel == files[1].generic_string();
      EXPECT_EQ(f["verified"][d].get<bool>(), !damaged) << rel << " on " << d;
      if (!damaged) {
        EXPECT_EQ(testing::xxhsum_h2(dests[d] / folder / rel), testing::xxhsum_h2(card / rel));
      }
    }
  }
}

// Runs the driver (given its hold flags) until it prints a line that starts with `held_line`,
// acts there, lets it go on and finish; answers its outcome (discarded when it printed none).
nlohmann::json run_held(std::vector<std::string> args, std::string_view held_line,
                        const std::function<void()>& act) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int to_driver[2], from_driver[2];
  if (::pipe(to_driver) != 0 || ::pipe(from_driver) != 0) return nlohmann::json::value_t::discarded;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, to_driver[0], 0);
  posix_spawn_file_actions_adddup2(&fa, from_driver[1], 1);
  for (int fd : {to_driver[0], to_driver[1], from_driver[0], from_driver[1]}) {
    posix_spawn_file_actions_addclose(&fa, fd);
  }
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(to_driver[0]);
  ::close(from_driver[1]);
  FILE* out_of_driver = ::fdopen(from_driver[0], "r");
  char line[4096] = {};
  const bool held = spawned == 0 && std::fgets(line, sizeof line, out_of_driver) != nullptr &&
                    std::string_view(line).starts_with(held_line);
  if (held) act();
  (void)!::write(to_driver[1], "\n", 1);
  ::close(to_driver[1]);
  std::string rest;
  while (std::fgets(line, sizeof line, out_of_driver) != nullptr) rest += line;
  std::fclose(out_of_driver);
  if (spawned == 0) ::waitpid(pid, nullptr, 0);
  if (!held) return nlohmann::json::value_t::discarded;
  // The outcome is the last line, after those of other holds made meanwhile.
  while (rest.ends_with('\n')) rest.pop_back();
  return nlohmann::json::parse(rest.substr(rest.rfind('\n') + 1), nullptr, false);
}

// Runs the driver until it holds at the end of its file loop, acts there, lets it finish.
nlohmann::json run_held_at_end(std::vector<std::string> args, const std::function<void()>& act) {
  args.insert(args.end(), {"--hold-at-end", "1"});
  return run_held(std::move(args), "holding at the end", act);
}

// The line of "checksums.csv" for a file, without its line end.
std::string checksum_row(const std::string& csv, const std::string& rel) {
  const std::size_t at = csv.find("\n" + rel + ",");
  if (at == std::string::npos) return "";
  return csv.substr(at + 1, csv.find('\n', at + 1) - at - 1);
}

// The line of "offload-log.txt" for a file.
std::string log_row(const std::string& log, const std::string& rel) {
  const std::size_t end = log.find("  " + rel + "\n");
  if (end == std::string::npos) return "";
  const std::size_t start = log.rfind('\n', end) + 1;
  return log.substr(start, end - start);
}

// A folder of copies on one destination renamed while the run holds between its last file and
// its end: its copies are looked up again before the proof, found gone from their path, and
// verified there no more. The card is not "verified", no folder is marked complete, that
// destination's manifest (valid still) lists only the copies in place, and its checksum list
// says the others are not verified.
TEST_F(OffloadTest, AFolderOfCopiesRenamedBeforeTheVerdictIsNotInTheProof) {
  write_file(card / "DCIM/100/A1.JPG", random_bytes(70000, 1));
  write_file(card / "CLIP/B.MP4", random_bytes(90000, 2));
  const auto dests = two_devices();
  const fs::path folder = "2024-05-01/Camera/A001";
  auto json = run_held_at_end(driver_args(card, dests), [&] {
    fs::rename(dests[0] / folder / "DCIM/100", dests[0] / folder / "DCIM/100-renamed");
  });
  ASSERT_FALSE(json.is_discarded());
  EXPECT_EQ(json["safety"], "single") << json.dump(1);
  EXPECT_EQ(json["status"], nlohmann::json::parse(R"(["failed","verified"])"));
  EXPECT_TRUE(contains(json["warnings"].get<std::vector<std::string>>(),
                       "'" + (dests[0] / folder / "DCIM/100").string() +
                           "' was moved or replaced while Kivo was copying into it"))
      << json.dump(1);
  for (const auto& d : dests) EXPECT_FALSE(fs::exists(d / folder / "_verification/.complete"));
  const fs::path v = dests[0] / folder / "_verification";
  EXPECT_TRUE(testing::valid_mhl(v / "manifest.mhl"));
  const std::string manifest = read_file(v / "manifest.mhl");
  EXPECT_EQ(manifest.find("A1.JPG"), std::string::npos);
  EXPECT_NE(manifest.find("CLIP/B.MP4"), std::string::npos);
  const std::string csv = read_file(v / "checksums.csv");
  EXPECT_TRUE(checksum_row(csv, "DCIM/100/A1.JPG").ends_with(",NO")) << csv;
  EXPECT_TRUE(checksum_row(csv, "CLIP/B.MP4").ends_with(",yes")) << csv;
}

// Card files written to, removed or replaced after their copies were checked, while the run
// holds between its last file and its end: their checks are long past, and only the look once
// more before the verdict sees it. They are verified nowhere and the card is not "verified";
// the files that held still keep their marks, and the next run copies the grown one again.
TEST_F(OffloadTest, ACardFileThatChangesAfterItsCopyIsVerifiedNowhere) {
  std::vector<fs::path> files;
  for (int i = 1; i <= 3; ++i) files.push_back(fmt::format("CLIP/C{:04}.MP4", i));
  for (int i = 1; i <= 20; ++i) files.push_back(fmt::format("DCIM/IMG_{:04}.JPG", i));
  for (std::size_t i = 0; i < files.size(); ++i) {
    write_file(card / files[i], random_bytes(i < 3 ? 3 * MiB + i : 20000 + i, 70 + i));
  }
  const std::string grown = "CLIP/C0003.MP4", removed = "DCIM/IMG_0005.JPG",
                    replaced = "DCIM/IMG_0010.JPG";
  auto dests = two_devices();
  const std::vector<std::string> args = driver_args(card, dests);
  auto json = run_held_at_end(args, [&] {
    std::ofstream(card / grown, std::ios::app) << random_bytes(MiB, 90);
    fs::remove(card / removed);
    // Another file under the name, of the same bytes, size and time: only its inode tells.
    fs::copy_file(card / replaced, tmp / "same.JPG");
    platform::real_files().set_modified(tmp / "same.JPG",
                                        platform::stat_file(card / replaced)->modified);
    fs::rename(tmp / "same.JPG", card / replaced);
  });
  ASSERT_FALSE(json.is_discarded());
  EXPECT_EQ(json["safety"], "failed") << json.dump(1);
  EXPECT_EQ(json["status"], nlohmann::json::parse(R"(["failed","failed"])"));
  const std::vector<std::string> warnings = json["warnings"];
  EXPECT_TRUE(contains(warnings,
                       "2 files changed on the card after they were copied, for example "
                       "CLIP/C0003.MP4 - their copies hold what they were before, so they are not "
                       "verified on any destination"))
      << json.dump(1);
  EXPECT_TRUE(contains(warnings,
                       "DCIM/IMG_0005.JPG could no longer be found on the card after it was "
                       "copied (deleted, moved, or the card was taken out) - it is not verified "
                       "on any destination"));
  const std::string folder = json["card_folder"];
  ASSERT_EQ(json["files"].size(), files.size());
  for (std::size_t d = 0; d < dests.size(); ++d) {
    const fs::path v = dests[d] / folder / "_verification";
    EXPECT_FALSE(fs::exists(v / ".complete"));
    EXPECT_TRUE(testing::valid_mhl(v / "manifest.mhl"));
    const std::string manifest = read_file(v / "manifest.mhl");
    const std::string csv = read_file(v / "checksums.csv");
    const std::string log = read_file(v / "offload-log.txt");
    for (const auto& f : json["files"]) {
      const std::string rel = f["path"];
      const bool moved = rel == grown || rel == removed || rel == replaced;
      const bool verified = f["verified"][d];
      EXPECT_EQ(verified, !moved) << rel << " on " << d;
      EXPECT_EQ(manifest.find(">" + rel + "</path>") != std::string::npos, !moved) << rel;
      EXPECT_TRUE(checksum_row(csv, rel).ends_with(moved ? ",NO" : ",yes")) << rel;
      EXPECT_TRUE(log_row(log, rel).starts_with(moved ? "  FAILED  " : "  VERIFIED")) << rel;
      if (verified) {
        EXPECT_TRUE(same_bytes(dests[d] / folder / rel, card / rel)) << rel;
      }
    }
  }

  // The next run copies the grown file again and finds the rest as it was.
  auto again = driver_outcome(args);
  ASSERT_FALSE(again.is_discarded());
  EXPECT_EQ(again["safety"], "verified") << again.dump(1);
  EXPECT_EQ(again["card_folder"], folder);
  EXPECT_EQ(again["files"].size(), files.size() - 1);
  EXPECT_EQ(again["checked"], files.size() - 2);
  for (const auto& f : again["files"]) {
    const std::string rel = f["path"];
    for (const auto& d : dests) EXPECT_TRUE(same_bytes(d / folder / rel, card / rel)) << rel;
  }
}

// A card without a serial (a folder on a RAM disk) killed in its first file, before any journal
// line: the next run continues in the folder the first one made and clears its partial copy,
// rather than leaving it beside a second card folder.
TEST_F(OffloadTest, AKillInTheFirstFileOfACardWithoutSerialLeavesOneCardFolder) {
  const fs::path ram_card = fs::path("/dev/shm") / (tmp.path().filename().string() + "-card");
  shm_dirs.push_back(ram_card);
  write_file(ram_card / "BIG/A255.MP4", random_bytes(6 * MiB, 80));
  write_file(ram_card / "BIG/B.JPG", random_bytes(1000, 81));
  auto dests = two_devices();
  const std::vector<std::string> args = driver_args(ram_card, dests);
  std::vector<std::string> held = args;
  held.insert(held.end(), {"--hold-at-bytes", std::to_string(2 * MiB)});
  const std::string line = kill_when_held(held);
  ASSERT_TRUE(line.starts_with("holding ")) << line;
  const fs::path folder = "2024-05-01/Camera/A001";
  EXPECT_TRUE(fs::exists(line.substr(8, line.size() - 9))) << line;
  EXPECT_FALSE(fs::exists(dests[0] / folder / "_verification/.card-id"));
  // Left behind by the kill, unlocked; it names the card for its next run.
  EXPECT_TRUE(read_file(dests[0] / folder / "_verification/.offload-lock")
                  .starts_with("fingerprint=" + compute_card_fingerprint(ram_card).value()));

  auto json = driver_outcome(args);
  ASSERT_FALSE(json.is_discarded());
  EXPECT_EQ(json["safety"], "verified") << json.dump(1);
  EXPECT_EQ(json["card_folder"], folder.generic_string());
  bool cleared = false;
  for (const auto& w : json["warnings"]) {
    cleared |= std::string(w).starts_with("cleared 1 unfinished copy left on");
  }
  EXPECT_TRUE(cleared) << json.dump(1);
  for (const auto& d : dests) {
    EXPECT_EQ(
        testing::command_output("ls " + testing::shell_quote((d / folder).parent_path().string())),
        "A001");
    EXPECT_EQ(testing::command_output("find " + testing::shell_quote(d.string()) +
                                      " -name '*.kivo-partial' -o -name .offload-lock"),
              "");
    for (const char* f : {"BIG/A255.MP4", "BIG/B.JPG"}) {
      EXPECT_TRUE(same_bytes(d / folder / f, ram_card / f)) << f;
    }
  }
}

// The card folder holds exactly the card's files besides its proof folder, each the same bytes
// (`diff -r`, which compares them as `cmp` does).
void expect_holds_the_card(const fs::path& folder, const fs::path& card) {
  auto diff =
      testing::run_command("diff -r -x _verification " + testing::shell_quote(card.string()) + " " +
                           testing::shell_quote(folder.string()));
  EXPECT_EQ(diff.exit_code, 0) << folder << ": " << diff.output;
}

// Two stations filling one share: a card without a serial is held in its first file while
// another card of the same name, or the same card once more, runs in a second process. The
// second run leaves the folder the first one holds alone and takes the next name; both finish
// verified, each card folder holding its own card, and no lock file stays behind.
TEST_F(OffloadTest, ACardFolderAnotherProcessFillsIsLeftToIt) {
  const fs::path x = fs::path("/dev/shm") / (tmp.path().filename().string() + "-x");
  const fs::path y = fs::path("/dev/shm") / (tmp.path().filename().string() + "-y");
  shm_dirs.insert(shm_dirs.end(), {x, y});
  write_file(x / "BIG/A255.MP4", random_bytes(6 * MiB, 90));
  write_file(x / "BIG/B.JPG", random_bytes(1000, 91));
  write_file(y / "BIG/A255.MP4", random_bytes(3 * MiB, 92));
  write_file(y / "C.JPG", random_bytes(2000, 93));
  const auto dests = two_devices();
  const fs::path folder = "2024-05-01/Camera/A001";
  for (const fs::path& second_card : {y, x}) {
    SCOPED_TRACE(second_card);
    for (const auto& d : dests) {
      fs::remove_all(d);
      fs::create_directories(d);
    }
    std::vector<std::string> held = driver_args(x, dests);
    held.insert(held.end(),
                {"--hold-at-bytes", std::to_string(2 * MiB), "--hold-until-input", "1"});
    nlohmann::json second;
    auto first = run_held(held, "holding ", [&] {
      for (const auto& d : dests) {
        EXPECT_TRUE(fs::exists(d / folder / "BIG/A255.MP4.kivo-partial"));
      }
      second = driver_outcome(driver_args(second_card, dests));
    });
    ASSERT_FALSE(first.is_discarded());
    ASSERT_FALSE(second.is_discarded());
    EXPECT_EQ(second["safety"], "verified") << second.dump(1);
    EXPECT_EQ(second["card_folder"], folder.generic_string() + "_2");
    EXPECT_EQ(first["safety"], "verified") << first.dump(1);
    EXPECT_EQ(first["card_folder"], folder.generic_string());
    for (const auto& d : dests) {
      expect_holds_the_card(d / folder, x);
      expect_holds_the_card(d / (folder.string() + "_2"), second_card);
      for (const char* f : {"A001", "A001_2"}) {
        const fs::path v = d / folder.parent_path() / f / "_verification";
        EXPECT_FALSE(fs::exists(v / ".offload-lock")) << v;
        EXPECT_TRUE(testing::valid_mhl(v / "manifest.mhl"));
        const std::string manifest = read_file(v / "manifest.mhl");
        std::size_t listed = 0;
        for (auto at = manifest.find("<hash>"); at != std::string::npos;
             at = manifest.find("<hash>", at + 1)) {
          ++listed;
        }
        EXPECT_EQ(listed, 2u) << v;
      }
    }
  }
}

// A driver run of the card killed by strace at the `when`-th call of `syscall` (of those on the
// file or folder `on` only, when given: a call by a name in a folder's handle is on the folder).
void run_killed_at(const std::vector<std::string>& args, const std::string& syscall, int when,
                   const fs::path& on = {}) {
  std::string killed = "strace -f -qq -o /dev/null -e trace=" + syscall + " -e inject=" + syscall +
                       ":signal=SIGKILL:when=" + std::to_string(when);
  if (!on.empty()) killed += " -P " + testing::shell_quote(on.string());
  killed += " --";
  for (const auto& a : args) killed += " " + testing::shell_quote(a);
  (void)testing::run_command(killed);
}

// A driver run of the card killed after `delay`, wherever it is then.
void run_killed_after(const std::vector<std::string>& args, std::chrono::milliseconds delay) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ASSERT_EQ(spawned, 0);
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

bool strace_works() {
  return testing::run_command("strace -f -qq -o /dev/null true").exit_code == 0;
}

// What a killed run may leave on a destination, anywhere below it: a writer's temporary file and
// the lock file (one per line of `find`, empty when there is none).
std::string killed_run_leftovers(const fs::path& dest) {
  return testing::command_output("find " + testing::shell_quote(dest.string()) +
                                 " -name '*.tmp-*' -o -name .offload-lock");
}

// A driver run's verified card, checked with tools we did not write: each destination's
// manifest against the schema, and every copy by `xxhsum -H2` against the card file and the
// hash the run reported. A copy filed elsewhere than its card path (media only) must hold the
// bytes of one of the card's files.
void expect_verified_by_outside_tools(const nlohmann::json& json, const fs::path& card,
                                      const std::vector<fs::path>& dests) {
  ASSERT_FALSE(json.is_discarded());
  EXPECT_EQ(json["safety"], "verified") << json.dump(1);
  const std::string folder = json["card_folder"];
  std::vector<std::string> on_card;
  for (const auto& e : fs::recursive_directory_iterator(card)) {
    if (e.is_regular_file()) on_card.push_back(testing::xxhsum_h2(e.path()));
  }
  for (const auto& d : dests) {
    EXPECT_TRUE(testing::valid_mhl(d / folder / "_verification/manifest.mhl")) << d;
    for (const auto& f : json["files"]) {
      const std::string rel = f["path"];
      EXPECT_EQ(testing::xxhsum_h2(d / folder / rel), f["hash"]) << rel;
      if (fs::exists(card / rel)) {
        EXPECT_EQ(f["hash"], testing::xxhsum_h2(card / rel)) << rel;
      } else {
        EXPECT_NE(std::find(on_card.begin(), on_card.end(), f["hash"]), on_card.end()) << rel;
      }
    }
  }
}

// Killed while it puts a proof file in place (strace kills it at its k-th rename(2): the
// manifest, the checksum list and the complete marker of the first destination, and the
// complete marker of the second), a run leaves the writer's temporary file. The next run of the
// card finishes verified and clears it, only files of exactly the names our writer gives: in
// the folder it continues, and in the one it passes over when the first destination's copy was
// already marked complete (a card without a serial then goes to a new folder), along with the
// lock files the killed run left; also when a second run is killed inside that clearing, which
// leaves the lock file naming the card for the next run to clear.
TEST_F(OffloadTest, AKillAtAProofFileRenameLeavesNoTemporaryFileAfterTheNextRun) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot trace here";
  const fs::path ram_card = fs::path("/dev/shm") / (tmp.path().filename().string() + "-card");
  shm_dirs.push_back(ram_card);
  write_file(ram_card / "CLIP/A.MP4", random_bytes(MiB, 97));
  write_file(ram_card / "B.JPG", random_bytes(1000, 98));
  write_file(ram_card / "C.JPG", random_bytes(2000, 99));
  const auto dests = two_devices();
  const std::vector<std::string> args = driver_args(ram_card, dests);
  const fs::path folder = "2024-05-01/Camera/A001";
  const std::vector<std::string> not_ours = {"checksums.csv.tmp-1-2.old", "manifest.mhl.tmp-12",
                                             "notes.txt.tmp-1-2", "offload-log.txt.tmp--3"};
  const struct {
    int rename;
    std::size_t on;  // the destination whose folder keeps the temporary file
    const char* left;
    const char* next;  // the card folder of the next run
    bool kill_in_clearing = false;
  } cases[] = {{1, 0, "manifest.mhl.tmp-", "A001"},
               {3, 0, "checksums.csv.tmp-", "A001"},
               {7, 0, ".complete.tmp-", "A001"},
               {8, 1, ".complete.tmp-", "A001_2"},
               {8, 1, ".complete.tmp-", "A001_2", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}{}", c.rename, c.kill_in_clearing ? " and in the clearing" : ""));
    for (const auto& d : dests) {
      fs::remove_all(d);
      fs::create_directories(d);
    }
    run_killed_at(args, "renameat", c.rename);
    const fs::path v = dests[c.on] / folder / "_verification";
    auto temps = [&] {
      return testing::command_output("cd " + testing::shell_quote(v.string()) +
                                     " && ls -A | grep -F .tmp- | sort");
    };
    ASSERT_TRUE(temps().starts_with(c.left)) << temps();
    for (const auto& name : not_ours) write_file(v / name, "not ours");
    if (c.kill_in_clearing) {
      // The next run passes over A001 and is killed as it removes the first one's lock file,
      // by its name in the folder's handle (nothing else is removed there).
      const fs::path lock = dests[0] / folder / "_verification/.offload-lock";
      run_killed_at(args, "unlink,unlinkat", 1, lock.parent_path());
      ASSERT_TRUE(read_file(lock).starts_with("fingerprint=")) << read_file(lock);
      EXPECT_FALSE(fs::exists(dests[0] / folder.parent_path() / c.next));
    }

    auto json = driver_outcome(args);
    expect_verified_by_outside_tools(json, ram_card, dests);
    EXPECT_EQ(json["card_folder"], (folder.parent_path() / c.next).generic_string());
    std::string not_ours_left;
    for (const auto& name : not_ours) not_ours_left += (not_ours_left.empty() ? "" : "\n") + name;
    EXPECT_EQ(temps(), not_ours_left);
    for (const auto& name : not_ours) fs::remove(v / name);
    for (const auto& d : dests) {
      EXPECT_EQ(killed_run_leftovers(d), "") << d;
      expect_holds_the_card(d / std::string(json["card_folder"]), ram_card);
    }
  }
}

// Where a drive refuses the no-replace rename (FUSE servers on libfuse 2, some network drives), a
// copy is filed by a link and an unlink. A run killed between the two leaves the copy under both
// names. The next run clears the partial name, reads the copy back before it counts it, and ends
// verified, whether it files by a rename or by a link and an unlink on both destinations. The
// first destination is a folder of the build tree's disk whose renameat2 strace makes answer
// EINVAL, or one of bindfs (on libfuse 2, a drive whose inode numbers tell nothing: the two
// names are told one file by their bytes).
TEST_F(OffloadTest, AKillBetweenTheLinkAndTheUnlinkOfAFilingIsClearedByTheNextRun) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot trace here";
  write_file(card / "DCIM/A1.JPG", random_bytes(70000, 1));
  write_file(card / "DCIM/A2.JPG", random_bytes(80000, 2));
  const fs::path folder = "2024-05-01/Camera/A001";
  const std::string no_flag =
      "strace -f -qq -o /dev/null -e trace=renameat2 -e inject=renameat2:error=EINVAL";
  const fs::path fuse_from = tmp / "fuse-from", fuse = tmp / "fuse";
  fs::create_directories(fuse_from);
  fs::create_directories(fuse);
  struct Unmount {
    fs::path at;
    bool mounted = false;
    ~Unmount() {
      if (mounted) testing::run_command("fusermount -u " + testing::shell_quote(at.string()));
    }
  } bindfs{fuse, testing::run_command("bindfs " + testing::shell_quote(fuse_from.string()) + " " +
                                      testing::shell_quote(fuse.string()))
                         .exit_code == 0};
  const struct {
    const char* what;
    fs::path d0;
    bool refused_by_strace;
  } drives[] = {{"strace refuses the flag", tmp / "d0", true},
                {"bindfs on libfuse 2", fuse / "d0", false}};
  std::string not_tried;
  for (const auto& drive : drives) {
    if (!drive.refused_by_strace && !bindfs.mounted) {
      not_tried += drive.what;
      continue;
    }
    const std::vector<fs::path> dests = {drive.d0, two_devices()[1]};
    const fs::path dcim = dests[0] / folder / "DCIM";
    auto command = [&](std::string line) {
      for (const auto& a : driver_args(card, dests)) line += " " + testing::shell_quote(a);
      return line;
    };
    for (bool next_links : {false, true}) {
      SCOPED_TRACE(fmt::format("{}, {}", drive.what,
                               next_links ? "the next run links" : "the next run renames"));
      for (const auto& d : dests) {
        fs::remove_all(d);
        fs::create_directories(d);
      }
      // Killed at the second unlink in that folder: of the partial name of the second copy, just
      // linked (the first copy's group is on the disk, so the next run knows its card folder).
      (void)testing::run_command(
          command(std::string("strace -f -qq -o /dev/null -e trace=renameat2,unlinkat ") +
                  (drive.refused_by_strace ? "-e inject=renameat2:error=EINVAL " : "") +
                  "-e inject=unlinkat:signal=SIGKILL:when=2 -P " +
                  testing::shell_quote(dcim.string()) + " --"));
      std::vector<fs::path> partials;
      for (const auto& e : fs::directory_iterator(dcim)) {
        if (has_partial_suffix(e.path().filename().string())) partials.push_back(e.path());
      }
      ASSERT_EQ(partials.size(), 1u);
      const fs::path copy = fs::path(partials[0]).replace_extension();
      ASSERT_TRUE(fs::exists(copy));
      EXPECT_EQ(fs::hard_link_count(copy), 2u);
      EXPECT_EQ(read_file(copy), read_file(partials[0]));

      auto json = nlohmann::json::parse(
          testing::command_output(next_links ? command(no_flag + " --") : command("")), nullptr,
          false);
      expect_verified_by_outside_tools(json, card, dests);
      EXPECT_EQ(json["card_folder"], folder.generic_string());
      EXPECT_TRUE(contains(json["warnings"].get<std::vector<std::string>>(),
                           "cleared 1 unfinished copy left on '" + dests[0].string() + "'"))
          << json.dump(1);
      for (const auto& d : dests) {
        EXPECT_EQ(testing::command_output("find " + testing::shell_quote(d.string()) +
                                          " -name '*.kivo-partial'"),
                  "")
            << d;
        EXPECT_EQ(killed_run_leftovers(d), "") << d;
        EXPECT_EQ(fs::hard_link_count(d / folder / "DCIM" / copy.filename()), 1u) << d;
      }
    }
  }
  if (!not_tried.empty()) GTEST_SKIP() << "not tried here: " << not_tried;
}

// A run of a card with a serial (an exFAT image) killed after its card folder was made on a
// destination and before its identity markers were in place on every one, whole card or media
// only: at the marker folder of either destination, at either lock, at the rename that puts a
// ".card-id" or a ".session" in place, or at a time early in the run. The next run of the card
// in the same mode continues in that card folder (not in "A001_2", with no note of another
// mode), and no temporary file or lock file is left anywhere on either destination.
TEST_F(OffloadTest, AKillBeforeTheCardsIdentityIsInPlaceLeavesNoDebrisAfterTheNextRun) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot trace here";
  testing::ExfatDrive exfat(tmp / "card.img", tmp / "exfat");
  if (!exfat.mounted) GTEST_SKIP() << exfat.why;
  if (!volume::volume_serial(exfat.at)) GTEST_SKIP() << "the exFAT image shows no serial here";
  write_file(exfat.at / "CLIP/A.MP4", random_bytes(MiB, 101));
  write_file(exfat.at / "B.JPG", random_bytes(1000, 102));
  write_file(exfat.at / "C.JPG", random_bytes(2000, 103));
  const auto dests = two_devices();
  const fs::path folder = "2024-05-01/Camera/A001";
  // Each destination gets its two session folders, then its card folder, marker folder and lock
  // in turn; then the first gets ".card-id" and ".session", then the second. Killed at the
  // second marker folder, the second lock (its file made, nothing written in it), and at each of
  // the four renames; or after a time.
  const struct {
    const char* contents;
    const char* syscall;  // null: killed after `when` ms
    int when;
  } cases[] = {{"full", "mkdirat", 8},   {"full", "flock", 2},     {"full", "renameat", 1},
               {"media", "flock", 2},    {"media", "renameat", 1}, {"media", "renameat", 2},
               {"media", "renameat", 3}, {"media", "renameat", 4}, {"media", nullptr, 60},
               {"media", nullptr, 250}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {} {}", c.contents, c.syscall ? c.syscall : "after ms", c.when));
    std::vector<std::string> args = driver_args(exfat.at, dests);
    args.insert(args.end(), {"--contents", c.contents});
    for (const auto& d : dests) {
      fs::remove_all(d);
      fs::create_directories(d);
    }
    if (c.syscall) {
      run_killed_at(args, c.syscall, c.when);
      ASSERT_TRUE(fs::exists(dests[0] / folder));
      EXPECT_FALSE(fs::exists(dests[1] / folder / "_verification/.session"));
    } else {
      run_killed_after(args, std::chrono::milliseconds(c.when));
    }

    auto json = driver_outcome(args);
    expect_verified_by_outside_tools(json, exfat.at, dests);
    EXPECT_EQ(json["card_folder"], folder.generic_string());
    EXPECT_FALSE(
        contains(json["warnings"].get<std::vector<std::string>>(), "an earlier copy of this card"))
        << json.dump(1);
    for (const auto& d : dests) {
      EXPECT_EQ(killed_run_leftovers(d), "") << d;
      EXPECT_EQ(testing::command_output("ls " +
                                        testing::shell_quote((d / folder).parent_path().string())),
                "A001");
    }
  }

  // A media-only run passes over the card's whole copy in A001, and is killed as it removes the
  // lock file it took there to clear the folder. The next one files into "A001_2", saying why,
  // and nothing of either is left.
  for (const auto& d : dests) {
    fs::remove_all(d);
    fs::create_directories(d);
  }
  const std::vector<std::string> full = driver_args(exfat.at, dests);
  std::vector<std::string> media = full;
  media.insert(media.end(), {"--contents", "media"});
  EXPECT_EQ(driver_outcome(full)["card_folder"], folder.generic_string());
  const fs::path lock = dests[0] / folder / "_verification/.offload-lock";
  run_killed_at(media, "unlink,unlinkat", 1, lock.parent_path());
  ASSERT_TRUE(fs::exists(lock));
  auto json = driver_outcome(media);
  expect_verified_by_outside_tools(json, exfat.at, dests);
  EXPECT_EQ(json["card_folder"], (folder.parent_path() / "A001_2").generic_string());
  EXPECT_TRUE(contains(json["warnings"].get<std::vector<std::string>>(),
                       "an earlier copy of this card at 'A001' is in full structure; this run is "
                       "media only, so it is filed as a fresh copy beside it"))
      << json.dump(1);
  for (const auto& d : dests) EXPECT_EQ(killed_run_leftovers(d), "") << d;
}

// A card file named like another's copy in progress: that copy cannot take the name, and its
// failure removes nothing the run did not make. The verified copy of the card file stays, as
// the proof files say; so it does through a run of new files only, whose clean-up of partial
// copies left by a killed run has only the journal to tell it from one.
TEST_F(OffloadTest, ACardFileNamedLikeAPartialCopyIsNeverRemoved) {
  // A name too long for the suffix has its partial copy under a short name, which sorts first:
  // that card file is copied before the file whose partial name it holds.
  const std::string long_name = std::string(250, 'L') + ".MP4";
  write_file(card / "LONG" / long_name, random_bytes(MiB, 99));
  write_file(card / "LONG" / partial_name(long_name), random_bytes(1000, 100));
  write_file(card / "CLIP/A.MOV.kivo-partial", random_bytes(MiB, 101));
  auto dests = two_devices();
  auto first = run(dests);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ(first->files.size(), 3u);
  const fs::path folder = first->card_folder;
  // A file the camera writes next, whose partial name a card file holds.
  write_file(card / "CLIP/A.MOV", random_bytes(MiB, 102));
  const std::unordered_set<std::string> everything, new_only = {"CLIP/A.MOV.kivo-partial"};
  for (const auto* known : {&everything, &new_only}) {
    SCOPED_TRACE(known->size());
    auto out = run(dests, *known);
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_EQ(out->safety, Safety::kNone);
    EXPECT_TRUE(contains(out->warnings,
                         "they could not be copied because the card holds a file named like their "
                         "copies in progress (for example "))
        << ::testing::PrintToString(out->warnings);
    for (std::size_t d = 0; d < dests.size(); ++d) {
      const fs::path here = dests[d] / folder;
      EXPECT_FALSE(fs::exists(here / "CLIP/A.MOV"));
      EXPECT_TRUE(same_bytes(here / "CLIP/A.MOV.kivo-partial", card / "CLIP/A.MOV.kivo-partial"));
      EXPECT_TRUE(same_bytes(here / "LONG" / partial_name(long_name),
                             card / "LONG" / partial_name(long_name)));
      const std::string manifest = read_file(here / "_verification/manifest.mhl");
      for (const auto& r : out->files) {
        const bool listed =
            manifest.find(">" + r.path.generic_string() + "</path>") != std::string::npos;
        EXPECT_EQ(listed, r.verified[d]) << r.path;
        if (listed) {
          EXPECT_EQ(testing::xxhsum_h2(here / r.path), to_hex(r.hash)) << r.path;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kivo::card

namespace kivo::card {
namespace {

using Op = testing::FaultFs::Op;

// A step that files, records or proves the copies fails on the second destination, through the
// whole routine. A copy is reported verified only where its journal line and the proof files
// are on the disk, and then it holds the card's bytes; the first destination is untouched.
TEST_F(OffloadTest, AFailingFileStepOnOneDestinationCostsOnlyItsOwnCopies) {
  const fs::path folder = "Acme/2024-05-01/A001";
  const fs::path v = folder / "_verification";
  struct Case {
    const char* what;
    Op op;
    fs::path at;  // below the second destination
    int err;
    int from_call;
    bool counts;  // the step decides the verdict
    const char* warning;
  } cases[] = {
      {"journal append after the first line", Op::kAppendLine, v / ".offload-journal.tsv", EIO, 2,
       true, "files did not verify on {}: they could not be recorded (for example"},
      {"rename of a finished copy", Op::kRename, folder / "PRIVATE/M4ROOT/CLIP/C0001.MP4", EIO, 1,
       true,
       "1 of 4 files did not verify on {}: it could not be given its name (for example "
       "PRIVATE/M4ROOT/CLIP/C0001.MP4)"},
      {"manifest, disk full", Op::kWriteAtomic, v / "manifest.mhl", ENOSPC, 1, true,
       "the proof files could not be written to '{}' (No space left on device (os error 28)), "
       "so the copy there is not counted as verified"},
      {"folder flush after a rename", Op::kSyncFolder, folder / "DCIM/100CANON", EIO, 1, true,
       "2 of 4 files did not verify on {}: they could not be recorded (for example DCIM/100CANON/"},
      // The checksum list and the marker are written after the verdict and do not count, but
      // their loss is told.
      {"checksum list, disk full", Op::kWriteAtomic, v / "checksums.csv", ENOSPC, 1, false,
       "the checksum list could not be written to '{}' (No space left on device (os error 28)); "
       "the manifest there holds the same hashes"},
      {"complete marker, disk full", Op::kWriteAtomic, v / ".complete", ENOSPC, 1, false,
       "the completion marker could not be written to '{}' (No space left on device (os error "
       "28)); a later run of this card reads the copies there back before it counts them"},
  };
  make_card();
  const auto dests = two_devices();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& d : dests) {
      fs::remove_all(d);
      fs::create_directories(d);
    }
    faults = std::make_shared<testing::FaultFs>();
    env.files = faults;
    faults->fail_call(c.op, dests[1] / c.at, c.err, c.from_call);
    auto out = run(dests);
    ASSERT_TRUE(out) << out.error().text;
    EXPECT_GE(faults->calls(c.op, dests[1] / c.at), c.from_call);
    ASSERT_EQ(out->files.size(), 4u);

    std::vector<fs::path> card_paths;
    for (const auto& r : out->files) card_paths.push_back(r.path);
    expect_verified_copies_match(*out, card, dests, card_paths);
    for (std::size_t d = 0; d < dests.size(); ++d) {
      const fs::path cd = dests[d] / out->card_folder;
      auto journal = journal::load_journal(journal_path(cd), platform::real_files());
      ASSERT_TRUE(journal);
      const bool proof = fs::exists(cd / "_verification/manifest.mhl");
      if (proof) {
        EXPECT_TRUE(testing::valid_mhl(cd / "_verification/manifest.mhl"));
      }
      const std::string manifest = proof ? read_file(cd / "_verification/manifest.mhl") : "";
      for (const auto& r : out->files) {
        if (!r.verified[d]) continue;
        auto line = journal::journal_entry(*journal, r.path.generic_string());
        EXPECT_TRUE(line && line->hash == r.hash) << r.path << " has no journal line on " << d;
        EXPECT_NE(manifest.find(to_hex(r.hash)), std::string::npos) << r.path << " on " << d;
        EXPECT_EQ(testing::xxhsum_h2(cd / r.path), testing::xxhsum_h2(card / r.path));
      }
    }
    // The first destination is unaffected.
    for (const auto& r : out->files) EXPECT_TRUE(r.verified[0]) << r.path;
    EXPECT_EQ(out->status[0], DestinationStatus::kVerified);
    const std::string name = dests[1].filename().string();
    const std::string warning =
        fmt::format(fmt::runtime(c.warning), c.op == Op::kWriteAtomic ? dests[1].string() : name);
    EXPECT_TRUE(contains(out->warnings, warning)) << warning;
    if (c.counts) {
      EXPECT_EQ(out->status[1], DestinationStatus::kFailed);
      EXPECT_EQ(out->safety, Safety::kSingle);
      for (const auto& d : dests) {
        EXPECT_FALSE(fs::exists(d / v / ".complete")) << d;
      }
    } else {
      EXPECT_EQ(out->status[1], DestinationStatus::kVerified);
      EXPECT_EQ(out->safety, Safety::kVerified);
      EXPECT_FALSE(fs::exists(dests[1] / c.at));
    }
  }
}

// A destination that fills up at its proof: its manifest and its checksum list both fail, and
// no warning speaks of a manifest there.
TEST_F(OffloadTest, ADestinationFullAtItsProofIsNotSaidToHoldAManifest) {
  make_card();
  const auto dests = two_devices();
  const fs::path v = dests[1] / "Acme/2024-05-01/A001/_verification";
  faults->fail_call(Op::kWriteAtomic, v / "manifest.mhl", ENOSPC);
  faults->fail_call(Op::kWriteAtomic, v / "checksums.csv", ENOSPC);
  auto out = run(dests);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->status[1], DestinationStatus::kFailed);
  const std::string full = "No space left on device (os error 28)";
  EXPECT_TRUE(contains(out->warnings, "the proof files could not be written to '" +
                                          dests[1].string() + "' (" + full +
                                          "), so the copy there is not counted as verified"));
  EXPECT_TRUE(contains(out->warnings, "the checksum list could not be written to '" +
                                          dests[1].string() + "' (" + full +
                                          ") either, so no list of this copy's hashes is there"))
      << ::testing::PrintToString(out->warnings);
  EXPECT_FALSE(contains(out->warnings, "the manifest there holds the same hashes"));
}

// Failure lines name a destination by its last folder, and by its whole path where another
// destination of the run has a last folder of the same name.
TEST_F(OffloadTest, FailureLinesTellApartDestinationsOfOneName) {
  make_card();
  const fs::path shm = two_devices()[1];
  const std::vector<fs::path> dests = {tmp / "one/Footage", shm / "Footage", tmp / "Backup"};
  for (const auto& d : dests) {
    fs::create_directories(d);
    faults->fail_call(Op::kRename, d / "Acme/2024-05-01/A001/PRIVATE/M4ROOT/CLIP/C0001.MP4", EIO);
  }
  auto out = run(dests);
  ASSERT_TRUE(out) << out.error().text;
  for (const std::string& name : {dests[0].string(), dests[1].string(), std::string("Backup")}) {
    EXPECT_TRUE(contains(out->warnings, "1 of 4 files did not verify on " + name +
                                            ": it could not be given its name"))
        << name << ::testing::PrintToString(out->warnings);
  }
  EXPECT_FALSE(contains(out->warnings, "did not verify on Footage"));
}

}  // namespace
}  // namespace kivo::card
