/*
 * Holds the table of commands the page can call by name and carries each call from its text to its
 * answer. read_call_args parses the argument text into the Call, and invoke_handler then finds the
 * row, checks the arguments against it and runs the body, either on the calling thread or through
 * run_long_command. Once a name is found, the call's reply is resolved, rejected or handed to the
 * long run; an unknown name leaves it untouched. The table and its index by name length are built
 * on first use and stay unchanged for the life of the process, so pointers to rows can be kept.
 */
#include "main/commands.h"

#include <array>

#include "base/text.h"
#include "main/answers.h"
#include "main/archive_check.h"
#include "main/camera_detect.h"
#include "main/card_ops.h"
#include "main/card_status.h"
#include "main/computer_name.h"
#include "main/drive_list.h"
#include "main/installers.h"
#include "main/layout_commands.h"
#include "main/online_commands.h"
#include "main/probes.h"
#include "main/registry_sync.h"
#include "main/report_commands.h"
#include "main/run_offload.h"
#include "main/run_registry.h"
#include "main/settings_commands.h"
#include "main/short_commands.h"
#include "main/window_fit.h"
#include "main/wrap_commands.h"

namespace kivo::main {

namespace {

using K = ArgKind;
// Short names that keep the rows below readable. invoke_handler treats kInPlace and kShort alike
// and runs both on the calling thread; only kLong takes another path.
constexpr Where kInPlace = Where::kInPlace;
constexpr Where kShort = Where::kShort;
constexpr Where kLong = Where::kLong;
// The answer kind is passed on only for long commands; for the others invoke_handler does not read
// it. In the table the kValue rows are the ones that also name a function for their empty value.
constexpr AnswerKind kValue = AnswerKind::kValue;
constexpr AnswerKind kOptional = AnswerKind::kOptional;
constexpr AnswerKind kResult = AnswerKind::kResult;
constexpr AnswerKind kNothing = AnswerKind::kNothing;

// These build the empty value that a kValue row hands to run_long_command. The object ones
// serialize a default struct, so a field added to the struct and its to_json appears here too and
// the page gets the same shape as in a full answer.
OrderedJson empty_list() { return OrderedJson::array(); }
OrderedJson empty_card_status() { return to_json(CardStatus{}); }
OrderedJson empty_camera_identity() { return to_json(CameraIdentity{}); }
OrderedJson empty_clips_eligibility() { return to_json(ClipsEligibility{}); }

// Answers true without asking the system anything. Its partner open_privacy_settings fails on
// every call.
Result<OrderedJson> has_full_disk_access(const Args&, const Call&) { return true; }

Result<OrderedJson> open_privacy_settings(const Args&, const Call&) {
  return fail(Error::other("only available on macOS"));
}

Result<OrderedJson> machine_name(const Args&, const Call&) { return computer_name(); }

// Answers null whatever the token is, so the page does not learn from it whether a run was met.
Result<OrderedJson> cancel_card(const Args& a, const Call&) {
  run_registry().cancel_run(a.text("token"));
  return nullptr;
}

// Takes no token: it reaches all runs, where cancel_card names a single one.
Result<OrderedJson> cancel_offload(const Args&, const Call&) {
  run_registry().stop_all_runs();
  return nullptr;
}

// A token without a pause flag answers false, which is an ordinary answer and not a failure: the
// call is resolved with false, and the page can tell that nothing was paused.
Result<OrderedJson> pause_card(const Args& a, const Call&) {
  auto flag = run_registry().pause_flag_of(a.text("token"));
  if (!flag) return false;
  pause(*flag);
  return true;
}

// Mirrors pause_card on the same flag, with false again for a token that has none.
Result<OrderedJson> resume_card(const Args& a, const Call&) {
  auto flag = run_registry().pause_flag_of(a.text("token"));
  if (!flag) return false;
  resume(*flag);
  return true;
}

// Raises the shared stop flag and returns at once, without waiting for a check to notice it.
Result<OrderedJson> cancel_archive_check(const Args&, const Call&) {
  archive_stop().store(true);
  return nullptr;
}

// Each row gives the name, where it runs, its arguments, the answer kind, the empty value's
// function or null, and the body. The vector is allocated once and deliberately never freed, so
// rows stay valid for threads still running at exit. find_command and by_length hand out pointers
// into it, so it must not grow or change once built. A new name must fit the length limits below,
// or kLongestName must be raised with it.
const std::vector<Command>& table() {
  static const auto* t = new std::vector<Command>{
      // Answered in place.
      {"open_url", kInPlace, {{"url", K::kText}}, kResult, nullptr, open_url},
      {"hide_drive",
       kInPlace,
       {{"path", K::kPath}, {"label", K::kText, kTextBytes}},
       kResult,
       nullptr,
       hide_drive},
      {"remember_session",
       kInPlace,
       {{"destinations", K::kPathOrBlankList, 0, kPathItems},
        {"client", K::kText, kTextBytes},
        {"project", K::kText, kTextBytes}},
       kResult,
       nullptr,
       remember_session},
      {"fit_window_height",
       kInPlace,
       {{"window", K::kWindow}, {"contentPx", K::kNumber}},
       kResult,
       nullptr,
       fit_window_height},
      {"mark_features_seen",
       kInPlace,
       {{"ids", K::kTextList, kNameBytes, kNameItems}},
       kResult,
       nullptr,
       mark_features_seen},
      {"set_cards_at_a_time",
       kInPlace,
       {{"mode", K::kText}},
       kResult,
       nullptr,
       set_cards_at_a_time},
      {"set_usual_destinations",
       kInPlace,
       {{"paths", K::kPaddedPathList, 0, kPathItems}},
       kResult,
       nullptr,
       set_usual_destinations},
      {"mark_installers_offered",
       kInPlace,
       {{"names", K::kTextList, kNameBytes, kNameItems}},
       kResult,
       nullptr,
       mark_installers_offered},
      {"has_full_disk_access", kInPlace, {}, kResult, nullptr, has_full_disk_access},
      {"open_privacy_settings", kInPlace, {}, kResult, nullptr, open_privacy_settings},
      // Short bodies.
      {"load_settings", kShort, {}, kResult, nullptr, load_settings},
      {"set_rated", kShort, {{"rated", K::kBool}}, kResult, nullptr, set_rated},
      {"set_theme", kShort, {{"theme", K::kText}}, kResult, nullptr, set_theme},
      {"set_surface", kShort, {{"surface", K::kText}}, kResult, nullptr, set_surface},
      {"set_queue_mode", kShort, {{"mode", K::kText}}, kResult, nullptr, set_queue_mode},
      {"set_updates_asked", kShort, {{"asked", K::kBool}}, kResult, nullptr, set_updates_asked},
      {"set_setup_done", kShort, {{"done", K::kBool}}, kResult, nullptr, set_setup_done},
      {"set_fake_format", kShort, {{"enabled", K::kBool}}, kResult, nullptr, set_fake_format},
      {"set_card_contents", kShort, {{"contents", K::kText}}, kResult, nullptr, set_card_contents},
      {"clear_history", kShort, {}, kResult, nullptr, clear_history},
      {"machine_name", kShort, {}, kResult, nullptr, machine_name},
      {"cancel_card", kShort, {{"token", K::kText, kTokenBytes}}, kResult, nullptr, cancel_card},
      {"cancel_offload", kShort, {}, kResult, nullptr, cancel_offload},
      {"render_layout",
       kShort,
       {{"pattern", K::kText, kPathBytes}, {"fields", K::kLayoutFields}},
       kResult,
       nullptr,
       render_layout},
      {"clear_offload_history", kShort, {}, kResult, nullptr, clear_offload_history},
      {"find_leftover_installers", kShort, {}, kResult, nullptr, find_leftover_installers},
      {"register_camera",
       kShort,
       {{"code", K::kText, kNameBytes}, {"name", K::kText, kNameBytes}},
       kResult,
       nullptr,
       register_camera},
      {"notify_done",
       kShort,
       {{"app", K::kApp}, {"title", K::kText}, {"body", K::kText}},
       kResult,
       nullptr,
       notify_done},
      {"pause_card", kShort, {{"token", K::kText, kTokenBytes}}, kResult, nullptr, pause_card},
      {"resume_card", kShort, {{"token", K::kText, kTokenBytes}}, kResult, nullptr, resume_card},
      {"cancel_archive_check", kShort, {}, kResult, nullptr, cancel_archive_check},
      {"offload_history", kShort, {{"limit", K::kOptWhole}}, kResult, nullptr, offload_history},
      {"delete_custom_layout",
       kShort,
       {{"name", K::kText}},
       kResult,
       nullptr,
       delete_custom_layout},
      {"save_custom_layout",
       kShort,
       {{"name", K::kText, kTextBytes},
        {"pattern", K::kText, kPathBytes},
        {"replace", K::kOptText, kTextBytes}},
       kResult,
       nullptr,
       save_custom_layout},
      {"set_hidden_layouts",
       kShort,
       {{"names", K::kTextList, kNameBytes, kNameItems}},
       kResult,
       nullptr,
       set_hidden_layouts},
      {"set_layout_preset", kShort, {{"preset", K::kText}}, kResult, nullptr, set_layout_preset},
      {"set_date_format", kShort, {{"format", K::kText}}, kResult, nullptr, set_date_format},
      {"set_report_paper", kShort, {{"paper", K::kText}}, kResult, nullptr, set_report_paper},
      {"set_wrap_single_copy",
       kShort,
       {{"enabled", K::kBool}},
       kResult,
       nullptr,
       set_wrap_single_copy},
      {"set_card_log", kShort, {{"enabled", K::kBool}}, kResult, nullptr, set_card_log},
      {"save_ntfy_topic",
       kShort,
       {{"topic", K::kText, kTextBytes}},
       kResult,
       nullptr,
       save_ntfy_topic},
      {"set_updates_email",
       kShort,
       {{"email", K::kText, kTextBytes}},
       kResult,
       nullptr,
       set_updates_email},
      {"unhide_drive", kShort, {{"key", K::kText}}, kResult, nullptr, unhide_drive},
      {"remove_installers",
       kShort,
       {{"paths", K::kPathList, 0, kNameItems}},
       kResult,
       nullptr,
       remove_installers},
      {"note_verified_offload", kShort, {}, kResult, nullptr, note_verified_offload},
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
       {{"path", K::kPath}, {"destinations", K::kPathList, 0, kCardDestinations}},
       kValue,
       empty_card_status,
       card_status_command},
      {"card_status_more",
       kLong,
       {{"path", K::kPath}, {"destinations", K::kPathList, 0, kCardDestinations}},
       kValue,
       empty_card_status,
       card_status_more_command},
      {"detect_camera",
       kLong,
       {{"path", K::kPath}},
       kValue,
       empty_camera_identity,
       detect_camera_command},
      {"suggest_card", kLong, {{"path", K::kPath}}, kOptional, nullptr, suggest_card_command},
      {"card_fingerprint",
       kLong,
       {{"path", K::kPath}},
       kOptional,
       nullptr,
       card_fingerprint_command},
      {"find_resumable",
       kLong,
       {{"source", K::kPath}, {"destinations", K::kPathList, 0, kCardDestinations}},
       kOptional,
       nullptr,
       find_resumable_command},
      {"clips_eligibility",
       kLong,
       {{"path", K::kPath}, {"contents", K::kOptText}},
       kValue,
       empty_clips_eligibility,
       clips_eligibility_command},
      {"probe_card_log",
       kLong,
       {{"source", K::kPath}, {"contents", K::kOptText}},
       kOptional,
       nullptr,
       probe_card_log_command},
      {"blackbox_scan", kLong, {{"path", K::kPath}}, kResult, nullptr, blackbox_scan_command},
      {"fake_format_card", kLong, {{"path", K::kPath}}, kResult, nullptr, fake_format_card_command},
      {"fake_format_card_no_backup",
       kLong,
       {{"path", K::kPath}, {"clips", K::kWhole}, {"bytes", K::kWhole}},
       kResult,
       nullptr,
       fake_format_card_no_backup_command},
      {"reverse_fake_format",
       kLong,
       {{"handle", K::kPath}},
       kResult,
       nullptr,
       reverse_fake_format_command},
      {"eject_drive", kLong, {{"path", K::kPath}}, kResult, nullptr, eject_drive_command},
      {"source_sizes",
       kLong,
       {{"paths", K::kPathList, 0, kSessionItems}},
       kValue,
       empty_list,
       source_sizes_command},
      {"dest_presence",
       kLong,
       {{"paths", K::kPathList, 0, kSessionItems}},
       kValue,
       empty_list,
       dest_presence_command},
      {"destination_info",
       kLong,
       {{"paths", K::kPathList, 0, kSessionItems}},
       kValue,
       empty_list,
       destination_info_command},
      {"write_session_report",
       kLong,
       {{"app", K::kApp}, {"session", K::kSessionReport}},
       kResult,
       nullptr,
       write_session_report},
      {"open_report", kLong, {{"path", K::kPath}}, kResult, nullptr, open_report},
      {"report_pdf_path", kLong, {{"path", K::kPath}}, kOptional, nullptr, report_pdf_path},
      {"check_archive",
       kLong,
       {{"window", K::kWindow}, {"path", K::kPath}},
       kResult,
       nullptr,
       check_archive},
      {"reveal_folder", kLong, {{"path", K::kPath}}, kResult, nullptr, reveal_folder_command},
      {"check_for_update", kLong, {}, kOptional, nullptr, check_for_update},
      {"check_for_update_now", kLong, {}, kOptional, nullptr, check_for_update_now},
      {"news_messages", kLong, {}, kValue, empty_list, news_messages},
      {"subscribe_updates",
       kLong,
       {{"email", K::kText}, {"source", K::kText}},
       kResult,
       nullptr,
       subscribe_updates},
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
       kResult,
       nullptr,
       send_feedback},
      {"send_contact",
       kLong,
       {{"name", K::kText}, {"email", K::kText}, {"kind", K::kText}, {"message", K::kText}},
       kResult,
       nullptr,
       send_contact},
      {"send_push",
       kLong,
       {{"topic", K::kText}, {"title", K::kText}, {"body", K::kText}, {"check", K::kOptBool}},
       kResult,
       nullptr,
       send_push},
      {"sync_registry_from_known", kLong, {}, kNothing, nullptr, sync_registry_from_known},
      {"pick_folder",
       kLong,
       {{"app", K::kApp}, {"start", K::kOptPath}},
       kOptional,
       nullptr,
       pick_folder_command},
      {"pick_source", kLong, {{"app", K::kApp}}, kOptional, nullptr, pick_source_command},
  };
  return *t;
}

