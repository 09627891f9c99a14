/*
 * Answers the page's questions about cards and destinations by walking folders, asking the volume
 * and card helpers, or waiting for a desktop dialog. The command functions unpack arguments, call
 * the function that holds the logic and turn its result into JSON. Size walks and session searches
 * run through probe_walks with an idle limit, so a path that stalls yields an empty slot instead
 * of holding up the answer. The clip scan has no such limit and runs on the calling thread.
 */
#include "main/card_ops.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "base/channel.h"
#include "card/card_name.h"
#include "card/earlier_sessions.h"
#include "card/fingerprint.h"
#include "card_log/card_log_match.h"
#include "clips/clip_search.h"
#include "clips/contents_mode.h"
#include "clips/media_kind.h"
#include "platform/dir_list.h"
#include "volume/volume_info.h"

namespace kivo::main {

namespace fs = std::filesystem;

namespace {

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Takes ownership of the error: the text is copied first, then the error is freed, so the caller
// must not use its pointer afterwards. A null error gives the fallback text.
std::string gerror_text(GError* err, const char* otherwise) {
  std::string text = err ? err->message : otherwise;
  g_clear_error(&err);
  return text;
}

// org.freedesktop.FileManager1 on the session bus, when something there owns it. No bus is
// started for it, and no file manager is started through the bus.
bool show_with_file_manager(const std::string& uri) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return false;
  GError* err = nullptr;
  // Opens a private connection, which is why it can simply be released at the end. The message-bus
  // flag makes GIO perform the bus's hello exchange, without which the bus would not route the
  // calls below.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (!bus) {
    g_clear_error(&err);
    return false;
  }
  bool shown = false;
  // Asks who owns the name before calling it, and waits two seconds at most. A failed call leaves
  // has_owner false, which counts as no file manager.
  GVariant* owner = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.FileManager1"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  gboolean has_owner = FALSE;
  if (owner) {
    g_variant_get(owner, "(b)", &has_owner);
    g_variant_unref(owner);
  }
  if (has_owner) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.c_str());
    // The call consumes both the builder and the floating variant, so neither is freed here. A
    // null reply, whether an error or the five-second timeout, returns false and lets the caller
    // try the default program.
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowFolders", g_variant_new("(ass)", &uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, nullptr);
    if (r) {
      g_variant_unref(r);
      shown = true;
    }
  }
  g_object_unref(bus);
  return shown;
}

}  // namespace

// Keeps the folders still to visit on a heap stack, so a deep tree cannot exhaust the thread's own
// stack. Folders and entries that cannot be read are skipped, so the total may be lower than the
// real size. Files of 1000 and 10 bytes in different folders give 1010.
std::uint64_t folder_size(const std::string& path, const WalkProgress& progress) {
  std::uint64_t total = 0;
  std::vector<fs::path> stack = {path};
  while (!stack.empty()) {
    fs::path dir = std::move(stack.back());
    stack.pop_back();
    // Passing the callback down reports progress during the listing of one large folder, not just
    // between folders.
    auto entries = platform::list_dir(dir, {.file_sizes = true, .on_entry = progress});
    if (!entries) continue;
    for (const auto& e : *entries) {
      if (e.error != 0) continue;
      if (e.type == platform::EntryType::kFolder) {
        stack.push_back(dir / e.name);
      } else if (e.type == platform::EntryType::kFile) {
        total += e.size;
      }
    }
  }
  return total;
}

Result<std::vector<std::optional<std::uint64_t>>> source_sizes_work(
    const std::vector<std::string>& paths, std::chrono::milliseconds idle_limit,
    const ProbeTiming& timing) {
  return probe_walks<std::uint64_t>(
      paths, "sizes", idle_limit,
      [](const std::string& path, const WalkProgress& progress) {
        return folder_size(path, progress);
      },
      timing);
}

// Adds to the counts it is given, so the caller starts them at zero. A hidden folder is skipped
// with everything below it, and a folder that cannot be listed adds nothing and raises no error.
void scan_clips(const std::string& folder, ClipCounts& counts) {
  auto entries = platform::list_dir(folder, {.file_sizes = true});
  if (!entries) return;
  for (const auto& e : *entries) {
    if (e.error != 0 || e.name.starts_with(".")) continue;
    if (e.type == platform::EntryType::kFolder) {
      scan_clips((fs::path(folder) / e.name).string(), counts);
    } else if (e.type == platform::EntryType::kFile) {
      ++counts.files;
      counts.bytes += e.size;
      if (clips::is_media_file(e.name)) ++counts.clips;
    }
  }
}

Result<ClipCounts> blackbox_scan_work(const std::string& path) {
  // The scan is silent about unreadable folders, so without this check a missing card would pass
  // for an empty one.
  if (!is_dir(path)) return fail(Error::other("could not read the card"));
  ClipCounts counts;
  scan_clips(path, counts);
  counts.on_record = card_log::probe_card_log_answer(path, false).has_value();
  return counts;
}

// The answer is inverted: a reason to keep the card's structure means the footage-only copy is not
// offered. Missing contents count as "media".
ClipsEligibility clips_eligibility_work(const std::string& path,
                                        const std::optional<std::string>& contents) {
  bool media = clips::is_media_contents(contents.value_or("media"));
  auto reason = clips::kept_structure_reason(path, media);
  return ClipsEligibility{!reason, reason.value_or("")};
}

