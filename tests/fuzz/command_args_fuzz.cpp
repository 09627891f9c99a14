// The arguments of a command call as the page sends them: any JSON value, read by every
// command's argument table and by the request decoders, must give a value or a refusal.
#include <cstddef>
#include <cstdint>
#include <string>

#include "main/args.h"
#include "main/commands.h"
#include "main/requests.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  kivo::main::Json args = kivo::main::Json::parse(text, nullptr, false);
  if (args.is_discarded()) return 0;
  for (const kivo::main::Command& c : kivo::main::commands()) {
    auto r = kivo::main::read_args(c.name, c.args, args);
    if (!r && r.error().text.rfind("invalid args `", 0) != 0) __builtin_trap();
  }
  (void)kivo::main::decode_offload_req(args);
  (void)kivo::main::decode_layout_fields(args);
  (void)kivo::main::decode_expect_card(args);
  return 0;
}