// Names are 6 to 26 bytes; the table split by length, so a lookup compares a few names at most.
constexpr std::size_t kShortestName = 6;
// The limits are met exactly: "drives" has 6 bytes and "fake_format_card_no_backup" has 26. A
// shorter name in the table would never be found, and a longer one would index past the end of the
// array in by_length.
constexpr std::size_t kLongestName = 26;

// Slot n holds the rows whose name has n bytes, so "set_rated", "set_theme" and "send_push" share
// slot 9. The array has one slot more than the longest length so that 26 is itself a valid index;
// the slots below the shortest name stay empty. Like the table, it is built once and never freed.
const std::array<std::vector<const Command*>, kLongestName + 1>& by_length() {
  static const auto* index = [] {
    auto* idx = new std::array<std::vector<const Command*>, kLongestName + 1>();
    // The index is not range-checked, so this relies on no name being longer than kLongestName.
    // The stored addresses hold because the table is complete before the loop starts.
    for (const Command& c : table()) (*idx)[c.name.size()].push_back(&c);
    return idx;
  }();
  return *index;
}

// The name comes from the table, so it goes between the backticks as it is, unlike the requested
// name in not_found_text.
std::string not_available_text(std::string_view name) {
  std::string s = "`";
  s += name;
  s += "` is not available yet";
  return s;
}

}  // namespace

