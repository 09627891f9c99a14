/*
 * Pins down which labels count as generic, when the folder name replaces the label, and how a name
 * is cleaned. The first three tests work on fixed strings; the last reads the volume at the root
 * of the running system.
 */
#include "card/card_name.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo::card {
namespace {

TEST(CardName, FactoryAndDefaultLabels) {
  for (const char* generic :
       {"NO NAME", "Untitled", "SD_CARD", "New Volume", "CFexpress", "Removable Disk", "sdxc",
        "Untitled 1", "NEW VOLUME 12", "  no-name 7 ", "MEMORY\u3000CARD", "NOLABEL 999"}) {
    EXPECT_TRUE(is_generic_label(generic)) << generic;
  }
  // Near misses: four digits are too many, a letter is no number, and "My Card" is a factory name
  // but not one that may be numbered. The tab is not the plain space looked for before a number,
  // and folding leaves "untitled1", which is not listed.
  for (const char* own : {"Untitled 1234", "SDHC 2", "Untitled A", "A001", "Untitled 2024",
                          "Untitled\t1", "My Card 2"}) {
    EXPECT_FALSE(is_generic_label(own)) << own;
  }
}

TEST(CardName, ProposalFromLabelThenFolderName) {
  EXPECT_EQ(card_name_from("A001", "/media/u/A001"), "A001");
  EXPECT_EQ(card_name_from("NO NAME", "/media/u/NO NAME"), std::nullopt);
  EXPECT_EQ(card_name_from("NO NAME", "/media/u/NO NAME/Day 3 Cam B"), "Day 3 Cam B");
  EXPECT_EQ(card_name_from("NO NAME", "/media/u/NO NAME/Day 3 Cam B/"), "Day 3 Cam B");
  EXPECT_EQ(card_name_from("Shoot", "/media/u/Shoot/DCIM/100MEDIA"), "Shoot");
  EXPECT_EQ(card_name_from("Untitled 2", "/media/u/Untitled 2/B-Roll"), "B-Roll");
  EXPECT_EQ(card_name_from("Untitled 2024", "/media/u/x"), "Untitled 2024");
  EXPECT_EQ(card_name_from(std::nullopt, "/"), std::nullopt);
  EXPECT_EQ(card_name_from(std::nullopt, "/media/u/.."), std::nullopt);
  EXPECT_EQ(card_name_from(std::nullopt, "/media/u/untitled"), std::nullopt);
}

TEST(CardName, CleanedIntoASafeFolderName) {
  struct Case {
    std::string label, want;
  } cases[] = {
      {"Shoot: A*1", "Shoot_ A_1"},
      {"Card..01", "Card.01"},
      {"Card....01", "Card.01"},
      {"Roll 7. ", "Roll 7"},
      {"Roll 7 . .", "Roll 7"},
      {"  Rôle Ωmega 日本", "Rôle Ωmega 日本"},
      {"\u3000A", "_A"},  // only a plain space survives the cleaning
      {"a/b\\c\x01", "a_b_c_"},
      {"Ünïcödé-č_2", "Ünïcödé-č_2"},
      {"...", ""},
  };
  for (const auto& c : cases) {
    // The folder name is generic, so it cannot stand in for the label, and value_or turns a
    // refused name into the empty string expected for "...".
    EXPECT_EQ(card_name_from(c.label, "/x/untitled").value_or(""), c.want) << c.label;
  }
  std::string long_label(130, 'x');
  // Three of the 130 characters are replaced by three others, two of them two bytes long, giving
  // 132 bytes but still 130 characters.
  long_label.replace(0, 3, "é:é");
  auto cut = card_name_from(long_label, "/x");
  ASSERT_TRUE(cut);
  EXPECT_EQ(*cut, "é_é" + std::string(117, 'x'));  // 120 characters, not bytes
}

TEST(CardName, LiveVolumeDoesNotFail) {
  // The root volume may or may not yield a name, so only an empty one fails.
  auto name = card_name_from_volume("/");
  EXPECT_TRUE(!name || !name->empty());
}

}  // namespace
}  // namespace kivo::card
