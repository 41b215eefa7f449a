#pragma once
// The headless run: an app's main window rendered offscreen on lavapipe (or any Vulkan device)
// frame by frame on a virtual clock, its script's input delivered at the script's times, and
// chosen frames read back without stalling the GPU, to become a snapshot, numbered PNG frames, a
// video, a strip or an element tree. It ends with timing summaries on standard error; every
// refusal is one line there and exit status 2, and the files already written stay.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json_value.hpp"
#include "kivra/app/app.hpp"
#include "kivra/tooling/chrome.hpp"
#include "kivra/tooling/reads.hpp"
#include "kivra/tooling/record.hpp"
#include "kivra/tooling/strip.hpp"
#include "kivra/tooling/timeline.hpp"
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

// Where a run's read-back frames go: the numbered --out files and the --strip tiles of the dumped
// frames, the --snap picture (cut to `snap_rect` when given), the --video frames.
struct Outputs {
  const windows::RunOptions& options;
  const Timeline& timeline;
  record::Writer& writer;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float scale = 2;
  std::optional<std::array<ChromeRect, 3>> lights;  // painted with --chrome
  std::vector<PixelRect> regions;
  std::uint32_t gap = 0;
  std::vector<strip::Tile> tiles;
  std::optional<PixelRect> snap_rect;
  std::uint64_t video_frames = 0;
};
// Writes one read-back frame where its shot says; a failure ends the run with the writer's
// message.
void write_shot(Outputs& out, const Shot& shot, std::vector<std::uint8_t> pixels);

// Writes an element tree as --tree does: pretty JSON, keys sorted. A failure ends the run with
// "{path}: {error}".
void write_tree(const std::filesystem::path& path, const base::json::Value& tree);

}  // namespace kivra::tooling::headless
