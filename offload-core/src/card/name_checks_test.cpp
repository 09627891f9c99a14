/*
 * Pins the wording and the order of the naming refusals, the check that a card folder stays inside
 * its root, and the headlines for failed copies. Messages are compared whole, so a change of
 * wording has to be made here too. Names inside messages carry marks around them; words() strips
 * these where the expected text is written plain. The session tests start from the valid fields of
 * settings() and spoil one or two at a time.
 */
#include "card/name_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "card/example_settings_test_support.h"

namespace kivo::card {
namespace {

// A refusal's words, its names read without their marks.
std::optional<std::string> words(const std::optional<std::string>& message) {
  // None stays none, so a case that expects no refusal compares equal to std::nullopt.
  if (!message) return message;
  return plain_text(*message);
}

// The cases the page's mirror of this check runs too (tests/page/page_rules.test.mjs), so the
// card-name box says what the offload would answer.
TEST(NameChecks, EachCheckInOrder) {
  std::ifstream in(std::filesystem::path(KIVO_SOURCE_DIR) /
                   "offload-core/src/card/name_rule_cases.json");
  // An assertion, not an expectation: parsing a stream that did not open would throw, and the
  // failure would not say which file is needed.
  ASSERT_TRUE(in) << "the table of cases";
  const auto cases = nlohmann::json::parse(in);
  // A case is an array: the field's name, the value, then the refusal in plain words, or null
  // where the value passes.
  for (const auto& c : cases) {
    const auto value = c[1].get<std::string>();
    const auto message = c[2].is_null() ? std::nullopt : std::optional(c[2].get<std::string>());
    EXPECT_EQ(words(validate_name_part(c[0].get<std::string>(), value)), message) << value;
  }
  // What no JSON text can carry: bytes that are no UTF-8.
  EXPECT_EQ(validate_name_part("project", "a\xFF"),
            "project contains an invalid character: '\u2068a\xFF\u2069'");
}

TEST(NameChecks, CardFolderMustStayInsideTheRoot) {
  EXPECT_TRUE(ensure_within_root("/media/ana/BACKUP", "/media/ana/BACKUP/Acme/CARD01"));
  // Begins with the root's own text but resolves to /media/ana/x, so comparing the two as plain
  // strings would let it through.
  auto s = ensure_within_root("/media/ana/BACKUP", "/media/ana/BACKUP/../x");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, ErrorKind::kInvalidInput);
  EXPECT_EQ(plain_text(s.error().text),
            "Kivo stopped before copying anything: this card's folder would have landed outside "
            "'/media/ana/BACKUP', the folder you chose. Nothing was written. Choose the folder "
            "again.");
  EXPECT_FALSE(ensure_within_root("/media/ana/BACKUP", "/media/ana/BACKUP"));
}

TEST(NameChecks, FailureExplanations) {
  using offload::CopyFailure;
  struct Case {
    CopyFailure failure;
    const char* headline;
  } cases[] = {
      {CopyFailure::kWrite, "were cut short"},
      {CopyFailure::kShortRead, "were cut short"},
      {CopyFailure::kMismatch, "did not match the card"},
      {CopyFailure::kReadBack, "could not be read back"},
      {CopyFailure::kRename, "could not be given their names"},
      {CopyFailure::kNotRecorded, "could not be recorded"},
      {CopyFailure::kFull, "could not be written because the drive is full"},
      {CopyFailure::kOpen, "did not verify"},
      {CopyFailure::kNone, "did not verify"},
  };
  // Some rows share a headline, so the enum's number is printed to tell which of them failed.
  for (const auto& c : cases) {
    EXPECT_EQ(failure_explanation(c.failure).headline, c.headline) << static_cast<int>(c.failure);
  }
  EXPECT_EQ(failure_explanation(CopyFailure::kRename).explanation,
            "the drive would not rename a finished copy, often because the file is open in "
            "another app or the drive was unplugged");
  EXPECT_EQ(failure_explanation(CopyFailure::kNone).explanation, "the copy could not be confirmed");
}

OffloadSettings settings(std::string_view pattern = layout::kPresetPattern) {
  return testing::example_settings(pattern);
}

TEST(SessionFields, FirstRefusalInOrder) {
  EXPECT_EQ(validate_session_fields(settings()), std::nullopt);
  auto s = settings();
  s.client = s.project = s.label = "";  // empty optional parts are not checked
  EXPECT_EQ(validate_session_fields(s), std::nullopt);
  s = settings();
  // Two faults at once: the project is answered first and the empty camera goes unmentioned.
  s.project = "a|b";
  s.camera = "";
  EXPECT_EQ(words(validate_session_fields(s)), "project contains an invalid character: 'a|b'");
  s = settings();
  // Again two faults, and camera comes before card. Unlike the optional parts above, neither may
  // be blank.
  s.camera = "";
  s.card = "";
  EXPECT_EQ(validate_session_fields(s), "camera must not be empty");
  s = settings();
  s.card = "";
  EXPECT_EQ(validate_session_fields(s), "card must not be empty");
  s = settings();
  // February 2024 has 29 days, yet this date passes; the next one is refused for its one-digit
  // month.
  s.date = "2024-02-30";
  EXPECT_EQ(validate_session_fields(s), std::nullopt);
  s.date = "2024-2-30";
  EXPECT_EQ(words(validate_session_fields(s)), "date must be YYYY-MM-DD, got '2024-2-30'");
  EXPECT_EQ(validate_session_fields(settings("{label}")),
            "the folder layout leaves this card with no folder: every part in it is blank today");
  // Each field passes alone, but the rendered level is too long for a folder.
  s = settings("{client}{project}");
  // 100 and 30 bytes each stay within kMaxNamePartBytes (120), but joined into one level they make
  // 130.
  s.client = std::string(100, 'c');
  s.project = std::string(30, 'p');
  EXPECT_EQ(validate_session_fields(s), "folder is too long");
}

}  // namespace
}  // namespace kivo::card
