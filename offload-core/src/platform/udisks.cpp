/*
 * Talks to udisks2 with blocking D-Bus calls, each over a connection of its own that is released
 * on return. udisks_state copies the service's object tree into plain structs; the find functions
 * search that snapshot and return pointers into it, and the object paths found there are what the
 * unmount, eject, power-off and open calls take. Failures pass through from_gerror or missing, so
 * callers see an errno or the UdisksMissing mark. open_volume_device ties it together, trying a
 * plain open before the service.
 */
#include "platform/udisks.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <string_view>

#include "base/path_below.h"

namespace kivo::platform {

namespace {

constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kRoot = "/org/freedesktop/UDisks2";
// In milliseconds; bounds the object listing, which waits for no user.
constexpr int kQuickMs = 10'000;
// Unmounting flushes the card; a consent prompt waits for the user.
constexpr int kSlowMs = 300'000;

// unique_ptr runs its deleter for non-null pointers only, so neither deleter checks for null.
struct GObjectUnref {
  void operator()(void* p) const { g_object_unref(p); }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Connection = std::unique_ptr<GDBusConnection, GObjectUnref>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// The payload, not the text or errno, is what is_udisks_missing looks for.
Error missing(std::string text) {
  Error e = Error::other("the disk service udisks2 is not available (" + text + ")");
  e.payload = UdisksMissing{};
  return e;
}

// Consumes the GError: the message is copied out before the error is freed, so callers must not
// use or free it afterwards. A local failure such as a timeout carries no remote error name,
// matches none of the names below and ends as EIO.
Error from_gerror(GError* err) {
  std::string text = err->message ? err->message : "D-Bus error";
  std::string name;
  if (gchar* remote = g_dbus_error_get_remote_error(err)) {
    name = remote;
    g_free(remote);
    // Removes the D-Bus error name that GLib puts in front of the message, leaving the service's
    // own words. The name has to be read first.
    g_dbus_error_strip_remote_error(err);
    text = err->message ? err->message : text;
  }
  g_error_free(err);
  // The bus answered, but nobody owns the service's name on it, which counts as missing just like
  // an unreachable bus.
  if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      name == "org.freedesktop.DBus.Error.NameHasNoOwner") {
    return missing(text);
  }
  int code = EIO;
  if (name == "org.freedesktop.UDisks2.Error.DeviceBusy") {
    code = EBUSY;
  } else if (name.starts_with("org.freedesktop.UDisks2.Error.NotAuthorized")) {
    code = EACCES;
  } else if (name == "org.freedesktop.UDisks2.Error.NotMounted") {
    code = EINVAL;
  }
  Error e = Error::make(ErrorKind::kSystem, text);
  e.os_code = code;
  return e;
}

// Opens a private connection rather than GLib's shared one. Failures at this stage are all
// reported as missing, since no service has been reached yet.
Result<Connection> connect(const UdisksBus& bus) {
  GError* err = nullptr;
  std::string address = bus.address;
  if (address.empty()) {
    gchar* a = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
    if (a == nullptr) {
      std::string text = err ? err->message : "no system bus";
      if (err) g_error_free(err);
      return fail(missing(text));
    }
    address = a;
    g_free(a);
  }
  // MESSAGE_BUS_CONNECTION makes GLib send the Hello call that a bus expects first; without it the
  // bus would not route calls to a service by name.
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  if (c == nullptr) {
    std::string text = err ? err->message : "cannot connect";
    if (err) g_error_free(err);
    return fail(missing(text));
  }
  return Connection(c);
}

// Options for every udisks2 method: whether it may ask the user to authenticate.
GVariant* options(bool interactive) {
  // The result is a floating reference, which the g_variant_new in call() takes over, so nobody
  // unrefs it. The option is a negative, hence the inverted flag: interactive = true sends false.
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "auth.no_user_interaction",
                        g_variant_new_boolean(!interactive));
  return g_variant_builder_end(&b);
}

Status call(const UdisksBus& bus, const std::string& object, const char* iface, const char* method,
            bool interactive = true) {
  auto c = connect(bus);
  if (!c) return fail(std::move(c.error()));
  GError* err = nullptr;
  // Consent has to be allowed in two places: in the options that udisks2 reads and in the message
  // flag. The reply's content is not used, so no reply type is demanded.
  GVariant* r = g_dbus_connection_call_sync(
      c->get(), kService, object.c_str(), iface, method,
      g_variant_new("(@a{sv})", options(interactive)), nullptr,
      interactive ? G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION : G_DBUS_CALL_FLAGS_NONE,
      kSlowMs, nullptr, &err);
  if (r == nullptr) return fail(from_gerror(err));
  g_variant_unref(r);
  return {};
}

std::string bytestring(GVariant* v) {
  gsize len = 0;
  // udisks2 sends paths as NUL-terminated byte arrays, because a file name need not be UTF-8. A
  // value without the terminator reads as empty.
  const gchar* s = g_variant_get_bytestring(v);
  len = s ? std::string_view(s).size() : 0;
  return std::string(s ? s : "", len);
}

bool bool_prop(GVariant* props, const char* name) {
  gboolean b = FALSE;
  // The lookup leaves b alone when the property is absent or not a boolean, so such a property
  // reads as false.
  g_variant_lookup(props, name, "b", &b);
  return b;
}

}  // namespace

