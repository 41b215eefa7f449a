#pragma once
// The record of the tooling run in progress, which the headless and the desktop runs publish for
// application code to read while they last.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <span>

#include "kivra/tooling/ev.hpp"
#include "kivra/tooling/timeline.hpp"
#include "kivra/window/run_options.hpp"

namespace kivra::tooling::headless_run {

// One entry of a run's window-frame log: where a window was at a time, in points of the desktop's
// origin.
struct WindowFrame {
  std::string window;
  double t = 0;
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  bool visible = false;
  bool key = false;  // the key window of an active app
  friend bool operator==(const WindowFrame&, const WindowFrame&) = default;
};

// The window-frame log, shared with the run that appends to it.
struct FrameLog {
  std::mutex mutex;
  std::vector<WindowFrame> frames;  // under mutex
};

struct RunRecord {
  std::vector<PublicEvent> events;
  std::optional<std::string> script;
  std::optional<std::string> window;  // absent in the headless run
  std::shared_ptr<FrameLog> frames = std::make_shared<FrameLog>();
  double fps = 60;
  float width = 0;  // the viewport, points
  float height = 0;
  double start = 0;  // seconds
  std::uint64_t count = 0;
  double end = 0;  // seconds
  float scale = 2;
};

// The record of a run over the script's events on that timeline, for a viewport of width x
// height points at the scale.
RunRecord record_of(std::span<const Ev> events, const windows::RunOptions& options,
                    const headless::Timeline& timeline, float width, float height, float scale);

// Stores the record in the process-wide slot, replacing the last run's. The replaced record is
// never freed, since application code may still hold it.
void publish(RunRecord record);
// The record of the run in progress; null before the first run.
const RunRecord* current();

}  // namespace kivra::tooling::headless_run
