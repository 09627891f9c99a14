// Run progress: the records the offload routine sends while it works, the byte estimate
// inside a copied file and its 8 MiB throttle.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/run_switches.h"

namespace kivo::card {

// The payload of "offload-progress".
struct OffloadProgress {
  std::string token;
  std::uint64_t done_files = 0;
  std::uint64_t total_files = 0;
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  bool sizes_known = true;
  std::string current_file;
  std::string phase;
  // Files of the run verified on every destination still in it (`done_files` counts failed
  // ones too).
  std::uint64_t verified_files = 0;
};

// Its JSON form: exactly the nine keys, in order.
std::string to_json(const OffloadProgress& p);
const char* phase_name(Phase phase);

// Where records go: the run token and the command layer's sender of "offload-progress"
// (the application handle). A failed delivery is the sender's to ignore.
struct ProgressSink {
  std::string token;
  std::function<void(const OffloadProgress&)> send;
};

// A record with every field but the token and the phase text.
struct ProgressRecord {
  std::uint64_t done_files = 0;
  std::uint64_t total_files = 0;
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  bool sizes_known = true;
  std::string current_file;
  Phase phase = Phase::kCopying;
  std::uint64_t verified_files = 0;
};

void emit_offload_progress(const ProgressSink& sink, const ProgressRecord& record);

// What the run holds while it works; the sinks below read it.
struct RunProgress {
  ProgressSink sink;
  std::uint64_t done_files = 0;
  std::uint64_t total_files = 0;
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
  bool sizes_known = true;
  std::string current_file;  // card-relative, "/" between folders
  std::uint64_t verified_files = 0;

  // Sends at once, unthrottled, with the run's current counts.
  void send(Phase phase) const;
};

// The engine progress callback for one copied file: estimates the file's bytes over the card
// read and its n read-backs and sends at most one record per 8 MiB or change of phase.
class EngineProgressSink {
 public:
  EngineProgressSink(const RunProgress& run, std::uint64_t planned, std::uint64_t destinations);
  void operator()(Phase phase, std::uint64_t n);

 private:
  const RunProgress& run_;
  std::uint64_t planned_;
  std::uint64_t read_so_far_ = 0;
  std::uint64_t scale_;
  std::uint64_t base_;
  std::uint64_t copied_ = 0;
  std::uint64_t last_sent_;
  Phase last_phase_ = Phase::kCopying;
};

// The phase callback for the wait before each file.
void phase_sink(const RunProgress& run, Phase phase);
// The progress callback for checking an earlier copy: only a pause is reported.
void check_pause_sink(const RunProgress& run, Phase phase, std::uint64_t n);

}  // namespace kivo::card
