// Fitting the main window's height to what its page needs, within the screen's work area. The
// decision is a pure function of the window's geometry; the window layer reads the geometry and
// carries the decision out.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "main/json.h"

namespace kivo::main {

class Args;
struct Call;

// All sizes and positions in physical pixels.
struct WindowGeometry {
  double scale = 1;
  std::uint32_t inner_width = 0;
  std::uint32_t inner_height = 0;
  std::uint32_t outer_height = 0;  // with the title bar and borders
  // The outer top edge; none where the window system does not tell it (Wayland).
  std::optional<int> y;
  // The work area of the window's monitor; none when the window is on no monitor.
  struct WorkArea {
    int top = 0;
    std::uint32_t height = 0;
  };
  std::optional<WorkArea> work_area;
};

struct WindowFit {
  bool disable = false;                       // the operator resized the window: never fit it again
  std::optional<std::uint32_t> inner_height;  // resize to (current inner width, this)
  std::optional<int> move_to_y;               // then move the outer top edge here, x unchanged
  std::optional<std::uint32_t> fitted;        // the height to remember once the fit is carried out
};

// What to do for a page that needs `content_px` logical pixels, when the last fit aimed at
// `last_fit_height` (0: none yet).
WindowFit plan_window_fit(const WindowGeometry& g, double content_px,
                          std::uint32_t last_fit_height);

// The command: fits the calling window once per call, until the operator resizes it by hand.
Result<OrderedJson> fit_window_height(const Args& a, const Call& c);

}  // namespace kivo::main
