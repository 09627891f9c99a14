// The layout parser on any text: it never crashes, what it accepts survives its canonical
// form, and no rendered folder name can leave the destination or be refused by it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "layout/layout.h"
#include "layout/render.h"

namespace {

void check_name(const std::string& name) {
  if (name.empty() || name.size() > kivo::layout::kMaxNameBytes) std::abort();
  if (name.front() == '.' || name.back() == '.' || name.back() == ' ') std::abort();
  if (name.find_first_of("/\\:*?\"<>|") != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The pattern first, then the field values, separated by NUL bytes.
  std::string_view parts[7];
  std::string_view rest = text;
  for (std::string_view& p : parts) {
    const std::size_t nul = rest.find('\0');
    p = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  auto layout = kivo::layout::parse_layout(parts[0]);
  if (!layout) return 0;
  if (!kivo::layout::validate_layout(*layout)) std::abort();

  const std::string canonical = kivo::layout::layout_pattern(*layout);
  if (kivo::trim(canonical) == canonical) {
    auto again = kivo::layout::parse_layout(canonical);
    if (!again || !(*again == *layout)) std::abort();
  }
  kivo::layout::describe_layout(*layout);

  const kivo::layout::LayoutFields fields{std::string(parts[1]), std::string(parts[2]),
                                          std::string(parts[3]), std::string(parts[4]),
                                          std::string(parts[5]), std::string(parts[6])};
  for (const std::string& name : kivo::layout::render(*layout, fields)) check_name(name);
  for (const std::string& name : kivo::layout::render_session_path(*layout, fields)) {
    check_name(name);
  }
  for (const auto& component : kivo::layout::render_card_path(*layout, fields)) {
    check_name(component.native());
  }
  return 0;
}
