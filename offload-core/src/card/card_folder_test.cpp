#include "card/card_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/unicode.h"
#include "card/earlier_sessions.h"
#include "card/example_settings_test_support.h"
#include "card/fingerprint.h"
#include "card/folder_hold.h"
#include "card/session_markers.h"
#include "journal/journal.h"
#include "platform/file_ops.h"
#include "testing/temp_dir.h"

namespace kivo::card {
namespace {

namespace fs = std::filesystem;
using kivo::testing::TempDir;
using kivo::testing::write_file;

constexpr std::uint64_t kSerial = 3735928559u;

// A card of ten files and the destination folders earlier runs of it left.
class CardFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 1; i <= 10; ++i) {
      write_file(card_ / name(i), std::string(static_cast<std::size_t>(i) * 10, 'x'));
    }
  }
  static std::string name(int i) { return "DCIM/IMG_000" + std::to_string(i - 1) + ".JPG"; }
  fs::path dest(const std::string& rel = "") const { return rel.empty() ? dest_ : dest_ / rel; }

  // A card folder with a journal of `entries` files of which the first `fitting` still match
  // the card, and the markers asked for.
  fs::path copy(const fs::path& folder, int entries, int fitting,
                std::optional<std::uint64_t> id = kSerial, const char* contents = "full",
                bool complete = false) {
    fs::path v = folder / std::string(kVerificationDir);
    fs::create_directories(v);
    auto j = journal::load_journal(journal_path(folder), platform::real_files()).value();
    for (int i = 1; i <= entries; ++i) {
      auto st = platform::stat_file(card_ / name(i)).value();
      std::uint64_t size = i <= fitting ? st.size : st.size + 1;
      EXPECT_TRUE(journal::append_journal(j, name(i), Hash128{1, 2}, size,
                                          journal::mtime_ms(st.modified), platform::real_files()));
    }
    if (id) write_file(v / std::string(kCardIdName), std::to_string(*id));
    write_file(v / std::string(kSessionName),
               "client=Acme\nproject=Alpha\ndate=2024-05-01\ncamera=A7S\ncard=CARD01\nlabel=\n"
               "layout={client}/{date}_{project}/{camera} {label}/{card}\ncontents=" +
                   std::string(contents) + "\n");
    if (complete) write_file(v / std::string(kCompleteName), "");
    return folder;
  }

  std::string choose(std::optional<std::uint64_t> id, Contents mode = Contents::kFull,
                     const std::vector<std::string>& claimed = {}) {
    return choose_card_folder({dest("S")}, "CARD01", id, card_, mode, claimed, notes_, std::nullopt,
                              platform::real_files());
  }

  TempDir tmp_;
  fs::path card_ = tmp_ / "card";
  fs::path dest_ = tmp_ / "dest";
  std::vector<std::string> notes_;
};

TEST_F(CardFolders, FreshAndResumedRuns) {
  EXPECT_EQ(choose(kSerial), "CARD01");  // nothing there yet
  copy(dest("S/CARD01"), 10, 10);
  EXPECT_EQ(choose(kSerial), "CARD01");  // the same card again: resume
  EXPECT_TRUE(notes_.empty());
}

TEST_F(CardFolders, OtherModeGetsAFreshCopyBesideIt) {
  copy(dest("S/CARD01"), 10, 10);
  EXPECT_EQ(choose(kSerial, Contents::kMedia), "CARD01_2");
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_EQ(plain_text(notes_[0]),
            "an earlier copy of this card at 'CARD01' is in full structure; this run is media "
            "only, so it is filed as a fresh copy beside it");
  // The same reason for the same name is told once; for the next name it is a new note.
  copy(dest("S/CARD01_2"), 10, 10);
  EXPECT_EQ(choose(kSerial, Contents::kMedia), "CARD01_3");
  EXPECT_EQ(notes_.size(), 2u);
  EXPECT_EQ(plain_text(notes_[1]).find("at 'CARD01_2'"),
            std::string("an earlier copy of this card ").size());
}

TEST_F(CardFolders, SameSerialOtherContentsIsANewCard) {
  copy(dest("S/CARD01"), 10, 5);
  EXPECT_EQ(choose(kSerial), "CARD01_2");
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_EQ(plain_text(notes_[0]),
            "this card's identity matches the earlier session at 'CARD01', but its contents "
            "differ (a different card, or one formatted since) - filed as a new card");
}

