/*
 * Tests wrapping and unwrapping the start of a volume directly on an image file or loop device.
 * One call, flip_device_start, does both: it inverts up to kCardStartBytes of a normal card and
 * restores them on a wrapped one, so the tests call it in pairs and compare with bytes kept
 * beforehand. The normal start is copied into backup_dir before a wrap, and the torn-write tests
 * build half-written starts with head and put_head to show that this copy brings the card back.
 * The CardStart tests need no filesystem tools: they use hand-made sectors to check the
 * classifying, the kept copies and the refusals.
 */
#include "volume/wrap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testing/command.h"
#include "testing/temp_dir.h"
#include "volume/wrap_backup.h"

namespace kivo::volume {
namespace {

namespace fs = std::filesystem;
using testing::ImageKind;

// The result is a view into the caller's string, so callers copy it into a std::string before the
// command's output goes away.
std::string_view trim_newline(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The part of an image a wrap may touch, read and written in place.
std::string head(const fs::path& image) {
  std::ifstream in(image, std::ios::binary);
  std::string s(kCardStartBytes, '\0');
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  // An image shorter than kCardStartBytes gives a shorter string, without zero padding.
  s.resize(static_cast<std::size_t>(in.gcount()));
  return s;
}
void put_head(const fs::path& image, const std::string& bytes) {
  // Opening with in and out together keeps the rest of the file; out alone would cut the image
  // down to the bytes written here.
  std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> as_bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::string blkid_type(const fs::path& image) {
  // -p makes blkid probe the image itself and not its cache, so the answer follows each flip at
  // once. The sbin folders are added because an ordinary user's PATH may lack them.
  auto r = testing::run_command("PATH=\"$PATH:/usr/sbin:/sbin\" blkid -p -o value -s TYPE " +
                                testing::shell_quote(image.string()));
  // blkid also exits nonzero when it recognises nothing, which is the answer wanted for a wrapped
  // card. A missing blkid would look the same, hence the tool check in SetUp.
  return r.exit_code == 0 ? std::string(trim_newline(r.output)) : "";
}

class WrapImageTest : public ::testing::TestWithParam<ImageKind> {
 protected:
  void SetUp() override {
    if (!testing::have_tool("blkid") || !testing::have_tool("mkfs.vfat") ||
        !testing::have_tool("mkfs.exfat")) {
      GTEST_SKIP() << "needs blkid, mkfs.vfat and mkfs.exfat (util-linux, dosfstools, exfatprogs)";
    }
    std::string made = testing::make_image(image_, GetParam(), "A001", "1234ABCD",
                                           GetParam() == ImageKind::kFat32 ? 33 : 8);
    // The tools are known to be there by now, so an image that cannot be made is a failure and not
    // a skip.
    ASSERT_EQ(made, "");
    original_ = testing::read_file(image_);
    place_.backup_dir = tmp_ / "data" / kWrapBackupFolder;
  }
  std::string type() const { return GetParam() == ImageKind::kFat32 ? "vfat" : "exfat"; }

  testing::TempDir tmp_;
  fs::path image_ = tmp_ / "card.img";
  std::string original_;
  WrapPlace place_;
};

TEST_P(WrapImageTest, WrapHidesTheFilesystemAndUnwrapRestoresItByteForByte) {
  // Shows that blkid does see the filesystem first; without this the empty answer after the wrap
  // would prove nothing.
  ASSERT_EQ(blkid_type(image_), type());
  EXPECT_EQ(wrap_state(image_), WrapState::kReadable);

  auto wrapped = flip_device_start(image_, false, place_);
  ASSERT_TRUE(wrapped) << wrapped.error().text;
  EXPECT_TRUE(wrapped->wrapped);
  EXPECT_EQ(blkid_type(image_), "");  // no filesystem a system would mount
  // -n makes the checkers leave the image alone, so the byte comparisons further down still see
  // what the wrap wrote.
  std::string fsck = GetParam() == ImageKind::kFat32 ? "fsck.vfat -n " : "fsck.exfat -n ";
  EXPECT_NE(testing::run_command("PATH=\"$PATH:/usr/sbin:/sbin\" " + fsck +
                                 testing::shell_quote(image_.string()))
                .exit_code,
            0);
  std::string now = testing::read_file(image_);
  ASSERT_EQ(now.size(), original_.size());
  // The first byte, the first signature byte and the last byte of the range. At 510 the normal
  // 0x55 becomes 0xAA. The cast brings the int that ~ yields back to a char.
  for (std::size_t i : {std::size_t{0}, std::size_t{510}, kCardStartBytes - 1}) {
    EXPECT_EQ(static_cast<char>(~original_[i]), now[i]) << i;
  }
  EXPECT_EQ(now.substr(kCardStartBytes), original_.substr(kCardStartBytes));
  EXPECT_EQ(wrap_state(image_), WrapState::kWrapped);
  // The flag picks which wrap is asked about: false the plain one, true the one with the no-backup
  // mark. The answer is 1 for a match and 0 for the other kind, so the two wraps are never
  // mistaken for each other.
  EXPECT_EQ(check_wrap_state(image_, false), 1);
  EXPECT_EQ(check_wrap_state(image_, true), 0);
  EXPECT_FALSE(fs::is_empty(*place_.backup_dir));  // the original start is kept

  auto restored = flip_device_start(image_, false, place_);
  ASSERT_TRUE(restored) << restored.error().text;
  EXPECT_FALSE(restored->wrapped);
  EXPECT_EQ(testing::read_file(image_), original_);
  EXPECT_EQ(blkid_type(image_), type());
  EXPECT_EQ(wrap_state(image_), WrapState::kReadable);
  EXPECT_EQ(check_wrap_state(image_, false), 0);
  EXPECT_TRUE(fs::is_empty(*place_.backup_dir));  // not needed once the card is whole again
}

TEST_P(WrapImageTest, NoBackupMarkIsReadBackAndRemovedByTheUnwrap) {
  ASSERT_TRUE(flip_device_start(image_, true, place_));
  EXPECT_EQ(wrap_state(image_), WrapState::kWrappedNoBackup);
  EXPECT_EQ(check_wrap_state(image_, true), 1);
  EXPECT_EQ(check_wrap_state(image_, false), 0);
  std::string now = testing::read_file(image_);
  // ~ binds tighter than ^, so the mark is XORed into the inverted byte: a normal 0x55 reads 0xAA
  // ^ kNoBackupMark here, against 0xAA after a plain wrap.
  EXPECT_EQ(static_cast<std::uint8_t>(now[510]),
            static_cast<std::uint8_t>(~original_[510] ^ kNoBackupMark));
  // Asking for a no-backup wrap of a wrapped card unwraps it, marks and all.
  ASSERT_TRUE(flip_device_start(image_, true, place_));
  EXPECT_EQ(testing::read_file(image_), original_);

  // Without the kept copy the mark alone tells how to restore bytes 510 and 511.
  ASSERT_TRUE(flip_device_start(image_, true, place_));
  fs::remove_all(*place_.backup_dir);
  // The flag is false although the wrap was made with true, so the unwrap has to take the mark
  // from the card and not from its caller.
  ASSERT_TRUE(flip_device_start(image_, false, place_));
  EXPECT_EQ(testing::read_file(image_), original_);
}

TEST_P(WrapImageTest, TornWritesAreRestoredFromTheKeptCopy) {
  ASSERT_TRUE(flip_device_start(image_, false, place_));
  std::string wrapped = head(image_);
  const std::string start = original_.substr(0, kCardStartBytes);

  // A wrap torn after the first MiB: the start still classifies as wrapped, but inverting
  // all of it would invert the half that was never written.
  std::string torn = wrapped.substr(0, 1 << 20) + start.substr(1 << 20);
  // The boot sector lies in the first MiB and is inverted, while the bytes after it are still
  // normal. Each byte is thus the copy's or its inverse, which is the fit find_wrap_backup looks
  // for.
  put_head(image_, torn);
  ASSERT_TRUE(flip_device_start(image_, false, place_));
  EXPECT_EQ(head(image_), start);

  // An unwrap torn inside the boot sector: the start is neither normal nor wrapped.
  ASSERT_TRUE(flip_device_start(image_, false, place_));
  // Byte 300 falls between the filesystem name (offset 3 for exFAT, 82 for FAT32) and the
  // signature at 510. The name reads normal and the signature inverted, AA 55 in place of 55 AA,
  // so neither form fits.
  torn = start.substr(0, 300) + wrapped.substr(300);
  put_head(image_, torn);
  EXPECT_EQ(wrap_state(image_), WrapState::kUnknown);
  auto restored = flip_device_start(image_, false, place_);
  ASSERT_TRUE(restored) << restored.error().text;
  EXPECT_FALSE(restored->wrapped);
  EXPECT_EQ(testing::read_file(image_), original_);  // the whole image, byte for byte

  // Without a kept copy such a start is refused and left as it is.
  ASSERT_TRUE(flip_device_start(image_, false, place_));
  fs::remove_all(*place_.backup_dir);
  // These are the bytes that were restored just above, so the missing copy alone causes the
  // refusal.
  put_head(image_, torn);
  auto refused = flip_device_start(image_, false, place_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "refusing: this is neither a normal card filesystem nor a card Kivo wrapped, so "
            "nothing was written");
  EXPECT_EQ(head(image_), torn);
}

TEST_P(WrapImageTest, AnotherCardWithTheSameNameKeepsItsOwnCopy) {
  // A second card in the same reader whose serial matches (cloned, or given a fixed one by its
  // camera): wrapping it must not overwrite the first card's copy.
  fs::path other = tmp_ / "second" / "card.img";
  // The folder differs but the file name does not. Copies are named by serial and last path part,
  // so both cards ask for 1234abcd-card.img.kivo-start and the second one has to get a longer
  // name.
  fs::create_directories(other.parent_path());
  ASSERT_EQ(testing::make_image(other, GetParam(), "B002", "1234ABCD",
                                GetParam() == ImageKind::kFat32 ? 33 : 8),
            "");
  ASSERT_TRUE(flip_device_start(image_, false, place_));
  const std::string wrapped = head(image_);
  ASSERT_TRUE(flip_device_start(other, false, place_));

  const std::string start = original_.substr(0, kCardStartBytes);
  put_head(image_, start.substr(0, 300) + wrapped.substr(300));  // a torn unwrap
  // Serial and device name fit both copies, so only comparing their bytes with the card's start
  // can pick the right one.
  auto restored = flip_device_start(image_, false, place_);
  ASSERT_TRUE(restored) << restored.error().text;
  EXPECT_EQ(testing::read_file(image_), original_);
  EXPECT_EQ(wrap_state(other), WrapState::kWrapped);
}

TEST_P(WrapImageTest, ManyOldCopiesDoNotHideTheCardsOwn) {
  // Every card a camera formats after its wrap leaves its copy behind; years of them must not
  // push the copy of the card at hand out of reach.
  ASSERT_TRUE(flip_device_start(image_, false, place_));
  const std::string wrapped = head(image_);
  // These end in .kivo-start like real copies, but they are empty and named for another device, so
  // the search has to pass over them and still reach the one for card.img.
  for (int i = 0; i < 3000; ++i) {
    testing::write_file(*place_.backup_dir / ("old" + std::to_string(i) + "-sdz.kivo-start"), "");
  }
  const std::string start = original_.substr(0, kCardStartBytes);
  put_head(image_, start.substr(0, 300) + wrapped.substr(300));
  auto restored = flip_device_start(image_, false, place_);
  ASSERT_TRUE(restored) << restored.error().text;
  EXPECT_EQ(testing::read_file(image_), original_);
}

TEST_P(WrapImageTest, NothingIsWrittenWhenTheOriginalCannotBeKept) {
  // A default WrapPlace names no backup folder, and the flip has to refuse rather than wrap
  // without a copy.
  WrapPlace nowhere;
  auto no_data_folder = flip_device_start(image_, false, nowhere);
  ASSERT_FALSE(no_data_folder);
  EXPECT_NE(no_data_folder.error().text.find("could not keep a copy of the card's start"),
            std::string::npos);
  // With a plain file called data, the folder below it cannot be created, not even by root, whom a
  // change of permissions would not stop.
  testing::write_file(tmp_ / "data", "a file where the folder should be");
  auto blocked = flip_device_start(image_, false, place_);
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().text.find("so nothing was written"), std::string::npos);
  // One comparison covers both refused flips, as either of them writing would show here.
  EXPECT_EQ(testing::read_file(image_), original_);
}

TEST_P(WrapImageTest, SerialInTheBackupNameIsTheOneBlkidReports) {
  auto r = testing::run_command("PATH=\"$PATH:/usr/sbin:/sbin\" blkid -p -o value -s UUID " +
                                testing::shell_quote(image_.string()));
  std::string uuid(trim_newline(r.output));  // "1234-ABCD"
  // Four digits, a dash and four digits; the cuts below rely on that layout.
  ASSERT_EQ(uuid.size(), 9u);
  std::string hex = uuid.substr(0, 4) + uuid.substr(5);
  // tolower is undefined for negative values, which a plain char can hold, hence the step through
  // unsigned char.
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto serial = card_start_serial(as_bytes(original_.substr(0, 4096)));
  ASSERT_TRUE(serial);
  EXPECT_EQ(wrap_backup_name(serial, image_), hex + "-card.img.kivo-start");
  ASSERT_TRUE(flip_device_start(image_, false, place_));
  // Looks for the file itself, since the check above only shows what the name would be and not
  // that the flip uses it.
  EXPECT_TRUE(fs::exists(*place_.backup_dir / (hex + "-card.img.kivo-start")));
}

INSTANTIATE_TEST_SUITE_P(Images, WrapImageTest,
                         ::testing::Values(ImageKind::kFat32, ImageKind::kExfat),
                         [](const auto& info) {
                           // Names the two runs in the test output, which would otherwise end in 0
                           // and 1.
                           return info.param == ImageKind::kFat32 ? "Fat32" : "Exfat";
                         });

// A boot sector with the signature and one filesystem name.
std::vector<std::uint8_t> fat_start(std::size_t size) {
  // size must be at least 512 for the signature to fit. The filler 0x11 inverts to 0xEE, which the
  // test of foreign copies relies on.
  std::vector<std::uint8_t> b(size, 0x11);
  b[510] = 0x55;
  b[511] = 0xAA;
  std::memcpy(&b[82], "FAT32   ", 8);
  return b;
}

TEST(CardStart, RecognisesTheCardFilesystemsAndBothWraps) {
  auto fat = fat_start(4096);
  EXPECT_TRUE(is_card_filesystem(fat));
  // 511 bytes stop just before the second signature byte, so the whole name alone must not be
  // enough.
  EXPECT_FALSE(is_card_filesystem(std::span(fat).first(511)));
  EXPECT_EQ(classify_wrapped(fat), WrapClass::kNeither);
  auto w = fat;
  wrap_transform(w, false);
  EXPECT_EQ(classify_wrapped(w), WrapClass::kWrapped);
  auto m = fat;
  wrap_transform(m, true);
  EXPECT_EQ(classify_wrapped(m), WrapClass::kWrappedNoBackup);
  // The transform undoes itself when given the same flag: x becomes ~x, with the mark XORed in
  // where it applies, and the second pass cancels both.
  wrap_transform(m, true);
  EXPECT_EQ(m, fat);
  EXPECT_EQ(classify_wrapped({}), WrapClass::kNeither);

  std::vector<std::uint8_t> hfs(4096, 0);
  // HFS+ has its volume header at 1024: a two-letter signature, then a big-endian version, 4 for
  // H+ and 5 for HX. H+ with version 5 is therefore refused below. The length is given because the
  // literal holds a zero byte.
  std::memcpy(&hfs[1024], "H+\0\4", 4);
  EXPECT_TRUE(is_card_filesystem(hfs));
  hfs[1027] = 5;
  EXPECT_FALSE(is_card_filesystem(hfs));
  std::memcpy(&hfs[1024], "HX\0\5", 4);
  EXPECT_TRUE(is_card_filesystem(hfs));

  // The last three names are shorter than their eight-byte fields and are followed by zeros here,
  // so matching the beginning has to do. FAT at 54 thereby stands for both FAT12 and FAT16.
  for (auto [offset, name] : {std::pair<std::size_t, std::string>{3, "EXFAT   "},
                              {3, "NTFS    "},
                              {54, "FAT"},
                              {3, "MSDOS"},
                              {3, "MSWIN"}}) {
    std::vector<std::uint8_t> b(512, 0);
    b[510] = 0x55;
    b[511] = 0xAA;
    std::memcpy(&b[offset], name.data(), name.size());
    EXPECT_TRUE(is_card_filesystem(b)) << name;
    b[511] = 0;
    EXPECT_FALSE(is_card_filesystem(b)) << name;
  }
}

TEST(CardStart, ShortVolumesAndHfsAreTransformedOverWhatCanBeRead) {
  testing::TempDir tmp;
  WrapPlace place;
  place.backup_dir = tmp / "backup";
  std::vector<std::uint8_t> hfs(4096, 0);
  std::memcpy(&hfs[1024], "H+\0\4", 4);
  // Both are shorter than kCardStartBytes, so the flip has to work with the bytes there are. The
  // HFS+ start has no signature at 510, so its wrapped form must be known by the header at 1024.
  for (const auto& start : {fat_start(1536 * 1024), hfs}) {
    std::string bytes(start.begin(), start.end());
    testing::write_file(tmp / "small.img", bytes);
    ASSERT_TRUE(flip_device_start(tmp / "small.img", false, place));
    std::string wrapped = testing::read_file(tmp / "small.img");
    ASSERT_EQ(wrapped.size(), bytes.size());
    // The last byte of the file lies inside the range on so short a volume, so it has to be
    // inverted too.
    EXPECT_EQ(static_cast<char>(~bytes.back()), wrapped.back());
    ASSERT_TRUE(flip_device_start(tmp / "small.img", false, place));
    EXPECT_EQ(testing::read_file(tmp / "small.img"), bytes);
  }
}

TEST(CardStart, NeitherNormalNorWrappedIsRefusedUntouched) {
  testing::TempDir tmp;
  std::string junk = testing::random_bytes(3 << 20, 7);
  testing::write_file(tmp / "junk.img", junk);
  WrapPlace place;
  place.backup_dir = tmp / "backup";
  auto r = flip_device_start(tmp / "junk.img", false, place);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ErrorKind::kInvalidInput);
  EXPECT_EQ(testing::read_file(tmp / "junk.img"), junk);
  // The refusal comes before any copy is kept, so not even the folder is made.
  EXPECT_FALSE(fs::exists(*place.backup_dir));
  EXPECT_EQ(wrap_state(tmp / "junk.img"), WrapState::kUnknown);
  EXPECT_EQ(wrap_state(tmp / "absent"), WrapState::kUnknown);
  EXPECT_EQ(wrap_state(tmp.path()), WrapState::kReadable);  // a folder that lists
  // 2 is kept apart from 0, so that a start which cannot be read is not taken for a card that is
  // not wrapped.
  EXPECT_EQ(check_wrap_state(tmp / "absent", false), 2);
}

TEST(CardStart, DamagedOrForeignKeptCopiesAreNotUsed) {
  testing::TempDir tmp;
  auto fat = fat_start(8192);
  auto wrapped = fat;
  wrap_transform(wrapped, false);
  ASSERT_TRUE(save_wrap_backup(tmp.path(), "00000000-dev.kivo-start", fat));
  EXPECT_TRUE(find_wrap_backup(tmp.path(), "/dev/dev", wrapped));
  auto other = fat_start(8192);
  other[100] = 0x42;  // another card: neither the copy's byte nor its wrapped form
  // other equals the copy except for one byte, 0x42, where 0x11 or 0xEE would fit. One byte in
  // 8192 is enough to rule a copy out.
  EXPECT_FALSE(find_wrap_backup(tmp.path(), "/dev/dev", other));
  std::string file = testing::read_file(tmp / "00000000-dev.kivo-start");
  // One changed bit is enough. The start asked about is the one that found this copy before, so
  // only the file's own hash can reject it.
  file[file.size() - 1] ^= 1;
  testing::write_file(tmp / "00000000-dev.kivo-start", file);
  EXPECT_FALSE(find_wrap_backup(tmp.path(), "/dev/dev", wrapped));  // its hash no longer fits
}

TEST(CardStart, WriteProtectedCardIsRefusedUnchanged) {
  if (::geteuid() != 0 || !testing::have_tool("losetup")) {
    GTEST_SKIP() << "a read-only loop device needs root and losetup";
  }
  testing::TempDir tmp;
  auto fat = fat_start(4 << 20);
  std::string bytes(fat.begin(), fat.end());
  testing::write_file(tmp / "locked.img", bytes);
  // -r attaches the image read-only, -f takes a free loop device and --show prints its path, which
  // is read from the output below.
  auto r = testing::run_command("losetup -r -f --show " +
                                testing::shell_quote((tmp / "locked.img").string()));
  if (r.exit_code != 0) GTEST_SKIP() << "no loop device here: " << r.output;
  std::string loop(trim_newline(r.output));
  WrapPlace place;
  place.backup_dir = tmp / "backup";
  auto refused = flip_device_start(loop, false, place);
  // Detached before the assertions, because a failing ASSERT leaves the test at once and would
  // leave the device attached.
  testing::run_command("losetup -d " + testing::shell_quote(loop));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "the card is write-protected - check the lock switch on the card or its adapter "
            "(error 30, EROFS)");
  EXPECT_EQ(testing::read_file(tmp / "locked.img"), bytes);
}

}  // namespace
}  // namespace kivo::volume
