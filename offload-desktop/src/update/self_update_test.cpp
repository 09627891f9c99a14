/*
 * Drives the self-update from manifest to relaunch against a loopback HTTPS stub, with signatures
 * made by the minisign command, and checks the text readers on their own. The fixture sets up a
 * state that installs: an AppImage holding "old program", a package signed as 0.8.0 and a manifest
 * offering it. A test then changes a piece of that and looks at the error text, at whether the
 * package was requested and at what is left in the AppImage's folder. The fixture hides $APPIMAGE,
 * so a test has to set it to get past the "no installer" refusal. The stub tests are built only
 * with KIVO_TEST_HOOKS.
 */
#include "update/self_update.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <thread>

#include "base/product.h"
#include "stub/https_stub.h"
#include "testing/command.h"
#include "testing/env.h"
#include "testing/temp_dir.h"
#include "update/minisign.h"
#include "update/update_key.h"

namespace kivo::update {
namespace {

using kivo::testing::command_output;
using kivo::testing::HttpsStub;
using kivo::testing::read_file;
using kivo::testing::Route;
using kivo::testing::run_command;
using kivo::testing::shell_quote;
using kivo::testing::StubHosts;
using kivo::testing::write_file;
namespace fs = std::filesystem;

#ifdef KIVO_TEST_HOOKS
// Tests that talk to a loopback stub: only where the seam exists.
constexpr char kManifestPath[] = "/downloads/kivo/update.json";
// offer() puts this path into the manifest's URL and downloaded() looks for it among the requests,
// so both must use the same constant.
constexpr char kPackagePath[] = "/downloads/kivo/Kivo-0.8.0.AppImage";

// Key bytes are binary (NUL included), so they never pass through a shell.
std::string b64(const std::string& bytes) {
  // The encoded length counts the terminating NUL: 3 bytes need 5, four characters and the NUL.
  // The last byte is cut off again below.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// A throw-away key pair made by minisign itself.
struct KeyPair {
  fs::path pub, sec;
  std::string pub_base64() const { return b64(read_file(pub)); }
};

KeyPair make_keys(const fs::path& dir) {
  fs::create_directories(dir);
  KeyPair k{dir / "test.pub", dir / "test.key"};
  // -W makes a secret key without a password, so that sign() can run without a prompt.
  auto r = run_command("minisign -G -W -p " + shell_quote(k.pub.string()) + " -s " +
                       shell_quote(k.sec.string()));
  // EXPECT and not ASSERT: an ASSERT returns without a value, which a function returning a KeyPair
  // cannot do.
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return k;
}

// Signed as the README says, with the version and the file name in the trusted comment; an
// empty comment leaves minisign's own (a time and the file name).
constexpr char kSignedAs[] = "version:0.8.0 file:Kivo-0.8.0.AppImage";

// Signs with the minisign command and returns the text of the signature file. `extra` goes into
// the command unquoted, so it can carry flags: "-l" asks for the older form that signs the file
// itself and not its hash. Signing the same file again writes to the same .minisig path, so use
// the returned text and not the file.
std::string sign(const KeyPair& k, const fs::path& file, const std::string& extra = "",
                 const std::string& comment = kSignedAs) {
  fs::path sig = file.string() + ".minisig";
  std::string trusted = comment.empty() ? "" : " -t " + shell_quote(comment);
  auto r = run_command("minisign -S " + extra + trusted + " -s " + shell_quote(k.sec.string()) +
                       " -m " + shell_quote(file.string()) + " -x " + shell_quote(sig.string()));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return read_file(sig);
}

class SelfUpdate : public ::testing::Test {
 protected:
  // Order matters: the package must be on disk before it is signed, and the signature must exist
  // before the manifest can offer it.
  void SetUp() override {
    keys = make_keys(tmp / "keys");
    fs::create_directories(tmp / "bin");
    appimage = tmp / "bin" / "Kivo.AppImage";
    write_file(appimage, "old program");
    marker = tmp / "ran.txt";
    // The new program records that it ran, with its arguments.
    package = "#!/bin/sh\necho \"$@\" > " + shell_quote(marker.string()) + "\n";
    // Kept outside bin, because expect_untouched counts the files there.
    write_file(tmp / "package", package);
    signature = sign(keys, tmp / "package");
    offer("0.8.0", b64(signature));
    stub.route(kPackagePath, Route{200, package});
    options.public_key = keys.pub_base64();
  }

  // Both arguments go into the JSON as they are, without escaping. The signature is therefore
  // passed as base64, since the line breaks of its text form would not be valid inside a JSON
  // string. Tests call this again to put another offer in place of the fixture's.
  void offer(const std::string& version, const std::string& sig) {
    stub.route(
        kManifestPath,
        Route{200, R"({"version": ")" + version +
                       R"(", "notes": "Faster.", "platforms": )"
                       R"({"linux-x86_64": {"url": "https://www.ziviziruzede.com)" +
                       std::string(kPackagePath) + R"(", "signature": ")" + sig + R"("}}})"});
  }
  // Looks through all requests since the fixture was built, so it cannot show that nothing was
  // fetched after an earlier download in the same test.
  bool downloaded() const {
    for (const auto& r : stub.requests()) {
      if (r.path == kPackagePath) return true;
    }
    return false;
  }
  // Nothing but the old program in its folder.
  void expect_untouched() {
    EXPECT_EQ(read_file(appimage), "old program");
    // The count catches a temporary download left behind: its name starts with a dot, but
    // directory_iterator lists such files too.
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(appimage.parent_path())) ++files;
    EXPECT_EQ(files, 1);
  }

  // Members are destroyed in reverse order, so the folder goes last, after everything that may
  // still use it.
  kivo::testing::TempDir tmp;
  KeyPair keys;
  fs::path appimage, marker;
  std::string package, signature;
  HttpsStub stub;
  // Built from the stub, so it must be declared after it.
  StubHosts hosts{stub};
  // Hides a value the test run itself may have inherited, so that no real AppImage is ever the
  // target.
  kivo::testing::ScopedEnv env{"APPIMAGE", std::nullopt};
  UpdateOptions options;
};

