// What a card's first bytes say: a normal card filesystem, a wrapped one, or neither.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kivo::volume {

// The wrap inverts this much of the card's start; the tests look at the first 4 KiB of it.
inline constexpr std::size_t kCardStartBytes = 2 * 1024 * 1024;
inline constexpr std::size_t kCardTestBytes = 4096;
// Combined into bytes 510 and 511 after the inversion, for a card wrapped without a backup.
// Not 0xFF, so a marked byte never equals the unwrapped one.
inline constexpr std::uint8_t kNoBackupMark = 0x5A;

using Bytes = std::span<const std::uint8_t>;

// FAT12/16/32, exFAT or NTFS boot sector, or an HFS Plus / HFSX volume header.
bool is_card_filesystem(Bytes start);

enum class WrapClass : std::uint8_t { kWrapped = 0, kWrappedNoBackup = 1, kNeither = 2 };
WrapClass classify_wrapped(Bytes start);

// Inverts every byte, then applies the no-backup mark to bytes 510 and 511 when `mark`.
// Its own inverse for the same `mark`.
void wrap_transform(std::span<std::uint8_t> bytes, bool mark);

// The 32-bit volume serial that a normal card start records (FAT, exFAT, NTFS), as the
// filesystem tools report it.
std::optional<std::uint32_t> card_start_serial(Bytes start);

}  // namespace kivo::volume
