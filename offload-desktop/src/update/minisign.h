// minisign keys and signatures (Ed25519; files are signed prehashed with BLAKE2b-512, "ED"),
// checked with libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kivo::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};  // over BLAKE2b-512 of the file
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // over signature + trusted comment
};

// The two-line key file ("untrusted comment: ..." and the key), or that file as one base64
// text (the form the program carries).
Result<PublicKey> read_public_key(std::string_view text);
// The four-line signature file, or that file as one base64 text. Only prehashed ("ED")
// signatures are taken.
Result<Signature> read_signature(std::string_view text);

// The trusted comment's own signature (over the file's signature and the comment) checks out
// against the key, whose id the signature names: the comment can be believed before the file
// is even there. A signature naming another key id is refused as not signed with Kivo's key.
Status verify_trusted_comment(const PublicKey& key, const Signature& sig);
// The trusted comment first, then the file's signature: both must check out against the key.
Status verify_signature(const PublicKey& key, const Signature& sig,
                        std::string_view blake2b_512_digest);
// Hashes the file and verifies it.
Status verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file);

}  // namespace kivo::update
