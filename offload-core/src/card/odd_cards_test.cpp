// What the operator is told about cards with odd entries: an unreadable file, a path too long
// for the destination, names that differ only in letter case, links and special files, and
// folder names the card's name rule refuses.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "card/example_settings_test_support.h"
#include "card/offload.h"
#include "card/warnings_test_support.h"
#include "testing/command.h"
#include "testing/exfat_drive.h"
#include "testing/permissions.h"
#include "testing/temp_dir.h"

namespace kivo::card {
namespace {

namespace fs = std::filesystem;
namespace kt = kivo::testing;
using card::testing::holds;
using card::testing::joined;
using kt::random_bytes;
using kt::read_file;
using kt::shell_quote;
using kt::write_file;

std::string q(const fs::path& p) { return shell_quote(p.string()); }

class OddCards : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(card); }
  Result<CardOutcome> run(const std::vector<fs::path>& dests) {
    OffloadEnv env;
    env.mounts_are_drives = true;  // the test's RAM disks are drives of their own
    return offload_card(card, dests, settings, {}, stop, pause, {}, env);
  }
  fs::path made(const char* name) {
    fs::create_directories(tmp / name);
    return tmp / name;
  }

  kt::TempDir tmp;
  fs::path card = tmp / "card";
  OffloadSettings settings = card::testing::example_settings("{client}/{date}/{card}");
  StopFlag stop = new_stop_flag();
  PauseFlag pause = new_pause_flag();
};

// A card file the run may not read stops it, naming the file and what to do; the files before it
// stay verified, and once it is readable the next run finishes the card. The driver runs
// without the capabilities that let root read any file.
TEST_F(OddCards, AnUnreadableCardFileStopsTheRunNamingItAndWhatToDo) {
  auto unprivileged = kt::without_permission_overrides();
  if (!unprivileged) GTEST_SKIP() << "needs setpriv to run the driver without root's overrides";
  write_file(card / "CLIP/A.MP4", random_bytes(300000, 1));
  write_file(card / "CLIP/B.MP4", random_bytes(300000, 2));
  write_file(card / "CLIP/C.MP4", random_bytes(300000, 3));
  fs::permissions(card / "CLIP/B.MP4", fs::perms::none);
  const fs::path d0 = made("d0"), d1 = made("d1");
  const std::string driver =
      fmt::format("{} --card {} --dest {} --dest {} --card-name A001 --mounts-are-drives",
                  KIVO_DRIVER, q(card), q(d0), q(d1));
  auto r = kt::run_command(*unprivileged + driver);
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_EQ(r.output,
            "Kivo stopped at CLIP/B.MP4: it could not read that file on the card (Permission "
            "denied (os error 13)). Files already verified stay verified. Its permissions do not "
            "let Kivo read it: make it readable, or run Kivo as a user who may read it, then run "
            "the same card again to finish the rest.\n");
  const std::string find = "find " + q(d0) + " " + q(d1) + " -name '*.MP4*' -printf '%f\\n'";
  EXPECT_EQ(kt::command_output(find + " | sort"), "A.MP4\nA.MP4");

  fs::permissions(card / "CLIP/B.MP4", fs::perms::owner_read | fs::perms::owner_write);
  auto again = kt::run_command(*unprivileged + driver);
  EXPECT_EQ(again.exit_code, 0) << again.output;
  EXPECT_NE(again.output.find(R"("status":["verified","verified"])"), std::string::npos)
      << again.output;

  // A folder the walk may not read refuses the card before anything is copied, naming it.
  fs::create_directories(card / "PRIVATE/M4ROOT");
  fs::permissions(card / "PRIVATE", fs::perms::none);
  auto folder = kt::run_command(*unprivileged + driver);
  fs::permissions(card / "PRIVATE", fs::perms::owner_all);
  EXPECT_EQ(folder.exit_code, 1) << folder.output;
  EXPECT_EQ(folder.output,
            "Kivo could not read the card's folder PRIVATE (Permission denied (os error 13)) - "
            "nothing was copied. Its permissions do not let Kivo read it: make it readable, or run "
            "Kivo as a user who may read it, then run the card again.\n");
}

// Linux takes paths of at most 4,095 bytes: a card file whose copy's path is longer than that
// fails there, and the operator is told so, not that the copy could not be confirmed.
TEST_F(OddCards, APathTooLongForTheDestinationIsToldAsSuch) {
  fs::path deep;
  while ((card / deep).native().size() < 3700) deep /= std::string(200, 'x');
  deep /= "C0001.MP4";
  write_file(card / deep, random_bytes(1000, 1));
  write_file(card / "A.MP4", random_bytes(1000, 2));
  fs::path dest = made("d0");
  const fs::path card_folder = "Acme/2024-05-01/CARD01";
  while ((dest / card_folder / deep).native().size() + 13 <= 4095) {
    dest /= std::string(100, 'y');
  }
  fs::create_directories(dest);
  auto out = run({dest});
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->status, std::vector<DestinationStatus>{DestinationStatus::kFailed});
  const std::string name = dest.filename().string();
  EXPECT_TRUE(holds(out->warnings,
                    "1 of 2 files did not verify on " + name +
                        ": it could not be written because its path is too long for the drive "
                        "(for example " +
                        deep.string() +
                        "). Likely cause: the path of a copy there is longer than the drive "
                        "allows (4,095 bytes for the whole path, 255 for one name): choose a "
                        "destination folder nearer the top of the drive or a folder layout with "
                        "fewer or shorter levels, then run the card again."))
      << joined(out->warnings);
  EXPECT_FALSE(holds(out->warnings, "could not be confirmed"));
}

