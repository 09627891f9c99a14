#include "camera/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testing/env.h"
#include "testing/held_views.h"
#include "testing/temp_dir.h"

namespace kivo::camera {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using kivo::testing::read_file;
using kivo::testing::ScopedEnv;
using kivo::testing::TempDir;
using kivo::testing::write_file;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (std::size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
    out.push_back(text.substr(from, at - from));
  }
  EXPECT_EQ(from, text.size()) << "the last line has no line end";
  return out;
}

TEST(CameraRegistry, BuiltInTable) {
  auto names = builtin_model_names();
  EXPECT_EQ(names.size(), 123u);
  EXPECT_EQ(names.at("ILCE-7M4"), "Sony-A7IV");
  EXPECT_EQ(names.at("SLT-A55V"), "Sony-A55");
  EXPECT_EQ(names.at("PXW-FS7M2"), "Sony-FS7II");
  for (const auto& [code, name] : names) EXPECT_EQ(name.rfind("Sony-", 0), 0u) << code;
}

TEST(CameraRegistry, ReadingLines) {
  TempDir dir;
  fs::path file = dir / "camera-registry.tsv";
  write_file(file,
             "ILCE-7M4\tMy A7 IV\r\n"
             "  FX6 \t  Unit B  \n"
             "no tab here\n"
             "   \tblank key\n"
             "blank name\t  \n"
             "K2\tone\ttwo\n"
             "FX6\tUnit C\n"
             "vsn:00000000abcd1234\tCard A");
  CameraRegistry r = load_camera_registry(file);
  EXPECT_EQ(r.file_path, file);
  EXPECT_EQ(registry_lookup(r, "ILCE-7M4"), "My A7 IV");  // over the built-in name
  EXPECT_EQ(registry_lookup(r, "FX6"), "Unit C");         // a later line wins
  EXPECT_EQ(registry_lookup(r, "K2"), "one\ttwo");
  EXPECT_EQ(registry_lookup(r, "vsn:00000000abcd1234"), "Card A");  // a last line without \n
  EXPECT_EQ(registry_lookup(r, "ilce-7m4"), std::nullopt);
  EXPECT_EQ(registry_lookup(r, " ILCE-7M4"), std::nullopt);
  EXPECT_EQ(registry_lookup(r, "no tab here"), std::nullopt);
  EXPECT_EQ(r.names.size(), 123u + 3u);

  write_file(file, "A\t1\nB\t2\nC\t\xFF\nD\t4\n");
  CameraRegistry bad = load_camera_registry(file);
  EXPECT_EQ(registry_lookup(bad, "B"), "2");
  EXPECT_EQ(registry_lookup(bad, "C"), std::nullopt);
  EXPECT_EQ(registry_lookup(bad, "D"), std::nullopt);

  EXPECT_EQ(load_camera_registry(dir / "missing.tsv").names.size(), 123u);
}

TEST(CameraRegistry, Locations) {
  ScopedEnv local("LOCALAPPDATA", "/data/local");
  {
    ScopedEnv empty("BRENMO_OFFLOAD_REGISTRY", "");
    EXPECT_EQ(registry_path(), "/data/local/brenmo-offload/camera-registry.tsv");
  }
  {
    ScopedEnv set("BRENMO_OFFLOAD_REGISTRY", "/srv/names.tsv");
    EXPECT_EQ(registry_path(), "/srv/names.tsv");
  }
  {
    ScopedEnv bad("BRENMO_OFFLOAD_REGISTRY", "/srv/\xFF.tsv");  // not valid text: ignored
    EXPECT_EQ(registry_path(), "/data/local/brenmo-offload/camera-registry.tsv");
  }
  ScopedEnv unset("BRENMO_OFFLOAD_REGISTRY", std::nullopt);
  ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
  ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
  {
    ScopedEnv home("HOME", "/home/op");
    EXPECT_EQ(registry_path(), "/home/op/.local/share/brenmo-offload/camera-registry.tsv");
  }
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(registry_path(), "./brenmo-offload/camera-registry.tsv");
  EXPECT_EQ(known_registry_path("/media/op/BACKUP"),
            "/media/op/BACKUP/.brenmo-offload/camera-registry.tsv");
}

