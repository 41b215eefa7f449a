#pragma once
// The live notes story's state: one value per open story, handed to its tick, its keys and its
// views. A canned call replays on a fast clock while chapters open and notes are heard.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::kivra_ui::inline stories::live_notes {

namespace pipeline {
struct Chapter {
  std::size_t topic = 0;
  std::uint64_t start = 0;  // ms of script time
  friend bool operator==(const Chapter&, const Chapter&) = default;
};
}  // namespace pipeline

// One of the tour's timed steps: 0 waiting, 1 armed until the deadline, 2 done.
struct TourStep {
  std::uint8_t step = 0;
  double deadline = 0;
};

struct Flash {
  std::string text;
  double expires = 0;  // wall-clock seconds
};

// The speeds in script seconds per wall-clock second, by speed index.
inline constexpr std::uint32_t SPEEDS[] = {15, 30, 60};

struct LiveNotesState {
  bool has_previous_time = false;
  double previous_time = 0;
  std::optional<pipeline::Chapter> pending_chapter;  // heard once, waiting for a second pass
  std::vector<pipeline::Chapter> chapters;
  std::vector<std::size_t> heard_notes;  // in the order heard
  std::vector<std::string> log;          // oldest first
  std::uint64_t last_pass_end = 0;
  std::uint32_t pass_count = 0;
  bool boundary_pass_done = false;
  std::optional<std::size_t> hovered_chapter;
  std::optional<std::size_t> chosen_chapter;
  std::optional<std::size_t> shown_note;
  bool copied_once = false;
  std::uint64_t copy_mark = 0;
  std::optional<std::size_t> tour_note;
  TourStep tour_show;
  TourStep tour_hide;
  TourStep tour_move;
  std::optional<Flash> flash;
  std::pair<float, float> drag_offset{0.0F, 0.0F};
  std::uint64_t clock = 0;  // ms of script time
  std::size_t speed_index = 1;
  double now = 0;
  double phase_time = 0;
  bool at_right = true;
  bool at_bottom = false;
  bool notes_open = true;
  bool playing = false;
  bool capsule_hovered = false;
  bool tour_on = true;
  // 0 live, 1 stopped (transcribing), 2 last pass done (writing title and summary), 3 done.
  std::uint8_t phase = 0;

  std::uint32_t speed() const { return SPEEDS[speed_index % 3]; }
};

}  // namespace tavrin::kivra_ui::stories::live_notes