TEST_F(CardFolders, OtherCardsFoldersAreSkippedSilently) {
  copy(dest("S/CARD01"), 10, 10, 1);
  copy(dest("S/CARD01_2"), 10, 10, 2);
  copy(dest("S/CARD01_3"), 10, 10, 3);
  EXPECT_EQ(choose(kSerial), "CARD01_4");
  EXPECT_TRUE(notes_.empty());
}

TEST_F(CardFolders, KnownCardNeverContinuesIntoAFolderWithoutItsIdentity) {
  // A hand-made copy, or another tool's offload, of the same name.
  write_file(dest("S/CARD01/DCIM/IMG_0000.JPG"), "someone else's picture");
  EXPECT_EQ(choose(kSerial), "CARD01_2");
  // A folder whose ".card-id" is damaged is not taken on trust either.
  copy(dest("S/CARD01_2"), 10, 10, std::nullopt);
  write_file(dest("S/CARD01_2/_verification/.card-id"), "garbage");
  EXPECT_EQ(choose(kSerial), "CARD01_3");
  // Nor a file of the folder's name.
  write_file(dest("S/CARD01_3"), "a file");
  EXPECT_EQ(choose(kSerial), "CARD01_4");
  EXPECT_TRUE(notes_.empty());
}

TEST_F(CardFolders, CardWithoutSerialContinuesOnlyIntoItsOwnJournal) {
  // Hand-made folder, an empty Kivo folder, a foreign journal: none is this card's copy.
  write_file(dest("S/CARD01/DCIM/IMG_0000.JPG"), "someone else's picture");
  copy(dest("S/CARD01_2"), 0, 0, std::nullopt);
  copy(dest("S/CARD01_3"), 10, 2, std::nullopt);
  copy(dest("S/CARD01_4"), 10, 10, std::nullopt, "full", /*complete=*/true);
  EXPECT_EQ(choose(std::nullopt), "CARD01_5");
  copy(dest("S/CARD01_5"), 10, 10, std::nullopt);
  EXPECT_EQ(choose(std::nullopt), "CARD01_5");
  // No ".session" reads as a full copy.
  fs::remove(dest("S/CARD01_5/_verification/.session"));
  EXPECT_EQ(choose(std::nullopt), "CARD01_5");
  EXPECT_EQ(choose(std::nullopt, Contents::kMedia), "CARD01_6");
  EXPECT_EQ(notes_.size(), 1u);
}

// A run of a card without a serial killed in its first file leaves its marker folder with its
// lock file, which names the card, and a partial copy: only that card's next run continues
// there; another card of the same name may be the one that run copies when it goes on.
TEST_F(CardFolders, CardWithoutSerialContinuesWhereItsFirstFileWasCut) {
  const std::optional<std::string> mine = compute_card_fingerprint(card_);
  const std::optional<std::string> other = std::string(32, '0');
  auto cut = [&](const std::string& folder, const std::optional<std::string>& whose) {
    fs::create_directories(dest(folder + "/_verification"));
    if (whose) write_file(dest(folder + "/_verification/.offload-lock"), "fingerprint=" + *whose);
    write_file(dest(folder + "/DCIM/IMG_0000.JPG.kivo-partial"), "half");
  };
  auto choose_as = [&](const std::optional<std::string>& fingerprint,
                       Contents mode = Contents::kFull) {
    return choose_card_folder({dest("S")}, "CARD01", std::nullopt, card_, mode, {}, notes_,
                              fingerprint, platform::real_files());
  };
  cut("S/CARD01", mine);
  EXPECT_EQ(choose_as(mine), "CARD01");
  EXPECT_EQ(choose_as(mine, Contents::kMedia), "CARD01");
  EXPECT_EQ(choose_as(other), "CARD01_2");
  EXPECT_EQ(choose_as(std::nullopt), "CARD01_2");
  // Whose partial copies a folder without a lock file holds, nothing says.
  fs::remove(dest("S/CARD01/_verification/.offload-lock"));
  EXPECT_EQ(choose_as(mine), "CARD01_2");
  // With no partial copy there is nothing anyone could lose.
  fs::remove(dest("S/CARD01/DCIM/IMG_0000.JPG.kivo-partial"));
  EXPECT_EQ(choose_as(mine), "CARD01");
  EXPECT_EQ(choose_as(other), "CARD01");

  // A file beside it that is not a partial copy is someone's.
  cut("S/CARD01", mine);
  write_file(dest("S/CARD01/DCIM/IMG_0001.JPG"), "a picture");
  EXPECT_EQ(choose_as(mine), "CARD01_2");
  // So is a marker folder that holds anything else, and a folder without one.
  cut("S/CARD01_2", mine);
  write_file(dest("S/CARD01_2/_verification/notes.txt"), "x");
  write_file(dest("S/CARD01_3/A.MP4.kivo-partial"), "half");
  EXPECT_EQ(choose_as(mine), "CARD01_4");
  EXPECT_TRUE(notes_.empty());
}

