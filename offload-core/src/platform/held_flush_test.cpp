// What the view below a held folder puts on the disk, on a drive that keeps only what was flushed.
#include <gtest/gtest.h>

#ifdef KIVO_TEST_HOOKS

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/beneath.h"
#include "platform/file_system.h"
#include "testing/power_cut.h"
#include "testing/temp_dir.h"

namespace kivo::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

long no_openat2(int, const char*, void*, std::size_t) {
  errno = ENOSYS;
  return -1;
}

// Folders left by an earlier run that was killed (never flushed) and folders the view makes:
// once a copy's folder is flushed, a proof file written whole or a lock taken with its text, a
// power cut keeps each of them with every folder above it. Each folder's parent is flushed once:
// a second flush of the same folder flushes only it, and each folder made costs one flush.
TEST(HeldFlushes, WhatAFlushPutsOnTheDiskStandsOnEveryFolderAboveIt) {
  struct Mode {
    const char* name;
    Openat2Call call;
  } modes[] = {{"openat2", nullptr}, {"one name at a time", no_openat2}};
  for (const Mode& m : modes) {
    SCOPED_TRACE(m.name);
    testing::TempDir tmp;
    const fs::path drive = tmp / "drive";
    fs::create_directories(drive);
    testing::PowerStrip strip({drive});
    fs::create_directories(drive / "Acme/A001/DCIM");  // a killed run's, never flushed
    auto held = hold_folder(drive);
    ASSERT_TRUE(held) << held.error().text;
    PosixCalls calls;
    calls.openat2 = m.call;
    auto files = posix_file_system(calls)->beneath({*held});

    const fs::path dcim = drive / "Acme/A001/DCIM";
    auto w = files->create_new(dcim / "C1.part");
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->append(reinterpret_cast<const std::byte*>("clip"), 4));
    ASSERT_TRUE((*w)->sync());
    w->reset();
    ASSERT_TRUE(files->rename(dcim / "C1.part", dcim / "C1.MP4", false));
    strip.cut_at_flush(0);
    ASSERT_TRUE(files->sync_folder(dcim));
    EXPECT_EQ(strip.flushes(), 4u);  // DCIM, and the drive, Acme and A001 each once
    strip.cut_at_flush(0);
    ASSERT_TRUE(files->sync_folder(dcim));
    EXPECT_EQ(strip.flushes(), 1u);

    strip.cut_at_flush(0);
    ASSERT_TRUE(files->create_folders(drive / "Acme/A001/_verification/x"));
    EXPECT_EQ(strip.flushes(), 2u);  // one per folder made
    fs::create_directories(drive / "Acme/A002");
    ASSERT_TRUE(files->create_folders(drive / "Acme/A002/_verification"));
    ASSERT_TRUE(files->write_atomic(drive / "Acme/A002/_verification/.complete", "complete\n"));
    ASSERT_TRUE(files->create_folders(drive / "Acme/A003"));
    fs::create_directories(drive / "Acme/A003/_verification");
    auto lock = files->take_lock(drive / "Acme/A003/_verification/.lock", "serial=7\n");
    ASSERT_TRUE(lock && *lock);

    strip.restore();
    EXPECT_EQ(read_file(dcim / "C1.MP4"), "clip");
    EXPECT_TRUE(fs::is_directory(drive / "Acme/A001/_verification/x"));
    EXPECT_EQ(read_file(drive / "Acme/A002/_verification/.complete"), "complete\n");
    EXPECT_EQ(read_file(drive / "Acme/A003/_verification/.lock"), "serial=7\n");
  }
}

// The strip itself: what no flush put on the disk is gone after a cut, a flush at or after the
// cut fails with EIO and changes nothing, and a file keeps the bytes of its last flush.
TEST(HeldFlushes, ADriveKeepsOnlyWhatWasFlushed) {
  testing::TempDir tmp;
  const fs::path drive = tmp / "drive";
  testing::write_file(drive / "kept.txt", "before");
  testing::PowerStrip strip({drive});
  auto files = posix_file_system()->beneath({*hold_folder(drive)});
  ASSERT_TRUE(files->write_atomic(drive / "new.txt", "one"));
  testing::write_file(drive / "unflushed.txt", "lost");
  fs::create_directories(drive / "lost/folder");
  strip.cut_at_flush(1);
  auto w = files->create_new(drive / "late.txt");
  ASSERT_TRUE(w);
  auto failed = (*w)->sync();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().os_code, EIO);
  EXPECT_FALSE(files->write_atomic(drive / "kept.txt", "after"));
  EXPECT_TRUE(strip.cut());
  w->reset();
  strip.restore();
  EXPECT_EQ(read_file(drive / "kept.txt"), "before");
  EXPECT_EQ(read_file(drive / "new.txt"), "one");
  EXPECT_FALSE(fs::exists(drive / "unflushed.txt"));
  EXPECT_FALSE(fs::exists(drive / "lost"));
  EXPECT_FALSE(fs::exists(drive / "late.txt"));
}

}  // namespace
}  // namespace kivo::platform

#endif  // KIVO_TEST_HOOKS