TEST(CameraRegistry, RegisterAppendsOneLine) {
  TempDir dir;
  fs::path file = dir / "data" / "camera-registry.tsv";
  CameraRegistry r = load_camera_registry(file);
  ASSERT_TRUE(register_camera_name(r, "ILCE-7M4", "A-cam"));
  ASSERT_TRUE(register_camera_name(r, "vsn:00000000abcd1234", "Card 7"));
  EXPECT_EQ(read_file(file), "ILCE-7M4\tA-cam\nvsn:00000000abcd1234\tCard 7\n");
  EXPECT_EQ(registry_lookup(r, "vsn:00000000abcd1234"), "Card 7");
  // A file cut off mid-line keeps its lines apart from the new one.
  write_file(file, "X\t1");
  ASSERT_TRUE(register_camera_name(r, "Y", "2"));
  EXPECT_EQ(read_file(file), "X\t1\nY\t2\n");
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(file.parent_path())) entries += !e.is_directory();
  EXPECT_EQ(entries, 1u);  // no temporary file left behind

  CameraRegistry memory;
  ASSERT_TRUE(register_camera_name(memory, "K", "V"));
  EXPECT_EQ(registry_lookup(memory, "K"), "V");

  write_file(dir / "blocked", "a file where a folder should be");
  CameraRegistry blocked = load_camera_registry(dir / "blocked" / "camera-registry.tsv");
  EXPECT_FALSE(register_camera_name(blocked, "K", "V"));
  EXPECT_EQ(registry_lookup(blocked, "K"), "V");  // kept in memory all the same
}

// Only a registration that changes what the code reads back as adds a line.
TEST(CameraRegistry, ARepeatOfTheCurrentNameWritesNothing) {
  TempDir dir;
  fs::path file = dir / "camera-registry.tsv";
  struct Case {
    const char* key;
    const char* name;
    bool adds;
  } cases[] = {
      {"X-1", "A-cam", true},    {"X-1", "A-cam", false},       {" X-1 ", "A-cam ", false},
      {"X-1", "B-cam", true},    {"X-1", "A-cam", true},        {"ILCE-7S", "Sony-A7S", false},
      {"ILCE-7S", "Mine", true}, {"ILCE-7S", "Sony-A7S", true},
  };
  std::size_t lines = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.name);
    CameraRegistry r = load_camera_registry(file);
    ASSERT_TRUE(register_camera_name(r, c.key, c.name));
    EXPECT_EQ(registry_lookup(r, c.key), c.name);
    lines += c.adds;
    EXPECT_EQ(lines_of(fs::exists(file) ? read_file(file) : "").size(), lines);
  }
}

