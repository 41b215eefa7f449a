#pragma once
// Installing a window's playground when its runtime is made: from the app's configuration, under
// its enabled flag, the KIVRA_PLAYGROUND gate and the tooling's "--playground" option. The
// desktop window keeps its panel widths in the app's preferences.

#include <optional>
#include <string>
#include <string_view>

#include "kivra/app/scene.hpp"
#include "kivra/playground/named_scene.hpp"
#include "kivra/playground/playground.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/window/run_options.hpp"

namespace kivra::app {

// The window's side of a playground: the app's scenes, its state's constructor, its per-frame hook
// and its view, over the app's scene state.
playground::WindowParts window_parts(const MainWindow& description, const std::function<SceneState()>& maker,
                                     const std::vector<playground::NamedScene<SceneState>>& scenes);

// Builds and installs the state, or nothing (kivra/playground/playground.hpp, `open_for_run`); a
// bad start-up request ("--playground NAME", "--variant") ends the process with status 2.
void install_playground(runtime::RuntimeCore& rt, std::optional<playground::PlaygroundSpec> spec, playground::WindowParts parts,
                        std::string_view app_id, const std::optional<windows::Playground>& option,
                        const std::optional<std::string>& variant, bool desktop);

// A `Widths` kept in the preferences of `app_id` ("playground_sidebar_w", "playground_side_w").
playground::widths::Widths prefs_widths(std::string app_id);

}  // namespace kivra::app