// A folder a run holds is left to it, whatever it holds: also this very card's earlier copy,
// which that run may be finishing. Its lock file left behind holds nobody out.
TEST_F(CardFolders, AFolderARunHoldsIsNeverChosen) {
  const std::optional<std::string> mine = compute_card_fingerprint(card_);
  copy(dest("S/CARD01"), 10, 10);
  {
    auto held = hold_card_folder(dest("S/CARD01"), {}, platform::real_files());
    ASSERT_TRUE(held && *held);
    EXPECT_EQ(choose(kSerial), "CARD01_2");
    auto second = hold_card_folder(dest("S/CARD01"), {}, platform::real_files());
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    // A hold on a folder the run made and left before its first file takes the folder away.
    auto fresh = hold_card_folder(dest("S/CARD01_3"),
                                  {.serial = std::nullopt, .fingerprint = mine, .contents = "full"},
                                  platform::real_files());
    ASSERT_TRUE(fresh && *fresh);
    EXPECT_EQ(holder_card(dest("S/CARD01_3")).fingerprint, mine);
    EXPECT_EQ(choose_card_folder({dest("S")}, "CARD01_3", std::nullopt, card_, Contents::kFull, {},
                                 notes_, mine, platform::real_files()),
              "CARD01_3_2");
    (*fresh)->abandon();
    EXPECT_FALSE(fs::exists(dest("S/CARD01_3")));
  }
  EXPECT_FALSE(fs::exists(dest("S/CARD01/_verification/.offload-lock")));  // let go and removed
  write_file(dest("S/CARD01/_verification/.offload-lock"), "left by a run that was killed");
  EXPECT_EQ(choose(kSerial), "CARD01");
  EXPECT_FALSE(card_folder_held(dest("S/CARD01")));
}

// A run of a card with a serial killed after it made its card folder and before its ".card-id"
// was in place (at the marker folder, at the lock, at the marker's rename) leaves no identity to
// tell whose the folder is; its lock file names the card by its serial once it is written. The
// same card continues there. Another card does only where no card is named and nothing was
// copied.
TEST_F(CardFolders, CardWithSerialContinuesWhereItWasCutBeforeItsIdentity) {
  const std::string mine = "serial=" + std::to_string(kSerial) + "\nhost=x\npid=1\n";
  const struct {
    const char* what;
    std::vector<std::pair<const char*, std::string>> files;  // below the card folder
    bool by_me, by_another;
  } cases[] = {
      {"an empty card folder", {}, true, true},
      {"an empty marker folder", {{"_verification/", ""}}, true, true},
      {"a lock file left empty", {{"_verification/.offload-lock", ""}}, true, true},
      {"a lock file of a run that named no card",
       {{"_verification/.offload-lock", "host=x\npid=1\n"}},
       true,
       true},
      {"a lock file that names this card", {{"_verification/.offload-lock", mine}}, true, false},
      {"and the identity marker's temporary file",
       {{"_verification/.offload-lock", mine}, {"_verification/.card-id.tmp-12-0", "3"}},
       true,
       false},
      {"and a partial copy",
       {{"_verification/.offload-lock", mine}, {"DCIM/IMG_0000.JPG.kivo-partial", "half"}},
       true,
       false},
      {"a lock file of a card without a serial",
       {{"_verification/.offload-lock", "fingerprint=0123\n"}},
       false,
       false},
      {"a partial copy no lock file names",
       {{"_verification/.offload-lock", ""}, {"DCIM/IMG_0000.JPG.kivo-partial", "half"}},
       false,
       false},
      {"a temporary file of another form",
       {{"_verification/.offload-lock", mine}, {"_verification/.card-id.tmp-x", "3"}},
       false,
       false},
      {"a manifest",
       {{"_verification/.offload-lock", mine}, {"_verification/manifest.mhl", ""}},
       false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest("S"));
    fs::create_directories(dest("S/CARD01"));
    for (const auto& [rel, bytes] : c.files) {
      if (std::string_view(rel).ends_with('/')) {
        fs::create_directories(dest("S/CARD01") / rel);
      } else {
        write_file(dest("S/CARD01") / rel, bytes);
      }
    }
    EXPECT_EQ(choose(kSerial), c.by_me ? "CARD01" : "CARD01_2");
    EXPECT_EQ(choose(kSerial + 1), c.by_another ? "CARD01" : "CARD01_2");
  }
  EXPECT_TRUE(notes_.empty());
}

