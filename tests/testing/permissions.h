// Lets a test see a folder without read permission as unreadable even when it runs as root.
#pragma once

#include <optional>
#include <string>

namespace kivo::testing {

// The words that start a shell command without the capabilities that bypass file permissions,
// for a program run as root that must meet them as any user does: empty when not root;
// nullopt when they cannot be dropped here (no setpriv).
std::optional<std::string> without_permission_overrides();

// While alive, the calling thread loses the capabilities that bypass file permissions
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH); they come back when it is destroyed.
class PermissionsApply {
 public:
  PermissionsApply();
  ~PermissionsApply();
  PermissionsApply(const PermissionsApply&) = delete;
  PermissionsApply& operator=(const PermissionsApply&) = delete;
  // False when the capabilities could not be dropped: the test should skip.
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  bool dropped_ = false;
  unsigned saved_[2] = {0, 0};
};

}  // namespace kivo::testing