// Registrations append to the file as it is, without reading it again; the file keeps the
// newest codes, by count and by bytes, and never grows past kCompactBytes.
TEST(CameraRegistry, TheFileKeepsTheNewestCodes) {
  TempDir dir;
  fs::path file = dir / "camera-registry.tsv";
  write_file(file, "X-1\tA\n\nno tab\n");
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  CameraRegistry r = load_camera_registry(file);
  const std::size_t n = kKeptCodes + 500;
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_TRUE(register_camera_name(r, "vsn:" + std::to_string(i), "Card " + std::to_string(i)));
  }
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // appended to, never rewritten
  CameraRegistry back = load_camera_registry(file);
  EXPECT_EQ(back.names.size(), 123u + kKeptCodes);
  EXPECT_EQ(registry_lookup(back, "vsn:" + std::to_string(n - 1)), "Card " + std::to_string(n - 1));
  EXPECT_EQ(registry_lookup(back, "vsn:" + std::to_string(n - kKeptCodes)),
            "Card " + std::to_string(n - kKeptCodes));
  EXPECT_EQ(registry_lookup(back, "vsn:" + std::to_string(n - kKeptCodes - 1)), std::nullopt);
  EXPECT_EQ(registry_lookup(back, "X-1"), std::nullopt);  // the oldest of all
  // A sync writes what is kept, oldest first, after the built-in names.
  sync_camera_registry(file, {}, false, platform::real_files());
  std::vector<std::string> lines = lines_of(read_file(file));
  ASSERT_EQ(lines.size(), 123u + kKeptCodes);
  EXPECT_EQ(lines.back(), "vsn:" + std::to_string(n - 1) + "\tCard " + std::to_string(n - 1));

  // Long names reach the bytes first; a code named again and again leaves older lines, until the
  // file is rewritten with what it keeps, the newest name last.
  const std::string long_name(200, 'n');
  for (int i = 0; i < 1000; ++i) {
    CameraRegistry again = load_camera_registry(file);
    ASSERT_TRUE(register_camera_name(again, i % 3 ? "X-" + std::to_string(i) : "Z",
                                     long_name + std::to_string(i)));
    ASSERT_LE(fs::file_size(file), kCompactBytes);
  }
  back = load_camera_registry(file);
  EXPECT_EQ(registry_lookup(back, "Z"), long_name + "999");
  EXPECT_EQ(registry_lookup(back, "X-998"), long_name + "998");
  EXPECT_EQ(registry_lookup(back, "X-1"), std::nullopt);
}

// A registration reads the file again only when it changed since the registry read it: what
// another writer added meanwhile is neither lost nor taken for the current name.
TEST(CameraRegistry, AFileChangedSinceItWasReadIsReadAgain) {
  TempDir dir;
  fs::path file = dir / "camera-registry.tsv";
  write_file(file, "X-1\tA\n");
  CameraRegistry stale = load_camera_registry(file);
  CameraRegistry other = load_camera_registry(file);
  ASSERT_TRUE(register_camera_name(other, "X-1", "B"));
  ASSERT_TRUE(register_camera_name(stale, "X-1", "A"));  // A again, over B
  EXPECT_EQ(registry_lookup(load_camera_registry(file), "X-1"), "A");
  ASSERT_TRUE(register_camera_name(stale, "X-1", "A"));  // now a repeat: nothing written
  EXPECT_EQ(read_file(file), "X-1\tA\nX-1\tB\nX-1\tA\n");
}

TEST(CameraRegistry, TabsAndLineBreaksNeverForgeLines) {
  TempDir dir;
  fs::path file = dir / "camera-registry.tsv";
  CameraRegistry r = load_camera_registry(file);
  const std::pair<std::string, std::string> refused[] = {
      {"ILCE-1\nFX3", "Evil"},    {"ILCE-1\tFX3", "Evil"}, {"ILCE-1\r", "Evil"},
      {"ILCE-1", "A\nFX3\tEvil"}, {"ILCE-1", "A\rB"},
  };
  for (const auto& [key, name] : refused) {
    auto s = register_camera_name(r, key, name);
    ASSERT_FALSE(s) << key << " / " << name;
    EXPECT_EQ(s.error().kind, ErrorKind::kInvalidInput);
  }
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(registry_lookup(r, "FX3"), std::nullopt);
  EXPECT_EQ(r.names.size(), 123u);

  // A name may hold a tab: it reads back the same. A pair that could not is left out of a
  // rewrite.
  ASSERT_TRUE(register_camera_name(r, "K", "a\tb"));
  r.names["bad\rkey"] = "x";
  ASSERT_TRUE(write_registry(r, file));
  CameraRegistry back = load_camera_registry(file);
  EXPECT_EQ(registry_lookup(back, "K"), "a\tb");
  EXPECT_EQ(back.names.size(), 124u);
}