// A folder without its ".session" is in the mode its lock file names: a run cut after its
// ".card-id" and before its ".session" was in place is continued by its card in that mode, and
// a run of the other mode files beside it. One whose lock file names no mode (an older run's)
// holds nothing copied to keep apart while nothing is journaled. A card without a serial writes
// no ".session": the lock file of its run killed midway tells the mode.
TEST_F(CardFolders, AFolderWithoutItsSessionIsInTheModeItsLockFileNames) {
  const std::string id = std::to_string(kSerial);
  const std::string serial = "serial=" + id + "\n";
  const std::string lock = "_verification/.offload-lock", card_id = "_verification/.card-id";
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // below the card folder
    bool journaled;
    const char* media;  // the folder a media-only run of the card takes
    const char* full;   // and a whole-card run
  } cases[] = {
      {"a media run's",
       {{card_id, id},
        {lock, serial + "contents=media\nhost=x\npid=1\n"},
        {"_verification/.session.tmp-12-0", "half"}},
       false,
       "CARD01",
       "CARD01_2"},
      {"a whole-card run's",
       {{card_id, id}, {lock, serial + "contents=full\n"}},
       false,
       "CARD01_2",
       "CARD01"},
      {"an older run's", {{card_id, id}, {lock, serial}}, false, "CARD01", "CARD01"},
      {"an older run's with a partial copy",
       {{card_id, id}, {lock, ""}, {"DCIM/IMG_0000.JPG.kivo-partial", "half"}},
       false,
       "CARD01",
       "CARD01"},
      {"an older run's with copies journaled", {{lock, serial}}, true, "CARD01_2", "CARD01"},
      {"a media run's with copies journaled",
       {{lock, serial + "contents=media\n"}},
       true,
       "CARD01",
       "CARD01_2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest("S"));
    if (c.journaled) {
      copy(dest("S/CARD01"), 10, 10);
      fs::remove(dest("S/CARD01/_verification/.session"));
    }
    for (const auto& [rel, bytes] : c.files) write_file(dest("S/CARD01") / rel, bytes);
    notes_.clear();
    EXPECT_EQ(choose(kSerial, Contents::kMedia), c.media);
    EXPECT_EQ(notes_.size(), std::string_view(c.media) == "CARD01" ? 0u : 1u);
    EXPECT_EQ(choose(kSerial, Contents::kFull), c.full);
  }

  // A card without a serial, killed midway through a media-only copy.
  fs::remove_all(dest("S"));
  const std::optional<std::string> print = compute_card_fingerprint(card_);
  copy(dest("S/CARD01"), 10, 10, std::nullopt, "media");
  fs::remove(dest("S/CARD01/_verification/.session"));
  write_file(dest("S/CARD01") / lock, "fingerprint=" + *print + "\ncontents=media\n");
  EXPECT_EQ(choose_card_folder({dest("S")}, "CARD01", std::nullopt, card_, Contents::kMedia, {},
                               notes_, print, platform::real_files()),
            "CARD01");
  EXPECT_EQ(read_session_contents(dest("S/CARD01")), "media");
  EXPECT_EQ(choose_card_folder({dest("S")}, "CARD01", std::nullopt, card_, Contents::kFull, {},
                               notes_, print, platform::real_files()),
            "CARD01_2");
}

