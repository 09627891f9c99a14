#include "main/computer_name.h"

#include "base/text.h"
#include "platform/host.h"

namespace kivo::main {

const std::string& computer_name() {
  static const std::string* name = new std::string(trim(lossy_utf8(platform::machine_name())));
  return *name;
}

}  // namespace kivo::main
