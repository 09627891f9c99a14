/*
 * Runs the installer commands by name, as JSON text in and out, against a home, config and data
 * folder made inside a temporary directory. A typical test lays out files and saved settings,
 * calls one command, then checks three things: the answer, what is left on disk, and the names
 * recorded as offered. Finding and removing share that record, so several tests go from one
 * command to the other. The name rule and the sort are checked directly, with no folder at all.
 * Tests that rely on permission bits are skipped where the process can't give up its power to
 * bypass them.
 */
#include "main/installers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "main/test_call.h"
#include "settings/settings_file.h"
#include "testing/env.h"
#include "testing/permissions.h"
#include "testing/temp_dir.h"

namespace kivo::main {
namespace {

namespace fs = std::filesystem;
using kivo::testing::read_file;
using kivo::testing::ScopedEnv;
using kivo::testing::TempDir;
using kivo::testing::write_file;

constexpr const char* kSetup = "kivo_1.4.0_x64-setup.exe";

// The environment is redirected by member initializers, so it is in place before SetUp and the
// test body run. Both variables are needed: a user-dirs.dirs in the config folder takes precedence
// over the home's Downloads, so setting HOME alone could let a real one through.
class Installers : public DataFolderTest {
 protected:
  ScopedEnv home{"HOME", (tmp / "home").string()};
  ScopedEnv config{"XDG_CONFIG_HOME", (tmp / "config").string()};
  fs::path downloads = tmp / "home" / "Downloads";

