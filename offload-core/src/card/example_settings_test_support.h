// For tests: the settings of a typical run (Acme, Alpha, 2024-05-01, A7S, CARD01, no label).
#pragma once

#include <string_view>

#include "card/offload_settings.h"

namespace kivo::card::testing {

inline OffloadSettings example_settings(std::string_view pattern = layout::kPresetPattern) {
  OffloadSettings s;
  s.client = "Acme";
  s.project = "Alpha";
  s.date = "2024-05-01";
  s.camera = "A7S";
  s.card = "CARD01";
  s.layout = layout::parse_layout(pattern).value();
  return s;
}

}  // namespace kivo::card::testing
