/*
 * Tests the fit at two levels: the planning function against a table of geometries, then the
 * command against a fake window that carries out the plan. The command keeps its on/off state and
 * last height for the life of the process, so the second test is one ordered sequence. Its hand
 * resize switches fitting off, and a later test of the command in the same process would find it
 * off.
 */
#include "main/window_fit.h"

#include <gtest/gtest.h>

#include <limits>

#include "main/test_call.h"

namespace kivo::main {
namespace {

// `frame` is the height of title bar and borders together. With an area of 1040 and a frame of 37,
// the tallest inner height that fits is 1003.
WindowGeometry window(std::uint32_t inner, std::uint32_t frame, int top, std::uint32_t area,
                      std::optional<int> y = 0, double scale = 1) {
  WindowGeometry g;
  g.scale = scale;
  g.inner_width = 1200;
  g.inner_height = inner;
  g.outer_height = inner + frame;
  g.y = y;
  g.work_area = WindowGeometry::WorkArea{top, area};
  return g;
}

TEST(PlanWindowFit, Table) {
  struct Case {
    const char* what;
    WindowGeometry g;
    double content;
    std::uint32_t last;
    bool disable;
    std::optional<std::uint32_t> height;
    std::optional<int> move_to;
    std::optional<std::uint32_t> fitted;
  };
  // Some rows worked out: at scale 1.5, 700.1 becomes 1050.15 and rounds up to 1051. With top 24
  // and area 1016 the bottom edge is 1040, so a height of 800 plus frame 37 starting at 400 would
  // end at 1237, and the top moves to 1040 - 837 = 203. A frame of 900 on a 500 screen leaves a
  // height of 0, and the move stops at the work area's top, 0, instead of -400.
  const Case cases[] = {
      {"as tall as the work area allows", window(880, 37, 0, 1040), 100000, 0, false, 1003,
       std::nullopt, 1003},
      {"the page's own height", window(880, 37, 0, 1040), 700.2, 0, false, 701, std::nullopt, 701},
      {"never below 600", window(880, 37, 0, 1040), 300, 0, false, 600, std::nullopt, 600},
      {"a low screen: exactly what it allows", window(880, 37, 0, 500), 100000, 0, false, 463,
       std::nullopt, 463},
      {"frame taller than the screen", window(880, 900, 0, 500), 100000, 0, false, 0, 0, 0},
      {"scale 2", window(1760, 74, 0, 2080, 0, 2), 100000, 0, false, 2006, std::nullopt, 2006},
      {"scale 1.5 rounds the page up, the floor down", window(1000, 0, 0, 2000, 0, 1.5), 700.1, 0,
       false, 1051, std::nullopt, 1051},
      {"within 2 pixels: no resize, still recorded", window(1001, 37, 0, 1040), 100000, 0, false,
       std::nullopt, std::nullopt, 1003},
      {"3 pixels: resized", window(1000, 37, 0, 1040), 100000, 0, false, 1003, std::nullopt, 1003},
      {"hand resize of 10 pixels: off for good", window(1013, 37, 0, 1040), 100000, 1003, true,
       std::nullopt, std::nullopt, std::nullopt},
      {"a change of 4 pixels fits again", window(999, 37, 0, 1040), 100000, 1003, false, 1003,
       std::nullopt, 1003},
      {"moved up to keep the bottom on screen", window(700, 37, 24, 1016, 300), 100000, 0, false,
       979, 24, 979},
      {"moved up, not to the top", window(700, 37, 24, 1016, 400), 800, 0, false, 800, 203, 800},
      {"no position: no move", window(700, 37, 24, 1016, std::nullopt), 100000, 0, false, 979,
       std::nullopt, 979},
      {"bottom already on screen", window(700, 37, 24, 1016, 100), 900, 0, false, 900, std::nullopt,
       900},
      {"a huge page stays a number", window(700, 0, 0, 1000), 1e300, 0, false, 1000, std::nullopt,
       1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WindowFit fit = plan_window_fit(c.g, c.content, c.last);
    EXPECT_EQ(fit.disable, c.disable);
    EXPECT_EQ(fit.inner_height, c.height);
    EXPECT_EQ(fit.move_to_y, c.move_to);
    EXPECT_EQ(fit.fitted, c.fitted);
  }
  // Without a work area there is nothing to fit within, so not even a height to remember is given.
  WindowGeometry no_monitor = window(880, 37, 0, 1040);
  no_monitor.work_area.reset();
  WindowFit fit = plan_window_fit(no_monitor, 100000, 0);
  EXPECT_FALSE(fit.disable || fit.inner_height || fit.fitted);
}

// A window whose height follows the resizes; `fail_next` makes the next fit fail.
class FakeWindow : public App {
 public:
  void emit(std::string_view, std::string) override {}
  void pick_folder(std::optional<std::string>,
                   std::function<void(std::optional<std::string>)>) override {}
  Status notify(const std::string&, const std::string&) override { return {}; }
  Status fit_window(const std::string& label,
                    const std::function<WindowFit(const WindowGeometry&)>& plan) override {
    ++calls;
    // Fails before `plan` is called, so the command gets no height to remember.
    if (fail_next) {
      fail_next = false;
      return fail(Error::other("the window is gone"));
    }
    EXPECT_EQ(label, "main");
    // Built from the current `height` on each call, so a value the test assigns reaches the next
    // plan as a hand resize would.
    WindowFit fit = plan(window(height, 37, 0, 1040));
    if (fit.inner_height) height = *fit.inner_height;
    return {};
  }
  std::uint32_t height = 880;
  int calls = 0;
  bool fail_next = false;
};

TEST(FitWindowHeight, FitsUntilTheOperatorResizes) {
  auto win = std::make_shared<FakeWindow>();
  auto fit = [&](const char* px) {
    return call_command("fit_window_height", std::string(R"({"contentPx": )") + px + "}", win);
  };
  // Sizes of zero or less are answered before the window is asked, hence no calls.
  for (const char* nothing : {"0", "-5"}) EXPECT_EQ(fit(nothing).payload, "null");
  EXPECT_EQ(win->calls, 0);
  // A failed fit must leave the last height at 0. Had 1003 been recorded, the next call would find
  // the window at 880, take that for a hand resize and switch fitting off.
  win->fail_next = true;
  auto a = fit("100000");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "the window is gone");

  EXPECT_EQ(fit("100000").payload, "null");
  EXPECT_EQ(win->height, 1003u);
  // 3 lies between the two limits: within 4 of the last fit, so no hand resize, but more than 2
  // from the target, so worth resizing.
  win->height = 1000;  // 3 pixels off: fitted again
  EXPECT_EQ(fit("100000").payload, "null");
  EXPECT_EQ(win->height, 1003u);
  win->height = 1013;  // dragged 10 pixels taller
  EXPECT_EQ(fit("100000").payload, "null");
  EXPECT_EQ(win->height, 1013u);
  // The call that noticed the hand resize still reached the window; later ones return before
  // asking it, so the count stays.
  const int calls = win->calls;
  EXPECT_EQ(fit("800").payload, "null");
  EXPECT_EQ(win->calls, calls);
  EXPECT_EQ(win->height, 1013u);
}

}  // namespace
}  // namespace kivo::main
