/*
 * Reads the machine name on the first call and keeps the cleaned text for the rest of the process.
 */
#include "main/computer_name.h"

#include "base/text.h"
#include "platform/host.h"

namespace kivo::main {

std::string computer_name_from(const std::optional<std::string>& host) {
  if (!host || !valid_utf8(*host)) return "";
  return std::string(trim(*host));
}

const std::string& computer_name() {
  // The string is never deleted, so references handed out stay valid even while other statics are
  // destroyed at exit.
  static const std::string* name = new std::string(computer_name_from(platform::machine_name()));
  return *name;
}

}  // namespace kivo::main
