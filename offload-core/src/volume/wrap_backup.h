// A copy of a card's unwrapped start, kept in the data folder before the card is written, so a
// torn wrap or unwrap can still be undone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace kivo::volume {

// The folder of the data folder that holds the copies.
inline constexpr const char* kWrapBackupFolder = "wrap-backup";

// "<serial as 8 hex digits, or 'noserial'>-<device name>.kivo-start"
std::string wrap_backup_name(std::optional<std::uint32_t> serial,
                             const std::filesystem::path& device);

// wrap_backup_name, unless a copy of another start already has that name: then the name
// also holds part of the hash of `normal`, so no card's copy is ever overwritten.
std::string free_wrap_backup_name(const std::filesystem::path& dir,
                                  std::optional<std::uint32_t> serial,
                                  const std::filesystem::path& device,
                                  std::span<const std::uint8_t> normal);

// Writes `normal` (the card's start as it reads when not wrapped) with its XXH3-128.
Status save_wrap_backup(const std::filesystem::path& dir, const std::string& name,
                        std::span<const std::uint8_t> normal);

struct WrapBackup {
  std::filesystem::path file;
  std::vector<std::uint8_t> normal;
};

// The kept copy that `medium` (the card's start now, of the same length) was made from: each
// byte is either the copy's or its wrapped form. Copies named for `device` are tried first;
// damaged copies are passed over.
std::optional<WrapBackup> find_wrap_backup(const std::filesystem::path& dir,
                                           const std::filesystem::path& device,
                                           std::span<const std::uint8_t> medium);

}  // namespace kivo::volume
