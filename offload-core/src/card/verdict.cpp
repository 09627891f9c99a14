#include "card/verdict.h"

#include <algorithm>

#include "volume/storage_key.h"

namespace kivo::card {

Verdict decide_verdict(const std::vector<proof::FileRecord>& records,
                       const std::vector<DestinationEnd>& destinations) {
  Verdict v;
  v.full.assign(destinations.size(), false);
  std::vector<std::string> keys;
  std::size_t verified = 0;
  std::size_t off_card = 0;  // of them, those not on a removable card's own drive
  for (std::size_t d = 0; d < destinations.size(); ++d) {
    const DestinationEnd& end = destinations[d];
    v.full[d] = end.in_run && end.proof_written && !records.empty() &&
                std::all_of(records.begin(), records.end(),
                            [&](const proof::FileRecord& r) { return proof::verified_on(r, d); });
    if (!v.full[d]) continue;
    ++verified;
    if (end.on_removable_card) continue;
    ++off_card;
    bool seen = std::any_of(keys.begin(), keys.end(), [&](const std::string& k) {
      return volume::same_storage(k, end.storage_key);
    });
    if (!seen) keys.push_back(end.storage_key);
  }
  v.safety = verified == 0 ? Safety::kNone : keys.size() >= 2 ? Safety::kVerified : Safety::kSingle;
  v.one_device = off_card >= 2 && keys.size() < 2;
  return v;
}

}  // namespace kivo::card