TEST_F(SelfUpdate, AGoodSignatureInstallsAndRelaunches) {
  kivo::testing::ScopedEnv in_appimage{"APPIMAGE", appimage.string()};
  auto offered = check_update(options);
  ASSERT_TRUE(offered) << offered.error().text;
  ASSERT_TRUE(*offered);
  EXPECT_EQ((*offered)->version, "0.8.0");
  EXPECT_EQ((*offered)->notes, "Faster.");
  // Checking asks for the manifest only; the package is first requested by install_update.
  EXPECT_FALSE(downloaded());

  std::optional<std::uint64_t> length;
  std::uint64_t received = 0;
  bool finished = false;
  DownloadEvents events{[&](std::optional<std::uint64_t> n) { length = n; },
                        [&](std::uint64_t n) { received += n; }, [&] { finished = true; }};
  auto ok = install_update(options, events);
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(read_file(appimage), package);
  struct stat st {};
  ASSERT_EQ(stat(appimage.c_str(), &st), 0);
  // The temporary file starts without execute permission, so this shows that the mode was set
  // before the swap.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(length, package.size());
  // The package is far smaller than the progress step, so these bytes come from the event sent
  // after the download, not from within it.
  EXPECT_EQ(received, package.size());
  EXPECT_TRUE(finished);

  ASSERT_TRUE(relaunch_appimage({"--from-update"}));
  // The relaunch does not wait for the child, so the test polls for up to 5 seconds (500 times 10
  // ms).
  for (int i = 0; i < 500 && !fs::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The shell creates the file for the redirection before echo writes to it; the pause gives the
  // text time to arrive.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(read_file(marker), "--from-update\n");
}

TEST_F(SelfUpdate, NothingIsInstalledThatDoesNotCheckOut) {
  kivo::testing::ScopedEnv in_appimage{"APPIMAGE", appimage.string()};
  DownloadEvents none;
  // A flipped byte.
  std::string flipped = package;
  // Byte 5 is the "n" of "#!/bin/sh", which becomes "o". The length stays the same and the signed
  // comment still checks out, so only the file's own signature can refuse it.
  flipped[5] ^= 0x01;
  stub.route(kPackagePath, Route{200, flipped});
  auto r = install_update(options, none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "the update's signature does not match the file");
  expect_untouched();
  // The good package goes back, so that the refusals below come from the keys and signatures
  // alone.
  stub.route(kPackagePath, Route{200, package});

  // Another key; and another key under this key's id.
  KeyPair other = make_keys(tmp / "other");
  UpdateOptions wrong = options;
  // This key has its own id, which the signature does not name, so it is refused by id.
  wrong.public_key = other.pub_base64();
  r = install_update(wrong, none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "the update is not signed with Kivo's key");
  auto mine = read_public_key(read_file(keys.pub));
  auto theirs = read_public_key(read_file(other.pub));
  ASSERT_TRUE(mine && theirs);
  std::string forged = "untrusted comment: forged\n";
  // A key is the two letters "Ed", 8 bytes of id and 32 bytes of key, 42 in all. With the right id
  // and the wrong key, the id comparison passes and the signature check itself has to refuse.
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(mine->key_id.data()), 8);
  raw.append(reinterpret_cast<const char*>(theirs->key.data()), 32);
  wrong.public_key = forged + b64(raw) + "\n";
  r = install_update(wrong, none);
  ASSERT_FALSE(r);
  // The signed comment is checked first, before anything is downloaded; until the file is
  // there, another key under this key's id and a comment changed under this key's signature
  // fail the same check, so the refusal names both.
  const char* kNotOurs =
      "the update is not signed with Kivo's key, or its trusted comment was changed after signing";
  EXPECT_EQ(r.error().text, kNotOurs);
  expect_untouched();

  // A trusted comment changed after signing.
  std::string tampered = signature;
  // find() gives the position of the line break, and the searched text is 18 characters long, so
  // `at` is the first character of the comment. The "x" turns "version:0.8.0" into
  // "xversion:0.8.0".
  std::size_t at = tampered.find("\ntrusted comment: ") + 18;
  tampered.insert(at, "x");
  offer("0.8.0", b64(tampered));
  r = install_update(options, none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kNotOurs);
  expect_untouched();

  // A signature without prehashing.
  offer("0.8.0", b64(sign(keys, tmp / "package", "-l")));
  // read_signature refuses this form before a key is used on it.
  r = install_update(options, none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "the update is signed without prehashing, which is refused");
  expect_untouched();
}

