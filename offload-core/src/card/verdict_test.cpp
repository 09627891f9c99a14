#include "card/verdict.h"

#include <gtest/gtest.h>

namespace kivo::card {
namespace {

TEST(Verdict, TwoFullyVerifiedCopiesOnTwoDevices) {
  const DestinationEnd a{true, true, "disk:sda"}, b{true, true, "disk:sdb"},
      c{true, true, "disk:sdc"};
  DestinationEnd dropped = b, no_proof = b;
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
    std::uint8_t safety;
    bool one_device;
  } cases[] = {
      {"no destination", {}, files(0, {{}}), {}, kSafetyNone, false},
      {"one", {a}, files(1, {{true}, {true}}), {true}, kSafetySingle, false},
      {"two devices", {a, b}, files(2, {{true, true}}), {true, true}, kSafetyVerified, false},
      {"three, two devices",
       {a, a, c},
       files(3, {{true, true, true}}),
       {true, true, true},
       kSafetyVerified,
       false},
      {"same device twice", {a, a}, files(2, {{true, true}}), {true, true}, kSafetySingle, true},
      {"a disk shared by a volume",
       {a, {true, true, "disk:sdb+sda"}},
       files(2, {{true, true}}),
       {true, true},
       kSafetySingle,
       true},
      {"one dropped", {a, dropped}, files(2, {{true, true}}), {true, false}, kSafetySingle, false},
      {"one with failed proof files",
       {a, no_proof},
       files(2, {{true, true}}),
       {true, false},
       kSafetySingle,
       false},
      {"one file missing on one",
       {a, b},
       files(2, {{true, true}, {true, false}}),
       {true, false},
       kSafetySingle,
       false},
      {"nothing verified", {a, b}, files(2, {{false, false}}), {false, false}, kSafetyNone, false},
      {"no file at all", {a, b}, {}, {false, false}, kSafetyNone, false},
      // A run that left known files on the card decides on the files it copied; the transfer
      // log, not the verdict, says such a card is not cleared to format.
      {"filtered", {a, b}, files(2, {{true, true}}), {true, true}, kSafetyVerified, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Verdict v = decide_verdict(c.records, c.dests);
    EXPECT_EQ(v.full, c.full);
    EXPECT_EQ(v.safety, c.safety);
    EXPECT_EQ(v.one_device, c.one_device);
  }
}

}  // namespace
}  // namespace kivo::card