// The span views the static table, so it stays valid for the life of the process.
std::span<const Command> commands() { return table(); }

// Gives the row whose name matches byte for byte, case included, or null when there is none.
const Command* find_command(std::string_view name) {
  // The upper bound must be tested before the lookup, since the name's length is used as an array
  // index and a request may carry a name of any length. The lower bound only spares a look at an
  // empty slot.
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const Command* c : by_length()[name.size()]) {
    if (c->name == name) return c;
  }
  return nullptr;
}

// The text for a name that find_command does not know. That name is whatever the request held, so
// it passes through quoted_value before it enters the message.
std::string not_found_text(std::string_view name) {
  return "Command " + quoted_value(name) + " not found";
}

// Returns false only when the text cannot be parsed. Text nested too deeply returns true with
// call.too_deep set, because the refusal should name the command and the argument, and
// invoke_handler is where the command is looked up.
bool read_call_args(Call& call, std::string_view text) {
  // The argument object, then each argument's own levels.
  BoundedParse parsed = parse_bounded(text, kMaxNesting + 1);
  if (parsed.too_deep) {
    // The arguments become an empty object, so nothing of the refused text is carried on; too_deep
    // alone records what happened. When the parser could not say which member was too deep, "args"
    // stands for the whole object.
    call.args = Json::object();
    call.too_deep = parsed.member.value_or("args");
    return true;
  }
  // A discarded value is how the JSON library reports a failed parse when it does not throw. It
  // must be caught here, before it is stored as the call's arguments.
  if (parsed.value.is_discarded()) return false;
  call.args = std::move(parsed.value);
  return true;
}

