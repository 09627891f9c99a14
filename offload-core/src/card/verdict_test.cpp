#include "card/verdict.h"

#include <gtest/gtest.h>

namespace kivo::card {
namespace {

TEST(Verdict, TwoFullyVerifiedCopiesOnTwoDevices) {
  const DestinationEnd a{true, true, "disk:sda"}, b{true, true, "disk:sdb"},
      c{true, true, "disk:sdc"};
  DestinationEnd dropped = b, no_proof = b;
  // A copy on the drive of a card in a reader: it goes when the card is formatted.
  const DestinationEnd on_card{true, true, "disk:sdd", true};
  // Copies in memory, and on storage nobody can name: made and checked, but no drive.
  const DestinationEnd ram{true, true, "ram:/tmp"}, unknown{true, true, "unknown:/mnt/cloud"};
  dropped.in_run = false;
  no_proof.proof_written = false;
  // One record per file, verified on the destinations its mask names.
  auto files = [](std::size_t n, std::vector<std::vector<bool>> masks) {
    std::vector<proof::FileRecord> out;
    for (auto& m : masks) {
      m.resize(n, false);
      out.push_back(proof::FileRecord{"A001/C0001.MP4", {}, m, 1, {}});
    }
    return out;
  };
  struct Case {
    const char* what;
    std::vector<DestinationEnd> dests;
    std::vector<proof::FileRecord> records;
    std::vector<bool> full;
    Safety safety;
    bool one_device;
  } cases[] = {
      {"no destination", {}, files(0, {{}}), {}, Safety::kNone, false},
      {"one", {a}, files(1, {{true}, {true}}), {true}, Safety::kSingle, false},
      {"two devices", {a, b}, files(2, {{true, true}}), {true, true}, Safety::kVerified, false},
      {"three, two devices",
       {a, a, c},
       files(3, {{true, true, true}}),
       {true, true, true},
       Safety::kVerified,
       false},
      {"same device twice", {a, a}, files(2, {{true, true}}), {true, true}, Safety::kSingle, true},
      {"a disk shared by a volume",
       {a, {true, true, "disk:sdb+sda"}},
       files(2, {{true, true}}),
       {true, true},
       Safety::kSingle,
       true},
      {"one dropped",
       {a, dropped},
       files(2, {{true, true}}),
       {true, false},
       Safety::kSingle,
       false},
      {"one with failed proof files",
       {a, no_proof},
       files(2, {{true, true}}),
       {true, false},
       Safety::kSingle,
       false},
      {"one file missing on one",
       {a, b},
       files(2, {{true, true}, {true, false}}),
       {true, false},
       Safety::kSingle,
       false},
      {"nothing verified",
       {a, b},
       files(2, {{false, false}}),
       {false, false},
       Safety::kNone,
       false},
      {"no file at all", {a, b}, {}, {false, false}, Safety::kNone, false},
      // A run that left known files on the card decides on the files it copied; the transfer
      // log, not the verdict, says such a card is not cleared to format.
      {"filtered", {a, b}, files(2, {{true, true}}), {true, true}, Safety::kVerified, false},
      {"one on the card's drive, one elsewhere",
       {on_card, a},
       files(2, {{true, true}}),
       {true, true},
       Safety::kSingle,
       false},
      {"on the card's drive alone", {on_card}, files(1, {{true}}), {true}, Safety::kSingle, false},
      {"on the card's drive, two more on one device",
       {on_card, a, a},
       files(3, {{true, true, true}}),
       {true, true, true},
       Safety::kSingle,
       true},
      {"on the card's drive, two more on two devices",
       {on_card, a, b},
       files(3, {{true, true, true}}),
       {true, true, true},
       Safety::kVerified,
       false},
      {"a disk and a RAM disk",
       {a, ram},
       files(2, {{true, true}}),
       {true, true},
       Safety::kSingle,
       false},
      {"a RAM disk alone", {ram}, files(1, {{true}}), {true}, Safety::kSingle, false},
      {"a disk and unnamed storage",
       {a, unknown},
       files(2, {{true, true}}),
       {true, true},
       Safety::kSingle,
       false},
      {"two disks, a RAM disk and unnamed storage",
       {ram, a, unknown, b},
       files(4, {{true, true, true, true}}),
       {true, true, true, true},
       Safety::kVerified,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Verdict v = decide_verdict(c.records, c.dests);
    EXPECT_EQ(v.full, c.full);
    EXPECT_EQ(v.safety, c.safety);
    EXPECT_EQ(v.one_device, c.one_device);
  }
}

// The rule the card status counts an earlier card's copies by, one key after another.
TEST(CopyDevices, OneDeviceCountsOnceAndTheCardsOwnRemovableDriveNotAtAll) {
  struct Case {
    const char* what;
    CopyDevices card;
    std::vector<std::string> keys;
    std::size_t count;
    std::vector<bool> counted;
  } cases[] = {
      {"two disks", {}, {"disk:sda", "disk:sdb"}, 2, {true, true}},
      {"one disk twice", {}, {"disk:sda", "disk:sda"}, 1, {true, true}},
      // An LVM or md volume over a disk already counted is that disk. Only the keys counted
      // decide, as in the verdict: the volume's other disk is not taken for counted with it.
      {"a volume over a counted disk",
       {},
       {"disk:sda", "disk:sda+sdc", "disk:sdc"},
       2,
       {true, true, true}},
      {"two disks, then a volume over both",
       {},
       {"disk:sda", "disk:sdb", "disk:sda+sdb"},
       2,
       {true, true, true}},
      {"network hosts and a folder's own key",
       {},
       {"hostip:10.0.0.9", "hostip:10.0.0.9", "letter:/mnt/ram"},
       2,
       {true, true, true}},
      // One host by its name (two addresses) and by one address of it.
      {"one host by two address sets",
       {},
       {"hostip:10.0.0.9+fd00::9", "hostip:fd00::9", "hostip:10.0.0.10"},
       2,
       {true, true, true}},
      {"memory and unnamed storage",
       {},
       {"ram:/tmp", "unknown:/mnt/cloud", "disk:sda"},
       1,
       {false, false, true}},
      // A second partition of a card in a reader is the card's disk: formatting it goes too.
      {"the removable card's own disk",
       {.card_key = "disk:mmcblk0", .card_removable = true},
       {"disk:mmcblk0", "disk:sda"},
       1,
       {false, true}},
      {"a fixed card's own disk still counts",
       {.card_key = "disk:sda", .card_removable = false},
       {"disk:sda", "disk:sdb"},
       2,
       {true, true}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<bool> counted;
    for (const auto& k : c.keys) counted.push_back(count_copy(c.card, k));
    EXPECT_EQ(c.card.count, c.count);
    EXPECT_EQ(counted, c.counted);
  }
}

}  // namespace
}  // namespace kivo::card