// The order of the destinations decides: the first one with a session wins, even if a later one
// holds a complete copy. Without a volume serial there is nothing to match sessions by, so no
// destination is searched.
std::optional<SessionEntry> find_resumable_work(const std::string& source,
                                                const std::vector<std::string>& destinations,
                                                std::chrono::milliseconds idle_limit,
                                                const ProbeTiming& timing) {
  auto serial = volume::volume_serial(source);
  if (!serial) return std::nullopt;
  // The serial and source are captured by value, so the search does not depend on this call's
  // frame.
  auto search = [serial = *serial, source](const std::string& dest, const WalkProgress& progress) {
    return card::find_earlier_session(dest, serial, source, progress);
  };
  auto found = probe_walks<std::optional<card::FoundSession>>(destinations, "resume\n" + source,
                                                              idle_limit, search, timing);
  if (!found) return std::nullopt;
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    const auto& slot = (*found)[i];
    // Two layers of none: an empty slot is a search that stalled, an empty value inside it is one
    // that finished and found nothing. Both move on to the next destination.
    if (!slot || !*slot) continue;
    const card::FoundSession& s = **slot;
    return SessionEntry{s.client, s.project,  s.date,     s.camera,     s.card,          s.label,
                        s.layout, s.contents, s.complete, s.files_done, destinations[i], s.verdict};
  }
  return std::nullopt;
}

// Climbs one parent at a time: "/a/gone/x" tries "/a/gone", then "/a". The climb ends at the root,
// which is its own parent, or at the empty path that a relative one runs out to.
std::optional<std::string> dialog_start_folder(const std::optional<std::string>& start) {
  if (!start || start->empty()) return std::nullopt;
  for (fs::path p = *start;; p = p.parent_path()) {
    if (is_dir(p.string())) return p.string();
    if (p == p.parent_path() || p.empty()) return std::nullopt;
  }
}

std::optional<std::string> pick_folder_work(App& app, std::optional<std::string> start) {
  auto [tx, rx] = OneShot<std::optional<std::string>>::make();
  // std::function needs a callable it can copy, so the sender sits behind a shared pointer, which
  // also keeps it alive for as long as the window layer holds the callback.
  auto shared = std::make_shared<decltype(tx)>(std::move(tx));
  app.pick_folder(std::move(start),
                  [shared](std::optional<std::string> chosen) { shared->send(std::move(chosen)); });
  std::optional<std::string> chosen;
  // The operator may take minutes; a dialog that never answers holds only this worker.
  if (rx.recv_for(std::chrono::hours(24 * 365), &chosen) !=
      OneShot<std::optional<std::string>>::Got::kValue) {
    return std::nullopt;
  }
  return chosen;
}

// Only folders are offered to the file manager. Any failure there falls through to the default
// program, so an error is reported only when that fails too.
Status open_in_explorer(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri_c = g_file_get_uri(file);
  g_object_unref(file);
  std::string uri = uri_c ? uri_c : "";
  g_free(uri_c);
  if (is_dir(path) && show_with_file_manager(uri)) return {};
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    return fail(Error::other(gerror_text(err, "no program to open it")));
  }
  return {};
}

Status reveal_folder_work(const std::string& path) {
  std::error_code ec;
  // Resolves links and ".." and fails for a path that does not exist, which keeps "folder not
  // found" apart from "not a folder".
  fs::path real = fs::canonical(path, ec);
  if (ec) return fail(Error::other("folder not found"));
  if (!is_dir(real.string())) return fail(Error::other("not a folder"));
  return open_in_explorer(real.string());
}

Result<OrderedJson> card_fingerprint_command(const Args& args, const Call&) {
  return to_json(card::compute_card_fingerprint(args.text("path")));
}

Result<OrderedJson> source_sizes_command(const Args& args, const Call&) {
  // A failure leaves here as an exception, while a single stalled path is just an empty element.
  // The array keeps the order of the paths, so the page can match them by index.
  auto sizes = value_or_throw(source_sizes_work(args.texts("paths")));
  OrderedJson out = OrderedJson::array();
  for (const auto& s : sizes) out.push_back(to_json(s));
  return out;
}

Result<OrderedJson> clips_eligibility_command(const Args& args, const Call&) {
  return to_json(clips_eligibility_work(args.text("path"), args.opt_text("contents")));
}

Result<OrderedJson> blackbox_scan_command(const Args& args, const Call&) {
  auto counts = blackbox_scan_work(args.text("path"));
  if (!counts) return fail(std::move(counts.error()));
  return to_json(*counts);
}

Result<OrderedJson> find_resumable_command(const Args& args, const Call&) {
  return to_json(find_resumable_work(args.text("source"), args.texts("destinations")));
}

Result<OrderedJson> suggest_card_command(const Args& args, const Call&) {
  return to_json(card::card_name_from_volume(args.text("path")));
}

Result<OrderedJson> pick_folder_command(const Args& args, const Call& call) {
  if (!call.app) return nullptr;
  return to_json(pick_folder_work(*call.app, dialog_start_folder(args.opt_text("start"))));
}

// The page gets null both without a window layer and when the operator cancels, so it cannot tell
// the two apart.
Result<OrderedJson> pick_source_command(const Args&, const Call& call) {
  if (!call.app) return nullptr;
  auto chosen = pick_folder_work(*call.app, std::nullopt);
  if (!chosen) return nullptr;
  return to_json(PickedSource{*chosen, card::card_name_from_volume(*chosen)});
}

Result<OrderedJson> probe_card_log_command(const Args& args, const Call&) {
  // Missing contents count as "full" here, unlike in clips_eligibility_work, where they count as
  // "media".
  bool media = clips::is_media_contents(args.opt_text("contents").value_or("full"));
  return to_json(card_log::probe_card_log_answer(args.text("source"), media));
}

Result<OrderedJson> reveal_folder_command(const Args& args, const Call&) {
  if (Status s = reveal_folder_work(args.text("path")); !s) return fail(std::move(s.error()));
  return nullptr;
}

}  // namespace kivo::main
