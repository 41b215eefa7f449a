#include "marvex_capture/model.hpp"

#include <limits>

#include "base/json_record.hpp"

namespace marvex_capture::model {

using json::field;

namespace {

bool is_zero(const std::uint64_t& value) { return value == 0; }
bool is_true(const bool& value) { return value; }
// Writers of this format always write version 1, whatever was read.
json::Result<json::Value> write_version(const std::uint32_t&) { return json::write_value<std::uint32_t>(1); }

}  // namespace

std::vector<TimedPoint> Stroke::timed_points() const {
  const std::size_t n = pts.size() / 3;
  std::vector<TimedPoint> out;
  out.reserve(n);
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t dt = pts[3 * i + 2];
    const std::uint64_t after = dt < 0 ? 0 : static_cast<std::uint64_t>(dt);
    const std::uint64_t t = t0 > largest - after ? largest : t0 + after;
    // A 32-bit division, as the points were packed: 1 / 10000 is the float quotient, not 0.0001.
    out.push_back({static_cast<float>(pts[3 * i]) / 10000.0f, static_cast<float>(pts[3 * i + 1]) / 10000.0f, t});
  }
  return out;
}

std::vector<NormPoint> Stroke::normalized_points() const {
  std::vector<NormPoint> out;
  out.reserve(pts.size() / 3);
  for (std::size_t i = 0; i + 3 <= pts.size(); i += 3) {
    out.push_back({static_cast<float>(pts[i]) / 10000.0f, static_cast<float>(pts[i + 1]) / 10000.0f});
  }
  return out;
}

std::uint64_t InteractionEvent::timestamp_ms() const {
  return std::visit([](const auto& e) { return e.t; }, static_cast<const variant&>(*this));
}

const json::Record<MissingTranscript>& json_record(json::For<MissingTranscript>) {
  static const auto record = json::record<MissingTranscript>(
      "MissingTranscript", field("reason", &MissingTranscript::reason).required(),
      field("retry", &MissingTranscript::retry).skip_if_false());
  return record;
}

const json::Record<TranscriptSegment>& json_record(json::For<TranscriptSegment>) {
  static const auto record = json::record<TranscriptSegment>(
      "TranscriptSegment", field("t0", &TranscriptSegment::t0).required(),
      field("t1", &TranscriptSegment::t1).required(), field("text", &TranscriptSegment::text).required());
  return record;
}

const json::Record<WordTiming>& json_record(json::For<WordTiming>) {
  static const auto record =
      json::record<WordTiming>("WordTiming", field("t0", &WordTiming::t0).required(),
                               field("t1", &WordTiming::t1).required(), field("text", &WordTiming::text).required());
  return record;
}

const json::Record<TranscriptData>& json_record(json::For<TranscriptData>) {
  static const auto record = json::record<TranscriptData>(
      "TranscriptData", field("source", &TranscriptData::source).required(),
      field("model", &TranscriptData::model).skip_if_none(), field("text", &TranscriptData::text).required(),
      field("segments", &TranscriptData::segments).required(),
      field("words", &TranscriptData::words).skip_if_empty(),
      field("estimated", &TranscriptData::estimated).skip_if_false(),
      field("missing", &TranscriptData::missing).skip_if_none());
  return record;
}

const json::Record<Stroke>& json_record(json::For<Stroke>) {
  static const auto record = json::record<Stroke>(
      "Stroke", field("t0", &Stroke::t0).required(), field("t1", &Stroke::t1).required(),
      field("fw", &Stroke::fw).required(), field("fh", &Stroke::fh).required(),
      field("on", &Stroke::on).skip_if_none(), field("pin", &Stroke::pin).skip_if_none(),
      field("laser", &Stroke::laser).skip_if_false(), field("pts", &Stroke::pts).required());
  return record;
}

const json::Record<Mark>& json_record(json::For<Mark>) {
  static const auto record = json::record<Mark>(
      "Mark", field("id", &Mark::id).required(), field("strokes", &Mark::strokes).required(),
      field("t0", &Mark::t0).required(), field("t1", &Mark::t1).required(),
      field("boxNorm", &Mark::box_norm).required(), field("shape", &Mark::shape).required(),
      field("from", &Mark::from).skip_if_none(), field("to", &Mark::to).skip_if_none(),
      field("pin", &Mark::pin).skip_if_none(), field("on", &Mark::on).skip_if_none(),
      field("description", &Mark::description).required(), field("frame", &Mark::frame).skip_if_none());
  return record;
}