bool is_udisks_missing(const Error& e) {
  // The pointer form of any_cast gives null on another or empty payload instead of throwing.
  return std::any_cast<UdisksMissing>(&e.payload) != nullptr;
}

Result<UdisksState> udisks_state(const UdisksBus& bus) {
  auto c = connect(bus);
  if (!c) return fail(std::move(c.error()));
  GError* err = nullptr;
  // One call fetches all objects with their interfaces and properties, so blocks and drives come
  // from the same answer. GLib turns a reply of another type into an error, which lets the
  // unpacking below rely on the signature.
  GVariant* r = g_dbus_connection_call_sync(
      c->get(), kService, kRoot, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr,
      G_VARIANT_TYPE("(a{oa{sa{sv}}})"), G_DBUS_CALL_FLAGS_NONE, kQuickMs, nullptr, &err);
  if (r == nullptr) return fail(from_gerror(err));
  // Owns the reply to the end of the function; path and drive_path below borrow from it and are
  // copied into strings.
  Variant reply(r);
  UdisksState state;
  GVariantIter* objects = nullptr;
  g_variant_get(r, "(a{oa{sa{sv}}})", &objects);
  const gchar* path = nullptr;
  GVariant* ifaces = nullptr;
  // iter_loop frees the previous ifaces on each round and at the end, so leaving this loop early
  // would leak it.
  while (g_variant_iter_loop(objects, "{&o@a{sa{sv}}}", &path, &ifaces)) {
    // Null when the object lacks the interface, which is how blocks and drives are told apart from
    // other objects.
    Variant block(
        g_variant_lookup_value(ifaces, "org.freedesktop.UDisks2.Block", G_VARIANT_TYPE_VARDICT));
    Variant drive(
        g_variant_lookup_value(ifaces, "org.freedesktop.UDisks2.Drive", G_VARIANT_TYPE_VARDICT));
    if (block) {
      UdisksBlock b;
      b.object = path;
      if (Variant d{g_variant_lookup_value(block.get(), "Device", G_VARIANT_TYPE_BYTESTRING)}) {
        b.device = bytestring(d.get());
      }
      if (Variant links{
              g_variant_lookup_value(block.get(), "Symlinks", G_VARIANT_TYPE_BYTESTRING_ARRAY)}) {
        for (gsize i = 0; i < g_variant_n_children(links.get()); ++i) {
          Variant one(g_variant_get_child_value(links.get(), i));
          b.symlinks.push_back(bytestring(one.get()));
        }
      }
      const gchar* drive_path = nullptr;
      if (g_variant_lookup(block.get(), "Drive", "&o", &drive_path)) b.drive = drive_path;
      Variant fs(g_variant_lookup_value(ifaces, "org.freedesktop.UDisks2.Filesystem",
                                        G_VARIANT_TYPE_VARDICT));
      // A block can have a filesystem and no mount points, so the flag is set apart from the list.
      if (fs) {
        b.has_filesystem = true;
        if (Variant mps{
                g_variant_lookup_value(fs.get(), "MountPoints", G_VARIANT_TYPE_BYTESTRING_ARRAY)}) {
          for (gsize i = 0; i < g_variant_n_children(mps.get()); ++i) {
            Variant one(g_variant_get_child_value(mps.get(), i));
            b.mount_points.push_back(bytestring(one.get()));
          }
        }
      }
      state.blocks.push_back(std::move(b));
    }
    if (drive) {
      state.drives.push_back(
          {path, bool_prop(drive.get(), "Ejectable"), bool_prop(drive.get(), "CanPowerOff")});
    }
  }
  g_variant_iter_free(objects);
  return state;
}

