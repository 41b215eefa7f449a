#include "capture_core/manifest.hpp"

#include <cmath>
#include <cstdio>

#include <base/durable.hpp>
#include <base/json_tree.hpp>
#include <base/json_value.hpp>

namespace capture_core::manifest {
namespace {

using base::json::Value;

// Not finite is written as null; nlohmann writes whole values with ".0" and the rest in their
// shortest round-trip form.
Value float_json(double value) { return std::isfinite(value) ? Value(value) : Value(nullptr); }

std::string_view track_word(TrackKind kind) { return kind == TrackKind::Microphone ? "microphone" : "system_audio"; }

Value source_entry_json(const SourceEntry& entry) {
  Value out = Value::object();
  out["source"] = source_json(entry.source);
  if (entry.label) out["label"] = *entry.label;
  out["file"] = entry.file;
  out["start_ns"] = entry.start_ns;
  out["duration_ms"] = entry.duration_ms;
  out["width"] = entry.width;
  out["height"] = entry.height;
  if (entry.scale) out["scale"] = float_json(*entry.scale);
  out["frame"] = rect_json(entry.frame);
  out["audio_tracks"] = Value::array();
  for (TrackKind kind : entry.audio_tracks) out["audio_tracks"].push_back(track_word(kind));
  if (entry.error) out["error"] = *entry.error;
  return out;
}

struct KindJson {
  Value operator()(const VideoFile& kind) const { return {{"type", "video"}, {"source", kind.source}}; }
  Value operator()(const MicrophoneFile& kind) const { return {{"type", "microphone"}, {"sample_rate", kind.sample_rate}}; }
  Value operator()(const SystemAudioFile&) const { return {{"type", "system_audio"}}; }
  Value operator()(const CursorFile&) const { return {{"type", "cursor"}}; }
  Value operator()(const InputFile&) const { return {{"type", "input"}}; }
  Value operator()(const WindowsFile&) const { return {{"type", "windows"}}; }
  Value operator()(const TranscriptFile& kind) const {
    Value out = {{"type", "transcript"}};
    if (kind.audio_file) out["audio_file"] = *kind.audio_file;
    return out;
  }
};

}  // namespace

Value rect_json(const Rect& rect) {
  Value out = Value::object();
  out["x"] = float_json(rect.x);
  out["y"] = float_json(rect.y);
  out["width"] = float_json(rect.width);
  out["height"] = float_json(rect.height);
  return out;
}

Value source_json(const CaptureSource& source) {
  Value out = Value::object();
  if (const auto* display = std::get_if<Display>(&source)) {
    out["kind"] = "display";
    out["id"] = display->id;
  } else if (const auto* window = std::get_if<Window>(&source)) {
    out["kind"] = "window";
    out["id"] = window->id;
  } else {
    const auto& region = std::get<Region>(source);
    out["kind"] = "region";
    out["display"] = region.display;
    out["rect"] = rect_json(region.rect);
  }
  return out;
}

Value manifest_json(const SessionManifest& manifest) {
  Value out = Value::object();
  out["version"] = manifest.version;
  out["clock"] = clock_name;
  out["anchor_ns"] = manifest.anchor_ns;
  if (manifest.started_at) out["started_at"] = *manifest.started_at;
  out["sources"] = Value::array();
  for (const auto& entry : manifest.sources) out["sources"].push_back(source_entry_json(entry));
  out["files"] = Value::array();
  for (const auto& file : manifest.files) {
    Value entry = Value::object();
    entry["name"] = file.name;
    entry["kind"] = std::visit(KindJson{}, file.kind);
    if (file.start_ns) entry["start_ns"] = *file.start_ns;
    out["files"].push_back(std::move(entry));
  }
  if (!manifest.markers.empty()) {
    out["markers"] = Value::array();
    for (const auto& marker : manifest.markers) out["markers"].push_back({{"host_ns", marker.host_ns}, {"label", marker.label}});
  }
  out["audio_gaps"] = Value::array();
  for (const auto& gap : manifest.audio_gaps) out["audio_gaps"].push_back({{"start_ns", gap.start_ns}, {"end_ns", gap.end_ns}});
  out["missing_permissions"] = Value::array();
  for (Permission permission : manifest.missing_permissions) {
    if (permission == Permission::InputMonitoring) out["missing_permissions"].push_back("input_monitoring");
  }
  return out;
}

std::expected<void, WriteError> write_json(const std::filesystem::path& folder, const std::string& name,
                                           const Value& document) {
  std::string text = base::json::to_text(document, base::json::Style::pretty);
  text += '\n';
  base::durable::WriteOptions options;
  options.temp_name = "." + name + ".tmp";
  auto written = base::durable::write_atomic(folder / name, text, options);
  if (!written) return std::unexpected(WriteError(WriteErrorKind::io, written.error().message()));
  return {};
}

std::optional<std::string> started_at_text(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since = time.time_since_epoch();
  if (since < system_clock::duration::zero()) return std::nullopt;
  const auto day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss clock(floor<milliseconds>(time - day));
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return std::string(text);
}

}  // namespace capture_core::manifest