// Returns false only for an unknown name, and then without touching the reply, so the caller still
// has to answer. In every other case it returns true and the reply is dealt with, even when the
// command is refused or fails. The call is taken by value because a long command moves it into its
// job.
bool invoke_handler(Call call) {
  const Command* cmd = find_command(call.name);
  if (!cmd) return false;
  // Must come before the arguments are read: read_call_args has emptied them, so a command that
  // takes none would run as if nothing were wrong, and others would be refused for a missing
  // argument instead of the nesting.
  if (call.too_deep) {
    // The member named comes from the request.
    call.reply->reject(argument_error(cmd->name, quoted_value(*call.too_deep), too_deep_reason()));
    return true;
  }
  // The row's own argument list decides what is accepted, so a body is reached only with arguments
  // that passed it and can ask for them by name, as cancel_card does with "token".
  auto args = read_args(cmd->name, cmd->args, call.args);
  if (!args) {
    call.reply->reject(args.error().text);
    return true;
  }
  // A row may be listed without a body. Its arguments are checked first, so a bad argument is
  // reported ahead of this refusal.
  if (!cmd->body) {
    call.reply->reject(not_available_text(cmd->name));
    return true;
  }
  // The body runs to its end on this thread and the reply is sent before the return, so a slow
  // body holds up the caller.
  if (cmd->where != Where::kLong) {
    auto answer = cmd->body(*args, call);
    // This tests whether the body succeeded, not the value it gave: pause_card's false resolves as
    // the text false, and cancel_card's null as null. Only an error, such as the one from
    // open_privacy_settings, is rejected.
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
  // A row without such a function passes a null JSON value. It is built here, before the job
  // starts, so the runner has it at hand whatever becomes of the body.
  OrderedJson empty = cmd->empty ? cmd->empty() : OrderedJson();
  // The reply was copied out beforehand because the call is moved into the job within this same
  // statement, and C++ does not fix the order in which arguments are evaluated: reading call.reply
  // here could find it already moved from. The body is copied from the row, and the checked
  // arguments are moved in, so neither args nor call may be used after this point.
  run_long_command(std::move(reply), cmd->answer, std::move(empty),
                   [body = cmd->body, args = std::move(*args), call = std::move(call)] {
                     return body(args, call);
                   });
  // For a long command this says only that the call was taken up; its outcome goes through the
  // reply handed over above.
  return true;
}

}  // namespace kivo::main
