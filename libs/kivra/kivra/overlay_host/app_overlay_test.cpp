// An overlay opened through the app: its host is registered hidden, with no window, panel or GPU
// object, in the order overlays were opened; its shared state belongs to the host and the handle
// alone, its statistics carry its title, and a handle that outlives its host finds the host gone
// and its statistics still readable.

#include "kivra/overlay_host/host.hpp"

#include <gtest/gtest.h>

#include "kivra/overlay_host/fake_backend_test.hpp"

namespace kivra::overlay {
namespace {

struct Panel {
  int value = 0;
};

el::El panel_view(Panel&) { return el::group().size(40, 20).bg({0.2F, 0.5F, 0.2F, 1}); }

struct Blank {};

OverlayOptions<Panel> options_named(std::string name, const std::shared_ptr<fake::Script>& script) {
  OverlayOptions<Panel> c;
  c.name = std::move(name);
  c.width = 40;
  c.height = 20;
  c.view = panel_view;
  c.factory = std::make_shared<fake::Factory>(script);
  return c;
}

TEST(AppOverlay, OpeningRegistersAHiddenHostInOrderOwnedByTheHostAndTheHandle) {
  auto script = std::make_shared<fake::Script>();
  app::MainWindow description;
  description.initial_state = [] { return app::SceneState::of(Blank{}); };
  std::optional<app::App> app(std::in_place, description);
  const auto first = app->overlay(options_named("first overlay", script), Panel{});
  const auto second = app->overlay(options_named("second overlay", script), Panel{});

  EXPECT_EQ(first.shared().use_count(), 2) << "the host and the handle";
  EXPECT_EQ(first.shared()->stats.use_count(), 2) << "the shared state and the meter";
  EXPECT_EQ(frame::surface_stats::read(first.shared()->stats).label, "first overlay");

  ASSERT_EQ(app->overlay_hosts().size(), 2U);
  const auto* host = dynamic_cast<OverlayHost<Panel>*>(app->overlay_hosts()[0].get());
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->handle().shared(), first.shared());
  const auto* next = dynamic_cast<OverlayHost<Panel>*>(app->overlay_hosts()[1].get());
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->handle().shared(), second.shared());

  // Nothing opened: no window, nothing shown, a frame owed for when it is.
  EXPECT_EQ(script->opened, 0U);
  EXPECT_EQ(first.window_state(), 0);
  EXPECT_EQ(first.status(), WindowStatus{});
  auto& core = const_cast<OverlayHost<Panel>*>(host)->core();
  EXPECT_FALSE(core.has_window());
  EXPECT_FALSE(core.visible());
  EXPECT_TRUE(core.redraw_pending());

  app.reset();
  EXPECT_EQ(first.window_state(), 2) << "the host is gone";
  EXPECT_EQ(first.shared().use_count(), 1);
  EXPECT_EQ(frame::surface_stats::read(first.shared()->stats).label, "first overlay") << "still readable";
}

}  // namespace
}  // namespace kivra::overlay