const json::Record<Keyframe>& json_record(json::For<Keyframe>) {
  static const auto record = json::record<Keyframe>(
      "Keyframe", field("index", &Keyframe::index).required(), field("t", &Keyframe::t).required(),
      field("reason", &Keyframe::reason).required(), field("file", &Keyframe::file).required(),
      field("event", &Keyframe::event).required(), field("said", &Keyframe::said).skip_if_none(),
      field("markId", &Keyframe::mark_id).skip_if_none(), field("cursor", &Keyframe::cursor).skip_if_none());
  return record;
}

const json::Union<InteractionEvent>& json_union(json::For<InteractionEvent>) {
  static const auto events = json::tagged<InteractionEvent>("InteractionEvent", "kind", "click", "drag", "scroll",
                                                            "point", "key", "app_change", "app_event");
  return events;
}

const json::Record<WindowEntry>& json_record(json::For<WindowEntry>) {
  static const auto record = json::record<WindowEntry>(
      "WindowEntry", field("id", &WindowEntry::id).required(), field("app", &WindowEntry::app).required(),
      field("bundleId", &WindowEntry::bundle_id).skip_if_none(),
      field("regular", &WindowEntry::regular).skip_if(&is_true),
      field("title", &WindowEntry::title).skip_if_empty(), field("bounds", &WindowEntry::bounds).required(),
      field("layer", &WindowEntry::layer).required(), field("frontmost", &WindowEntry::frontmost).skip_if_false());
  return record;
}

const json::Record<WindowSnapshot>& json_record(json::For<WindowSnapshot>) {
  static const auto record = json::record<WindowSnapshot>(
      "WindowSnapshot", field("t", &WindowSnapshot::t).required(),
      field("windows", &WindowSnapshot::windows).required());
  return record;
}

const json::Record<TargetFrame>& json_record(json::For<TargetFrame>) {
  static const auto record = json::record<TargetFrame>(
      "TargetFrame", field("x", &TargetFrame::x).required(), field("y", &TargetFrame::y).required(),
      field("width", &TargetFrame::width).required(), field("height", &TargetFrame::height).required(),
      field("scale", &TargetFrame::scale).required());
  return record;
}

const json::Record<TargetInfo>& json_record(json::For<TargetInfo>) {
  static const auto record = json::record<TargetInfo>(
      "TargetInfo", field("mode", &TargetInfo::mode).required(), field("app", &TargetInfo::app).skip_if_none(),
      field("bundleId", &TargetInfo::bundle_id).skip_if_none(),
      field("windowTitle", &TargetInfo::window_title).skip_if_none(),
      field("windowId", &TargetInfo::window_id).skip_if_none(),
      field("displayId", &TargetInfo::display_id).required(), field("frame", &TargetInfo::frame).required());
  return record;
}

const json::Record<DeviceInfo>& json_record(json::For<DeviceInfo>) {
  static const auto record = json::record<DeviceInfo>(
      "DeviceInfo", field("name", &DeviceInfo::name).required(), field("capture", &DeviceInfo::capture).required(),
      field("id", &DeviceInfo::id).skip_if_none(), field("model", &DeviceInfo::model).skip_if_none(),
      field("system", &DeviceInfo::system).skip_if_none(), field("width", &DeviceInfo::width).required(),
      field("height", &DeviceInfo::height).required(), field("screen", &DeviceInfo::screen).skip_if_none(),
      field("app", &DeviceInfo::app).skip_if_none(), field("appVersion", &DeviceInfo::app_version).skip_if_none(),
      field("appShortVersion", &DeviceInfo::app_short_version).skip_if_none());
  return record;
}

const json::Record<ScreenSpan>& json_record(json::For<ScreenSpan>) {
  static const auto record =
      json::record<ScreenSpan>("ScreenSpan", field("t0", &ScreenSpan::t0).required(),
                               field("t1", &ScreenSpan::t1).required(), field("name", &ScreenSpan::name).required());
  return record;
}

const json::Record<ContextChange>& json_record(json::For<ContextChange>) {
  static const auto record = json::record<ContextChange>("ContextChange", field("t", &ContextChange::t).required(),
                                                         field("key", &ContextChange::key).required(),
                                                         field("value", &ContextChange::value));
  return record;
}

const json::Record<CursorSample>& json_record(json::For<CursorSample>) {
  static const auto record = json::tuple_record<CursorSample>(
      "CursorSample", field("t", &CursorSample::t), field("x", &CursorSample::x), field("y", &CursorSample::y));
  return record;
}

