/*
 * Turns each answer record into a JSON object by assigning its keys one after another. The order
 * of the assignments is the order in the output, so moving or renaming one changes the text the
 * page receives. Plain fields are assigned directly; optional values, lists and nested records go
 * through the to_json overloads and templates of the header. The writers copy what the record
 * holds: they check nothing and derive no field from another.
 */
#include "main/answers.h"

namespace kivo::main {

OrderedJson to_json(const DriveInfo& r) {
  OrderedJson j;
  j["path"] = r.path;
  j["letter"] = r.letter;
  j["label"] = r.label;
  j["kind"] = r.kind;
  j["total_bytes"] = r.total_bytes;
  j["free_bytes"] = r.free_bytes;
  j["ejectable"] = r.ejectable;
  j["bus"] = r.bus;
  j["internal"] = r.internal;
  // An absent camera becomes null, which the page can tell from the empty text that plain fields
  // such as letter use for no value.
  j["camera"] = to_json(r.camera);
  j["wrapped"] = r.wrapped;
  j["wrapped_nb"] = r.wrapped_nb;
  j["removable"] = r.removable;
  j["serial"] = to_json(r.serial);
  return j;
}

OrderedJson to_json(const DestinationStatus& r) {
  OrderedJson j;
  j["path"] = r.path;
  j["key"] = r.key;
  j["reachable"] = r.reachable;
  // Null here means that no figure is known, while 0 is a real figure of no free bytes.
  j["free_bytes"] = to_json(r.free_bytes);
  j["cloud"] = to_json(r.cloud);
  j["problem"] = to_json(r.problem);
  j["folder_missing"] = r.folder_missing;
  j["unknown"] = r.unknown;
  return j;
}

OrderedJson to_json(const PathState& r) {
  OrderedJson j;
  j["path"] = r.path;
  j["state"] = r.state;
  j["problem"] = to_json(r.problem);
  return j;
}

// Written on its own or nested as the session of a CardStatus, with the same keys in both places.
OrderedJson to_json(const SessionEntry& r) {
  OrderedJson j;
  j["client"] = r.client;
  j["project"] = r.project;
  j["date"] = r.date;
  j["camera"] = r.camera;
  j["card"] = r.card;
  j["label"] = r.label;
  j["layout"] = r.layout;
  j["contents"] = r.contents;
  j["complete"] = r.complete;
  j["files_done"] = r.files_done;
  j["dest"] = r.dest;
  j["verdict"] = r.verdict;
  return j;
}

OrderedJson to_json(const DestinationOutcome& r) {
  OrderedJson j;
  j["path"] = r.path;
  j["status"] = r.status;
  // A destination without a copy, such as a skipped one, can leave both folders absent; the keys
  // are still there, as null.
  j["card_dir"] = to_json(r.card_dir);
  j["session_dir"] = to_json(r.session_dir);
  j["on_card_drive"] = r.on_card_drive;
  return j;
}

OrderedJson to_json(const OffloadSummary& r) {
  OrderedJson j;
  j["safety"] = r.safety;
  j["total_files"] = r.total_files;
  j["total_bytes"] = r.total_bytes;
  j["skipped"] = r.skipped;
  j["filtered"] = r.filtered;
  j["dest_verified"] = r.dest_verified;
  j["copies_off_card"] = r.copies_off_card;
  j["dest_count"] = r.dest_count;
  // Each destination is written by the DestinationOutcome overload, in the order of the list. The
  // counts around it come from their own fields: dest_count is not taken from the length of this
  // array.
  j["destinations"] = to_json(r.destinations);
  j["warnings"] = to_json(r.warnings);
  j["manifest_dir"] = to_json(r.manifest_dir);
  j["card_dir"] = to_json(r.card_dir);
  j["clips_dir"] = to_json(r.clips_dir);
  j["contents"] = r.contents;
  j["clip_files"] = r.clip_files;
  j["renamed_bundles"] = r.renamed_bundles;
  j["left_on_card"] = r.left_on_card;
  j["media_files"] = r.media_files;
  return j;
}

OrderedJson to_json(const CardStatus& r) {
  OrderedJson j;
  j["state"] = r.state;
  j["copies"] = r.copies;
  j["folders"] = r.folders;
  j["checked"] = r.checked;
  j["date"] = r.date;
  j["partial"] = r.partial;
  j["access"] = r.access;
  j["unanswered"] = to_json(r.unanswered);
  // The optional template unwraps the value and calls the SessionEntry overload, or gives null
  // when the card has no session.
  j["session"] = to_json(r.session);
  j["no_media"] = r.no_media;
  j["pending"] = to_json(r.pending);
  j["asleep"] = to_json(r.asleep);
  j["check_secs"] = r.check_secs;
  return j;
}

OrderedJson to_json(const CameraIdentity& r) {
  OrderedJson j;
  j["label"] = r.label;
  j["confidence"] = r.confidence;
  j["model_code"] = to_json(r.model_code);
  j["needs_registration"] = r.needs_registration;
  j["note"] = r.note;
  j["identity"] = to_json(r.identity);
  return j;
}

OrderedJson to_json(const ClipCounts& r) {
  OrderedJson j;
  j["clips"] = r.clips;
  j["files"] = r.files;
  // Stays an unsigned 64-bit integer, so even 18446744073709551615 is written digit for digit.
  j["bytes"] = r.bytes;
  j["on_record"] = r.on_record;
  return j;
}

OrderedJson to_json(const ClipsEligibility& r) {
  OrderedJson j;
  j["offered"] = r.offered;
  j["reason"] = r.reason;
  return j;
}

OrderedJson to_json(const LayoutPreview& r) {
  OrderedJson j;
  j["levels"] = to_json(r.levels);
  j["description"] = r.description;
  j["pattern"] = r.pattern;
  return j;
}

OrderedJson to_json(const ManifestCheck& r) {
  OrderedJson j;
  j["manifest"] = r.manifest;
  j["total"] = r.total;
  j["verified"] = r.verified;
  j["mismatched"] = to_json(r.mismatched);
  j["missing"] = to_json(r.missing);
  // The counts are separate fields and are not computed from the two lists, so whoever fills the
  // record must set both.
  j["mismatched_count"] = r.mismatched_count;
  j["missing_count"] = r.missing_count;
  return j;
}

OrderedJson to_json(const ArchiveProgress& r) {
  OrderedJson j;
  j["done"] = r.done;
  j["file"] = r.file;
  j["total"] = r.total;
  return j;
}

OrderedJson to_json(const PickedSource& r) {
  OrderedJson j;
  j["path"] = r.path;
  j["suggested_card"] = to_json(r.suggested_card);
  return j;
}

OrderedJson to_json(const InstallerFile& r) {
  OrderedJson j;
  j["path"] = r.path;
  j["name"] = r.name;
  return j;
}

OrderedJson to_json(const UpdateInfo& r) {
  OrderedJson j;
  j["latest"] = r.latest;
  j["url"] = r.url;
  return j;
}

OrderedJson to_json(const UpdateCheckAnswer& r) {
  OrderedJson j;
  // Either null or a whole nested object with latest and url. An empty url does not turn the
  // notice into null.
  j["notice"] = to_json(r.notice);
  j["current"] = r.current;
  j["failed"] = r.failed;
  return j;
}

// The record belongs to card_log, but its writer stands here with the others, so that its keys are
// kept in one place with the rest of the answers.
OrderedJson to_json(const card_log::CardLogMatch& r) {
  OrderedJson j;
  j["recognised"] = r.recognised;
  j["known_files"] = r.known_files;
  j["known_bytes"] = r.known_bytes;
  j["new_files"] = r.new_files;
  j["new_bytes"] = r.new_bytes;
  j["last_date"] = r.last_date;
  j["last_dest"] = r.last_dest;
  return j;
}

}  // namespace kivo::main
