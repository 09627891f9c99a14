// Fitting the main window to the screen: its geometry read from GTK and GDK, converted to
// physical pixels, and the fit carried out.
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cmath>

#include "shell/bridge.h"
#include "shell/shell.h"

namespace kivo::shell {

namespace {

// Zero and negative sizes become 0, since a negative cast to unsigned would turn into a huge size.
// At scale 2, 300 becomes 600.
std::uint32_t physical(int logical, int scale) {
  return logical > 0 ? static_cast<std::uint32_t>(logical) * static_cast<std::uint32_t>(scale) : 0;
}

// Rounds to the nearest logical pixel: 1001 physical at scale 2 is 500.5, which gives 501.
int logical(double physical, int scale) { return static_cast<int>(std::lround(physical / scale)); }

bool on_wayland(GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(display);
#else
  (void)display;
  return false;
#endif
}

}  // namespace

Status ShellApp::fit_window(
    const std::string& window,
    const std::function<main::WindowFit(const main::WindowGeometry&)>& plan) {
  GtkWidget* widget = state().window;
  if (widget == nullptr || window != state().config.window.label) {
    return fail(Error::other("there is no window " + window + " to fit"));
  }
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window == nullptr) return fail(Error::other("the window is not shown yet"));
  // At least 1, because logical() divides by it.
  const int scale = std::max(1, gtk_widget_get_scale_factor(widget));
  int width = 0, height = 0;
  // This size leaves out the window manager's decorations, while the frame extents below include
  // them; hence the separate inner and outer heights.
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_window, &frame);

  main::WindowGeometry g;
  g.scale = scale;
  g.inner_width = physical(width, scale);
  g.inner_height = physical(height, scale);
  g.outer_height = physical(frame.height, scale);
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  // Wayland tells a client nothing of where its window is, and does not let it move one.
  const bool can_move = !on_wayland(display);
  // Multiplied directly rather than through physical(), which would turn a negative position, as
  // on a monitor placed above the origin, into 0.
  if (can_move) g.y = frame.y * scale;
  if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk_window)) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    g.work_area = main::WindowGeometry::WorkArea{area.y * scale, physical(area.height, scale)};
  }

  const main::WindowFit fit = plan(g);
  // The plan answers in physical pixels and GTK takes logical ones. Width and x are passed back as
  // they were read, so only the height and the vertical position change.
  if (fit.inner_height) {
    gtk_window_resize(GTK_WINDOW(widget), width, logical(*fit.inner_height, scale));
  }
  if (fit.move_to_y && can_move) {
    gtk_window_move(GTK_WINDOW(widget), frame.x, logical(*fit.move_to_y, scale));
  }
  return {};
}

}  // namespace kivo::shell
