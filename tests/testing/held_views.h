// What tests of the views below held folders share: the two ways a view looks names up, and a
// bind mount that lasts as long as the test.
#pragma once

#include <filesystem>

#include "platform/beneath.h"

namespace kivo::testing {

// openat2, and one name at a time (an openat2 that answers ENOSYS, as an older kernel's).
struct LookupMode {
  const char* name;
  platform::Openat2Call openat2;
};
extern const LookupMode kLookupModes[2];

// `from` bound at `at` (mount --bind) until it goes; mounted() is false where that is refused.
class BindMount {
 public:
  BindMount(const std::filesystem::path& from, const std::filesystem::path& at);
  ~BindMount();
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

}  // namespace kivo::testing
