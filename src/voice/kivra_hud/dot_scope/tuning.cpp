#include "kivra_hud/dot_scope/tuning.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <optional>

#include "app_paths/app_paths.hpp"
#include "base/file.hpp"
#include "base/json.hpp"
#include "base/json_record.hpp"
#include "base/log.hpp"
#include "durable/durable.hpp"

namespace tavrin::kivra_hud::dot_scope {

namespace {

constexpr std::string_view kTarget = "tavrin::kivra_hud::dot_scope";
constexpr std::string_view kFileName = "dot-scope.json";

constexpr std::array<std::string_view, kUnknownField> kFields{
    "columns",      "rows",       "spacing",  "width",      "processing_width", "height",    "braid_speed",
    "helix_cycles", "gain",       "response", "release",    "history_speed",    "phosphor",  "glow",
    "saturation",   "shimmer_pass", "shimmer", "transition", "bounce",           "auto_level", "auto_release",
    "noise_floor",  "processing", "placement", "pretend_notch", "island_spread"};

// The shortest text that reads back to the same float, with ".0" on whole values; null for a
// value JSON cannot hold.
void append_number(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

struct Cache {
  std::mutex mutex;
  std::optional<Tuning> tuning;
};
Cache& cache() {
  static Cache c;
  return c;
}

base::Result<std::filesystem::path> file_path() {
  auto folder = app_paths::app_data_dir();
  if (!folder) return std::unexpected(std::move(folder).error());
  return *folder / kFileName;
}

}  // namespace

std::uint8_t field_number(std::string_view key) {
  for (std::uint8_t i = 0; i < kFields.size(); ++i) {
    if (kFields[i] == key) return i;
  }
  return kUnknownField;
}

const base::json::Record<Tuning>& json_record(base::json::For<Tuning>) {
  using base::json::field;
  using T = Tuning;
  static const auto record = base::json::record<T>(
      "Tuning", field(kFields[0], &T::columns), field(kFields[1], &T::rows), field(kFields[2], &T::spacing),
      field(kFields[3], &T::width), field(kFields[4], &T::processing_width), field(kFields[5], &T::height),
      field(kFields[6], &T::braid_speed), field(kFields[7], &T::helix_cycles), field(kFields[8], &T::gain),
      field(kFields[9], &T::response), field(kFields[10], &T::release), field(kFields[11], &T::history_speed),
      field(kFields[12], &T::phosphor), field(kFields[13], &T::glow), field(kFields[14], &T::saturation),
      field(kFields[15], &T::shimmer_pass), field(kFields[16], &T::shimmer), field(kFields[17], &T::transition),
      field(kFields[18], &T::bounce), field(kFields[19], &T::auto_level), field(kFields[20], &T::auto_release),
      field(kFields[21], &T::noise_floor), field(kFields[22], &T::processing), field(kFields[23], &T::placement),
      field(kFields[24], &T::pretend_notch), field(kFields[25], &T::island_spread));
  return record;
}

const std::array<TuningParam, 22> PARAMS{{
    {"dot-columns", "Columns", "", &Tuning::columns, 11, 96, true},
    {"dot-rows", "Rows", "", &Tuning::rows, 3, 15, true},
    {"dot-spacing", "Dot spacing", " pt", &Tuning::spacing, 1.6f, 4, false},
    {"dot-width", "Recording width", " pt", &Tuning::width, 40, 280, false},
    {"dot-processing-width", "Processing width", " pt", &Tuning::processing_width, 26, 280, false},
    {"dot-height", "Height", " pt", &Tuning::height, 14, 40, false},
    {"dot-braid-speed", "Braid speed", "x", &Tuning::braid_speed, 0, 3, false},
    {"dot-helix", "Helix turns", "", &Tuning::helix_cycles, 0, 4, false},
    {"dot-gain", "Input gain", "x", &Tuning::gain, 0.25f, 3, false},
    {"dot-response", "Amplitude response", " Hz", &Tuning::response, 1, 16, false},
    {"dot-release", "Smoothing", " s", &Tuning::release, 0.03f, 0.6f, false},
    {"dot-history", "History speed", " pt/s", &Tuning::history_speed, 40, 400, false},
    {"dot-phosphor", "Phosphor tail", " s", &Tuning::phosphor, 0.05f, 1.5f, false},
    {"dot-glow", "Glow", "x", &Tuning::glow, 0, 3, false},
    {"dot-saturation", "Colour", "x", &Tuning::saturation, 0, 2.5f, false},
    {"dot-shimmer-pass", "Shimmer pass", " s", &Tuning::shimmer_pass, 0.2f, 1.5f, false},
    {"dot-shimmer", "Shimmer brightness", "x", &Tuning::shimmer, 0, 2.5f, false},
    {"dot-transition", "Transition", " s", &Tuning::transition, 0.1f, 0.8f, false},
    {"dot-bounce", "Bounce", "", &Tuning::bounce, 0, 0.6f, false},
    {"dot-auto-release", "Auto-level release", " s", &Tuning::auto_release, 0.5f, 10, false},
    {"dot-noise-floor", "Noise floor", " dB", &Tuning::noise_floor, -80, -30, false},
    {"dot-island-spread", "Island past the notch", " pt", &Tuning::island_spread, 0, 60, false},
}};

Tuning sanitized(const Tuning& tuning) {
  static const Tuning defaults;
  Tuning out = tuning;
  for (const TuningParam& p : PARAMS) {
    float v = out.*p.field;
    if (!std::isfinite(v)) v = defaults.*p.field;
    v = std::clamp(v, p.min, p.max);
    if (p.whole) v = std::round(v);
    out.*p.field = v;
  }
  const auto columns = static_cast<unsigned>(out.columns);
  out.rows = std::min(out.rows, static_cast<float>(std::min(1024u / columns, 15u)));
  return out;
}

void set_normalized(const TuningParam& param, Tuning& tuning, float position) {
  // A NaN position lands on the minimum rather than spreading into the tuning.
  const float p = std::isnan(position) ? 0.0f : std::clamp(position, 0.0f, 1.0f);
  float v = std::clamp(param.min + p * (param.max - param.min), param.min, param.max);
  if (param.whole) v = std::round(v);
  tuning.*param.field = v;
}

std::string to_json(const Tuning& tuning) {
  std::string out = "{\n";
  std::size_t number = 0;
  for (std::uint8_t i = 0; i < kFields.size(); ++i) {
    out += "  \"";
    out += kFields[i];
    out += "\": ";
    switch (i) {
      case 19:
        out += tuning.auto_level ? "true" : "false";
        break;
      case 22:
        out += '"';
        out += json_words(base::json::For<ProcessingStyle>{}).list[static_cast<std::size_t>(tuning.processing)];
        out += '"';
        break;
      case 23:
        out += '"';
        out += json_words(base::json::For<Placement>{}).list[static_cast<std::size_t>(tuning.placement)];
        out += '"';
        break;
      case 24:
        out += tuning.pretend_notch ? "true" : "false";
        break;
      default:
        // The numeric fields are the parameter table's rows, in the same order as the file.
        append_number(out, tuning.*PARAMS[number++].field);
    }
    out += i + 1u < kFields.size() ? ",\n" : "\n";
  }
  out += '}';
  return out;
}

Tuning read_file(const std::filesystem::path& path) {
  auto text = base::file::read_file(path);
  if (!text) return Tuning{};
  auto parsed = base::json::read_text<Tuning>(*text);
  if (!parsed) {
    BASE_WARN(kTarget, "ignoring an unreadable Dot scope tuning", {"error", parsed.error().text()},
              {"path", path.string()});
    return Tuning{};
  }
  return sanitized(*parsed);
}

Tuning load() {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  if (!c.tuning) {
    auto path = file_path();
    c.tuning = path ? read_file(*path) : Tuning{};
  }
  return *c.tuning;
}

void replace_current(const Tuning& tuning) {
  Cache& c = cache();
  std::lock_guard lock(c.mutex);
  c.tuning = tuning;
}

base::Result<void> save(const Tuning& tuning) {
  auto path = file_path();
  if (!path) return std::unexpected(std::move(path).error());
  auto written = durable::replace_file(*path, to_json(tuning) + "\n");
  if (!written) return std::unexpected(base::Report(written.error()));
  return {};
}

}  // namespace tavrin::kivra_hud::dot_scope
