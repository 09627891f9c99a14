// The answer of every camera metadata reader: the EXIF reader here and the clip readers of
// media/, which build on it.
#pragma once

#include <optional>
#include <string>

namespace kivo::exif {

struct MediaMeta {
  std::optional<std::string> maker;
  std::optional<std::string> model;

  bool empty() const { return !maker && !model; }
};

// Each field still empty takes the other's value: the first value found wins.
inline void merge_meta(MediaMeta& into, const MediaMeta& other) {
  if (!into.maker && other.maker) into.maker = other.maker;
  if (!into.model && other.model) into.model = other.model;
}

}  // namespace kivo::exif
