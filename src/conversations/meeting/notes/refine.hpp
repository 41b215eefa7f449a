#pragma once
// The refined chapter boundaries of a finished meeting: each chapter start that the live pass
// placed roughly moves to the line where the writer says the new topic begins. Runs once per
// meeting, inside its notes job.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "meeting/generator.hpp"
#include "meeting/manifest.hpp"
#include "meeting/notes/writer_calls.hpp"
#include "meeting/transcript.hpp"

namespace tavrin::meeting::notes {

struct NumberedLine {
  std::string text;
  std::uint64_t number = 0;
  std::uint64_t start_ms = 0;
};
struct BoundaryWindow {
  std::vector<NumberedLine> lines;
  std::size_t chapter = 0;
};

inline constexpr std::string_view kRefineInstructions =
    "You find where a finished meeting changed topic. Each line starts with an L number, [mm:ss], and a speaker: You "
    "is the person who recorded the meeting, and Them, a numbered Speaker or a name is another participant. The lines "
    "run from the end of the chapter before into the chapter after. List the L number of every line about the chapter "
    "after, including the line that introduces it. Use only L numbers shown.";

// The window budget in bytes for the writer that would answer now.
std::size_t refine_window_budget(const WriterAvailability& writer, std::intptr_t model_context);

// The numbered lines (non-blank, by start) near chapter `index`'s start; none without candidates.
std::optional<BoundaryWindow> boundary_window(std::span<const Chapter> chapters, std::size_t index,
                                              std::span<const NumberedLine> numbered, std::size_t budget);
// The new start of the window's chapter, or none when the boundary stays. `previous_start` is the
// working start of the chapter before.
std::optional<std::uint64_t> best_split(const BoundaryWindow& window, std::span<const std::int64_t> selected,
                                        std::uint64_t old_start, std::uint64_t previous_start);

// What the pass reads from the app, replaceable for tests.
struct RefineEnv {
  generator::Writers writers = generator::app_writers();
  std::function<std::intptr_t()> model_context;
  std::function<std::vector<std::string>()> vocabulary;
  QuietWatch quiet = app_quiet_watch();
  std::chrono::milliseconds time_budget{30'000};
};
RefineEnv app_refine_env();

void refine_chapters(const std::filesystem::path& folder, std::span<const TranscriptEntry> lines,
                     const std::atomic<bool>& stop, const RefineEnv& env = app_refine_env());

}  // namespace tavrin::meeting::notes
