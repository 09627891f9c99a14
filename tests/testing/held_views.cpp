/*
 * Provides the two lookup modes and a bind mount made and undone through shell commands.
 */
#include "testing/held_views.h"

#include <cerrno>

#include "testing/command.h"

namespace kivo::testing {

namespace {

long no_openat2(int, const char*, void*, std::size_t) {
  errno = ENOSYS;
  return -1;
}

}  // namespace

const LookupMode kLookupModes[2] = {{"openat2", nullptr}, {"one name at a time", no_openat2}};

BindMount::BindMount(const std::filesystem::path& from, const std::filesystem::path& at) : at_(at) {
  // Stays false when the mount fails, which keeps the destructor from unmounting something this
  // object did not mount.
  mounted_ =
      run_command("mount --bind " + shell_quote(from.string()) + " " + shell_quote(at.string()))
          .exit_code == 0;
}

BindMount::~BindMount() {
  if (mounted_) run_command("umount " + shell_quote(at_.string()));
}

}  // namespace kivo::testing