  void SetUp() override { fs::create_directories(downloads); }
  std::vector<std::string> offered() { return settings::settings_or_default().installers_offered; }
  // The answer's payload is text: the count of deleted files as a JSON number, such as "3", or the
  // bare error text when `ok` is false.
  TestReply::Answer remove(const std::vector<std::string>& paths) {
    return call_command("remove_installers", dump(OrderedJson{{"paths", paths}}));
  }
};

TEST(InstallerName, ThisProgramsInstallersOnly) {
  // Letter case is ignored, a browser's " (1)" before the extension is accepted, and the version
  // may be missing. The extension alone isn't enough: a .dmg passes with aarch64 but not with x64,
  // and an .exe needs the "-setup" part. The prefix must stand at the very start and end in an
  // underscore.
  const std::pair<const char*, bool> cases[] = {
      {"kivo_1.4.0_x64-setup.exe", true},
      {"KIVO_1.4.0_X64-SETUP.EXE", true},
      {"Kivo_1.4.0_x64-Setup (1).exe", true},
      {"kivo_-setup.exe", true},
      {"kivo_1.4.0_aarch64.dmg", true},
      {"kivo_1.4.0_x64.dmg", false},
      {"kivo_1.4.0_x64-setup.msi", false},
      {"kivo_1.4.0_x64.exe", false},
      {"kivo_1.4.0_amd64.AppImage", false},
      {"kivo_1.4.0_amd64.deb", false},
      {"xkivo_1.4.0-setup.exe", false},
      {"kivo-1.4.0-setup.exe", false},
      {"kivo_", false},
      {"", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(is_leftover_installer(name), want) << name;
}

TEST(InstallerSort, ByteOrderAndStable) {
  // The two files named a.exe come in with /d before /x and must leave that way, which an unstable
  // sort would not guarantee. In byte order "B" (0x42) precedes "a" (0x61), "a.ex" precedes the
  // longer "a.exe", and "é", whose first UTF-8 byte is 0xC3, comes last.
  std::vector<InstallerFile> files{{"/d/b.exe", "b.exe"}, {"/d/a.exe", "a.exe"},
                                   {"/x/a.exe", "a.exe"}, {"/d/B.exe", "B.exe"},
                                   {"/d/a.ex", "a.ex"},   {"/d/é.exe", "é.exe"}};
  sort_installers(files);
  std::vector<std::string> paths;
  for (const auto& f : files) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/d/B.exe", "/d/a.ex", "/d/a.exe", "/x/a.exe",
                                             "/d/b.exe", "/d/é.exe"}));
}

TEST_F(Installers, FindListsInstallerFilesNotOfferedBefore) {
  TempDir outside;
  write_file(outside / "real.exe", "x");
  write_file(downloads / "kivo_2.0_x64-setup.exe", "x");
  write_file(downloads / "KIVO_1.0_X64-SETUP.EXE", "x");
  write_file(downloads / "kivo_1.0_x64-setup.msi", "x");
  write_file(downloads / "kivo_1.0_x64.dmg", "x");
  write_file(downloads / "kivo_0.9_x64-setup.exe", "x");
  write_file(downloads / "sub" / kSetup, "x");
  // A folder is left out even when its name fits.
  fs::create_directories(downloads / "kivo_0.1_x64-setup.exe");
  // A link counts by what it leads to: this one reaches a regular file and is listed, the next one
  // dangles and is not.
  fs::create_symlink(outside / "real.exe", downloads / "kivo_0.5_x64-setup.exe");
  fs::create_symlink(outside / "gone.exe", downloads / "kivo_0.6_x64-setup.exe");
  settings::Settings s;
  // Offered names are compared exactly. The first hides its file; the second differs from
  // kivo_2.0_x64-setup.exe in letter case, so that file is still listed.
  s.installers_offered = {"kivo_0.9_x64-setup.exe", "kivo_2.0_X64-SETUP.exe"};
  ASSERT_TRUE(settings::save_settings(s));

  auto a = call_command("find_leftover_installers", "{}");
  ASSERT_TRUE(a.ok);
  const std::string d = downloads.string();
  // The capital "K" sorts before the small "k", so the KIVO file leads although it was not created
  // first.
  EXPECT_EQ(a.payload,
            dump(OrderedJson::array({
                {{"path", d + "/KIVO_1.0_X64-SETUP.EXE"}, {"name", "KIVO_1.0_X64-SETUP.EXE"}},
                {{"path", d + "/kivo_0.5_x64-setup.exe"}, {"name", "kivo_0.5_x64-setup.exe"}},
                {{"path", d + "/kivo_2.0_x64-setup.exe"}, {"name", "kivo_2.0_x64-setup.exe"}},
            })));
  // Finding deletes and records nothing.
  EXPECT_EQ(offered(), s.installers_offered);
  EXPECT_TRUE(fs::exists(downloads / "kivo_2.0_x64-setup.exe"));
}

TEST_F(Installers, DownloadsFolderFromUserDirsElseHome) {
  // With no user-dirs.dirs yet, the folder comes from HOME.
  EXPECT_EQ(downloads_folder(), downloads);
  fs::path other = tmp / "elsewhere";
  write_file(tmp / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + other.string() + "\"\n");
  write_file(other / kSetup, "x");
  write_file(downloads / kSetup, "x");
  // The same process sees the new folder at once, so the location must be looked up on each call
  // and not kept from the first.
  EXPECT_EQ(downloads_folder(), other);
  auto a = call_command("find_leftover_installers", "{}");
  EXPECT_EQ(a.payload,
            dump(OrderedJson::array({{{"path", (other / kSetup).string()}, {"name", kSetup}}})));
  // A path in the home's Downloads is no longer in the Downloads folder.
  EXPECT_EQ(remove({(downloads / kSetup).string(), (other / kSetup).string()}).payload, "1");
  EXPECT_TRUE(fs::exists(downloads / kSetup));
  EXPECT_FALSE(fs::exists(other / kSetup));
}

TEST_F(Installers, NoDownloadsFolder) {
  // These hide the fixture's values for this test; with neither variable there is nothing to build
  // a folder path from.
  ScopedEnv h("HOME", std::nullopt), x("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(call_command("find_leftover_installers", "{}").payload, "[]");
  // Even an empty list is refused, so the folder is looked for before the paths matter. Finding,
  // by contrast, treats a missing folder as nothing found.
  auto a = remove({});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "no Downloads folder");
  // Neither command may create the data folder on its way to these answers.
  EXPECT_FALSE(fs::exists(tmp / "brenmo-offload"));
}

TEST_F(Installers, RemoveDeletesOnlyInstallerFilesDirectlyInDownloads) {
  TempDir outside;
  write_file(outside / "keep.exe", "target");
  write_file(outside / kSetup, "outside");
  write_file(downloads / kSetup, "x");
  write_file(downloads / "kivo_1.0_aarch64.dmg", "x");
  write_file(downloads / "notes.exe", "x");
  write_file(downloads / "sub" / "kivo_0.1_x64-setup.exe", "x");
  fs::create_directories(downloads / "kivo_0.2_x64-setup.exe");
  fs::create_symlink(outside / "keep.exe", downloads / "kivo_0.3_x64-setup.exe");
  // Through this link a path reads as if it lay under Downloads while its real parent is outside,
  // so comparing path text would not be enough to refuse it.
  fs::create_directory_symlink(outside.path(), downloads / "link");
  const std::string d = downloads.string();
  auto a = remove({
      d + "/" + kSetup,
      d + "/" + kSetup,  // gone by now
      d + "/kivo_1.0_aarch64.dmg", d + "/notes.exe", d + "/sub/kivo_0.1_x64-setup.exe",
      d + "/kivo_0.2_x64-setup.exe",
      d + "/kivo_0.3_x64-setup.exe",  // the link goes, not its target
      d + "/link/" + kSetup,          // a folder that leads outside
      d + "/../Downloads/sub/../../" + "x/" + kSetup, d + "/sub/..",
      outside.path().string() + "/" + kSetup,
      d + "/kivo_9.9_x64-setup.exe",  // not there
  });
  ASSERT_TRUE(a.ok) << a.payload;
  // The setup file, the .dmg and the link. The repeated path finds nothing the second time and
  // adds nothing to the count.
  EXPECT_EQ(a.payload, "3");
  EXPECT_FALSE(fs::exists(downloads / kSetup));
  EXPECT_FALSE(fs::exists(downloads / "kivo_1.0_aarch64.dmg"));
  EXPECT_FALSE(fs::is_symlink(downloads / "kivo_0.3_x64-setup.exe"));
  EXPECT_EQ(read_file(outside / "keep.exe"), "target");
  EXPECT_EQ(read_file(outside / kSetup), "outside");
  EXPECT_TRUE(fs::exists(downloads / "notes.exe"));
  EXPECT_TRUE(fs::exists(downloads / "sub" / "kivo_0.1_x64-setup.exe"));
  // A folder named like an installer is passed over, not removed as an empty directory would be.
  EXPECT_TRUE(fs::is_directory(downloads / "kivo_0.2_x64-setup.exe"));
  // Names are recorded in the order of the request. Refused paths and the installer that was not
  // there leave no trace, and the repeated one is recorded once.
  EXPECT_EQ(offered(),
            (std::vector<std::string>{kSetup, "kivo_1.0_aarch64.dmg", "kivo_0.3_x64-setup.exe"}));
}

TEST_F(Installers, ARealPathIntoDownloadsCounts) {
  // A ".." that resolves to the Downloads folder itself names a file directly in it.
  write_file(downloads / kSetup, "x");
  // The folder has to exist, since ".." after a missing component can't be resolved on disk.
  fs::create_directories(downloads / "sub");
  EXPECT_EQ(remove({(downloads / "sub" / ".." / kSetup).string()}).payload, "1");
  // An empty request is a success with nothing deleted, and the check below shows it leaves the
  // record as it was.
  EXPECT_EQ(remove({}).payload, "0");
  EXPECT_EQ(offered(), std::vector<std::string>{kSetup});
}

TEST_F(Installers, AFailedDeletionIsRecordedButNotCounted) {
  write_file(downloads / kSetup, "x");
  // Deleting a file needs write permission on its folder, not on the file, so this makes the
  // deletion fail while the file can still be found.
  ASSERT_EQ(::chmod(downloads.c_str(), 0555), 0);
  {
    // A process with root's capabilities would delete the file regardless. The block limits how
    // long they are given up.
    kivo::testing::PermissionsApply no_root;
    if (!no_root.ok()) GTEST_SKIP() << "cannot drop the capabilities that bypass permissions";
    EXPECT_EQ(remove({(downloads / kSetup).string()}).payload, "0");
  }
  ::chmod(downloads.c_str(), 0755);
  EXPECT_TRUE(fs::exists(downloads / kSetup));
  EXPECT_EQ(offered(), std::vector<std::string>{kSetup});
  // The file is still there, but its recorded name keeps it from being offered again.
  EXPECT_EQ(call_command("find_leftover_installers", "{}").payload, "[]");
}

TEST_F(Installers, UnreadableSettingsDeleteNothing) {
  write_file(downloads / kSetup, "x");
  // A file must exist before it can be made unreadable; a missing one would just count as default
  // settings.
  ASSERT_TRUE(settings::save_settings({}));
  ASSERT_EQ(::chmod(file.c_str(), 0), 0);
  kivo::testing::PermissionsApply no_root;
  if (!no_root.ok()) GTEST_SKIP() << "cannot drop the capabilities that bypass permissions";
  auto a = remove({(downloads / kSetup).string()});
  // The refusal comes before any deletion: a file must not go when its name can't be recorded.
  EXPECT_EQ(a.payload, settings::kSettingsUnreadable);
  EXPECT_TRUE(fs::exists(downloads / kSetup));
  // Unreadable settings count as nothing offered yet.
  EXPECT_EQ(OrderedJson::parse(call_command("find_leftover_installers", "{}").payload).size(), 1u);
}

TEST_F(Installers, MarkOfferedKeepsInstallerNamesOnce) {
  // Four names go in and two are kept: notes.exe is no installer and the second kSetup is a
  // repeat. The last name is kept in the spelling it was given.
  auto a = call_command(
      "mark_installers_offered",
      dump(OrderedJson{{"names", {kSetup, "notes.exe", kSetup, "KIVO_1_AARCH64.DMG"}}}));
  EXPECT_EQ(a.payload, "null");
  EXPECT_EQ(offered(), (std::vector<std::string>{kSetup, "KIVO_1_AARCH64.DMG"}));
  // A name that is no installer still saves.
  fs::remove(file);
  // The settings file was removed just above, so finding it again proves that this call saved,
  // though it had no name to add.
  call_command("mark_installers_offered", R"({"names": ["notes.exe"]})");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(offered().empty());
}

}  // namespace
}  // namespace kivo::main