// exFAT takes A.JPG and a.JPG for one name: the second card file is not copied there, and the
// operator is told that two card files differ only by case, not that an older copy is in the
// way. The copy of A.JPG is left as it was; a drive that tells case apart takes both.
TEST_F(OddCards, NamesThatDifferOnlyInCaseOnAnExfatDrive) {
  kt::ExfatDrive exfat(tmp / "exfat.img", tmp / "exfat");
  if (!exfat.mounted) GTEST_SKIP() << exfat.why;
  write_file(card / "DCIM/A.JPG", random_bytes(5000, 1));
  write_file(card / "DCIM/a.JPG", random_bytes(6000, 2));
  const fs::path local = made("local");
  auto out = run({exfat.at, local});
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->status, (std::vector<DestinationStatus>{DestinationStatus::kFailed,
                                                         DestinationStatus::kVerified}));
  EXPECT_TRUE(holds(out->warnings, "DCIM/a.JPG was not copied to '" + exfat.at.string() +
                                       "': the card also holds DCIM/A.JPG, whose name differs "
                                       "only in letter case, and that drive takes the two names "
                                       "for one, so the file there under that name is the "
                                       "verified copy of DCIM/A.JPG"))
      << joined(out->warnings);
  EXPECT_TRUE(holds(out->warnings,
                    "1 of 2 files did not verify on exfat: it could not be kept beside a card "
                    "file whose name differs only in letter case (for example DCIM/a.JPG). "
                    "Likely cause: the card holds files whose names differ only in letter case"))
      << joined(out->warnings);
  EXPECT_FALSE(holds(out->warnings, "an older copy"));
  EXPECT_FALSE(holds(out->warnings, "open in another app"));
  const fs::path folder = exfat.at / out->card_folder;
  EXPECT_EQ(read_file(folder / "DCIM/A.JPG"), random_bytes(5000, 1));
  EXPECT_EQ(kt::command_output("ls " + q(folder / "DCIM")), "A.JPG");
  EXPECT_EQ(read_file(local / out->card_folder / "DCIM/a.JPG"), random_bytes(6000, 2));
}

// Links, FIFOs and sockets are never copied; the transfer log counts them and names the first
// few, and the verdict is what the card's files earn.
TEST_F(OddCards, LinksAndSpecialFilesAreCountedInTheTransferLog) {
  write_file(card / "DCIM/C0001.MP4", random_bytes(4000, 1));
  fs::create_symlink("C0001.MP4", card / "DCIM/link.MP4");
  fs::create_symlink("/nowhere", card / "dangling");
  fs::create_directories(card / "MISC");
  ASSERT_EQ(::mkfifo((card / "MISC/pipe").c_str(), 0644), 0);
  int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (card / "MISC/sock").string();
  ASSERT_LT(sock_path.size(), sizeof(addr.sun_path));
  sock_path.copy(addr.sun_path, sock_path.size());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(sock);

  fs::path shm = fs::path("/dev/shm") / tmp.path().filename();
  fs::create_directories(shm);
  struct Gone {
    fs::path p;
    ~Gone() { fs::remove_all(p); }
  } gone{shm};
  const std::vector<fs::path> dests = {made("d0"), shm};
  auto out = run(dests);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->safety, Safety::kVerified);
  EXPECT_EQ(out->files.size(), 1u);
  for (const auto& d : dests) {
    const std::string log = read_file(d / out->card_folder / "_verification/offload-log.txt");
    EXPECT_NE(log.find("\nSkipped:  4 entries were not copied: links and special files (DCIM/"
                       "link.MP4, MISC/pipe, MISC/sock and 1 more)\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Overall: GREEN: verified - safe to format"), std::string::npos);
  }
}

// Empty folders are in no record (journal, path list, manifest): one whose name the records
// could not carry is left out of a whole-card copy and counted among the empty folders that
// could not be made, and the card is copied. A file of such a name still refuses the card.
TEST_F(OddCards, EmptyFoldersWhoseNamesBreakTheRuleAreLeftOutWithAWarning) {
  write_file(card / "DCIM/C0001.MP4", random_bytes(4000, 1));
  fs::create_directories(card / "MISC/line\nbreak");
  fs::create_directories(card / "MISC/\xff\xfe");
  fs::create_directories(card / "MISC/kept");
  const std::vector<fs::path> dests = {made("d0"), made("d1")};
  auto out = run(dests);
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(out->status, (std::vector<DestinationStatus>{DestinationStatus::kVerified,
                                                         DestinationStatus::kVerified}));
  for (const auto& d : dests) {
    EXPECT_TRUE(holds(out->warnings,
                      "2 empty folders from the card could not be made on " + d.string() + "\n"))
        << joined(out->warnings);
    EXPECT_EQ(kt::command_output("ls -A " + q(d / out->card_folder / "MISC")), "kept");
  }

  write_file(card / "MISC/tab\there.txt", "x");
  const fs::path d2 = made("d2");
  out = run({d2});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, ErrorKind::kInvalidInput);
  EXPECT_EQ(plain_text(out.error().text),
            "the card holds file names Kivo cannot record safely (not valid UTF-8, or holding "
            "tabs, line breaks or other control characters), for example 'MISC/tab\there.txt' - "
            "nothing was copied; rename them or copy those files by hand");
  EXPECT_TRUE(fs::is_empty(d2));
}

}  // namespace
}  // namespace kivo::card
