/*
 * Tests the card's status at two levels and the reading of a folder's access. The fold table feeds
 * prepared answers straight into fold_copy_outcome, while the CardStatus tests run
 * card_status_work with its system questions replaced by fake_deps and the search by a lambda of
 * their own. Searches run on detached threads and are registered for the whole process, so the
 * test that holds them back with a promise must release it and wait until none is in flight before
 * it ends.
 */
#include "main/card_status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <latch>
#include <thread>

#include "testing/permissions.h"
#include "testing/temp_dir.h"

namespace kivo::main {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = CopyProbeAnswer::Kind;

// Builds the answer of a search that met the card's files. The key is dropped for an unfinished
// copy, as in a real answer, so a case cannot count one as a copy by mistake.
CopyProbeAnswer found(bool complete, std::string key, std::string date, std::string client) {
  CopyProbeAnswer a;
  a.kind = Kind::kFound;
  a.session.complete = complete;
  a.session.date = std::move(date);
  a.session.client = std::move(client);
  a.session.files_done = 7;
  a.key = complete ? std::move(key) : "";
  return a;
}
// For the kinds that carry no session: the session and the key keep their defaults.
CopyProbeAnswer of(Kind k) {
  CopyProbeAnswer a;
  a.kind = k;
  return a;
}

// One destination with its prepared answer, in place of a real search.
struct Dest {
  std::string path;
  bool network;
  std::optional<CopyProbeAnswer> outcome;  // none: no answer in time
};

// Fixes what each outcome adds. Two complete copies on disk:sdc give 2 folders but 1 copy. An
// unreachable destination is not checked, while one without a copy is, so that pair gives checked
// 1. The date is the first one that is not empty, while the session is the first one found, even
// unfinished: "/u" then "/c" takes the date from "/c" and the session from "/u".
TEST(CardStatusFold, OutcomesFoldInDestinationOrder) {
  struct Case {
    const char* what;
    std::vector<Dest> dests;
    bool more;
    std::uint64_t copies, folders, checked;
    bool partial;
    std::string date, session_dest;
    std::vector<std::string> unanswered, pending, asleep;
    card::CopyDevices card = {};  // a fixed folder unless a case says otherwise
  };
  const card::CopyDevices in_reader{.card_key = "disk:mmcblk0", .card_removable = true};
  // The values stand in the order of Case's fields: the destinations, more, then copies, folders
  // and checked, partial, the date and the session's destination, then the unanswered, pending and
  // asleep lists. A silent network destination is pending in the first call and asleep in the
  // follow-up; a silent local one is unanswered in both.
  const Case cases[] = {
      {"one disk twice, both complete",
       {{"/b1", false, found(true, "disk:sdc", "d1", "c1")},
        {"/b2", false, found(true, "disk:sdc", "d2", "c2")}},
       false,
       1,
       2,
       2,
       false,
       "d1",
       "/b1",
       {},
       {},
       {}},
      {"the same text twice",
       {{"/b", false, found(true, "disk:sdc", "d", "c")},
        {"/b", false, found(true, "disk:sdc", "d", "c")}},
       false,
       1,
       2,
       2,
       false,
       "d",
       "/b",
       {},
       {},
       {}},
      {"complete and unfinished",
       {{"/u", false, found(false, "", "", "u")}, {"/c", false, found(true, "disk:sdd", "d", "c")}},
       false,
       1,
       1,
       2,
       true,
       "d",
       "/u",
       {},
       {},
       {}},
      {"an empty date, then a set one",
       {{"/a", false, found(true, "disk:a", "", "a")},
        {"/b", false, found(true, "disk:b", "d", "b")}},
       false,
       2,
       2,
       2,
       false,
       "d",
       "/a",
       {},
       {},
       {}},
      {"unreachable and no copy",
       {{"/gone", false, of(Kind::kUnreachable)}, {"/empty", false, of(Kind::kNoCopy)}},
       false,
       0,
       0,
       1,
       false,
       "",
       "",
       {},
       {},
       {}},
      {"no answer: local, then network, in the first call",
       {{"/l", false, std::nullopt}, {"/n", true, std::nullopt}},
       false,
       0,
       0,
       0,
       false,
       "",
       "",
       {"/l"},
       {"/n"},
       {}},
      // Copies count by the verdict's rule: a volume over a disk already counted is that disk,
      // and another partition of the card in the reader is the card's own drive.
      {"a volume over a disk of another copy",
       {{"/b1", false, found(true, "disk:sdc", "d", "c")},
        {"/lvm", false, found(true, "disk:sdb+sdc", "d", "c")}},
       false,
       1,
       2,
       2,
       false,
       "d",
       "/b1",
       {},
       {},
       {}},
      {"on the card's own drive, and on another",
       {{"/card-p2", false, found(true, "disk:mmcblk0", "d", "c")},
        {"/b", false, found(true, "disk:sda", "d", "c")}},
       false,
       1,
       2,
       2,
       false,
       "d",
       "/card-p2",
       {},
       {},
       {},
       in_reader},
      {"on the card's own drive only",
       {{"/card-p2", false, found(true, "disk:mmcblk0", "d", "c")}},
       false,
       0,
       1,
       1,
       false,
       "d",
       "/card-p2",
       {},
       {},
       {},
       in_reader},
      {"no answer in the follow-up",
       {{"/l", false, std::nullopt}, {"/n", true, std::nullopt}},
       true,
       0,
       0,
       0,
       false,
       "",
       "",
       {"/l"},
       {},
       {"/n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CardStatus s;
    // Each case starts from its own copy, because the fold adds the storage it meets to devices
    // and a later case would otherwise find those disks already counted.
    card::CopyDevices devices = c.card;
    for (const Dest& d : c.dests) {
      fold_copy_outcome(s, d.path, d.network, d.outcome, c.more, devices);
    }
    EXPECT_EQ(s.copies, c.copies);
    EXPECT_EQ(s.folders, c.folders);
    EXPECT_EQ(s.checked, c.checked);
    EXPECT_EQ(s.partial, c.partial);
    EXPECT_EQ(s.date, c.date);
    // No session compares as an empty destination, which is what the cases without a find expect.
    EXPECT_EQ(s.session ? s.session->dest : "", c.session_dest);
    EXPECT_EQ(s.unanswered, c.unanswered);
    EXPECT_EQ(s.pending, c.pending);
    EXPECT_EQ(s.asleep, c.asleep);
  }
}

// A card status whose system questions are answered by the test.
CardStatusDeps fake_deps(std::optional<std::uint32_t> serial) {
  // The search, the card's drive and the three limits keep their defaults, so a test that gives a
  // serial must set its own search or the real one runs.
  CardStatusDeps d;
  d.wrap_state = [](const fs::path&) { return volume::WrapState::kReadable; };
  d.serial = [serial](const fs::path&) { return serial; };
  d.is_network = [](const std::string& p) { return p.starts_with("/net"); };
  d.history_folders = [] { return std::vector<fs::path>{}; };
  d.access = [](const std::string&) { return std::string("ok"); };
  d.media = [](const fs::path&) { return clips::MediaPresence::Absent; };
  d.timing.slice = 1ms;
  return d;
}

// The serial is what a search goes by, so without one the destinations are left alone, but the
// card's own answers (wrap state, access, media) must still be filled in.
TEST(CardStatus, WithoutSerialNothingIsSearched) {
  auto deps = fake_deps(std::nullopt);
  bool searched = false;
  deps.search = [&](const std::string&, const CopyProbeContext&) {
    searched = true;
    return of(Kind::kNoCopy);
  };
  auto s = card_status_work("/card", {"/b1", "/net/b2"}, false, deps);
  ASSERT_TRUE(s);
  EXPECT_FALSE(searched);
  EXPECT_EQ(s->state, "readable");
  EXPECT_EQ(s->access, "ok");
  EXPECT_TRUE(s->no_media);
  // Ten seconds is the default long_limit of 10'000 ms, which fake_deps leaves in place.
  EXPECT_EQ(s->check_secs, 10u);
  EXPECT_EQ(s->checked, 0u);
  EXPECT_FALSE(s->session);
}

// The first destination lies on the card's own disk:mmcblk0 and the second on disk:sda: both are
// folders with a copy, but only the second counts, hence 2 folders and 1 copy.
TEST(CardStatus, CountsCopiesByTheCardsOwnDrive) {
  auto deps = fake_deps(0xCAFE0002);
  deps.card_drive = [](const fs::path& p) {
    EXPECT_EQ(p, "/media/A001");
    return card::CopyDevices{.card_key = "disk:mmcblk0", .card_removable = true};
  };
  deps.search = [](const std::string& d, const CopyProbeContext&) {
    return found(true, d == "/media/A001-2" ? "disk:mmcblk0" : "disk:sda", "2026-01-02", "c");
  };
  auto s = card_status_work("/media/A001", {"/media/A001-2", "/srv/raid"}, false, deps);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->copies, 1u);
  EXPECT_EQ(s->folders, 2u);
}

TEST(CardStatus, FollowUpJoinsTheSearchStillRunningAndALeaderThatThrowsWakesItsWaiters) {
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::atomic<int> searches{0};
  auto deps = fake_deps(0xCAFE0001);
  // Short enough that the first call gives up on both network destinations while their searches
  // are still held at the promise.
  deps.short_limit = 20ms;
  deps.search = [&, released](const std::string& d, const CopyProbeContext&) {
    ++searches;
    released.wait();
    if (d == "/net/broken") throw std::runtime_error("search failed");
    return found(true, "hostip:10.0.0.9", "2026-01-02", "c");
  };
  auto first = card_status_work("/card", {"/net/nas", "/net/broken"}, false, deps);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->pending, (std::vector<std::string>{"/net/nas", "/net/broken"}));
  // The searches outlive the call that started them, which is what lets the follow-up join.
  EXPECT_EQ(copy_probes_in_flight(), 2u);

  // The follow-up joins both searches: no second search, and each gets the first's answer.
  std::latch joined(1);
  auto follow_up = deps;
  follow_up.timing.on_started = [&] { joined.count_down(); };
  // Runs on another thread because the call waits for searches that only this thread can release.
  auto more = std::async(std::launch::async, [&] {
    return card_status_work("/card", {"/net/nas", "/net/broken"}, true, follow_up);
  });
  // The release must come after the join: searches that ended earlier would free their pairs, and
  // the follow-up would start its own and take the count past 2.
  joined.wait();
  go.set_value();
  auto second = more.get();
  ASSERT_TRUE(second);
  EXPECT_EQ(searches.load(), 2);
  EXPECT_EQ(second->folders, 1u);
  EXPECT_EQ(second->checked, 1u);  // the failed search counts as unreachable
  EXPECT_TRUE(second->asleep.empty());
  EXPECT_EQ(second->date, "2026-01-02");
  // The detached threads free their pairs in their own time, perhaps after the answers arrive, so
  // this polls for up to 1000 short sleeps instead of checking once.
  for (int i = 0; i < 1000 && copy_probes_in_flight() != 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(copy_probes_in_flight(), 0u);
}

TEST(CardStatus, AccessOfAFolderThatCannotBeRead) {
  kivo::testing::TempDir tmp;
  fs::create_directories(tmp / "locked");
  fs::create_directories(tmp / "empty");
  fs::permissions(tmp / "locked", fs::perms::none);
  // An empty folder has no first entry to read, yet its listing opens, and that is enough for
  // "ok".
  EXPECT_EQ(access_state((tmp / "empty").string()), "ok");
  EXPECT_EQ(access_state((tmp / "missing").string()), "unknown");
  {
    // A process with root's capabilities can list a folder whatever its mode, so "denied" can be
    // tested only once they are dropped.
    kivo::testing::PermissionsApply apply;
    if (!apply.ok()) GTEST_SKIP() << "the capabilities could not be dropped";
    EXPECT_EQ(access_state((tmp / "locked").string()), "denied");
  }
  fs::permissions(tmp / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace kivo::main
