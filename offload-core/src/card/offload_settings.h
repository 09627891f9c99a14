// The naming and copy settings of one card run.
#pragma once

#include <cstdint>
#include <string>

#include "layout/layout.h"
#include "layout/layout_fields.h"

namespace kivo::card {

inline constexpr std::uint8_t kContentsFull = 0;
inline constexpr std::uint8_t kContentsMedia = 1;

struct OffloadSettings {
  std::string client;
  std::string project;
  std::string date;
  std::string camera;
  std::string card;
  std::string label;
  layout::Layout layout;
  std::uint8_t contents = kContentsFull;  // kContentsMedia: media only
};

inline layout::LayoutFields layout_fields(const OffloadSettings& s) {
  return {s.client, s.project, s.date, s.camera, s.card, s.label};
}

inline bool media_only(const OffloadSettings& s) { return s.contents == kContentsMedia; }

}  // namespace kivo::card
