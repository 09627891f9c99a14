#include "main/window_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "main/args.h"
#include "main/call.h"

namespace kivo::main {

namespace {

// The page's smallest useful height, in logical pixels.
constexpr double kMinHeight = 600;
// A height further than this from the last fit was set by someone else.
constexpr std::uint32_t kHandResize = 4;
// A fit that lands this close to the current height is not worth a resize.
constexpr std::uint32_t kCloseEnough = 2;

// Process-wide, touched only on the thread that runs the commands.
struct FitState {
  bool enabled = true;
  std::uint32_t last_height = 0;
};
FitState& fit_state() {
  static FitState s;
  return s;
}

std::uint32_t to_pixels(double v) {
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  if (!(v > 0)) return 0;
  return static_cast<std::uint32_t>(std::min(v, kMax));
}

std::uint32_t distance(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

}  // namespace

WindowFit plan_window_fit(const WindowGeometry& g, double content_px,
                          std::uint32_t last_fit_height) {
  WindowFit fit;
  if (last_fit_height != 0 && distance(last_fit_height, g.inner_height) > kHandResize) {
    fit.disable = true;
    return fit;
  }
  if (!g.work_area) return fit;
  const std::uint32_t frame = g.outer_height > g.inner_height ? g.outer_height - g.inner_height : 0;
  const std::uint32_t max = g.work_area->height > frame ? g.work_area->height - frame : 0;
  const std::uint32_t min = std::min(to_pixels(std::floor(kMinHeight * g.scale)), max);
  const std::uint32_t target = std::clamp(to_pixels(std::ceil(content_px * g.scale)), min, max);
  if (distance(target, g.inner_height) > kCloseEnough) {
    fit.inner_height = target;
    const std::int64_t bottom = std::int64_t{g.work_area->top} + g.work_area->height;
    if (g.y && *g.y + std::int64_t{frame} + target > bottom) {
      fit.move_to_y =
          static_cast<int>(std::max<std::int64_t>(bottom - frame - target, g.work_area->top));
    }
  }
  fit.fitted = target;
  return fit;
}

Result<OrderedJson> fit_window_height(const Args& a, const Call& c) {
  FitState& state = fit_state();
  const double content_px = a.number("contentPx");
  if (!state.enabled || !std::isfinite(content_px) || content_px <= 0) return nullptr;
  if (!c.app) return fail(Error::other("no window to fit"));
  WindowFit fit;
  Status done = c.app->fit_window(c.window, [&](const WindowGeometry& g) {
    fit = plan_window_fit(g, content_px, state.last_height);
    return fit;
  });
  if (!done) return fail(std::move(done.error()));
  if (fit.disable) state.enabled = false;
  if (fit.fitted) state.last_height = *fit.fitted;
  return nullptr;
}

}  // namespace kivo::main
