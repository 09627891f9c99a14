// The file entries of an ASC MHL manifest, as the re-check needs them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/hash.h"

namespace kivo::reverify {

struct ManifestEntry {
  std::string path;  // as written in the manifest, entities decoded
  // The recorded hash: <xxh128> is XXH3-128, <xxh3> the 64-bit XXH3. None when the entry has
  // neither, or its value is not a hexadecimal number of that width.
  std::optional<Hash128> hash;
  HashWidth width = HashWidth::k128;
};

// Every <hash> of <hashes> in <hashlist>, in document order. Text that is not well-formed XML
// fails (kInvalidInput) rather than yielding the entries before the damage.
Result<std::vector<ManifestEntry>> parse_manifest_entries(std::string_view text);

// A hexadecimal value of at most `bits` bits: surrounding white space, one leading "+" and any
// number of leading zeros allowed; either letter case.
std::optional<Hash128> parse_hash_value(std::string_view text, unsigned bits);

}  // namespace kivo::reverify
