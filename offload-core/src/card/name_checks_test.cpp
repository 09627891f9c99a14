#include "card/name_checks.h"

#include <gtest/gtest.h>

#include "card/example_settings_test_support.h"

namespace kivo::card {
namespace {

TEST(NameChecks, EachCheckInOrder) {
  struct Case {
    const char* name;
    std::string value;
    std::optional<std::string> message;
  } cases[] = {
      {"card", "", "card must not be empty"},
      {"client", std::string(120, 'a'), std::nullopt},
      {"client", std::string(121, 'a'), "client is too long"},
      {"card",
       [] {
         std::string s;
         for (int i = 0; i < 40; ++i) s += "\xE2\x82\xAC";
         return s;
       }(),
       std::nullopt},
      {"card",
       [] {
         std::string s;
         for (int i = 0; i < 41; ++i) s += "\xE2\x82\xAC";
         return s;
       }(),
       "card is too long"},
      {"label", "A/B", "label must not contain a path separator or drive: 'A/B'"},
      {"label", "C:", "label must not contain a path separator or drive: 'C:'"},
      {"label", "x\\y", "label must not contain a path separator or drive: 'x\\y'"},
      {"label", "a..b", "label must not contain '..': 'a..b'"},
      {"label", "...", "label must not contain '..': '...'"},
      {"label", ".", "label must not contain '..': '.'"},
      {"project", "a\tb", "project contains an invalid character: 'a\tb'"},
      {"project", "a\x7F", "project contains an invalid character: 'a\x7F'"},
      {"project", "a\xC2\x85", "project contains an invalid character: 'a\xC2\x85'"},
      {"project", "a\xFF", "project contains an invalid character: 'a\xFF'"},
      {"project", "Caf\xC3\xA9", std::nullopt},
      {"camera", " A7S", "camera must not start/end with a space or end with '.': ' A7S'"},
      {"camera", "A7S.", "camera must not start/end with a space or end with '.': 'A7S.'"},
      {"camera", "A7S ", "camera must not start/end with a space or end with '.': 'A7S '"},
      {"card", "CON", "card is a reserved name: 'CON'"},
      {"card", "con", "card is a reserved name: 'con'"},
      {"card", "Con.MP4", "card is a reserved name: 'Con.MP4'"},
      {"card", "COM7.x", "card is a reserved name: 'COM7.x'"},
      {"card", "CONSOLE", std::nullopt},
      {"card", "COM0", std::nullopt},
      {"card", "COM10", std::nullopt},
      {"card", "lpt9", "card is a reserved name: 'lpt9'"},
  };
  for (const char c : {'<', '>', '"', '|', '?', '*'}) {
    EXPECT_EQ(validate_name_part("project", std::string("a") + c),
              std::string("project contains an invalid character: 'a") + c + "'");
  }
  for (const auto& c : cases) EXPECT_EQ(validate_name_part(c.name, c.value), c.message) << c.value;
}

TEST(NameChecks, CardFolderMustStayInsideTheRoot) {
  EXPECT_TRUE(ensure_within_root("/media/ana/BACKUP", "/media/ana/BACKUP/Acme/CARD01"));
  auto s = ensure_within_root("/media/ana/BACKUP", "/media/ana/BACKUP/../x");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, ErrorKind::kInvalidInput);
  EXPECT_EQ(s.error().text,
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
  s.project = "a|b";
  s.camera = "";
  EXPECT_EQ(validate_session_fields(s), "project contains an invalid character: 'a|b'");
  s = settings();
  s.camera = "";
  s.card = "";
  EXPECT_EQ(validate_session_fields(s), "camera must not be empty");
  s = settings();
  s.card = "";
  EXPECT_EQ(validate_session_fields(s), "card must not be empty");
  s = settings();
  s.date = "2024-02-30";
  EXPECT_EQ(validate_session_fields(s), std::nullopt);
  s.date = "2024-2-30";
  EXPECT_EQ(validate_session_fields(s), "date must be YYYY-MM-DD, got '2024-2-30'");
  EXPECT_EQ(validate_session_fields(settings("{label}")),
            "the folder layout leaves this card with no folder: every part in it is blank today");
  // Each field passes alone, but the rendered level is too long for a folder.
  s = settings("{client}{project}");
  s.client = std::string(100, 'c');
  s.project = std::string(30, 'p');
  EXPECT_EQ(validate_session_fields(s), "folder is too long");
}

}  // namespace
}  // namespace kivo::card
