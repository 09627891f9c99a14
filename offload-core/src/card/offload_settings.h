// The naming and copy settings of one card run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "layout/layout.h"
#include "layout/layout_fields.h"

namespace kivo::card {

enum class Contents : std::uint8_t { kFull = 0, kMedia = 1 };

struct OffloadSettings {
  std::string client;
  std::string project;
  std::string date;
  std::string camera;
  std::string card;
  std::string label;
  layout::Layout layout;
  Contents contents = Contents::kFull;
};

// What a ".session" marker records is exactly the naming part of the settings.
using CardSession = OffloadSettings;

// "media" or "full", as markers and records spell the mode.
inline std::string_view contents_text(Contents c) {
  return c == Contents::kMedia ? "media" : "full";
}

inline layout::LayoutFields layout_fields(const OffloadSettings& s) {
  return {s.client, s.project, s.date, s.camera, s.card, s.label};
}

}  // namespace kivo::card
