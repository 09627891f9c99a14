// A power cut at every flush of a small offload, on drives that keep only what was flushed.
#include <gtest/gtest.h>

#ifdef KIVO_TEST_HOOKS

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/hash.h"
#include "card/offload.h"
#include "journal/journal.h"
#include "layout/layout.h"
#include "platform/file_system.h"
#include "testing/command.h"
#include "testing/exfat_drive.h"
#include "testing/power_cut.h"
#include "testing/temp_dir.h"

namespace kivo::card {
namespace {

namespace fs = std::filesystem;
using testing::random_bytes;
using testing::read_file;
using testing::write_file;

// A drive that takes neither the no-replace flag (FUSE on libfuse 2, some shares): copies are
// filed by a hard link and the removal of the temporary name.
int no_replace_refused(int, const char*, int, const char*, unsigned) {
  errno = EINVAL;
  return -1;
}

enum class Start {
  kFresh,      // the first run of the card is cut
  kAfterStop,  // the run that resumes a stopped one is cut
  kSecondCut,  // the first run is cut, and the run that resumes it too
};

struct Row {
  const char* name;
  Contents contents;
  std::size_t drives;
  Start start;
  bool linked;  // filing by link and unlink
  bool exfat;   // the card is an exFAT volume with a serial, else a folder without one
};

Hash128 hash_of(const std::string& bytes) { return xxh3_128(bytes.data(), bytes.size()); }

// Every file and folder below `root`, a file with its size and hash: what a run left there.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = e.path().lexically_relative(root).generic_string();
    if (!e.is_regular_file()) {
      out[rel] = "/";
      continue;
    }
    const std::string bytes = read_file(e.path());
    out[rel] = std::to_string(bytes.size()) + " " + to_hex(hash_of(bytes));
  }
  return out;
}

// The card as the tests compare it: every entry, a file's bytes and last-write time.
std::map<std::string, std::string> card_state(const fs::path& card) {
  std::map<std::string, std::string> out = tree_of(card);
  for (auto& [rel, v] : out) {
    struct stat st {};
    if (::lstat((card / rel).c_str(), &st) == 0) {
      v += "@" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    }
  }
  return out;
}

class PowerCutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.camera = "A";
    settings.card = "A001";
    settings.date = "2024-05-01";
    settings.client = "Acme";
    settings.layout = *layout::parse_layout("{client}/{date}/{card}");
    make_card(tmp / "card");
    // Two drives: a RAM disk of the test's own (else the build tree's disk) and another one.
    fs::create_directories(tmp / "d0");
    ram = testing::run_command("mount -t tmpfs -o size=64m tmpfs " +
                               testing::shell_quote((tmp / "d0").string()))
              .exit_code == 0;
    shm = fs::path("/dev/shm") / (tmp.path().filename().string() + "-cut");
    fs::create_directories(shm);
  }
  ~PowerCutTest() override {
    fs::remove_all(shm);
    if (ram) testing::run_command("umount " + testing::shell_quote((tmp / "d0").string()));
  }

  void make_card(const fs::path& at) {
    card = at;
    write_file(card / "DCIM/100MEDIA/A1.JPG", random_bytes(3000, 1));
    write_file(card / "DCIM/100MEDIA/A2.JPG", random_bytes(5000, 2));
    write_file(card / "PRIVATE/M4ROOT/CLIP/C0001.MP4", random_bytes(20000, 3));
    write_file(card / "MISC/notes.txt", "notes");
    fs::create_directories(card / "EMPTY/inner");
  }

  std::vector<fs::path> drives(std::size_t n) const {
    std::vector<fs::path> d = {tmp / "d0", shm};
    d.resize(n);
    return d;
  }

  // One run of the card; `stop_after_first` stops it once its first file is done.
  Result<CardOutcome> run(const std::vector<fs::path>& dests, bool stop_after_first = false) {
    StopFlag stop = new_stop_flag();
    ProgressSink sink{"tok", [&](const OffloadProgress& p) {
                        if (stop_after_first && p.done_files >= 1) stop->store(true);
                      }};
    return offload_card(card, dests, settings, sink, stop, new_pause_flag(), {}, env);
  }

  void wipe(const std::vector<fs::path>& dests) {
    for (const auto& d : dests) {
      for (const auto& e : fs::directory_iterator(d)) fs::remove_all(e.path());
    }
  }

  testing::TempDir tmp;
  fs::path card, shm;
  bool ram = false;
  OffloadSettings settings;
  OffloadEnv env;
};

const fs::path kSession = "Acme/2024-05-01";
const fs::path kCardFolder = kSession / "A001";