// The names in a card folder's marker folder, sorted.
std::vector<std::string> marker_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder / std::string(kVerificationDir))) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A killed run's leftovers in a folder of this card that the choice passes over (a finished copy
// of a card without a serial, a copy in the other mode, one refused on another destination) are
// never gone back to: its lock file and the writer's temporary files there are cleared, only
// names of exactly that form. Another card's folder, and a folder a run holds, keep theirs.
TEST_F(CardFolders, WhatAKilledRunLeftIsClearedFromThisCardsFoldersPassedOver) {
  const std::optional<std::string> print = compute_card_fingerprint(card_);
  const std::vector<std::string> not_ours = {".complete.tmp-1", "manifest.mhl.tmp-1-2.old",
                                             "notes.txt.tmp-1-2"};
  auto left_by_kill = [&](const fs::path& folder, const std::string& lock) {
    const fs::path v = folder / std::string(kVerificationDir);
    write_file(v / ".offload-lock", lock);
    write_file(v / ".complete.tmp-40-7", "complete\n");
    write_file(v / ".card-id.tmp-40-1", "1");
    for (const auto& n : not_ours) write_file(v / n, "not ours");
  };
  std::vector<std::string> cleared = {".card-id", ".offload-journal.tsv", ".session"};
  cleared.insert(cleared.end(), not_ours.begin(), not_ours.end());
  std::sort(cleared.begin(), cleared.end());
  auto kept = [&](const fs::path& folder) {
    auto names = marker_names(folder);
    return std::find(names.begin(), names.end(), ".offload-lock") != names.end() &&
           std::find(names.begin(), names.end(), ".complete.tmp-40-7") != names.end();
  };
  const std::string serial_lock = "serial=" + std::to_string(kSerial) + "\n";

  // This card's copy in the other mode, and this card's copy beside another card's.
  left_by_kill(copy(dest("S/CARD01"), 10, 10), serial_lock);
  EXPECT_EQ(choose(kSerial, Contents::kMedia), "CARD01_2");
  EXPECT_EQ(marker_names(dest("S/CARD01")), cleared);
  left_by_kill(copy(dest("A/CARD01"), 10, 10), serial_lock);
  left_by_kill(copy(dest("B/CARD01"), 10, 10, 99), "serial=99\n");
  EXPECT_EQ(choose_card_folder({dest("A"), dest("B")}, "CARD01", kSerial, card_, Contents::kFull,
                               {}, notes_, std::nullopt, platform::real_files()),
            "CARD01_2");
  EXPECT_EQ(marker_names(dest("A/CARD01")), cleared);
  EXPECT_TRUE(kept(dest("B/CARD01")));

  // A finished copy of a card without a serial, by its lock file; not another card's.
  const std::vector<fs::path> parents = {dest("C"), dest("D")};
  left_by_kill(copy(dest("C/CARD01"), 10, 10, std::nullopt, "full", true), "fingerprint=" + *print);
  left_by_kill(copy(dest("D/CARD01"), 10, 10, std::nullopt, "full", true),
               "fingerprint=" + std::string(32, '0'));
  EXPECT_EQ(choose_card_folder(parents, "CARD01", std::nullopt, card_, Contents::kFull, {}, notes_,
                               print, platform::real_files()),
            "CARD01_2");
  *std::find(cleared.begin(), cleared.end(), ".card-id") = ".complete";
  std::sort(cleared.begin(), cleared.end());
  EXPECT_EQ(marker_names(dest("C/CARD01")), cleared);
  EXPECT_TRUE(kept(dest("D/CARD01")));

  // A folder a run holds: its files are that run's.
  copy(dest("E/CARD01"), 10, 10);
  auto held = hold_card_folder(dest("E/CARD01"), {}, platform::real_files());
  ASSERT_TRUE(held && *held);
  write_file(dest("E/CARD01/_verification/.complete.tmp-40-7"), "complete\n");
  EXPECT_EQ(choose_card_folder({dest("E")}, "CARD01", kSerial, card_, Contents::kMedia, {}, notes_,
                               std::nullopt, platform::real_files()),
            "CARD01_2");
  EXPECT_TRUE(kept(dest("E/CARD01")));
}

