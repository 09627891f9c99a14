// The records the native side answers the page with, and one JSON writer per record: every key
// always written, in a fixed order; absent optional values as null; counts as unsigned integers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "card_log/card_log_match.h"
#include "main/json.h"

namespace kivo::main {

// One attached drive, in the answer of `drives`.
struct DriveInfo {
  std::string path;
  std::string letter;
  std::string label;
  std::string kind;  // "sd", "usb", "drive" or "nas"
  std::uint64_t total_bytes = 0;
  std::uint64_t free_bytes = 0;
  bool ejectable = false;
  std::string bus;
  bool internal = false;
  std::optional<std::string> camera;
  bool wrapped = false;
  bool wrapped_nb = false;
  bool removable = false;
  std::optional<std::string> serial;
};

// One destination folder, in the answer of `destination_info`.
struct DestinationStatus {
  std::string path;
  std::string key;
  bool reachable = false;
  std::optional<std::uint64_t> free_bytes;
  std::optional<std::string> cloud;
  std::optional<std::string> problem;
  bool folder_missing = false;
  bool unknown = false;
};

// One path, in the answer of `dest_presence`: "here", "no-folder", "no-drive" or "unknown".
struct PathState {
  std::string path;
  std::string state;
  // What a run would refuse the folder with before it looks at its drive; none when it takes it.
  std::optional<std::string> problem = std::nullopt;
};

// An earlier session of a card on a destination.
struct SessionEntry {
  std::string client;
  std::string project;
  std::string date;
  std::string camera;
  std::string card;
  std::string label;
  std::string layout;
  std::string contents;
  bool complete = false;
  std::uint64_t files_done = 0;
  std::string dest;
  // How the session's last run ended: "verified", "single", "failed", or empty when unsaid.
  std::string verdict;
};

// One requested destination of a run: "verified", "skipped" or "failed".
struct DestinationOutcome {
  std::string path;
  std::string status;
  std::optional<std::string> card_dir;
  std::optional<std::string> session_dir;
  // Its copy lies on the card's own removable drive: formatting the card erases it.
  bool on_card_drive = false;
};

struct OffloadSummary {
  std::string safety;
  std::uint64_t total_files = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t skipped = 0;
  std::uint64_t filtered = 0;
  std::uint64_t dest_verified = 0;
  // Of them, those off the card's own removable drive: the copies formatting the card leaves.
  std::uint64_t copies_off_card = 0;
  std::uint64_t dest_count = 0;
  std::vector<DestinationOutcome> destinations;
  std::vector<std::string> warnings;
  std::optional<std::string> manifest_dir;
  std::optional<std::string> card_dir;
  std::optional<std::string> clips_dir;
  std::string contents;
  std::uint64_t clip_files = 0;
  std::uint64_t renamed_bundles = 0;
  std::uint64_t left_on_card = 0;
  std::uint64_t media_files = 0;
};

// The default value is the empty status a failed job answers.
struct CardStatus {
  std::string state;
  std::uint64_t copies = 0;
  std::uint64_t folders = 0;
  std::uint64_t checked = 0;
  std::string date;
  bool partial = false;
  std::string access;
  std::vector<std::string> unanswered;
  std::optional<SessionEntry> session;
  bool no_media = false;
  std::vector<std::string> pending;
  std::vector<std::string> asleep;
  std::uint64_t check_secs = 0;
};

struct CameraIdentity {
  std::string label;
  std::string confidence;
  std::optional<std::string> model_code;
  bool needs_registration = false;
  std::string note;
  std::optional<std::string> identity;
};

struct ClipCounts {
  std::uint64_t clips = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool on_record = false;
};

struct ClipsEligibility {
  bool offered = false;
  std::string reason;
};

struct LayoutPreview {
  std::vector<std::string> levels;
  std::string description;
  std::string pattern;
};

struct ManifestCheck {
  std::string manifest;
  std::uint64_t total = 0;
  std::uint64_t verified = 0;
  std::vector<std::string> mismatched;
  std::vector<std::string> missing;
  std::uint64_t mismatched_count = 0;
  std::uint64_t missing_count = 0;
};

// The payload of "archive-progress": files re-checked so far, the file about to be re-checked
// (empty in the last event), files the manifest lists.
struct ArchiveProgress {
  std::uint64_t done = 0;
  std::string file;
  std::uint64_t total = 0;
};

// The answer of `pick_source`.
struct PickedSource {
  std::string path;
  std::optional<std::string> suggested_card;
};

struct InstallerFile {
  std::string path;
  std::string name;
};

struct UpdateInfo {
  std::string latest;
  std::string url;
};

struct UpdateCheckAnswer {
  std::optional<UpdateInfo> notice;
  std::string current;
  bool failed = false;
};

OrderedJson to_json(const DriveInfo& r);
OrderedJson to_json(const DestinationStatus& r);
OrderedJson to_json(const PathState& r);
OrderedJson to_json(const SessionEntry& r);
OrderedJson to_json(const DestinationOutcome& r);
OrderedJson to_json(const OffloadSummary& r);
OrderedJson to_json(const CardStatus& r);
OrderedJson to_json(const CameraIdentity& r);
OrderedJson to_json(const ClipCounts& r);
OrderedJson to_json(const ClipsEligibility& r);
OrderedJson to_json(const LayoutPreview& r);
OrderedJson to_json(const ManifestCheck& r);
OrderedJson to_json(const ArchiveProgress& r);
OrderedJson to_json(const PickedSource& r);
OrderedJson to_json(const InstallerFile& r);
OrderedJson to_json(const UpdateInfo& r);
OrderedJson to_json(const UpdateCheckAnswer& r);
OrderedJson to_json(const card_log::CardLogMatch& r);

// An absent value as null; a list in its own order.
template <class T>
OrderedJson to_json(const std::optional<T>& v) {
  if (!v) return nullptr;
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::uint64_t>) {
    return *v;
  } else {
    return to_json(*v);
  }
}

template <class T>
OrderedJson to_json(const std::vector<T>& list) {
  OrderedJson a = OrderedJson::array();
  for (const T& e : list) {
    if constexpr (std::is_same_v<T, std::string>) {
      a.push_back(e);
    } else {
      a.push_back(to_json(e));
    }
  }
  return a;
}

}  // namespace kivo::main