// The manifest's version is not signed: a server that is not ours could offer an older signed
// build as a newer one. Only what the signed comment names is believed, before any download.
TEST_F(SelfUpdate, OnlyTheVersionTheSignatureNamesIsInstalled) {
  kivo::testing::ScopedEnv in_appimage{"APPIMAGE", appimage.string()};
  // Each offered version is newer than the running one, so the version comparison passes and the
  // refusal comes from the comment. The package is the same throughout; only what is signed about
  // it differs. The empty comment lets minisign write its own, which has no version field, and
  // "v0.8.0" fails because a signed version may hold only digits and dots.
  struct Case {
    std::string offered, comment, refusal;
  } cases[] = {
      {"0.8.0", "", "the update's signature names no version, so it is not installed"},
      {"0.8.0", "version:0.7.9 file:Kivo-0.7.9.AppImage",
       "the update is signed as version 0.7.9, not as the version on offer (0.8.0), so it is not "
       "installed"},
      {"0.9.0", "version:0.7.16 file:Kivo-0.7.16.AppImage",
       "the update is signed as version 0.7.16, not as the version on offer (0.9.0), so it is not "
       "installed"},
      {"0.8.0", "version:0.8.0 version:0.9.0",
       "the update's signature names no version, so it is not installed"},
      {"0.8.0", "version:v0.8.0 file:Kivo-0.8.0.AppImage",
       "the update's signature names no version, so it is not installed"},
  };
  for (const Case& c : cases) {
    offer(c.offered, b64(sign(keys, tmp / "package", "", c.comment)));
    auto r = install_update(options, {});
    ASSERT_FALSE(r) << c.comment;
    EXPECT_EQ(r.error().text, c.refusal) << c.comment;
  }
  // Checked after all the refusals and before the install below, which does download.
  EXPECT_FALSE(downloaded());
  expect_untouched();
  // Named in the comment and newer: installed, the name read among minisign's tab fields too.
  offer("0.8.0", b64(sign(keys, tmp / "package", "",
                          "timestamp:1\tfile:Kivo-0.8.0.AppImage\tversion:0.8.0")));
  auto ok = install_update(options, {});
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(read_file(appimage), package);
}

