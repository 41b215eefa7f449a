#pragma once
// The records of a capture bundle: "marvex.json" (`MarvexBundle`) and everything it holds, the
// transcript, ink, marks, key frames, interaction events, window snapshots and pointer trail.
//
// Times are milliseconds on the capture timeline (0 is the start of the capture), except
// "createdAtMs", which is wall-clock time. Rectangles of `TargetFrame` are global display points;
// every other coordinate is normalized to the target frame. File names are relative to the bundle
// folder (see `bundle::file_in` for joining them safely). Each record reads and writes through
// base::json; its fields are listed in model.cpp.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json_fwd.hpp"

namespace marvex_capture::model {

namespace json = base::json;

// A normalized position [x, y].
using NormPoint = std::array<float, 2>;

// --- Transcript -------------------------------------------------------------------------------

struct MissingTranscript {
  std::string reason;
  bool retry = false;
  friend bool operator==(const MissingTranscript&, const MissingTranscript&) = default;
};

struct TranscriptSegment {
  std::uint64_t t0 = 0;
  std::uint64_t t1 = 0;
  std::string text;
  friend bool operator==(const TranscriptSegment&, const TranscriptSegment&) = default;
};

struct WordTiming {
  std::uint64_t t0 = 0;
  std::uint64_t t1 = 0;
  std::string text;
  friend bool operator==(const WordTiming&, const WordTiming&) = default;
};

struct TranscriptData {
  std::string source;  // "tavrin", "offline", "none" (read as free text)
  std::optional<std::string> model;
  std::string text;
  std::vector<TranscriptSegment> segments;
  std::vector<WordTiming> words;
  bool estimated = false;
  std::optional<MissingTranscript> missing;
  friend bool operator==(const TranscriptData&, const TranscriptData&) = default;
};

// --- Ink, marks and key frames ----------------------------------------------------------------

struct TimedPoint {
  float x = 0;
  float y = 0;
  std::uint64_t t = 0;  // absolute, on the capture timeline
  friend bool operator==(const TimedPoint&, const TimedPoint&) = default;
};

struct Stroke {
  std::uint64_t t0 = 0;
  std::uint64_t t1 = 0;
  std::uint32_t fw = 1;
  std::uint32_t fh = 1;
  std::optional<std::string> on;
  std::optional<std::uint32_t> pin;
  bool laser = false;
  // Triples (x, y, dt): coordinates times 10000, dt in ms after t0 (negative counts as 0).
  std::vector<std::int32_t> pts;