// What a run said was verified is on the disk: each copy it called verified, with the bytes it
// recorded, and the proof files of a destination it called verified.
void expect_claims_kept(const Result<CardOutcome>& out, const std::vector<fs::path>& dests) {
  if (!out) return;
  for (const auto& r : out->files) {
    for (std::size_t d = 0; d < dests.size(); ++d) {
      if (!proof::verified_on(r, d)) continue;
      const fs::path copy = dests[d] / out->card_folder / r.path;
      ASSERT_TRUE(fs::is_regular_file(copy)) << copy << " was called verified";
      EXPECT_EQ(hash_of(read_file(copy)), r.hash) << copy << " was called verified";
    }
  }
  for (std::size_t d = 0; d < dests.size(); ++d) {
    if (out->status[d] != DestinationStatus::kVerified) continue;
    EXPECT_TRUE(fs::exists(dests[d] / out->card_folder / "_verification/manifest.mhl"))
        << dests[d] << " was called verified";
  }
}

// Every journal line and every complete mark on the drives rests on its copies: the card's
// files as `expected` lists them (path below the card folder, as tree_of gives them), each
// journaled by its card path and filed where `filed_at` says (media only), else at that path.
void expect_records_kept(const std::vector<fs::path>& dests,
                         const std::map<std::string, std::string>& expected,
                         const std::map<std::string, std::string>& filed_at) {
  for (const auto& d : dests) {
    if (!fs::is_directory(d / kSession)) continue;
    for (const auto& folder : fs::directory_iterator(d / kSession)) {
      const fs::path v = folder.path() / "_verification";
      auto journal = journal::load_journal(v / journal::kJournalName, platform::real_files());
      ASSERT_TRUE(journal) << journal.error().text;
      for (const auto& [key, entry] : journal->entries) {
        const auto moved = filed_at.find(key);
        const fs::path copy = folder.path() / (moved == filed_at.end() ? key : moved->second);
        ASSERT_TRUE(fs::is_regular_file(copy)) << "the journal names " << copy;
        const std::string bytes = read_file(copy);
        EXPECT_EQ(bytes.size(), entry.size) << "the journal names " << copy;
        EXPECT_EQ(hash_of(bytes), entry.hash) << "the journal names " << copy;
      }
      if (!fs::exists(v / ".complete")) continue;
      EXPECT_TRUE(fs::exists(v / "manifest.mhl")) << v << " is marked complete";
      for (const auto& [rel, bytes] : expected) {
        const fs::path copy = folder.path() / rel;
        EXPECT_TRUE(fs::exists(copy)) << folder.path() << " is marked complete without " << rel;
        if (bytes != "/" && fs::is_regular_file(copy)) {
          const std::string kept = read_file(copy);
          EXPECT_EQ(std::to_string(kept.size()) + " " + to_hex(hash_of(kept)), bytes)
              << folder.path() << " is marked complete";
        }
      }
    }
  }
}

