/*
 * Runs the paragraph cutting over a table of messages and the lists expected from them, including
 * several blank lines in a row, blanks around the text, and messages of nothing but blanks, which
 * give an empty list.
 */
#include "shell/message_box.h"

#include <gtest/gtest.h>

namespace kivo::shell {
namespace {

TEST(MessageParagraphs, CutAtBlankLinesAsThePageDoes) {
  using P = std::vector<std::string>;
  const struct {
    const char* text;
    P want;
  } cases[] = {
      {"Could not save the camera name.", {"Could not save the camera name."}},
      {"Title\n\ndetail", {"Title", "detail"}},
      {"  Title \n \t \n detail\nsecond line \n\n\n\nlast\n",
       {"Title", "detail\nsecond line", "last"}},
      {"one\ntwo", {"one\ntwo"}},
      {"\n\n  \n\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(message_paragraphs(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace kivo::shell
