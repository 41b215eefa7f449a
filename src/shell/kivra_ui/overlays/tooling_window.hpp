#pragma once
// An overlay as a further window of the tooling's runs ("--list-windows", "--window KEY"): the
// overlay's view and frame hook over its own scene state, run headless at the overlay's size.
// What the running app would send the overlay is played on the run's clock as beats, through a
// handle whose requests the run's own turn carries out as the overlay's host does: the queued
// updates on the scene, the shows and hides on what the window draws.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kivra/app/app.hpp"
#include "kivra/app/paint_frame.hpp"
#include "kivra/app/tooling_runs.hpp"
#include "kivra/el/el.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/overlay/overlay.hpp"
#include "kivra/overlay_host/host.hpp"
#include "kivra/window/spec.hpp"

namespace tavrin::kivra_ui::overlays {

// The run's clock in seconds, as the stage's last turn read it; shared with the services the
// overlay's own threads would read the time from.
using RunClock = std::shared_ptr<std::atomic<double>>;

// What the app sends the overlay at `at` seconds of the run's clock.
struct Beat {
  double at = 0;
  std::function<void()> act;
};

// The state a tooling window runs over: the overlay's scene and what plays on it.
template <class S>
struct ToolingStage {
  S scene;
  std::shared_ptr<kivra::overlay::OverlayShared> shared;
  std::function<kivra::el::El(S&)> view;
  std::function<bool(S&, kivra::el::tx::Tx&, double)> on_tick;
  std::vector<Beat> beats;
  std::size_t next = 0;
  RunClock clock;
  bool visible = false;
  float width = 0;
  float height = 0;
};

// One turn of the run: the beats that are due, then the requests they left, as the host's pass
// takes them, then the overlay's own frame hook.
template <class S>
bool stage_tick(double now, kivra::states::States& states, kivra::el::tx::Tx& tx) {
  auto& stage = states.get<ToolingStage<S>>();
  stage.clock->store(now, std::memory_order_release);
  while (stage.next < stage.beats.size() && stage.beats[stage.next].at <= now) {
    // A beat may be long: it is moved out before it runs.
    auto act = std::move(stage.beats[stage.next++].act);
    if (act) act();
  }
  bool changed = false;
  // An update may ask for a show or a hide, which the same turn carries out.
  for (int pass = 0; pass < 4; ++pass) {
    kivra::overlay::Requests requests = stage.shared->take();
    for (auto& update : requests.queue) changed = update(&stage.scene, tx) || changed;
    if (requests.visible && *requests.visible != stage.visible) {
      stage.visible = *requests.visible;
      changed = true;
    }
    if (requests.queue.empty()) break;
  }
  if (stage.on_tick) changed = stage.on_tick(stage.scene, tx, now) || changed;
  return changed;
}

// The overlay's view while its window shows; an empty window of its size while it is hidden.
template <class S>
kivra::el::El stage_view(kivra::app::SceneState& state) {
  auto& stage = state.states().get<ToolingStage<S>>();
  if (!stage.visible || !stage.view) return kivra::el::group().key("hidden").size(stage.width, stage.height);
  return stage.view(stage.scene);
}

template <class S>
class ToolingWindow final : public kivra::windows::AnyWindowSpec {
 public:
  struct Parts {
    std::string key;
    kivra::overlay::OverlayConfig<S> config;
    std::function<S()> scene;
    // The beats, over the overlay's handle and the run's clock.
    std::function<std::vector<Beat>(kivra::overlay::OverlayHandle<S>, RunClock)> script;
    // What the overlay's GPU layer draws over the view, on the run's clock; none draws nothing.
    void (*paint)(kivra::app::SceneState&, const kivra::app::PaintFrame&) = nullptr;
    std::uint64_t (*paint_stamp)(kivra::app::SceneState&) = nullptr;
  };

  explicit ToolingWindow(Parts parts) : parts_(std::make_shared<Parts>(std::move(parts))) {}

  std::string key() const override { return parts_->key; }
  kivra::windows::SpecList children() override { return {}; }
  bool secondary() const override { return true; }
  // Never opened natively: the tooling's runs take it headless only.
  std::unique_ptr<kivra::window::AnyHost> build(kivra::windows::HostContext) override { return nullptr; }

  bool run_headless(const kivra::windows::RunOptions& options, float scale) override {
    kivra::app::ToolingRuns* tooling = kivra::app::installed_tooling();
    if (tooling == nullptr) return false;
    kivra::app::MainWindow window;
    window.title = parts_->config.name;
    window.view = &stage_view<S>;
    window.tick = &stage_tick<S>;
    window.paint = parts_->paint;
    window.paint_stamp = parts_->paint_stamp;
    window.size_points = {parts_->config.width, parts_->config.height};
    if (options.size) window.size_points = {options.size->first, options.size->second};
    kivra::windows::WindowOptions look;
    look.transparent = true;
    auto app = kivra::app::App(std::move(window)).options(look).titlebar_inset(false).state_maker([parts = parts_] {
      ToolingStage<S> stage{parts->scene ? parts->scene() : S{}};
      stage.shared = std::make_shared<kivra::overlay::OverlayShared>();
      stage.view = parts->config.view;
      stage.on_tick = parts->config.on_tick;
      stage.clock = std::make_shared<std::atomic<double>>(0.0);
      stage.width = parts->config.width;
      stage.height = parts->config.height;
      if (parts->script) stage.beats = parts->script(kivra::overlay::OverlayHandle<S>(stage.shared), stage.clock);
      std::ranges::stable_sort(stage.beats, {}, &Beat::at);
      return kivra::app::SceneState::of(std::move(stage));
    });
    tooling->run_headless(std::move(app), options, scale);
    return true;
  }

 private:
  std::shared_ptr<Parts> parts_;
};

template <class S>
std::unique_ptr<kivra::windows::AnyWindowSpec> tooling_window(typename ToolingWindow<S>::Parts parts) {
  return std::make_unique<ToolingWindow<S>>(std::move(parts));
}

}  // namespace tavrin::kivra_ui::overlays