// The returned pointer lives inside state and must not outlive it or a change to its blocks.
const UdisksBlock* find_block(const UdisksState& state, const std::filesystem::path& device) {
  std::error_code ec;
  // On failure, as for a device node that does not exist, ec is set and only the path as spelt is
  // compared. Links listed by the service can still match it.
  std::filesystem::path real = std::filesystem::canonical(device, ec);
  for (const UdisksBlock& b : state.blocks) {
    if (b.device == device.native() || (!ec && b.device == real.native())) return &b;
    for (const std::string& link : b.symlinks) {
      if (link == device.native()) return &b;
    }
  }
  return nullptr;
}

const UdisksDrive* find_drive(const UdisksState& state, const std::string& object) {
  for (const UdisksDrive& d : state.drives) {
    if (d.object == object) return &d;
  }
  return nullptr;
}

const UdisksBlock* block_holding(const UdisksState& state, const std::filesystem::path& path) {
  const UdisksBlock* best = nullptr;
  std::size_t best_depth = 0;
  for (const UdisksBlock& b : state.blocks) {
    for (const std::string& mount : b.mount_points) {
      std::filesystem::path m = std::filesystem::path(mount).lexically_normal();
      bool inside = at_or_below(m, path);
      // Counts components, the root included: "/" gives 1 and "/media/u/A001" gives 4. A file
      // below the latter is inside both, and the 4 wins whatever order the blocks come in. On
      // equal depth the first block stays.
      std::size_t depth = static_cast<std::size_t>(std::distance(m.begin(), m.end()));
      if (inside && (best == nullptr || depth > best_depth)) {
        best = &b;
        best_depth = depth;
      }
    }
  }
  return best;
}

Status udisks_unmount(const UdisksBus& bus, const std::string& block_object) {
  return call(bus, block_object, "org.freedesktop.UDisks2.Filesystem", "Unmount");
}

Status udisks_eject(const UdisksBus& bus, const std::string& drive_object) {
  return call(bus, drive_object, "org.freedesktop.UDisks2.Drive", "Eject");
}

Status udisks_power_off(const UdisksBus& bus, const std::string& drive_object) {
  return call(bus, drive_object, "org.freedesktop.UDisks2.Drive", "PowerOff");
}

Result<RawDevice> udisks_open_device(const UdisksBus& bus, const std::string& block_object,
                                     bool write, bool interactive) {
  auto c = connect(bus);
  if (!c) return fail(std::move(c.error()));
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "auth.no_user_interaction",
                        g_variant_new_boolean(!interactive));
  // Asks the service for the same exclusive open that open_raw_device makes itself when writing.
  if (write) g_variant_builder_add(&b, "{sv}", "flags", g_variant_new_int32(O_EXCL));
  GUnixFDList* fds = nullptr;
  GError* err = nullptr;
  // Building the message consumes the builder b, so it needs no clearing. The descriptor travels
  // beside the message in fds.
  GVariant* r = g_dbus_connection_call_with_unix_fd_list_sync(
      c->get(), kService, block_object.c_str(), "org.freedesktop.UDisks2.Block", "OpenDevice",
      g_variant_new("(sa{sv})", write ? "rw" : "r", &b), G_VARIANT_TYPE("(h)"),
      interactive ? G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION : G_DBUS_CALL_FLAGS_NONE,
      kSlowMs, nullptr, &fds, nullptr, &err);
  if (r == nullptr) return fail(from_gerror(err));
  gint32 index = -1;
  g_variant_get(r, "(h)", &index);
  g_variant_unref(r);
  // The "h" in the reply is an index into the list, not a descriptor. g_unix_fd_list_get returns a
  // duplicate, so the list can be released while the RawDevice keeps its own.
  int fd = fds ? g_unix_fd_list_get(fds, index, &err) : -1;
  if (fds) g_object_unref(fds);
  if (fd < 0) {
    if (err) return fail(from_gerror(err));
    return fail(Error::system(EIO));
  }
  return RawDevice(fd);
}

Result<RawDevice> open_volume_device(const std::filesystem::path& device, bool write,
                                     bool interactive, const UdisksBus& bus) {
  auto direct = open_raw_device(device, write);
  if (direct || ::geteuid() == 0) return direct;
  int code = direct.error().os_code;
  // Only a refusal for lack of rights goes on to the service. EBUSY or ENOENT is returned at once.
  if (code != EACCES && code != EPERM) return direct;
  auto state = udisks_state(bus);
  // From here until the block is found, failures return the first open's error, so a caller sees
  // "permission denied" rather than a D-Bus message about a service it did not ask for.
  if (!state) return direct;
  const UdisksBlock* block = find_block(*state, device);
  if (block == nullptr) return direct;
  return udisks_open_device(bus, block->object, write, interactive);
}

}  // namespace kivo::platform
