#include "card/verdict.h"

#include <algorithm>

#include "volume/storage_key.h"

namespace kivo::card {

bool on_card_drive(const CopyDevices& devices, const std::string& key) {
  return devices.card_removable && volume::same_storage(devices.card_key, key);
}

bool count_copy(CopyDevices& devices, const std::string& key) {
  if (on_card_drive(devices, key) || !volume::counts_as_drive(key)) return false;
  // A key matches a device counted when it is that key or shares one of its disks, or one of
  // its host's addresses.
  const std::vector<std::string> disks = volume::disks_of_key(key);
  const std::vector<std::string> addresses = volume::addresses_of_key(key);
  auto any_in = [](const std::vector<std::string>& parts,
                   const std::unordered_set<std::string>& counted) {
    return std::any_of(parts.begin(), parts.end(),
                       [&](const std::string& p) { return counted.contains(p); });
  };
  const bool seen = devices.keys.contains(key) || any_in(disks, devices.disks) ||
                    any_in(addresses, devices.addresses);
  if (seen) return true;
  ++devices.count;
  devices.keys.insert(key);
  devices.disks.insert(disks.begin(), disks.end());
  devices.addresses.insert(addresses.begin(), addresses.end());
  return true;
}

Verdict decide_verdict(const std::vector<proof::FileRecord>& records,
                       const std::vector<DestinationEnd>& destinations) {
  Verdict v;
  v.full.assign(destinations.size(), false);
  CopyDevices devices;  // the card's drive is told by each destination's own flag
  std::size_t verified = 0;
  // Of them, those not on a removable card's own drive, in memory or on storage nobody names.
  std::size_t off_card = 0;
  for (std::size_t d = 0; d < destinations.size(); ++d) {
    const DestinationEnd& end = destinations[d];
    v.full[d] = end.in_run && end.proof_written && !records.empty() &&
                std::all_of(records.begin(), records.end(),
                            [&](const proof::FileRecord& r) { return proof::verified_on(r, d); });
    if (!v.full[d]) continue;
    ++verified;
    if (end.on_removable_card || !volume::counts_as_drive(end.storage_key)) continue;
    ++off_card;
    count_copy(devices, end.storage_key);
  }
  v.safety = verified == 0        ? Safety::kNone
             : devices.count >= 2 ? Safety::kVerified
                                  : Safety::kSingle;
  v.one_device = off_card >= 2 && devices.count < 2;
  return v;
}

}  // namespace kivo::card
