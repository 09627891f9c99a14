#include "main/commands.h"

#include <array>

#include "main/answers.h"
#include "main/archive_check.h"
#include "main/camera_detect.h"
#include "main/card_ops.h"
#include "main/card_status.h"
#include "main/computer_name.h"
#include "main/drive_list.h"
#include "main/probes.h"
#include "main/registry_sync.h"
#include "main/run_offload.h"
#include "main/run_registry.h"
#include "main/wrap_commands.h"

namespace kivo::main {

namespace {

using K = ArgKind;
constexpr Where kInPlace = Where::kInPlace;
constexpr Where kShort = Where::kShort;
constexpr Where kLong = Where::kLong;
constexpr AnswerKind kValue = AnswerKind::kValue;
constexpr AnswerKind kOptional = AnswerKind::kOptional;
constexpr AnswerKind kResult = AnswerKind::kResult;
constexpr AnswerKind kNothing = AnswerKind::kNothing;

OrderedJson empty_list() { return OrderedJson::array(); }
OrderedJson empty_card_status() { return to_json(CardStatus{}); }
OrderedJson empty_camera_identity() { return to_json(CameraIdentity{}); }
OrderedJson empty_clips_eligibility() { return to_json(ClipsEligibility{}); }

Result<OrderedJson> has_full_disk_access(const Args&, const Call&) { return true; }

Result<OrderedJson> open_privacy_settings(const Args&, const Call&) {
  return fail(Error::other("only available on macOS"));
}

Result<OrderedJson> machine_name(const Args&, const Call&) { return computer_name(); }

Result<OrderedJson> cancel_card(const Args& a, const Call&) {
  run_registry().cancel_run(a.text("token"));
  return nullptr;
}

Result<OrderedJson> cancel_offload(const Args&, const Call&) {
  run_registry().stop_all_runs();
  return nullptr;
}

Result<OrderedJson> pause_card(const Args& a, const Call&) {
  auto flag = run_registry().pause_flag_of(a.text("token"));
  if (!flag) return false;
  pause(*flag);
  return true;
}

Result<OrderedJson> resume_card(const Args& a, const Call&) {
  auto flag = run_registry().pause_flag_of(a.text("token"));
  if (!flag) return false;
  resume(*flag);
  return true;
}

Result<OrderedJson> cancel_archive_check(const Args&, const Call&) {
  archive_stop().store(true);
  return nullptr;
}

const std::vector<Command>& table() {
  static const auto* t = new std::vector<Command>{
      // Answered in place.
      {"open_url", kInPlace, {{"url", K::kText}}},
      {"hide_drive", kInPlace, {{"path", K::kText}, {"label", K::kText}}},
      {"remember_session",
       kInPlace,
       {{"destinations", K::kTextList}, {"client", K::kText}, {"project", K::kText}}},
      {"fit_window_height", kInPlace, {{"window", K::kWindow}, {"contentPx", K::kNumber}}},
      {"mark_features_seen", kInPlace, {{"ids", K::kTextList}}},
      {"set_cards_at_a_time", kInPlace, {{"mode", K::kText}}},
      {"set_usual_destinations", kInPlace, {{"paths", K::kTextList}}},
      {"mark_installers_offered", kInPlace, {{"names", K::kTextList}}},
      {"has_full_disk_access", kInPlace, {}, kResult, nullptr, has_full_disk_access},
      {"open_privacy_settings", kInPlace, {}, kResult, nullptr, open_privacy_settings},
      // Short bodies.
      {"load_settings", kShort, {}},
      {"set_rated", kShort, {{"rated", K::kBool}}},
      {"set_theme", kShort, {{"theme", K::kText}}},
      {"set_surface", kShort, {{"surface", K::kText}}},
      {"set_queue_mode", kShort, {{"mode", K::kText}}},
      {"set_updates_asked", kShort, {{"asked", K::kBool}}},
      {"set_setup_done", kShort, {{"done", K::kBool}}},
      {"set_fake_format", kShort, {{"enabled", K::kBool}}},
      {"set_card_contents", kShort, {{"contents", K::kText}}},
      {"clear_history", kShort, {}},
      {"machine_name", kShort, {}, kResult, nullptr, machine_name},
      {"cancel_card", kShort, {{"token", K::kText}}, kResult, nullptr, cancel_card},
      {"cancel_offload", kShort, {}, kResult, nullptr, cancel_offload},
      {"render_layout", kShort, {{"pattern", K::kText}, {"fields", K::kLayoutFields}}},
      {"clear_offload_history", kShort, {}},
      {"find_leftover_installers", kShort, {}},
      {"register_camera", kShort, {{"code", K::kText}, {"name", K::kText}}},
      {"notify_done", kShort, {{"app", K::kApp}, {"title", K::kText}, {"body", K::kText}}},
      {"pause_card", kShort, {{"token", K::kText}}, kResult, nullptr, pause_card},
      {"resume_card", kShort, {{"token", K::kText}}, kResult, nullptr, resume_card},
      {"cancel_archive_check", kShort, {}, kResult, nullptr, cancel_archive_check},
      {"offload_history", kShort, {{"limit", K::kOptWhole}}},
      {"delete_custom_layout", kShort, {{"name", K::kText}}},
      {"save_custom_layout",
       kShort,
       {{"name", K::kText}, {"pattern", K::kText}, {"replace", K::kOptText}}},
      {"set_hidden_layouts", kShort, {{"names", K::kTextList}}},
      {"set_layout_preset", kShort, {{"preset", K::kText}}},
      {"set_date_format", kShort, {{"format", K::kText}}},
      {"set_report_paper", kShort, {{"paper", K::kText}}},
      {"set_wrap_single_copy", kShort, {{"enabled", K::kBool}}},
      {"set_card_log", kShort, {{"enabled", K::kBool}}},
      {"save_ntfy_topic", kShort, {{"topic", K::kText}}},
      {"set_updates_email", kShort, {{"email", K::kText}}},
      {"unhide_drive", kShort, {{"key", K::kText}}},
      {"remove_installers", kShort, {{"paths", K::kTextList}}},
      {"note_verified_offload", kShort, {}},
      // Long commands (the three update and news checks are started by short bodies; they run
      // the same way).
      {"run_offload",
       kLong,
       {{"window", K::kWindow}, {"req", K::kOffloadReq}},
       kResult,
       nullptr,
       run_offload},
      // A failed poll answers its failure: an empty list would tell the page nothing is
      // plugged in, and it would drop every card.
      {"drives", kLong, {}, kResult, nullptr, drives_command},
      {"card_status",
       kLong,
       {{"path", K::kText}, {"destinations", K::kTextList}},
       kValue,
       empty_card_status,
       card_status_command},
      {"card_status_more",
       kLong,
       {{"path", K::kText}, {"destinations", K::kTextList}},
       kValue,
       empty_card_status,
       card_status_more_command},
      {"detect_camera",
       kLong,
       {{"path", K::kText}},
       kValue,
       empty_camera_identity,
       detect_camera_command},
      {"suggest_card", kLong, {{"path", K::kText}}, kOptional, nullptr, suggest_card_command},
      {"card_fingerprint",
       kLong,
       {{"path", K::kText}},
       kOptional,
       nullptr,
       card_fingerprint_command},
      {"find_resumable",
       kLong,
       {{"source", K::kText}, {"destinations", K::kTextList}},
       kOptional,
       nullptr,
       find_resumable_command},
      {"clips_eligibility",
       kLong,
       {{"path", K::kText}, {"contents", K::kOptText}},
       kValue,
       empty_clips_eligibility,
       clips_eligibility_command},
      {"probe_card_log",
       kLong,
       {{"source", K::kText}, {"contents", K::kOptText}},
       kOptional,
       nullptr,
       probe_card_log_command},
      {"blackbox_scan", kLong, {{"path", K::kText}}, kResult, nullptr, blackbox_scan_command},
      {"fake_format_card", kLong, {{"path", K::kText}}, kResult, nullptr, fake_format_card_command},
      {"fake_format_card_no_backup",
       kLong,
       {{"path", K::kText}, {"clips", K::kWhole}, {"bytes", K::kWhole}},
       kResult,
       nullptr,
       fake_format_card_no_backup_command},
      {"reverse_fake_format",
       kLong,
       {{"handle", K::kText}},
       kResult,
       nullptr,
       reverse_fake_format_command},
      {"eject_drive", kLong, {{"path", K::kText}}, kResult, nullptr, eject_drive_command},
      {"source_sizes", kLong, {{"paths", K::kTextList}}, kValue, empty_list, source_sizes_command},
      {"dest_presence",
       kLong,
       {{"paths", K::kTextList}},
       kValue,
       empty_list,
       dest_presence_command},
      {"destination_info",
       kLong,
       {{"paths", K::kTextList}},
       kValue,
       empty_list,
       destination_info_command},
      {"write_session_report", kLong, {{"app", K::kApp}, {"session", K::kSessionReport}}, kResult},
      {"open_report", kLong, {{"path", K::kText}}, kResult},
      {"report_pdf_path", kLong, {{"path", K::kText}}, kOptional},
      {"check_archive",
       kLong,
       {{"window", K::kWindow}, {"path", K::kText}},
       kResult,
       nullptr,
       check_archive},
      {"reveal_folder", kLong, {{"path", K::kText}}, kResult, nullptr, reveal_folder_command},
      {"check_for_update", kLong, {}, kOptional},
      {"check_for_update_now", kLong, {}, kOptional},
      {"news_messages", kLong, {}, kValue, empty_list},
      {"subscribe_updates", kLong, {{"email", K::kText}, {"source", K::kText}}, kResult},
      {"send_feedback",
       kLong,
       {{"rating", K::kSmallWhole},
        {"message", K::kText},
        {"name", K::kText},
        {"company", K::kText},
        {"email", K::kText},
        {"publish", K::kBool},
        {"source", K::kText},
        {"previous", K::kOptText}},
       kResult},
      {"send_contact",
       kLong,
       {{"name", K::kText}, {"email", K::kText}, {"kind", K::kText}, {"message", K::kText}},
       kResult},
      {"send_push",
       kLong,
       {{"topic", K::kText}, {"title", K::kText}, {"body", K::kText}},
       kNothing},
      {"sync_registry_from_known", kLong, {}, kNothing, nullptr, sync_registry_from_known},
      {"pick_folder",
       kLong,
       {{"app", K::kApp}, {"start", K::kOptText}},
       kOptional,
       nullptr,
       pick_folder_command},
      {"pick_source", kLong, {{"app", K::kApp}}, kOptional, nullptr, pick_source_command},
  };
  return *t;
}

// Names are 6 to 26 bytes; the table split by length, so a lookup compares a few names at most.
constexpr std::size_t kShortestName = 6;
constexpr std::size_t kLongestName = 26;

const std::array<std::vector<const Command*>, kLongestName + 1>& by_length() {
  static const auto* index = [] {
    auto* idx = new std::array<std::vector<const Command*>, kLongestName + 1>();
    for (const Command& c : table()) (*idx)[c.name.size()].push_back(&c);
    return idx;
  }();
  return *index;
}

std::string not_available_text(std::string_view name) {
  std::string s = "`";
  s += name;
  s += "` is not available yet";
  return s;
}

}  // namespace

std::span<const Command> commands() { return table(); }

const Command* find_command(std::string_view name) {
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const Command* c : by_length()[name.size()]) {
    if (c->name == name) return c;
  }
  return nullptr;
}

std::string not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool invoke_handler(Call call) {
  const Command* cmd = find_command(call.name);
  if (!cmd) return false;
  auto args = read_args(cmd->name, cmd->args, call.args);
  if (!args) {
    call.reply->reject(args.error().text);
    return true;
  }
  if (!cmd->body) {
    call.reply->reject(not_available_text(cmd->name));
    return true;
  }
  if (cmd->where != Where::kLong) {
    auto answer = cmd->body(*args, call);
    if (answer) {
      call.reply->resolve(dump(*answer));
    } else {
      call.reply->reject(answer.error().text);
    }
    return true;
  }
  // The job owns its arguments and its copy of the call; the raw arguments are not kept.
  auto reply = call.reply;
  call.args = Json();
  OrderedJson empty = cmd->empty ? cmd->empty() : OrderedJson();
  run_long_command(std::move(reply), cmd->answer, std::move(empty),
                   [body = cmd->body, args = std::move(*args), call = std::move(call)] {
                     return body(args, call);
                   });
  return true;
}

}  // namespace kivo::main
