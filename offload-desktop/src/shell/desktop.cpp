// The application handle's desktop services: the folder dialog, notifications and relaunch.
#include "main/app_config.h"
#include "main/test_hooks.h"
#include "shell/bridge.h"
#include "shell/report_printer.h"
#include "shell/shell.h"
#include "update/self_update.h"

namespace kivo::shell {

namespace {

// Allocated by pick_folder and passed along as raw callback data: first to the idle callback, then
// to the response signal. on_folder_response deletes it, so exactly one response must arrive per
// request.
struct FolderRequest {
  std::optional<std::string> start;
  std::function<void(std::optional<std::string>)> done;
};

// Calls `done` for every response, not just an accepted one: cancelling or closing the dialog
// passes an empty optional, which releases a caller waiting on another thread.
void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* req = static_cast<FolderRequest*>(data);
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // GTK returns null when the selection has no local path, so even an accepted dialog can report
    // no choice.
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = path;
      g_free(path);
    }
  }
  req->done(std::move(chosen));
  delete req;
  // Drops the reference gtk_file_chooser_native_new returned. No container owns a native dialog,
  // so that reference is what kept it alive while it was shown.
  g_object_unref(dialog);
}

gboolean show_folder_dialog(gpointer data) {
  auto* req = static_cast<FolderRequest*>(data);
  GtkWindow* parent = state().window ? GTK_WINDOW(state().window) : nullptr;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      "Choose a folder", parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  if (req->start && !req->start->empty()) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), req->start->c_str());
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response), req);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  // Runs once per request; a second run would use `req` after the response handler may have freed
  // it.
  return G_SOURCE_REMOVE;
}

}  // namespace

void ShellApp::pick_folder(std::optional<std::string> start,
                           std::function<void(std::optional<std::string>)> done) {
#ifdef KIVO_TEST_HOOKS
  // Here `done` runs on the caller's thread before pick_folder returns, whereas the real dialog
  // calls it later from the main loop.
  if (main::test_hooks::picks_queued()) {
    done(main::test_hooks::next_pick(start));
    return;
  }
#endif
  // Dialogs live on the main loop; the caller waits on its own thread for `done`.
  g_idle_add(show_folder_dialog, new FolderRequest{std::move(start), std::move(done)});
}

Status ShellApp::notify(const std::string& title, const std::string& body) {
  // A connection of its own, closed again: the shared session connection would end the whole
  // process if the bus went away.
  GError* err = nullptr;
  // Blocks the calling thread, as do the connection and the call below. `err` can serve both steps
  // because the second runs only when the first succeeded and left it null.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  GDBusConnection* bus = nullptr;
  if (address) {
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    g_free(address);
  }
  if (!bus) {
    std::string text = err ? err->message : "no session bus";
    g_clear_error(&err);
    return fail(Error::other(text));
  }
  // The arguments in signature order: program name, 0 to replace no earlier notification, no icon,
  // title, body, empty action and hint arrays (the two nulls), and -1 for the server's own expiry
  // time. The reply must be a single unsigned id and arrive within 2000 ms, otherwise `result` is
  // null.
  GVariant* result = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", main::kProductName, 0u, "", title.c_str(), body.c_str(),
                    nullptr, nullptr, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
  // Closed before the result is examined, so the failure path releases the connection too.
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  if (!result) {
    std::string text = err ? err->message : "the notification was not shown";
    g_clear_error(&err);
    return fail(Error::other(text));
  }
  g_variant_unref(result);
  return {};
}

std::shared_ptr<report_pdf::PrintHost> ShellApp::report_printer() {
  // The qualifier is needed: an unqualified report_printer() would find this member and recurse
  // without end.
  return shell::report_printer();
}

namespace {

Status spawn_same_program() {
  // From an AppImage, the AppImage itself: the program inside it goes when it is replaced.
  if (update::running_appimage()) {
    std::vector<std::string> args;
    if (state().argv.size() > 1) args.assign(state().argv.begin() + 1, state().argv.end());
    return update::relaunch_appimage(args);
  }
  // The same program with the same arguments; argv[0] kept as it was given.
  char* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) return fail(Error::other("could not find the running program"));
  std::vector<std::string> args{exe};
  g_free(exe);
  // With G_SPAWN_FILE_AND_ARGV_ZERO the first element is the file to execute and the second
  // becomes argv[0]. Saved arguments {"kivo", "--x"} thus give {exe, "kivo", "--x"}; with none
  // saved, the next line supplies an argv[0].
  args.insert(args.end(), state().argv.begin(), state().argv.end());
  if (args.size() == 1) args.push_back("kivo");
  std::vector<char*> argv;
  // These pointers reach into the strings of `args`, which must not change until the spawn
  // returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GError* err = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_FILE_AND_ARGV_ZERO, nullptr, nullptr,
                     nullptr, &err)) {
    std::string text = err ? err->message : "could not start the program again";
    g_clear_error(&err);
    return fail(Error::other(text));
  }
  return {};
}

}  // namespace

Status ShellApp::relaunch() {
  auto ok = spawn_same_program();
  // A failed start leaves this instance running. After a successful one the quit is queued on the
  // main loop, so relaunch returns to its caller first.
  if (!ok) return ok;
  g_idle_add(
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  return {};
}

}  // namespace kivo::shell