TEST_F(SelfUpdate, ADownloadPastItsCapStopsAndLeavesNothing) {
  kivo::testing::ScopedEnv in_appimage{"APPIMAGE", appimage.string()};
  // Just over 64 KiB, against a cap of 48 KiB.
  std::string big = package + std::string(64 * 1024, '#');
  write_file(tmp / "package", big);
  // Signed anew at its full size, so that the cap is the only reason to refuse it.
  offer("0.8.0", b64(sign(keys, tmp / "package")));
  options.max_download_bytes = 48 * 1024;
  // Once with the length announced and once chunked, where the size shows only as the bytes
  // arrive; the cap must hold both ways.
  for (bool announced : {true, false}) {
    Route route{200, big};
    route.chunked = !announced;
    stub.route(kPackagePath, route);
    auto r = install_update(options, {});
    ASSERT_FALSE(r) << announced;
    EXPECT_EQ(r.error().text, kUpdateTooLarge);
    expect_untouched();
  }
  // At the cap exactly, it installs.
  options.max_download_bytes = big.size();
  // The cap is inclusive: a download of exactly that many bytes is accepted.
  auto ok = install_update(options, {});
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(read_file(appimage), big);
}

TEST_F(SelfUpdate, RefusedWhenNotNewerBusyOrOutsideAnAppImage) {
  DownloadEvents none;
  EXPECT_EQ(check_update(options).error().text, "no installer");
  EXPECT_EQ(install_update(options, none).error().text, "no installer");
  // Both refusals come before a request is made, so the stub has seen nothing, not even a manifest
  // request.
  EXPECT_TRUE(stub.requests().empty());

  kivo::testing::ScopedEnv in_appimage{"APPIMAGE", appimage.string()};
  UpdateOptions busy = options;
  busy.busy = [] { return true; };
  EXPECT_EQ(install_update(busy, none).error().text,
            "an offload is running - update when it has finished");
  EXPECT_TRUE(stub.requests().empty());

  for (const char* old : {"0.7.16", "0.7.16.9", "0.7.9"}) {
    offer(old, b64(signature));
    auto offered = check_update(options);
    // The same offer is a success without an update for check_update and an error for
    // install_update.
    ASSERT_TRUE(offered);
    EXPECT_FALSE(*offered);
    auto r = install_update(options, none);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text.find("is not newer"), std::string::npos) << r.error().text;
  }
  EXPECT_FALSE(downloaded());
  expect_untouched();
}

TEST_F(SelfUpdate, ARunThatStartsDuringTheDownloadStopsTheSwap) {
  kivo::testing::ScopedEnv in_appimage{"APPIMAGE", appimage.string()};
  int asked = 0;
  UpdateOptions o = options;
  // False for the question before the download, true for the one before the swap.
  o.busy = [&] { return ++asked > 1; };
  auto r = install_update(o, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, kWorkRunning);
  // Shows that the second question made the refusal, not the first.
  EXPECT_TRUE(downloaded());
  expect_untouched();
}

