#include "kivra/tooling/windows.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/panic.hpp"
#include "kivra/tooling/desktop_run.hpp"
#include "kivra/tooling/export.hpp"
#include "kivra/tooling/gate.hpp"
#include "kivra/window/event_loop.hpp"

namespace kivra::tooling {

double headless_wait_seconds(const char* value) {
  if (value == nullptr) return 0;
  const auto seconds = read_number(value);
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return 0;
  return std::min(*seconds, 86'400.0);
}

WindowModes real_window_modes() {
  WindowModes modes;
  modes.event_loop = [](std::unique_ptr<windows::AnyWindowSpec> spec, const windows::RunOptions& options, bool accessory) {
    auto ran = window::event_loop::run_configured(
        [spec = std::move(spec)](const std::vector<window::DisplayRecord>&) mutable {
          windows::SpecList alone;
          alone.push_back(std::move(spec));
          return alone;
        },
        options, accessory, true);
    if (!ran) base::fatal(ran.error().message());
  };
  modes.desktop = [](windows::SpecList specs, std::size_t chosen, const windows::RunOptions& options, bool accessory) {
    desktop::run(std::move(specs), chosen, options, accessory);
  };
  modes.headless = [](windows::AnyWindowSpec& spec, const windows::RunOptions& options, float scale) {
    if (!spec.run_headless(options, scale)) args::die("window " + spec.key() + " has no headless run");
  };
  return modes;
}

void headless_window(windows::SpecList specs, const desktop::displays::VirtualDesktop& desk,
                     const windows::RunOptions& options, bool accessory, const WindowModes& modes) {
  specs = flatten_specs(std::move(specs));
  if (auto problem = check_window_keys(specs)) args::die(*problem);
  if (options.list_windows) {
    for (const auto& spec : specs) std::printf("%s\n", spec->key().c_str());
    std::fflush(stdout);
    return;
  }
  std::size_t index = 0;
  if (options.window) {
    index = specs.size();
    for (std::size_t i = 0; i < specs.size(); ++i) {
      if (specs[i]->key() == *options.window) {
        index = i;
        break;
      }
    }
    if (index == specs.size()) args::die("no window " + *options.window + "; use --list-windows");
  } else if (specs.empty()) {
    args::die("the app created no windows");
  }
  if (options.desktop) {
    interaction::gate::headless();
    modes.desktop(std::move(specs), index, options, accessory);
    return;
  }
  std::unique_ptr<windows::AnyWindowSpec> chosen = std::move(specs[index]);
  specs.clear();
  const windows::RunOptions own = chosen->tooling_options(options);
  if (own.normal_run()) {
    modes.event_loop(std::move(chosen), own, accessory);
    return;
  }
  modes.headless(*chosen, own, static_cast<float>(desk.primary().scale));
}

// The event loop ended: what the interaction trace still holds goes to its collector first.
void finish_trace() {
  const std::uint8_t state = interaction::gate::STATE.load(std::memory_order_acquire);
  if (state == 2 || (state == 0 && interaction::gate::decide(false))) {
    interaction::export_::flush_and_wait(std::chrono::seconds(1));
  }
}

}  // namespace kivra::tooling