// Full and media only; one and two drives; the first run, a resumed one, and both cut; filing
// by the no-replace rename and by link and unlink; a card known by its volume serial and one
// known only by what it holds. Each row cuts the power at every flush of
// its run in turn (and once after the run ends); after each cut every claim stands on the
// disk, and the next run finishes the card in A001 with nothing left over and the card as it
// was.
TEST_F(PowerCutTest, ACutAtAnyFlushLosesNothingCalledVerified) {
  // A media-only copy is taken again only in a folder whose mode is known, which a card without
  // a serial records only while its run holds the folder.
  const Row rows[] = {
      {"full, two drives", Contents::kFull, 2, Start::kFresh, false, false},
      {"media, one drive, linked", Contents::kMedia, 1, Start::kFresh, true, true},
      {"full, two drives, after a stop, linked", Contents::kFull, 2, Start::kAfterStop, true,
       false},
      {"media, one drive, after a stop", Contents::kMedia, 1, Start::kAfterStop, false, true},
      {"media, two drives, cut twice", Contents::kMedia, 2, Start::kSecondCut, false, true},
      {"full, one drive, cut twice, linked", Contents::kFull, 1, Start::kSecondCut, true, false},
  };
  const fs::path folder_card = card;
  testing::ExfatDrive exfat(tmp / "exfat.img", tmp / "exfat");
  if (exfat.mounted) make_card(exfat.at);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.exfat && !exfat.mounted) {
      std::printf("skipped \"%s\": no exFAT card here (%s)\n", row.name, exfat.why.c_str());
      continue;
    }
    card = row.exfat ? exfat.at : folder_card;
    const auto card_before = card_state(card);
    settings.contents = row.contents;
    platform::PosixCalls calls;
    if (row.linked) calls.rename.renameat2 = no_replace_refused;
    env.files = platform::posix_file_system(calls);
    env.mounts_are_drives = true;  // the test's RAM disks are drives of their own
    const std::vector<fs::path> dests = drives(row.drives);
    wipe(dests);

    // The card folder as a run without a cut leaves it.
    auto clean = run(dests);
    ASSERT_TRUE(clean) << clean.error().text;
    ASSERT_EQ(clean->card_folder, kCardFolder);
    std::map<std::string, std::string> expected;
    for (const auto& [rel, bytes] : tree_of(dests[0] / kCardFolder)) {
      if (!rel.starts_with("_verification")) expected[rel] = bytes;
    }
    std::set<std::string> proof;
    for (const auto& [rel, bytes] : tree_of(dests[0] / kCardFolder / "_verification")) {
      proof.insert(rel);
    }
    // Media only: "card path TAB filed path" lines.
    std::map<std::string, std::string> filed_at;
    if (fs::exists(dests[0] / kCardFolder / "_verification/paths.tsv")) {
      std::istringstream lines(read_file(dests[0] / kCardFolder / "_verification/paths.tsv"));
      for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        if (line.starts_with("#") || tab == std::string::npos) continue;
        filed_at[line.substr(0, tab)] = line.substr(tab + 1);
      }
    }

    testing::PowerStrip strip(dests);
    // What a run stopped after its first file leaves, kept to start each cut from.
    const fs::path stopped_at = tmp / "stopped";
    if (row.start == Start::kAfterStop) {
      wipe(dests);
      auto stopped = run(dests, true);
      ASSERT_FALSE(stopped);
      ASSERT_EQ(stopped.error().kind, ErrorKind::kInterrupted) << stopped.error().text;
      fs::remove_all(stopped_at);
      for (std::size_t d = 0; d < dests.size(); ++d) {
        const fs::path keep = stopped_at / std::to_string(d);
        fs::create_directories(keep);
        ASSERT_EQ(testing::run_command("cp -a " + testing::shell_quote(dests[d].string()) + "/. " +
                                       testing::shell_quote(keep.string()))
                      .exit_code,
                  0);
      }
    }
    for (std::uint64_t k = 1;; ++k) {
      SCOPED_TRACE("cut at flush " + std::to_string(k));
      wipe(dests);
      for (std::size_t d = 0; row.start == Start::kAfterStop && d < dests.size(); ++d) {
        ASSERT_EQ(testing::run_command(
                      "cp -a " + testing::shell_quote((stopped_at / std::to_string(d)).string()) +
                      "/. " + testing::shell_quote(dests[d].string()))
                      .exit_code,
                  0);
      }
      strip.written_back();
      strip.cut_at_flush(k);
      auto out = run(dests);
      const bool in_the_run = strip.cut();
      strip.restore();
      expect_claims_kept(out, dests);
      expect_records_kept(dests, expected, filed_at);
      if (row.start == Start::kSecondCut) {
        SCOPED_TRACE("and at flush " + std::to_string(k) + " of the next run");
        strip.cut_at_flush(k);
        auto again = run(dests);
        strip.restore();
        expect_claims_kept(again, dests);
        expect_records_kept(dests, expected, filed_at);
      }

      // A card without a serial never fills a folder of its name marked complete again: its
      // next run makes a fresh copy beside it.
      fs::path into = kCardFolder;
      std::set<std::string> passed_over;
      for (int n = 2;
           !row.exfat && std::any_of(dests.begin(), dests.end(),
                                     [&](const fs::path& d) {
                                       return fs::exists(d / into / "_verification/.complete");
                                     });
           ++n) {
        passed_over.insert(into.filename().string());
        into = kSession / ("A001_" + std::to_string(n));
      }
      auto next = run(dests);
      ASSERT_TRUE(next) << next.error().text;
      EXPECT_EQ(next->card_folder, into);
      EXPECT_EQ(next->status, std::vector(dests.size(), DestinationStatus::kVerified))
          << ::testing::PrintToString(next->warnings);
      EXPECT_EQ(next->safety, dests.size() == 2 ? Safety::kVerified : Safety::kSingle);
      // Debris would show here: a partial copy, a temporary file, a lock file, another folder.
      for (const auto& d : dests) {
        std::map<std::string, std::map<std::string, std::string>> copies;
        std::map<std::string, std::set<std::string>> proofs;
        for (const auto& [rel, what] : tree_of(d)) {
          if (rel == "Acme" || rel == kSession.generic_string()) continue;
          const fs::path p = fs::path(rel).lexically_relative(kSession);
          const std::string folder = p.begin()->string();
          const std::string below = p.lexically_relative(folder).generic_string();
          if (below == ".") continue;
          if (below.starts_with("_verification/")) {
            proofs[folder].insert(below.substr(std::string_view("_verification/").size()));
          } else if (below != "_verification") {
            copies[folder][below] = what;
          }
        }
        const std::string filled = into.filename().string();
        EXPECT_EQ(copies[filled], expected) << d;
        EXPECT_EQ(proofs[filled], proof) << d;
        for (const auto& [folder, held] : copies) {
          EXPECT_TRUE(folder == filled || passed_over.contains(folder)) << d << " holds " << folder;
          for (const auto& [rel, what] : held) {
            EXPECT_TRUE(expected.contains(rel) && expected.at(rel) == what) << d << ": " << rel;
          }
        }
        for (const auto& [folder, names] : proofs) {
          EXPECT_TRUE(std::includes(proof.begin(), proof.end(), names.begin(), names.end()))
              << d << ": " << folder << " holds " << ::testing::PrintToString(names);
        }
      }
      EXPECT_EQ(card_state(card), card_before);
      if (::testing::Test::HasFailure() || !in_the_run) break;
    }
  }
}

}  // namespace
}  // namespace kivo::card

#endif  // KIVO_TEST_HOOKS
