// The arguments of a command call as the page sends them: any text, read by the dispatcher's
// reader, then by every command's argument table and by the request decoders, must give a value
// or a refusal. Within the nesting bound the reader reads what the plain parser reads.
#include <cstddef>
#include <cstdint>
#include <string>

#include "main/args.h"
#include "main/commands.h"
#include "main/requests.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  kivo::main::Call call{"", kivo::main::Json::object(), "main", nullptr, nullptr};
  if (!kivo::main::read_call_args(call, text)) {
    if (!kivo::main::Json::parse(text, nullptr, false).is_discarded()) __builtin_trap();
    return 0;
  }
  if (call.too_deep) return 0;
  const kivo::main::Json& args = call.args;
  if (kivo::main::Json::parse(text, nullptr, false) != args) __builtin_trap();
  for (const kivo::main::Command& c : kivo::main::commands()) {
    auto r = kivo::main::read_args(c.name, c.args, args);
    if (!r && r.error().text.rfind("invalid args `", 0) != 0) __builtin_trap();
  }
  (void)kivo::main::decode_offload_req(args);
  (void)kivo::main::decode_layout_fields(args);
  (void)kivo::main::decode_expect_card(args);
  return 0;
}
