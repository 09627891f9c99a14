/*
 * Answers a small part of the udisks2 D-Bus interface from an in-memory list of blocks and drives.
 * Calls arrive on the bus thread, are logged, and are answered from one shared state, which the
 * test changes and reads from its own thread under the same mutex. A successful unmount changes
 * that state, so later listings show it. Switches set by the test make chosen calls fail.
 */
#include "testing/udisks_stand_in.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstdlib>

#include "testing/private_bus.h"

namespace kivo::testing {

namespace {

// The order of the interfaces matters: the constructor refers to them by index, 0 for
// ObjectManager, 1 for Block, 2 for Filesystem and 3 for Drive. Moving one means changing those
// numbers too.
constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.DBus.ObjectManager">
    <method name="GetManagedObjects"><arg type="a{oa{sa{sv}}}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.UDisks2.Block">
    <method name="OpenDevice">
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="h" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.UDisks2.Filesystem">
    <method name="Unmount"><arg type="a{sv}" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.UDisks2.Drive">
    <method name="Eject"><arg type="a{sv}" direction="in"/></method>
    <method name="PowerOff"><arg type="a{sv}" direction="in"/></method>
  </interface>
</node>)";

constexpr const char* kBlocks = "/org/freedesktop/UDisks2/block_devices/";
constexpr const char* kDrives = "/org/freedesktop/UDisks2/drives/";

// Builds an array of NUL-terminated byte strings (aay), the form for file paths, which need not be
// valid UTF-8 as a D-Bus string must be. An empty list gives an empty array that still has its
// type.
GVariant* bytestring_array(const std::vector<std::string>& items) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_BYTESTRING_ARRAY);
  for (const auto& s : items) g_variant_builder_add(&b, "@ay", g_variant_new_bytestring(s.c_str()));
  return g_variant_builder_end(&b);
}

}  // namespace

// `mu` guards all the other fields. The methods here do not lock on their own, except handle(),
// which holds the lock for the whole call.
struct UdisksStandIn::State {
  std::mutex mu;
  std::vector<FakeBlock> blocks;
  std::vector<FakeDrive> drives;
  std::map<std::string, int> busy;
  bool deny = false;
  bool fail_eject = false;
  std::vector<std::string> calls;

  // Builds the reply from the inside out: properties, then interfaces, then objects. Adding a
  // builder to its parent ends it, so each must be complete before it is added. The caller holds
  // `mu`.
  GVariant* managed_objects() {
    GVariantBuilder objects;
    g_variant_builder_init(&objects, G_VARIANT_TYPE("a{oa{sa{sv}}}"));
    for (const FakeBlock& b : blocks) {
      GVariantBuilder ifaces, block, fs;
      g_variant_builder_init(&ifaces, G_VARIANT_TYPE("a{sa{sv}}"));
      g_variant_builder_init(&block, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&block, "{sv}", "Device", g_variant_new_bytestring(b.device.c_str()));
      g_variant_builder_add(&block, "{sv}", "Symlinks", bytestring_array(b.symlinks));
      // An object path cannot be empty, so a block without a drive points to "/".
      std::string drive = b.drive.empty() ? "/" : kDrives + b.drive;
      g_variant_builder_add(&block, "{sv}", "Drive", g_variant_new_object_path(drive.c_str()));
      g_variant_builder_add(&ifaces, "{sa{sv}}", "org.freedesktop.UDisks2.Block", &block);
      // A block without a filesystem leaves the interface out of the listing, though the object is
      // registered with it on the bus.
      if (b.filesystem) {
        g_variant_builder_init(&fs, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&fs, "{sv}", "MountPoints", bytestring_array(b.mount_points));
        g_variant_builder_add(&ifaces, "{sa{sv}}", "org.freedesktop.UDisks2.Filesystem", &fs);
      }
      std::string path = kBlocks + b.name;
      g_variant_builder_add(&objects, "{oa{sa{sv}}}", path.c_str(), &ifaces);
    }
    for (const FakeDrive& d : drives) {
      GVariantBuilder ifaces, drive;
      g_variant_builder_init(&ifaces, G_VARIANT_TYPE("a{sa{sv}}"));
      g_variant_builder_init(&drive, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&drive, "{sv}", "Ejectable", g_variant_new_boolean(d.ejectable));
      g_variant_builder_add(&drive, "{sv}", "CanPowerOff", g_variant_new_boolean(d.can_power_off));
      g_variant_builder_add(&ifaces, "{sa{sv}}", "org.freedesktop.UDisks2.Drive", &drive);
      std::string path = kDrives + d.name;
      g_variant_builder_add(&objects, "{oa{sa{sv}}}", path.c_str(), &ifaces);
    }
    return g_variant_new("(a{oa{sa{sv}}})", &objects);
  }

  // The pointer leads into `blocks`, which keeps its size after construction; use it only while
  // `mu` is held.
  FakeBlock* block(const std::string& object) {
    for (FakeBlock& b : blocks) {
      if (kBlocks + b.name == object) return &b;
    }
    return nullptr;
  }

