#pragma once
// The frame trace of one window run (`--trace`): a file of JSON lines, a header and then one line
// per drawn frame saying what the window's elements did. Lines are delta-encoded: an element is
// defined ("m") and placed ("e") when it first appears or changes, listed in "g" when it goes,
// and costs nothing otherwise; its scale and blur go into motion channels, which write only
// changed samples. Outside tools read the file.
//
// A windowed run also times presentation: each line waits (up to 32 frames) for the time its
// frame reached the screen, and the closing trace prints the surface's statistics and a summary
// of the presentation intervals.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kivra/frame/present_time.hpp"
#include "kivra/frame/surface_stats.hpp"
#include "kivra/tooling/reads.hpp"

namespace kivra::tooling::trace {

// What the run knows of a frame besides its time.
struct FrameInfo {
  std::optional<double> target_ms;      // when the frame is meant to be presented
  std::optional<std::uint64_t> number;  // the window's number for the frame
  bool continuous = true;               // follows the previous traced frame directly
};

class Trace {
 public:
  // Opens `path` (its folder made first) and writes the header for a window of `width` ×
  // `height` points at `hz` and `scale`; `open` uses the clock "virtual". A file that cannot be
  // made ends the process with status 2 and "{path}: {error}".
  static Trace open(const std::filesystem::path& path, float width, float height, double hz, float scale);
  static Trace open_clock(const std::filesystem::path& path, std::string_view clock, float width, float height,
                          double hz, float scale);

  Trace(Trace&& other) noexcept;
  Trace& operator=(Trace&&) = delete;
  Trace(const Trace&) = delete;
  // Prints the surface's statistics and, with present timing, settles and prints the summary.
  ~Trace();

  // Times presentation from `log`, with `start` as time 0; any earlier present state is dropped.
  void record_presents(std::shared_ptr<frame::present_time::Source> log, frame::present_time::Instant start);
  // The surface statistics and the application's statistics line that the close prints.
  void record_surface(frame::surface_stats::StatsHandle stats, std::function<std::string()> app_stats);

  // The element path's trace id: 1, 2, 3 … in order of first use, never reused.
  std::uint32_t id(const std::string& path);
  // Writes (or queues for its present time) the line of one drawn frame at `t_ms`.
  void frame(reads::RuntimeReads& window, const std::optional<FrameInfo>& info, double t_ms, double cpu_ms);
  // Waits up to `timeout` for the present times still outstanding, then writes every queued line.
  void settle_presents(std::chrono::milliseconds timeout);

  // Off: elements with neither a key nor a name are left out (`--trace-all` turns it on).
  bool all_elements = false;
  // Off: each line compares every element in full against what the trace holds, rather than
  // passing over those whose records read as they did for the line before (a check of that).
  bool shortcuts = true;

 private:
  struct State;
  explicit Trace(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The presentation summary of a trace's text; none when no frame line carries "present_ms".
std::optional<frame::present_time::Summary> summarize(std::string_view text);

// The "kivra: frames …" line's text after "frames ", from the surface's statistics.
std::string frames_line(const frame::surface_stats::SurfaceStats& stats);

}  // namespace kivra::tooling::trace