TEST_F(CardFolders, EveryDestinationGetsTheSameName) {
  copy(dest("A/CARD01"), 10, 10);
  copy(dest("B/CARD01"), 10, 10, 99);
  std::vector<fs::path> parents = {dest("A"), dest("B")};
  EXPECT_EQ(choose_card_folder(parents, "CARD01", kSerial, card_, Contents::kFull, {}, notes_,
                               std::nullopt, platform::real_files()),
            "CARD01_2");
}

TEST_F(CardFolders, ClaimedFoldersAreLeftToTheirRun) {
  fs::create_directories(dest("S"));
  std::vector<std::string> claimed = {folder_key(dest("S/CARD01"))};
  EXPECT_EQ(choose(kSerial, Contents::kFull, claimed), "CARD01_2");
}

TEST_F(CardFolders, FolderKey) {
  fs::create_directories(tmp_ / "Real");
  fs::create_directory_symlink(tmp_ / "Real", tmp_ / "Link");
  std::string canon = fs::canonical(tmp_.path()).string();
  EXPECT_EQ(folder_key(tmp_ / "Link" / "ÉTÉ"), unicode_lower(canon + "/Real/ÉTÉ"));
  EXPECT_EQ(folder_key(tmp_ / "Link" / "Card01"), folder_key(tmp_ / "Real/../Real/CARD01"));
  EXPECT_EQ(folder_key("/no/such/Parent/X/"), "/no/such/parent/x");
}

TEST_F(CardFolders, JournalFit) {
  copy(dest("S/five"), 10, 5);
  copy(dest("S/six"), 10, 6);
  EXPECT_FALSE(card_matches_journal(card_, dest("S/five"), platform::real_files()));
  EXPECT_TRUE(card_matches_journal(card_, dest("S/six"), platform::real_files()));
  EXPECT_TRUE(card_matches_journal(card_, dest("S/none"), platform::real_files()));  // no journal
  fs::create_directories(dest("S/bad/_verification"));
  write_file(journal_path(dest("S/bad")), "\xFF\xFE not a journal\n");
  EXPECT_TRUE(card_matches_journal(card_, dest("S/bad"), platform::real_files()));  // unreadable
  write_file(tmp_ / "lines", "a\n\n  \r\nb\r\nc");
  EXPECT_EQ(journal_line_count(tmp_ / "lines"), 3u);
  write_file(tmp_ / "lines", "a\nb\xFF\n");
  EXPECT_EQ(journal_line_count(tmp_ / "lines"), 0u);
  EXPECT_EQ(journal_line_count(tmp_ / "missing"), 0u);
}

TEST_F(CardFolders, FindEarlierSessionPrefersACompleteCopy) {
  copy(dest("Acme/2024-05-01_Alpha/A7S/CARD01"), 10, 10);
  copy(dest("Old/Acme/2024-05-01_Alpha/A7S/CARD01"), 10, 10, kSerial, "media", true);
  auto found = find_earlier_session(dest(), kSerial, card_);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->complete);
  EXPECT_EQ(found->folder, "Old/Acme/2024-05-01_Alpha/A7S/CARD01");
  EXPECT_EQ(found->files_done, 10u);
  EXPECT_EQ(found->contents, "media");
  EXPECT_EQ(found->client, "Acme");
  EXPECT_EQ(found->layout, layout::kPresetPattern);
  EXPECT_FALSE(find_earlier_session(dest(), kSerial + 1, card_));
}

