// Calling a command through the dispatcher from a test, as the page would, with a data folder
// of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "main/commands.h"
#include "main/test_reply.h"
#include "testing/env.h"
#include "testing/temp_dir.h"

namespace kivo::main {

// The answer of the named command, its arguments read as the page's are; not handled: ok false
// with "not handled".
inline TestReply::Answer call_command(const std::string& name, const std::string& args_json,
                                      std::shared_ptr<App> app = nullptr) {
  auto reply = std::make_shared<TestReply>();
  Call c{name, Json::object(), "main", std::move(app), reply};
  if (!read_call_args(c, args_json)) return {false, "not JSON"};
  if (!invoke_handler(std::move(c))) return {false, "not handled"};
  auto answer = reply->wait();
  return answer ? *answer : TestReply::Answer{false, "no answer"};
}

// A data folder of its own for every test.
class DataFolderTest : public ::testing::Test {
 protected:
  kivo::testing::TempDir tmp;
  kivo::testing::ScopedEnv local{"LOCALAPPDATA", tmp.path().string()};
  std::filesystem::path file = tmp / "brenmo-offload" / "settings.json";
};

}  // namespace kivo::main
