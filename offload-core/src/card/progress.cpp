/*
 * Turns a run's counts into progress records and hands them to the sink's sender, at once through
 * RunProgress::send or throttled through EngineProgressSink. The latter keeps a reference to the
 * run, which must outlive it, but copies done_bytes when built, so one is needed per file, made
 * after the earlier files' bytes are counted.
 */
#include "card/progress.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace kivo::card {

namespace {

constexpr std::uint64_t kThrottle = 8 * 1024 * 1024;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > kMax - b ? kMax : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // Dividing first tests for overflow without causing it; the zero check guards the division.
  if (a != 0 && b > kMax / a) return kMax;
  return a * b;
}

std::uint64_t to_u64(double v) {
  if (!(v > 0)) return 0;  // negative or NaN
  // The bound is 2^64, the first double past the range; casting it or more would be undefined.
  if (v >= 18446744073709551616.0) return kMax;
  return static_cast<std::uint64_t>(v);
}

}  // namespace

const char* phase_name(Phase phase) {
  switch (phase) {
    case Phase::kCopying:
      return "copying";
    case Phase::kVerifying:
      return "verifying";
    case Phase::kChecking:
      return "checking";
    default:
      return "paused";
  }
}

std::string to_json(const OffloadProgress& p) {
  nlohmann::ordered_json j;
  j["token"] = p.token;
  j["done_files"] = p.done_files;
  j["total_files"] = p.total_files;
  j["done_bytes"] = p.done_bytes;
  j["total_bytes"] = p.total_bytes;
  j["sizes_known"] = p.sizes_known;
  j["current_file"] = p.current_file;
  j["phase"] = p.phase;
  j["verified_files"] = p.verified_files;
  // Invalid UTF-8, as a file name may hold, is replaced; the default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void emit_offload_progress(const ProgressSink& sink, const ProgressRecord& r) {
  if (!sink.send) return;
  sink.send(OffloadProgress{sink.token, r.done_files, r.total_files, r.done_bytes, r.total_bytes,
                            r.sizes_known, r.current_file, phase_name(r.phase), r.verified_files});
}

void RunProgress::send(Phase phase) const {
  emit_offload_progress(sink, {done_files, total_files, done_bytes, total_bytes, sizes_known,
                               current_file, phase, verified_files});
}

EngineProgressSink::EngineProgressSink(const RunProgress& run, std::uint64_t planned,
                                       std::uint64_t destinations)
    : run_(run),
      planned_(planned),
      scale_(saturating_mul(planned, saturating_add(destinations, 1))),
      base_(run.done_bytes),
      last_sent_(run.done_bytes) {
  if (scale_ == 0) scale_ = 1;
}

void EngineProgressSink::operator()(Phase phase, std::uint64_t n) {
  std::uint64_t file_bytes;
  if (planned_ > 0) {
    read_so_far_ = saturating_add(read_so_far_, n);
    double ratio = static_cast<double>(read_so_far_) / static_cast<double>(scale_);
    std::uint64_t estimate = to_u64(static_cast<double>(planned_) * ratio);
    file_bytes = std::min(planned_, estimate);
  } else {
    // With no planned size, read-backs are left out, or the same bytes would count again.
    if (phase == Phase::kCopying) copied_ = saturating_add(copied_, n);
    file_bytes = copied_;
  }
  std::uint64_t done = saturating_add(base_, file_bytes);
  // Skipped calls still add to the totals above. After a record at 10 MiB, the next in that phase
  // waits for 18 MiB.
  if (done < saturating_add(last_sent_, kThrottle) && phase == last_phase_) return;
  last_sent_ = done;
  last_phase_ = phase;
  emit_offload_progress(
      run_.sink, {run_.done_files, run_.total_files, done, run_.total_bytes, run_.sizes_known,
                  run_.current_file, phase, run_.verified_files});
}

void phase_sink(const RunProgress& run, Phase phase) { run.send(phase); }

void check_pause_sink(const RunProgress& run, Phase phase, std::uint64_t) {
  if (phase == Phase::kPaused) run.send(Phase::kPaused);
}

}  // namespace kivo::card