TEST(CameraRegistry, SyncMergesAndPushes) {
  TempDir dir;
  fs::path local = dir / "local" / "camera-registry.tsv";
  fs::path d1 = dir / "d1", d2 = dir / "d2", gone = dir / "unplugged", dotted = dir / "x" / "..";
  write_file(local, "ILCE-7M4\tLocal\nvsn:0000000000000001\tCard\n");
  write_file(known_registry_path(d1), "ILCE-7M4\tFirst\nFX6\tOne\n");
  write_file(known_registry_path(d2), "FX6\tTwo\nZV-E1\tVlog\n");
  write_file(known_registry_path(dotted), "FX6\tRefused\n");  // fails the root check

  CameraRegistry merged =
      sync_camera_registry(local, {d1, gone, d2, dotted}, false, platform::real_files());
  EXPECT_EQ(registry_lookup(merged, "ILCE-7M4"), "First");
  EXPECT_EQ(registry_lookup(merged, "FX6"), "Two");  // the later destination wins
  std::vector<std::string> lines = lines_of(read_file(local));
  EXPECT_EQ(lines.size(), 123u + 2u);  // ZV-E1 is built in; FX6 and the card are new
  // The built-in names in key order, then the names given, oldest first.
  ASSERT_EQ(lines.size(), 121u + 4u);
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.begin() + 121));
  EXPECT_EQ(lines.front().rfind("DSC-HX95\t", 0), 0u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 121, lines.end()),
            (std::vector<std::string>{"vsn:0000000000000001\tCard", "ILCE-7M4\tFirst", "FX6\tTwo",
                                      "ZV-E1\tVlog"}));
  EXPECT_EQ(read_file(known_registry_path(d2)), "FX6\tTwo\nZV-E1\tVlog\n");  // no push

  sync_camera_registry(local, {d1, gone, d2, dotted}, true, platform::real_files());
  EXPECT_EQ(read_file(known_registry_path(d1)), read_file(local));
  EXPECT_EQ(read_file(known_registry_path(d2)), read_file(local));
  EXPECT_FALSE(fs::exists(gone));  // a root that does not exist gets no copy
  EXPECT_EQ(read_file(known_registry_path(dotted)), "FX6\tRefused\n");
}

// Each destination's copy is read and written from its destination folder's handle: a link or a
// mount point at the hidden folder (into the card, say) is neither read nor written through, and
// a file there with other names (a card file's) is not written over.
TEST(CameraRegistry, SyncReachesEachCopyFromItsDestinationsHandle) {
  TempDir dir;
  const fs::path card = dir / "card/MISC", local = dir / "local/camera-registry.tsv";
  write_file(card / "camera-registry.tsv", "FX6\tFrom the card\n");
  write_file(card / "C0001.MP4", "card bytes");
  const fs::path linked = dir / "linked", hard = dir / "hard", bound = dir / "bound",
                 plain = dir / "plain";
  for (const fs::path& d : {linked, hard, bound / ".brenmo-offload", plain}) {
    fs::create_directories(d);
  }
  fs::create_directory_symlink(card, linked / ".brenmo-offload");
  fs::create_directories(hard / ".brenmo-offload");
  fs::create_hard_link(card / "C0001.MP4", known_registry_path(hard));
  const testing::BindMount bind(card, bound / ".brenmo-offload");
  for (const testing::LookupMode& mode : testing::kLookupModes) {
    SCOPED_TRACE(mode.name);
    platform::PosixCalls calls;
    calls.openat2 = mode.openat2;
    CameraRegistry merged = sync_camera_registry(local, {linked, hard, bound, plain}, true,
                                                 *platform::posix_file_system(calls));
    EXPECT_EQ(registry_lookup(merged, "FX6"), std::nullopt);
    EXPECT_EQ(read_file(known_registry_path(plain)), read_file(local));
  }
  EXPECT_EQ(read_file(card / "camera-registry.tsv"), "FX6\tFrom the card\n");
  EXPECT_EQ(read_file(card / "C0001.MP4"), "card bytes");
  struct stat st {};
  ASSERT_EQ(::stat((card / "C0001.MP4").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
  std::vector<std::string> on_card;
  for (const auto& e : fs::directory_iterator(card)) on_card.push_back(e.path().filename());
  std::sort(on_card.begin(), on_card.end());
  EXPECT_EQ(on_card, (std::vector<std::string>{"C0001.MP4", "camera-registry.tsv"}));
  if (!bind.mounted()) GTEST_SKIP() << "the bind mount case needs mount --bind";
}

TEST(CameraRegistry, SyncNeverDropsAConcurrentRegistration) {
  TempDir dir;
  fs::path local = dir / "camera-registry.tsv";
  fs::path dest = dir / "dest";
  fs::create_directories(dest);
  std::atomic<bool> done{false};
  std::thread syncer([&] {
    while (!done) sync_camera_registry(local, {dest}, true, platform::real_files());
  });
  std::vector<std::thread> operators;
  for (int t = 0; t < 4; ++t) {
    operators.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        CameraRegistry r = load_camera_registry(local);
        std::string key = "M" + std::to_string(t) + "-" + std::to_string(i);
        ASSERT_TRUE(register_camera_name(r, key, "N" + key));
      }
    });
  }
  for (auto& t : operators) t.join();
  done = true;
  syncer.join();
  CameraRegistry after = load_camera_registry(local);
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 10; ++i) {
      std::string key = "M" + std::to_string(t) + "-" + std::to_string(i);
      EXPECT_EQ(registry_lookup(after, key), "N" + key);
    }
  }
}