const json::Record<MarvexBundle>& json_record(json::For<MarvexBundle>) {
  static const auto record = json::record<MarvexBundle>(
      "MarvexBundle", field("version", &MarvexBundle::version).required().write_with(&write_version),
      field("id", &MarvexBundle::id).required(), field("createdAtMs", &MarvexBundle::created_at_ms).required(),
      field("durationMs", &MarvexBundle::duration_ms).required(),
      field("target", &MarvexBundle::target).required(),
      field("transcript", &MarvexBundle::transcript).required(),
      field("note", &MarvexBundle::note).skip_if_none(), field("strokes", &MarvexBundle::strokes).required(),
      field("marks", &MarvexBundle::marks).required(), field("events", &MarvexBundle::events).required(),
      field("keyframes", &MarvexBundle::keyframes).required(),
      field("contactSheet", &MarvexBundle::contact_sheet).required(),
      field("video", &MarvexBundle::video).skip_if_none(),
      field("videoOffsetMs", &MarvexBundle::video_offset_ms).skip_if(&is_zero),
      field("audio", &MarvexBundle::audio).skip_if_none(), field("source", &MarvexBundle::source).skip_if_none(),
      field("device", &MarvexBundle::device).skip_if_none(),
      field("context", &MarvexBundle::context).skip_if_empty(),
      field("contextChanges", &MarvexBundle::context_changes).skip_if_empty(),
      field("screens", &MarvexBundle::screens).skip_if_empty(),
      field("windows", &MarvexBundle::windows).skip_if_empty(),
      field("cursor", &MarvexBundle::cursor).skip_if_empty(),
      field("noScreen", &MarvexBundle::no_screen).skip_if_none());
  return record;
}

}  // namespace marvex_capture::model

namespace marvex_capture::model::event {

using json::field;
using json::variant_record;

const json::Record<Click>& json_record(json::For<Click>) {
  static const auto record = variant_record<Click>(
      "InteractionEvent::Click", field("t", &Click::t).required(), field("x", &Click::x).required(),
      field("y", &Click::y).required(), field("button", &Click::button).skip_if_none(),
      field("label", &Click::label).skip_if_none(), field("role", &Click::role).skip_if_none());
  return record;
}

const json::Record<Drag>& json_record(json::For<Drag>) {
  static const auto record = variant_record<Drag>(
      "InteractionEvent::Drag", field("t", &Drag::t).required(), field("t1", &Drag::t1).required(),
      field("x0", &Drag::x0).required(), field("y0", &Drag::y0).required(), field("x1", &Drag::x1).required(),
      field("y1", &Drag::y1).required(), field("label", &Drag::label).skip_if_none(),
      field("button", &Drag::button).skip_if_none(), field("path", &Drag::path).skip_if_empty());
  return record;
}

const json::Record<Scroll>& json_record(json::For<Scroll>) {
  static const auto record = variant_record<Scroll>(
      "InteractionEvent::Scroll", field("t", &Scroll::t).required(), field("x", &Scroll::x).required(),
      field("y", &Scroll::y).required(), field("dx", &Scroll::dx).required(), field("dy", &Scroll::dy).required(),
      field("label", &Scroll::label).skip_if_none());
  return record;
}

const json::Record<Point>& json_record(json::For<Point>) {
  static const auto record = variant_record<Point>(
      "InteractionEvent::Point", field("t", &Point::t).required(), field("x", &Point::x).required(),
      field("y", &Point::y).required(), field("label", &Point::label).skip_if_none());
  return record;
}

const json::Record<Key>& json_record(json::For<Key>) {
  static const auto record = variant_record<Key>("InteractionEvent::Key", field("t", &Key::t).required(),
                                                 field("shortcut", &Key::shortcut).required());
  return record;
}

const json::Record<AppChange>& json_record(json::For<AppChange>) {
  static const auto record = variant_record<AppChange>(
      "InteractionEvent::AppChange", field("t", &AppChange::t).required(), field("app", &AppChange::app).required(),
      field("window_title", &AppChange::window_title).skip_if_none());
  return record;
}

const json::Record<AppEvent>& json_record(json::For<AppEvent>) {
  static const auto record = variant_record<AppEvent>(
      "InteractionEvent::AppEvent", field("t", &AppEvent::t).required(), field("label", &AppEvent::label).required());
  return record;
}

}  // namespace marvex_capture::model::event
