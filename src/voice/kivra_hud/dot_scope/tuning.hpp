#pragma once
// The HUD's tuning: the record a designer edits in "dot-scope.json", its parameter table (which
// also drives the HUD lab's sliders), sanitising, and the process-wide current tuning.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json_fwd.hpp"
#include "base/report.hpp"

namespace tavrin::kivra_hud::dot_scope {

inline constexpr std::uint8_t kUnknownField = 26;

// The field number (0 to 25) of a tuning key, matched exactly by bytes; kUnknownField for any
// other key, which the reader skips with its value.
std::uint8_t field_number(std::string_view key);

// The look of the dot scope while a dictation is processed (`processing`).
enum class ProcessingStyle : std::uint8_t { sweep, flow, pulse };
constexpr auto json_words(base::json::For<ProcessingStyle>) {
  return base::json::words<ProcessingStyle>("ProcessingStyle", "sweep", "flow", "pulse");
}

// Where the HUD sits (`placement`): below the menu bar, in it, or coming out of the notch.
enum class Placement : std::uint8_t { below, menu_bar, notch };
constexpr auto json_words(base::json::For<Placement>) {
  return base::json::words<Placement>("Placement", "below", "menu-bar", "notch");
}

// Everything about the HUD's look and placement, in the file's key order.
struct Tuning {
  float columns = 43;
  float rows = 9;
  float spacing = 2.6f;
  float width = 112;
  float processing_width = 76;
  float height = 26;
  float braid_speed = 1.0f;
  float helix_cycles = 1.6f;
  float gain = 1.0f;
  float response = 6.5f;
  float release = 0.15f;
  float history_speed = 150;
  float phosphor = 0.6f;
  float glow = 1.0f;
  float saturation = 1.0f;
  float shimmer_pass = 0.55f;
  float shimmer = 1.0f;
  float transition = 0.3f;
  float bounce = 0.15f;
  bool auto_level = true;
  float auto_release = 3.0f;
  float noise_floor = -60;
  ProcessingStyle processing = ProcessingStyle::flow;
  Placement placement = Placement::below;
  bool pretend_notch = false;
  float island_spread = 28;

  friend bool operator==(const Tuning&, const Tuning&) = default;
};
const base::json::Record<Tuning>& json_record(base::json::For<Tuning>);

// One row of the parameter table: a slider's key, its label (shown as it is), the unit appended
// to the shown value, the field it sets and that field's range.
struct TuningParam {
  std::string_view id;
  std::string_view label;
  std::string_view unit;
  float Tuning::*field;
  float min;
  float max;
  bool whole;
};
extern const std::array<TuningParam, 22> PARAMS;

// Every numeric field finite and inside its row's range, the grid's counts whole, and never
// more than 1024 dots.
Tuning sanitized(const Tuning& tuning);

// Sets the row's field from a slider position (clamped to [0, 1]).
void set_normalized(const TuningParam& param, Tuning& tuning, float position);

// The file's text: a two-space indent, one key per line, numbers in their shortest form that
// reads back to the same float (".0" on whole values), a non-finite number as null. No newline
// at the end (saving adds it).
std::string to_json(const Tuning& tuning);

// The tuning in the file at `path`, sanitised: the defaults when it cannot be read, and the
// defaults with a warning when its text is not a tuning.
Tuning read_file(const std::filesystem::path& path);

// The current tuning: read from "dot-scope.json" in the app data folder on the process's first
// call, the cached value afterwards.
Tuning load();
// Overwrites the current tuning without saving it (the HUD lab and the stories).
void replace_current(const Tuning& tuning);
// Writes "dot-scope.json" durably; the current tuning is not touched.
base::Result<void> save(const Tuning& tuning);

}  // namespace tavrin::kivra_hud::dot_scope
