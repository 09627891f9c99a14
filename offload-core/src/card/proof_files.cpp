/*
 * Writes a destination's proof of its copy and clears what a killed run left half written. The
 * folder comes first, then the markers, the manifest and the path table, and the first required
 * step that fails ends the call, so nothing after it is written.
 */
#include "card/proof_files.h"

#include <algorithm>
#include <string_view>

#include "base/atomic_file.h"
#include "card/session_markers.h"
#include "card/transfer_log.h"
#include "platform/dir_list.h"
#include "proof/manifest.h"

namespace kivo::card {

Status write_proof_files(const std::filesystem::path& verification_dir,
                         std::optional<std::uint64_t> card_identity,
                         const OffloadSettings& settings,
                         const std::vector<proof::FileRecord>& records, std::size_t destination,
                         const clips::CopyPlan* plan, platform::FileSystem& fs) {
  if (auto s = fs.create_folders(verification_dir); !s) return s;
  // Without an identity neither marker is written. Both results are dropped, so a failed marker
  // does not keep the manifest from being written.
  if (card_identity) {
    (void)write_card_id(verification_dir, *card_identity, fs);
    (void)write_session_file(verification_dir, settings, fs);
  }
  std::vector<proof::FileRecord> listed;
  for (const auto& r : records) {
    if (proof::verified_on(r, destination)) listed.push_back(r);
  }
  if (auto s = proof::write_manifest_mhl(verification_dir / "manifest.mhl", listed, fs); !s) {
    return s;
  }
  if (plan) {
    if (auto s = fs.write_atomic(verification_dir / "paths.tsv", write_paths_tsv(*plan)); !s) {
      return s;
    }
  }
  return {};
}

void clear_proof_temps(const std::filesystem::path& verification_dir, platform::FileSystem& fs) {
  auto entries = platform::list_dir(verification_dir);
  // A folder that cannot be listed is taken as having nothing to clear.
  if (!entries) return;
  for (const platform::DirEntry& e : *entries) {
    if (e.error != 0 || e.type != platform::EntryType::kFile) continue;
    // A name must match a temporary of one of the run's own files to be removed. A failed removal
    // is ignored and the loop goes on.
    if (std::any_of(std::begin(kRunFileNames), std::end(kRunFileNames),
                    [&](std::string_view target) { return is_atomic_temp_name(e.name, target); })) {
      (void)fs.remove(verification_dir / e.name);
    }
  }
}

}  // namespace kivo::card
