/*
 * Runs the command through invoke_handler against registry files in a temporary directory. Each
 * test lays out files, stores the destinations with `remember`, makes the call and reads the files
 * back. The fixture's environment variables move the settings and the local registry into that
 * directory, so they are in place before a test touches either.
 */
#include "main/registry_sync.h"

#include <gtest/gtest.h>

#include "main/commands.h"
#include "main/run_test_support.h"
#include "settings/settings_file.h"
#include "testing/env.h"
#include "testing/temp_dir.h"

namespace kivo::main {
namespace {

namespace fs = std::filesystem;
using kivo::testing::read_file;
using kivo::testing::ScopedEnv;
using kivo::testing::TempDir;
using kivo::testing::write_file;

class RegistrySyncTest : public ::testing::Test {
 protected:
  // Declared before the two variables because their values are built from its path; members are
  // destroyed in reverse order, so the directory outlives them.
  TempDir tmp;
  ScopedEnv local{"LOCALAPPDATA", (tmp / "appdata").string()};
  ScopedEnv registry{"BRENMO_OFFLOAD_REGISTRY", (tmp / "local.tsv").string()};

  std::string call() {
    auto app = std::make_shared<main::testing::RecordingApp>();
    EXPECT_TRUE(invoke_handler(Call{"sync_registry_from_known", Json::object(), "main", app,
                                    std::make_shared<main::testing::RecordingReply>(app)}));
    // A missing answer becomes a text other than "null", so the comparison in the test fails
    // instead of the helper dereferencing nothing.
    auto answer = app->answer();
    return answer ? answer->payload : "no answer";
  }
  void remember(std::vector<std::string> destinations) {
    // Starts from the stored settings so that only the destinations change. ASSERT_TRUE returns
    // from this helper alone: a failed save is recorded, but the calling test goes on.
    settings::Settings s = settings::settings_or_default();
    s.destinations = std::move(destinations);
    ASSERT_TRUE(settings::save_settings(s));
  }
};

TEST_F(RegistrySyncTest, RememberedCopiesMergeIntoTheLocalFileOnly) {
  write_file(tmp / "local.tsv", "KEY\tLocal name\n");
  write_file(tmp / "a/.brenmo-offload/camera-registry.tsv",
             "KEY\tName on A\nvsn:00000000000000aa\tA cam\n");
  write_file(tmp / "b/.brenmo-offload/camera-registry.tsv", "KEY\tName on B\n");
  write_file(tmp / "c/.brenmo-offload/camera-registry.tsv", "vsn:00000000000000cc\tC cam\n");
  // "a/../c" leads to a directory that exists, so leaving it out is about the form of the path;
  // "unplugged" was never created and must not be created by the merge.
  remember({(tmp / "a").string(), (tmp / "b").string(), (tmp / "a/../c").string(),
            (tmp / "unplugged").string()});
  EXPECT_EQ(call(), "null");

  const std::string merged = read_file(tmp / "local.tsv");
  EXPECT_NE(merged.find("KEY\tName on B\n"), std::string::npos);  // the later copy wins
  EXPECT_NE(merged.find("vsn:00000000000000aa\tA cam\n"), std::string::npos);
  EXPECT_EQ(merged.find("C cam"), std::string::npos);  // the ".." destination is not read
  // Nothing is pushed back.
  EXPECT_EQ(read_file(tmp / "a/.brenmo-offload/camera-registry.tsv"),
            "KEY\tName on A\nvsn:00000000000000aa\tA cam\n");
  EXPECT_EQ(read_file(tmp / "c/.brenmo-offload/camera-registry.tsv"),
            "vsn:00000000000000cc\tC cam\n");
  EXPECT_FALSE(fs::exists(tmp / "unplugged"));
}

TEST_F(RegistrySyncTest, NoRememberedDestinationLeavesTheLocalFileAlone) {
  EXPECT_EQ(call(), "null");
  // At this point no settings were saved in this test; the second half saves an explicitly empty
  // list and starts from an existing local file.
  EXPECT_FALSE(fs::exists(tmp / "local.tsv"));
  write_file(tmp / "local.tsv", "KEY\tLocal name\n");
  remember({});
  EXPECT_EQ(call(), "null");
  EXPECT_EQ(read_file(tmp / "local.tsv"), "KEY\tLocal name\n");
}

}  // namespace
}  // namespace kivo::main
