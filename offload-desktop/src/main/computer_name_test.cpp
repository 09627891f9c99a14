#include "main/computer_name.h"

#include <gtest/gtest.h>

namespace kivo::main {
namespace {

TEST(ComputerName, TrimmedNameOrTheEmptyText) {
  EXPECT_EQ(computer_name_from(" \tEDIT-BAY-2 \n"), "EDIT-BAY-2");
  EXPECT_EQ(computer_name_from(std::nullopt), "");  // no name to read: nothing made up
  EXPECT_EQ(computer_name_from("   "), "");
  EXPECT_EQ(computer_name_from("bay\xFF"), "");  // not UTF-8
}

}  // namespace
}  // namespace kivo::main
