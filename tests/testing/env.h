// Sets (or unsets) an environment variable for the life of a test and restores it after.
#pragma once

#include <optional>
#include <string>

namespace kivo::testing {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace kivo::testing