// A session's verdict is what its transfer log's overall line says; a log that says nothing
// readable, is no plain file or is a link says no verdict.
TEST_F(CardFolders, AnEarlierSessionsVerdictIsItsLogsOverallLine) {
  const fs::path folder =
      copy(dest("Acme/2024-05-01_Alpha/A7S/CARD01"), 10, 10, kSerial, "full", true);
  const fs::path log = folder / std::string(kVerificationDir) / "offload-log.txt";
  const std::string head = "Kivo - transfer log\nDecision: a note\n\nFiles: 10 (10 verified)\n";
  struct Case {
    std::string text;
    const char* verdict;
  } cases[] = {
      {head + "Overall: GREEN: verified - safe to format\n", "verified"},
      {head + "Overall: AMBER: single copy verified - not safe to format yet\n", "single"},
      {head + "Overall: RED: no verified copy\n", "failed"},
      {head + "Overall: GREEN: the new files are verified - not cleared to format: 3 files\n", ""},
      {head, ""},
      {head + std::string(1 << 20, 'x') + "\nOverall: GREEN: verified - safe to format\n", ""},
  };
  for (const Case& c : cases) {
    write_file(log, c.text);
    EXPECT_EQ(recorded_verdict(folder), c.verdict) << c.text.substr(0, 200);
  }
  EXPECT_EQ(find_earlier_session(dest(), kSerial, card_)->verdict, "");
  write_file(log, head + "Overall: AMBER: single copy verified - not safe to format yet\n");
  EXPECT_EQ(find_earlier_session(dest(), kSerial, card_)->verdict, "single");
  write_file(tmp_ / "elsewhere.txt", head + "Overall: GREEN: verified - safe to format\n");
  fs::remove(log);
  fs::create_symlink(tmp_ / "elsewhere.txt", log);
  EXPECT_EQ(recorded_verdict(folder), "");
  fs::remove(log);
  ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
  EXPECT_EQ(recorded_verdict(folder), "");  // never waits on a pipe
  EXPECT_EQ(recorded_verdict(dest("nowhere")), "");
}

TEST_F(CardFolders, FindEarlierSessionOrderAndReach) {
  // An unfinished copy beats one with nothing copied; of two unfinished the first found wins
  // (the one seen while listing the root, before any deeper folder is listed).
  copy(dest("CARD01"), 0, 0);
  copy(dest("deep/CARD01"), 3, 3);
  copy(dest("CARD01_2"), 4, 4);
  int progress = 0;
  auto found = find_earlier_session(dest(), kSerial, card_, [&] { ++progress; });
  ASSERT_TRUE(found);
  EXPECT_EQ(found->folder, "CARD01_2");
  EXPECT_EQ(found->files_done, 4u);
  // A sign of life for every entry of the root and every card file of the journals compared.
  EXPECT_GE(progress, 3 + 4);
}

TEST_F(CardFolders, FindEarlierSessionDoesNotLookEverywhere) {
  copy(dest("a/b/c/d/e/f/g/h"), 2, 2);  // 8 levels down
  copy(dest(".hidden/CARD01"), 2, 2);   // behind a dot-name
  copy(dest("CARD09/inner"), 2, 2);     // inside another card folder
  copy(dest("CARD09"), 2, 2, 77);
  fs::create_directories(tmp_ / "elsewhere");
  copy(tmp_ / "elsewhere/CARD01", 2, 2);
  fs::create_directory_symlink(tmp_ / "elsewhere", dest("link"));
  EXPECT_FALSE(find_earlier_session(dest(), kSerial, card_));
  copy(dest("a/b/c/d/e/f/CARD01"), 2, 2);  // 7 levels down
  EXPECT_TRUE(find_earlier_session(dest(), kSerial, card_));
  EXPECT_FALSE(find_earlier_session(dest() / "." / "a", kSerial, card_));
}

TEST_F(CardFolders, EarlierSessionAtLayout) {
  copy(dest("A/CARD01"), 10, 10);
  copy(tmp_ / "outside/CARD01", 10, 10, kSerial, "full", true);
  std::vector<fs::path> candidates = {tmp_ / "outside/CARD01", dest(), dest("missing"),
                                      dest("A/CARD01")};
  auto found = earlier_session_at_layout(dest(), candidates, kSerial, card_);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->folder, "A/CARD01");
  EXPECT_FALSE(found->complete);
  EXPECT_FALSE(earlier_session_at_layout(dest() / ".", candidates, kSerial, card_));
}

TEST(CardFolderRender, CardAndSessionFolders) {
  OffloadSettings s = card::testing::example_settings();
  EXPECT_EQ(render_card_folder(s), "Acme/2024-05-01_Alpha/A7S/CARD01");
  EXPECT_EQ(render_session_folder(s), fs::path("Acme/2024-05-01_Alpha"));
  s.layout = layout::parse_layout("{card}").value();
  EXPECT_EQ(render_session_folder(s), fs::path());
}

}  // namespace
}  // namespace kivo::card
