/*
 * Swaps an environment variable's value and puts the old one back on destruction.
 */
#include "testing/env.h"

#include <cstdlib>

namespace kivo::testing {

namespace {

void put(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // An unset variable leaves old_ empty, so it is unset again, not set to "".
  if (const char* v = std::getenv(name)) old_ = v;
  put(name_, value);
}

ScopedEnv::~ScopedEnv() { put(name_, old_); }

}  // namespace kivo::testing