#endif  // KIVO_TEST_HOOKS

TEST(Minisign, TheBuiltInKeyIsAMinisignKey) {
  auto k = read_public_key(update::kUpdatePublicKey);
  ASSERT_TRUE(k) << k.error().text;
  // Decoded by the base64 command and not by the reader under test, so that the two can be
  // compared.
  std::string decoded =
      command_output("printf %s " + shell_quote(update::kUpdatePublicKey) + " | base64 -d");
  // minisign names a key by its id, written as a little-endian number.
  char id[17];
  // Starts from byte 7 because the id is stored lowest byte first. Each call writes two digits and
  // a NUL, and the next call overwrites that NUL; the last one takes the 17th place.
  for (int i = 0; i < 8; ++i) std::snprintf(id + 2 * i, 3, "%02X", k->key_id[7 - i]);
  EXPECT_EQ(decoded.substr(0, decoded.find('\n')),
            std::string("untrusted comment: minisign public key ") + id);
  // A comment line of 56 bytes and a key line of 57, line breaks included, make 113 bytes, which
  // base64 turns into 152 characters.
  EXPECT_EQ(std::string_view(update::kUpdatePublicKey).size(), 152u);
}

TEST(Minisign, ReadersRefuseWhatIsNotAKeyOrASignature) {
  // Both readers get the same inputs and must answer each with an error.
  for (const char* bad : {"", "untrusted comment: x", "untrusted comment: x\nRWQ=\n", "!!!!",
                          "dW50cnVzdGVkIGNvbW1lbnQ6IHgK"}) {
    EXPECT_FALSE(read_public_key(bad)) << bad;
    EXPECT_FALSE(read_signature(bad)) << bad;
  }
}

TEST(SignedVersion, TheOneVersionFieldOfTheComment) {
  // The value ends at the first blank, so "version: 0.8.0" names nothing. The name must start the
  // field, which rules out "myversion:", and a repeated version is refused even when both agree.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"version:0.8.0 file:Kivo-0.8.0-x86_64.AppImage", "0.8.0"},
      {"timestamp:1700000000\tfile:Kivo.AppImage\tversion:1.2.3", "1.2.3"},
      {"timestamp:1700000000\tfile:Kivo-0.8.0.AppImage\thashed", std::nullopt},
      {"version: 0.8.0", std::nullopt},
      {"version:", std::nullopt},
      {"version:0.8.0-beta", std::nullopt},
      {"version:0.8.0 version:0.8.0", std::nullopt},
      {"myversion:0.8.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [comment, version] : cases)
    EXPECT_EQ(signed_version(comment), version) << comment;
}

TEST(UpdateManifest, Reading) {
  // The blanks around the version are there to be trimmed, and the notes are left out to show that
  // they are optional.
  const std::string ok =
      R"({"version": " 0.8.0 ", "platforms": {"linux-x86_64": {"url": "https://h/p", "signature": "s"}}})";
  auto o = parse_update_manifest(ok);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->version, "0.8.0");
  EXPECT_EQ(o->notes, "");
  // The first four are complete manifests with one bad part each: the version, the URL's scheme,
  // the signature or the platform. The rest lack the platforms, are not an object or are not valid
  // JSON.
  for (
      const char* bad :
      {R"({"version": "v0.8", "platforms": {"linux-x86_64": {"url": "https://h", "signature": "s"}}})",
       R"({"version": "0.8", "platforms": {"linux-x86_64": {"url": "http://h", "signature": "s"}}})",
       R"({"version": "0.8", "platforms": {"linux-x86_64": {"url": "https://h", "signature": ""}}})",
       R"({"version": "0.8", "platforms": {"windows-x86_64": {"url": "https://h", "signature": "s"}}})",
       R"({"version": "0.8"})", "[]", "{"}) {
    EXPECT_FALSE(parse_update_manifest(bad)) << bad;
  }
}

}  // namespace
}  // namespace kivo::update
