/*
 * Takes away root's power to bypass file permissions, for a shell command through setpriv or for
 * the calling thread through capget and capset.
 */
#include "testing/permissions.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "testing/command.h"

namespace kivo::testing {

namespace {

bool caps(bool set, __user_cap_data_struct* data) {
  // Pid 0 means the calling thread. Version 3 splits the sets over two 32-bit elements, so `data`
  // must point to two of them.
  __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(set ? SYS_capset : SYS_capget, &hdr, data) == 0;
}

constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

}  // namespace

std::optional<std::string> without_permission_overrides() {
  if (::geteuid() != 0) return std::string();
  if (!have_tool("setpriv")) return std::nullopt;
  // Out of the bounding set too: a program started by root gets back every capability it holds.
  return std::string(
      "setpriv --inh-caps=-dac_override,-dac_read_search "
      "--bounding-set=-dac_override,-dac_read_search -- ");
}

PermissionsApply::PermissionsApply() {
  __user_cap_data_struct data[2] = {};
  if (!caps(false, data)) return;
  saved_[0] = data[0].effective;
  saved_[1] = data[1].effective;
  // With nothing to drop the test can run, and dropped_ stays false so that the destructor changes
  // nothing.
  if ((data[0].effective & kOverrides) == 0) {
    ok_ = true;
    return;
  }
  // The permitted set keeps both capabilities, which is what lets the destructor raise them again.
  data[0].effective &= ~kOverrides;
  if (!caps(true, data)) return;
  ok_ = dropped_ = true;
}

PermissionsApply::~PermissionsApply() {
  if (!dropped_) return;
  __user_cap_data_struct data[2] = {};
  if (!caps(false, data)) return;
  data[0].effective = saved_[0];
  data[1].effective = saved_[1];
  caps(true, data);
}

}  // namespace kivo::testing
