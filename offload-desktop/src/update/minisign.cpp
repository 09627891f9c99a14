/*
 * Reads minisign public keys and signatures and checks a file against them with libsodium. The two
 * readers turn text into fixed-size fields and refuse whatever does not have the exact layout.
 * verify_file hashes the file and hands the digest to verify_signature, which first has
 * verify_trusted_comment check the key id and the comment's signature and then checks the file's
 * own. The first check that fails ends the work, so success means that both signatures hold.
 */
#include "update/minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

namespace kivo::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kMaxText = 4096;

Status sodium_ready() {
  // Runs once, on first use, and later calls reuse the result. libsodium answers 1 when it was
  // already started, so only a negative value is a failure.
  static const int rc = sodium_init();
  if (rc < 0) return fail(Error::other("the signature library could not start"));
  return {};
}

std::optional<std::vector<std::uint8_t>> base64(std::string_view text) {
  // Three bytes for each four characters, plus room for an incomplete last group: 5 characters get
  // 6 bytes.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character that is not base64 and still
  // reports success. Comparing the pointer with the text's end is what refuses trailing
  // characters.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// The text's lines without their line ends ("\n" or "\r\n"); a final line end is optional.
std::vector<std::string_view> lines(std::string_view text) {
  // The views point into text, which must outlive them. Blank lines count: "a\r\n\nb\n" gives "a",
  // "" and "b".
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// A text that is not already a minisign file is taken as the base64 of one.
std::optional<std::string> unwrap(std::string_view text) {
  if (text.size() > kMaxText) return std::nullopt;
  if (text.starts_with(kUntrusted)) return std::string(text);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  // The decoder accepts no line ends, which is why they were cut off first.
  auto bytes = base64(text);
  if (!bytes) return std::nullopt;
  std::string s(bytes->begin(), bytes->end());
  if (!s.starts_with(kUntrusted)) return std::nullopt;
  return s;
}

}  // namespace

Result<PublicKey> read_public_key(std::string_view text) {
  auto bad = [] {
    return fail(Error::invalid_input("the update key is not a minisign public key"));
  };
  auto file = unwrap(text);
  if (!file) return bad();
  auto ls = lines(*file);
  if (ls.size() != 2 || !ls[0].starts_with(kUntrusted)) return bad();
  auto raw = base64(ls[1]);
  // 42 bytes are the two letters "Ed", 8 bytes of key id and 32 bytes of key, hence the offsets 2
  // and 10 below.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') return bad();
  PublicKey k;
  std::memcpy(k.key_id.data(), raw->data() + 2, 8);
  std::memcpy(k.key.data(), raw->data() + 10, 32);
  return k;
}

Result<Signature> read_signature(std::string_view text) {
  auto bad = [] { return fail(Error::invalid_input("the update's signature is not readable")); };
  auto file = unwrap(text);
  if (!file) return bad();
  auto ls = lines(*file);
  // The four lines are the untrusted comment, the file's signature, the trusted comment and the
  // signature over the two before it.
  if (ls.size() != 4 || !ls[0].starts_with(kUntrusted) || !ls[2].starts_with(kTrusted)) {
    return bad();
  }
  auto raw = base64(ls[1]);
  // 74 bytes are two letters, 8 bytes of key id and 64 bytes of signature.
  if (!raw || raw->size() != 74 || (*raw)[0] != 'E') return bad();
  // "D" marks a signature over the file's BLAKE2b-512 hash, the form that verify_file computes.
  if ((*raw)[1] != 'D') {
    return fail(Error::invalid_input("the update is signed without prehashing, which is refused"));
  }
  auto global = base64(ls[3]);
  if (!global || global->size() != 64) return bad();
  Signature s;
  std::memcpy(s.key_id.data(), raw->data() + 2, 8);
  std::memcpy(s.signature.data(), raw->data() + 10, 64);
  // The prefix is cut off because the comment is signed without it.
  s.trusted_comment = std::string(ls[2].substr(kTrusted.size()));
  std::memcpy(s.global_signature.data(), global->data(), 64);
  return s;
}

// Without the file, a comment changed under our signature and a signature made with another
// key under our id fail the same check: the text says both.
Status verify_trusted_comment(const PublicKey& key, const Signature& sig) {
  if (auto ok = sodium_ready(); !ok) return ok;
  // The id proves nothing by itself; it gives a clear error early when another key was used.
  if (sig.key_id != key.key_id) {
    return fail(Error::other("the update is not signed with Kivo's key"));
  }
  // The signed message is the 64 signature bytes followed by the comment, so a 10-byte comment
  // makes 74 bytes. This ties the comment to this one signature.
  std::vector<std::uint8_t> signed_comment(sig.signature.begin(), sig.signature.end());
  signed_comment.insert(signed_comment.end(), sig.trusted_comment.begin(),
                        sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0) {
    return fail(Error::other(
        "the update is not signed with Kivo's key, or its trusted comment was changed after "
        "signing"));
  }
  return {};
}

Status verify_signature(const PublicKey& key, const Signature& sig,
                        std::string_view blake2b_512_digest) {
  // The comment's signature covers the file's: once it checks out, the file's signature is
  // ours, and a file it does not verify is not the file we signed.
  if (auto ok = verify_trusted_comment(key, sig); !ok) return ok;
  // The digest is the 64 raw bytes, not hex text.
  if (crypto_sign_verify_detached(sig.signature.data(),
                                  reinterpret_cast<const unsigned char*>(blake2b_512_digest.data()),
                                  blake2b_512_digest.size(), key.key.data()) != 0) {
    return fail(Error::other("the update's signature does not match the file"));
  }
  return {};
}

Status verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file) {
  if (auto ok = sodium_ready(); !ok) return ok;
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::system(errno));
  crypto_generichash_state st;
  // No key and the largest output size, 64 bytes, make this plain BLAKE2b-512, as minisign's
  // prehashing uses.
  crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
  // Reading a mebibyte at a time keeps memory use the same for a file of whatever size.
  std::vector<unsigned char> buf(1 << 20);
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    // A signal interrupted the read before it got data, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close() may change errno.
      int e = errno;
      close(fd);
      return fail(Error::system(e));
    }
    if (n == 0) break;
    crypto_generichash_update(&st, buf.data(), static_cast<std::size_t>(n));
  }
  close(fd);
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&st, digest, sizeof digest);
  return verify_signature(key, sig,
                          std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace kivo::update
