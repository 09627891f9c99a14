// The values of a folder layout's parts for one card, as the run's settings give them.
#pragma once

#include <string>

namespace kivo::layout {

// An absent value is empty; the layout functions trim every value before use.
struct LayoutFields {
  std::string client;
  std::string project;
  std::string date;  // expected as YYYY-MM-DD
  std::string camera;
  std::string card;
  std::string label;
};

}  // namespace kivo::layout