  // The complete triples with their absolute times; a trailing group of one or two is ignored.
  std::vector<TimedPoint> timed_points() const;
  std::vector<NormPoint> normalized_points() const;
  friend bool operator==(const Stroke&, const Stroke&) = default;
};

enum class Shape : std::uint8_t { circle, underline, line, arrow, tap, pin, mark, flag };
constexpr auto json_words(json::For<Shape>) {
  return json::words<Shape>("Shape", "circle", "underline", "line", "arrow", "tap", "pin", "mark", "flag");
}

struct Mark {
  std::string id;
  std::vector<std::uint64_t> strokes;  // positions in the bundle's "strokes"
  std::uint64_t t0 = 0;
  std::uint64_t t1 = 0;
  std::array<float, 4> box_norm{};  // smallest x, smallest y, largest x, largest y
  Shape shape = Shape::circle;
  std::optional<NormPoint> from;
  std::optional<NormPoint> to;
  std::optional<std::uint32_t> pin;
  std::optional<std::string> on;
  std::string description;
  std::optional<std::string> frame;
  friend bool operator==(const Mark&, const Mark&) = default;
};

enum class KeyframeReason : std::uint8_t { mark, click, laser, scene_change, speech, initial };
constexpr auto json_words(json::For<KeyframeReason>) {
  return json::words<KeyframeReason>("KeyframeReason", "mark", "click", "laser", "scene_change", "speech", "initial");
}

struct Keyframe {
  std::uint64_t index = 0;
  std::uint64_t t = 0;
  KeyframeReason reason = KeyframeReason::initial;
  std::string file;  // "frames/frame-01.png"
  std::string event;
  std::optional<std::string> said;
  std::optional<std::string> mark_id;
  std::optional<NormPoint> cursor;
  friend bool operator==(const Keyframe&, const Keyframe&) = default;
};

// A candidate or key frame in memory; never serialized.
struct RgbaFrame {
  std::vector<std::uint8_t> rgba;  // red, green, blue, alpha; rows top first, no padding
  std::uint64_t t = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool badge_right = false;
  friend bool operator==(const RgbaFrame&, const RgbaFrame&) = default;
};

// --- Interaction events -----------------------------------------------------------------------

namespace event {
struct Click {
  std::uint64_t t = 0;
  float x = 0, y = 0;
  std::optional<std::string> button, label, role;
  friend bool operator==(const Click&, const Click&) = default;
};
struct Drag {
  std::uint64_t t = 0, t1 = 0;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::optional<std::string> label, button;
  std::vector<NormPoint> path;
  friend bool operator==(const Drag&, const Drag&) = default;
};
struct Scroll {
  std::uint64_t t = 0;
  float x = 0, y = 0, dx = 0, dy = 0;
  std::optional<std::string> label;
  friend bool operator==(const Scroll&, const Scroll&) = default;
};
struct Point {
  std::uint64_t t = 0;
  float x = 0, y = 0;
  std::optional<std::string> label;
  friend bool operator==(const Point&, const Point&) = default;
};
struct Key {
  std::uint64_t t = 0;
  std::string shortcut;
  friend bool operator==(const Key&, const Key&) = default;
};
struct AppChange {
  std::uint64_t t = 0;
  std::string app;
  std::optional<std::string> window_title;
  friend bool operator==(const AppChange&, const AppChange&) = default;
};
struct AppEvent {
  std::uint64_t t = 0;
  std::string label;
  friend bool operator==(const AppEvent&, const AppEvent&) = default;
};
}  // namespace event

// Tagged by "kind": "click", "drag", "scroll", "point", "key", "app_change", "app_event".
struct InteractionEvent : std::variant<event::Click, event::Drag, event::Scroll, event::Point, event::Key,
                                       event::AppChange, event::AppEvent> {
  using variant::variant;
  std::uint64_t timestamp_ms() const;
};

// --- Windows ----------------------------------------------------------------------------------

struct WindowEntry {
  std::uint32_t id = 0;
  std::string app;
  std::optional<std::string> bundle_id;
  bool regular = true;
  std::string title;
  std::array<std::int32_t, 4> bounds{};  // x, y, width, height in whole points
  std::int32_t layer = 0;
  bool frontmost = false;
  friend bool operator==(const WindowEntry&, const WindowEntry&) = default;
};

struct WindowSnapshot {
  std::uint64_t t = 0;
  std::vector<WindowEntry> windows;
  friend bool operator==(const WindowSnapshot&, const WindowSnapshot&) = default;
};

// --- The bundle -------------------------------------------------------------------------------

enum class CaptureMode : std::uint8_t { display, window, region, device };
constexpr auto json_words(json::For<CaptureMode>) {
  return json::words<CaptureMode>("CaptureMode", "display", "window", "region", "device");
}

struct TargetFrame {
  double x = 0, y = 0, width = 0, height = 0, scale = 1;
  friend bool operator==(const TargetFrame&, const TargetFrame&) = default;
};

struct TargetInfo {
  CaptureMode mode = CaptureMode::display;
  std::optional<std::string> app;
  std::optional<std::string> bundle_id;
  std::optional<std::string> window_title;
  std::optional<std::uint32_t> window_id;
  std::uint32_t display_id = 0;
  TargetFrame frame;
  friend bool operator==(const TargetInfo&, const TargetInfo&) = default;
};

struct DeviceInfo {
  std::string name;
  std::string capture;
  std::optional<std::string> id, model, system;
  std::uint32_t width = 0, height = 0;
  std::optional<std::array<double, 3>> screen;
  std::optional<std::string> app, app_version, app_short_version;
  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

struct ScreenSpan {
  std::uint64_t t0 = 0, t1 = 0;
  std::string name;
  friend bool operator==(const ScreenSpan&, const ScreenSpan&) = default;
};

struct ContextChange {
  std::uint64_t t = 0;
  std::string key;
  std::optional<std::string> value;  // written as null when absent
  friend bool operator==(const ContextChange&, const ContextChange&) = default;
};

// [t, x, y]: a pointer position inside the target frame, in multiples of 1/10000.
struct CursorSample {
  std::uint64_t t = 0;
  float x = 0, y = 0;
  friend bool operator==(const CursorSample&, const CursorSample&) = default;
};

struct MarvexBundle {
  std::uint32_t version = 1;  // read as given, always written as 1
  std::string id;
  std::uint64_t created_at_ms = 0;
  std::uint64_t duration_ms = 0;
  TargetInfo target;
  TranscriptData transcript;
  std::optional<std::string> note;
  std::vector<Stroke> strokes;
  std::vector<Mark> marks;
  std::vector<InteractionEvent> events;
  std::vector<Keyframe> keyframes;
  std::string contact_sheet;
  std::optional<std::string> video;
  std::uint64_t video_offset_ms = 0;
  std::optional<std::string> audio;
  std::optional<std::string> source;
  std::optional<DeviceInfo> device;
  std::map<std::string, std::string> context;
  std::vector<ContextChange> context_changes;
  std::vector<ScreenSpan> screens;
  std::vector<WindowSnapshot> windows;
  std::vector<CursorSample> cursor;
  std::optional<std::string> no_screen;
  friend bool operator==(const MarvexBundle&, const MarvexBundle&) = default;
};

const json::Record<MissingTranscript>& json_record(json::For<MissingTranscript>);
const json::Record<TranscriptSegment>& json_record(json::For<TranscriptSegment>);
const json::Record<WordTiming>& json_record(json::For<WordTiming>);
const json::Record<TranscriptData>& json_record(json::For<TranscriptData>);
const json::Record<Stroke>& json_record(json::For<Stroke>);
const json::Record<Mark>& json_record(json::For<Mark>);
const json::Record<Keyframe>& json_record(json::For<Keyframe>);
const json::Union<InteractionEvent>& json_union(json::For<InteractionEvent>);
const json::Record<WindowEntry>& json_record(json::For<WindowEntry>);
const json::Record<WindowSnapshot>& json_record(json::For<WindowSnapshot>);
const json::Record<TargetFrame>& json_record(json::For<TargetFrame>);
const json::Record<TargetInfo>& json_record(json::For<TargetInfo>);
const json::Record<DeviceInfo>& json_record(json::For<DeviceInfo>);
const json::Record<ScreenSpan>& json_record(json::For<ScreenSpan>);
const json::Record<ContextChange>& json_record(json::For<ContextChange>);
const json::Record<CursorSample>& json_record(json::For<CursorSample>);
const json::Record<MarvexBundle>& json_record(json::For<MarvexBundle>);

}  // namespace marvex_capture::model

namespace marvex_capture::model::event {
const json::Record<Click>& json_record(json::For<Click>);
const json::Record<Drag>& json_record(json::For<Drag>);
const json::Record<Scroll>& json_record(json::For<Scroll>);
const json::Record<Point>& json_record(json::For<Point>);
const json::Record<Key>& json_record(json::For<Key>);
const json::Record<AppChange>& json_record(json::For<AppChange>);
const json::Record<AppEvent>& json_record(json::For<AppEvent>);
}  // namespace marvex_capture::model::event
