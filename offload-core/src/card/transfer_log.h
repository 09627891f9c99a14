// "offload-log.txt", the transfer log for people, and "paths.tsv", where a media-only copy
// filed each card file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "card/offload.h"
#include "card/offload_settings.h"
#include "card/walk.h"
#include "clips/copy_plan.h"
#include "platform/file_system.h"
#include "proof/file_record.h"

namespace kivo::card {

struct TransferLog {
  const OffloadSettings* settings = nullptr;
  std::filesystem::path card_folder;  // on this destination
  const std::vector<proof::FileRecord>* records = nullptr;
  std::size_t destination = 0;
  Safety safety = Safety::kNone;
  const clips::CopyPlan* plan = nullptr;  // media-only copies
  const std::vector<std::string>* warnings = nullptr;
  // Card files left out because the card log knew them: such a card is never called safe.
  std::uint64_t filtered = 0;
  // The read-back here could not bypass the page cache.
  bool read_back_cached = false;
  // The links and special files the card walk met, which no copy takes.
  const WalkNotes* walk = nullptr;
  // With read_back_cached: the drive is served by a FUSE program or over a network, and the
  // cache behind it could not be cleared (its direct reads were not refused).
  bool read_back_served = false;
};

std::string transfer_log_text(const TransferLog& log);
Status write_transfer_log(const std::filesystem::path& file, const TransferLog& log,
                          platform::FileSystem& fs);

std::string media_only_summary(const clips::CopyPlan& plan);
std::string write_paths_tsv(const clips::CopyPlan& plan);

}  // namespace kivo::card