  void handle(const std::string& object, const std::string& method, GVariant* params,
              GDBusMethodInvocation* inv) {
    std::lock_guard lk(mu);
    // The last part of the path: ".../block_devices/card1" gives "card1", logged as "Unmount
    // card1". Calls that are then refused are logged as well.
    std::string name = object.substr(object.rfind('/') + 1);
    calls.push_back(method + " " + name);
    auto error = [&](const char* err, const char* text) {
      g_dbus_method_invocation_return_dbus_error(inv, err, text);
    };
    if (method == "GetManagedObjects") {
      g_dbus_method_invocation_return_value(inv, managed_objects());
    } else if (method == "Unmount") {
      FakeBlock* b = block(object);
      // Checked before the busy count, so a denied call does not use up one of the busy answers.
      if (deny) return error("org.freedesktop.UDisks2.Error.NotAuthorized", "Not authorized");
      // With a count of 2, two calls fail and the third goes on to unmount. Looking up a name
      // never set adds it with 0, which means not busy.
      if (busy[name] > 0) {
        --busy[name];
        return error("org.freedesktop.UDisks2.Error.DeviceBusy", "target is busy");
      }
      if (b == nullptr || b->mount_points.empty()) {
        return error("org.freedesktop.UDisks2.Error.NotMounted", "not mounted");
      }
      b->mount_points.clear();
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else if (method == "OpenDevice") {
      FakeBlock* b = block(object);
      if (deny || b == nullptr) {
        return error("org.freedesktop.UDisks2.Error.NotAuthorizedDismissed", "dismissed");
      }
      // "&s" lends a pointer into `params`, so the string is not freed and is valid only as long
      // as `params` is.
      const gchar* mode = nullptr;
      g_variant_get_child(params, 0, "&s", &mode);
      int fd =
          ::open(b->open_file.c_str(), (std::string(mode) == "rw" ? O_RDWR : O_RDONLY) | O_CLOEXEC);
      if (fd < 0) return error("org.freedesktop.UDisks2.Error.Failed", "cannot open");
      // The list takes over `fd` and closes it when freed, so there is no close here. The reply's
      // "h" value 0 is an index into this list, not a descriptor number.
      GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);
      g_dbus_method_invocation_return_value_with_unix_fd_list(inv, g_variant_new("(h)", 0), fds);
      g_object_unref(fds);
    } else if (method == "Eject" && fail_eject) {
      error("org.freedesktop.UDisks2.Error.Failed", "no medium to eject");
    } else {
      // Eject and PowerOff succeed with an empty reply and change nothing; a test sees them only
      // in the call log.
      g_dbus_method_invocation_return_value(inv, nullptr);
    }
  }
};

namespace {

void on_call(GDBusConnection*, const gchar*, const gchar* object, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
  static_cast<UdisksStandIn::State*>(data)->handle(object, method, params, inv);
}

// No property handlers: the introspection declares no properties, and their values travel only in
// the GetManagedObjects reply.
const GDBusInterfaceVTable kVTable = {on_call, nullptr, nullptr, {}};

}  // namespace

UdisksStandIn::UdisksStandIn(std::vector<FakeBlock> blocks, std::vector<FakeDrive> drives)
    : state_(std::make_shared<State>()) {
  // The state is filled before the bus starts, because calls may arrive on the other thread as
  // soon as the objects are registered.
  state_->blocks = std::move(blocks);
  state_->drives = std::move(drives);
  std::vector<PrivateBusService::Object> objects{{"/org/freedesktop/UDisks2", 0}};
  for (const FakeBlock& b : state_->blocks) {
    objects.push_back({kBlocks + b.name, 1});
    objects.push_back({kBlocks + b.name, 2});
  }
  for (const FakeDrive& d : state_->drives) objects.push_back({kDrives + d.name, 3});
  bus_ = std::make_unique<PrivateBusService>(kIntrospection, objects, "org.freedesktop.UDisks2",
                                             &kVTable, state_.get());
}

UdisksStandIn::~UdisksStandIn() = default;

void UdisksStandIn::busy(const std::string& block, int times) {
  // Sets the count rather than adding to it, so 0 clears a busy block.
  std::lock_guard lk(state_->mu);
  state_->busy[block] = times;
}

void UdisksStandIn::deny(bool on) {
  std::lock_guard lk(state_->mu);
  state_->deny = on;
}

void UdisksStandIn::fail_eject(bool on) {
  std::lock_guard lk(state_->mu);
  state_->fail_eject = on;
}

std::vector<std::string> UdisksStandIn::calls() const {
  // Returns a copy made under the lock, since the bus thread may append at any time.
  std::lock_guard lk(state_->mu);
  return state_->calls;
}

std::vector<std::string> UdisksStandIn::mount_points(const std::string& block) const {
  std::lock_guard lk(state_->mu);
  for (const FakeBlock& b : state_->blocks) {
    if (b.name == block) return b.mount_points;
  }
  // An unknown block gives the same empty list as an unmounted one.
  return {};
}

}  // namespace kivo::testing