TEST(CameraRegistry, DamagedFileLosesNothing) {
  TempDir dir;
  fs::path local = dir / "camera-registry.tsv";
  fs::path dest = dir / "dest";
  const std::string damaged = "A\t1\nB\t\xFF\nC\t3\n";
  auto aside = [](const fs::path& p, std::string_view suffix) {
    return read_file(p.string() + std::string(suffix));
  };

  // A registration behind a damaged line would never be read back: the damaged file is kept
  // aside whole and the new name follows the readable lines.
  write_file(local, damaged);
  CameraRegistry r = load_camera_registry(local);
  ASSERT_TRUE(register_camera_name(r, "D", "4"));
  EXPECT_EQ(read_file(local), "A\t1\nD\t4\n");
  EXPECT_EQ(aside(local, ".damaged"), damaged);

  // A sync rewrites the local file and a destination copy from what it could read: both are
  // kept aside first, and an earlier kept copy is not replaced.
  write_file(local, damaged);
  write_file(known_registry_path(dest), "E\t5\n\xFF\nF\t6\n");
  CameraRegistry merged = sync_camera_registry(local, {dest}, true, platform::real_files());
  EXPECT_EQ(registry_lookup(merged, "E"), "5");
  EXPECT_EQ(aside(local, ".damaged"), damaged);
  EXPECT_EQ(aside(local, ".damaged-2"), damaged);
  EXPECT_EQ(aside(known_registry_path(dest), ".damaged"), "E\t5\n\xFF\nF\t6\n");
  EXPECT_EQ(read_file(known_registry_path(dest)), read_file(local));
  EXPECT_EQ(registry_lookup(load_camera_registry(local), "E"), "5");

  // A whole file leaves no copy behind.
  sync_camera_registry(local, {dest}, true, platform::real_files());
  EXPECT_FALSE(fs::exists(local.string() + ".damaged-3"));

  // A line longer than any file keeps, with no line end, is damaged where it starts: the copy is
  // kept aside byte for byte and rewritten from the lines before it.
  const std::string endless = "G\t7\n" + std::string(4 * kKeptBytes, 'x');
  write_file(known_registry_path(dest), endless);
  merged = sync_camera_registry(local, {dest}, true, platform::real_files());
  EXPECT_EQ(registry_lookup(merged, "G"), "7");
  EXPECT_EQ(aside(known_registry_path(dest), ".damaged-2"), endless);
  EXPECT_EQ(read_file(known_registry_path(dest)), read_file(local));
}

}  // namespace
}  // namespace kivo::camera
