#pragma once
// The headless run: an app's main window rendered offscreen on lavapipe (or any Vulkan device)
// frame by frame on a virtual clock, its script's input delivered at the script's times, and
// chosen frames read back without stalling the GPU, to become a snapshot, numbered PNG frames, a
// video, a strip or an element tree. It ends with timing summaries on standard error; every
// refusal is one line there and exit status 2, and the files already written stay.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kivra/app/app.hpp"
#include "kivra/tooling/chrome.hpp"
#include "kivra/tooling/reads.hpp"
#include "kivra/window/run_options.hpp"

namespace kivra::tooling::headless {

// Runs the app's main window to the end of its timeline at the display's scale. Returns once
// the run is complete; refusals end the process through `args::die`.
void run(app::App app, const windows::RunOptions& options, float scale);

// The chrome an app asks the tooling to model.
Chrome chrome_of(const app::TrafficLights& lights);

// The traffic-light check: the lines for every element over the lights' zone (grown by 4 points)
// and the closing line; nothing without lights.
std::vector<std::string> chrome_lines(const Chrome& chrome, std::span<const reads::ElementRecord> listing);

// A box as the chrome lines print it: "[7.0, 6.0, 14.0, 14.0]", each value rounded to two
// decimals and written as a float's debug form (".0" kept on whole numbers).
std::string box_text(const std::array<float, 4>& box);

}  // namespace kivra::tooling::headless
