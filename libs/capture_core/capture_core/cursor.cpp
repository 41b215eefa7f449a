#include "capture_core/cursor.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include <base/json_value.hpp>
#include <base/thread.hpp>

#include "capture_core/final_frame_hold/exact_time.hpp"
#include "platform/x11_pointer.hpp"

namespace capture_core::cursor {
namespace {

using Int128 = final_frame_hold::Int128;

bool usable(const Rect& rect) {
  return std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) &&
         std::isfinite(rect.height) && rect.width > 0 && rect.height > 0;
}

std::uint32_t millionths(double offset, double extent) {
  const double share = std::round(std::clamp(offset, 0.0, extent) / extent * 1'000'000.0);
  return static_cast<std::uint32_t>(std::min(share, 1'000'000.0));
}

// a before b, exactly across the two timescales (both at least 1).
bool earlier(const MediaTime& a, const MediaTime& b) {
  return Int128(a.value) * b.timescale < Int128(b.value) * a.timescale;
}

// The indices of the events that pair up, walking them with the set of buttons held down: a
// press of a button already down, or a release of one that is up, is left out.
template <class Event, class ButtonOf, class StateOf>
std::vector<std::size_t> paired(const std::vector<Event>& events, ButtonOf button_of, StateOf state_of) {
  std::vector<std::size_t> kept;
  std::set<Button> down;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Button button = button_of(events[i]);
    const bool press = state_of(events[i]) == ButtonState::Pressed;
    if (press == down.contains(button)) continue;
    if (press) {
      down.insert(button);
    } else {
      down.erase(button);
    }
    kept.push_back(i);
  }
  return kept;
}

constexpr std::array<std::string_view, counter_count> counter_names = {
    "frames_received",
    "samples_recorded",
    "frames_before_attachment",
    "missing_frame_status",
    "missing_display_time",
    "ineligible_frame_status",
    "invalid_timestamp",
    "timestamp_epoch_mismatch",
    "non_monotonic_timestamp",
    "missing_geometry",
    "retained_geometry_fallbacks",
    "pointer_unavailable",
    "pointer_outside_capture",
    "click_events_received",
    "click_events_recorded",
    "click_events_before_attachment",
    "click_events_without_anchor",
    "click_events_without_geometry",
    "click_events_outside_capture",
    "invalid_click_transitions",
    "tap_disabled_by_timeout",
    "tap_disabled_by_user_input",
    "tap_reenabled",
    "click_monitor_failures",
    "click_monitor_stop_failures",
};

}  // namespace

void PointerHistory::push(const PointerSample& sample) {
  std::lock_guard lock(mutex_);
  if (samples_.size() == capacity) samples_.pop_front();
  samples_.push_back(sample);
}

std::size_t PointerHistory::size() const {
  std::lock_guard lock(mutex_);
  return samples_.size();
}

PointerPosition PointerHistory::at(HostTime time) const {
  std::lock_guard lock(mutex_);
  if (samples_.empty() || time < samples_.front().time) return {};
  const auto as_position = [](const PointerSample& s) { return PointerPosition{s.valid, s.x, s.y}; };
  if (time >= samples_.back().time) return as_position(samples_.back());
  // The first sample after `time`; the one before it is at or before `time`.
  const auto after = std::upper_bound(samples_.begin(), samples_.end(), time,
                                      [](HostTime t, const PointerSample& s) { return t < s.time; });
  const PointerSample& before = *(after - 1);
  if (before.time == time) return as_position(before);
  if (!before.valid || !after->valid) return {};
  const double span = static_cast<double>(after->time.ticks() - before.time.ticks());
  const double fraction = std::min(1.0, static_cast<double>(time.ticks() - before.time.ticks()) / span);
  return {true, before.x + (after->x - before.x) * fraction, before.y + (after->y - before.y) * fraction};
}

PointerReaderFactory x11_pointer_reader() {
  return [] {
    auto reader = std::make_shared<platform::x11::PointerReader>();
    return PointerReader([reader]() -> std::optional<std::pair<double, double>> {
      auto point = reader->read();
      if (!point) return std::nullopt;
      return std::pair{point->x, point->y};
    });
  };
}

base::Result<std::unique_ptr<PointerSampler>> PointerSampler::start(std::shared_ptr<PointerHistory> history,
                                                                   PointerReaderFactory make_reader) {
  std::unique_ptr<PointerSampler> sampler(new PointerSampler());
  sampler->history_ = history;
  sampler->stop_flag_ = std::make_shared<std::atomic<bool>>(false);
  auto thread = base::try_spawn_watched(
      "capture-pointer-sampler", [history, make_reader = std::move(make_reader), stop = sampler->stop_flag_] {
        const PointerReader read = make_reader();
        PointerSample last;
        while (!stop->load(std::memory_order_acquire)) {
          const HostTime t0 = HostTime::now();
          const auto point = read();
          const HostTime t1 = HostTime::now();
          last.valid = point.has_value();
          if (point) std::tie(last.x, last.y) = *point;
          last.time = t1 < t0 ? t0 : HostTime(t0.ticks() + (t1.ticks() - t0.ticks()) / 2);
          history->push(last);
          std::this_thread::sleep_for(period);
        }
      });
  if (!thread) return std::unexpected(thread.error());
  sampler->thread_ = std::move(*thread);
  return sampler;
}

bool PointerSampler::stop() {
  stop_flag_->store(true, std::memory_order_release);
  return thread_.join();
}

PointerSampler::~PointerSampler() { stop(); }

std::optional<std::pair<std::uint32_t, std::uint32_t>> position_in(double x, double y, const Rect& rect) {
  if (!usable(rect)) return std::nullopt;
  const double dx = x - rect.x;
  const double dy = y - rect.y;
  if (!(dx >= -1 && dy >= -1 && dx <= rect.width + 1 && dy <= rect.height + 1)) return std::nullopt;
  return std::pair{millionths(dx, rect.width), millionths(dy, rect.height)};
}

CursorCollector::CursorCollector(Rect rect, bool wants_positions) : wants_positions_(wants_positions) {
  if (usable(rect)) geometry_ = rect;
}

void CursorCollector::attach(HostTime time) {
  if (!attached_) attached_ = time;
}

void CursorCollector::record_frame(const Frame& frame) {
  if (finished_) return;
  ++count(frames_received);
  if (!frame.display_time) {
    ++count(missing_display_time);
    return;
  }
  const HostTime display = *frame.display_time;
  if (!attached_ || display < *attached_) {
    ++count(frames_before_attachment);
    return;
  }
  if (!frame.status) {
    ++count(missing_frame_status);
  } else if (*frame.status != 0 && *frame.status != 1 && *frame.status != 4) {
    ++count(ineligible_frame_status);
    return;
  }
  const MediaTime& time = frame.presentation;
  if ((time.flags & 0x1D) != 1 || time.timescale < 1) {
    ++count(invalid_timestamp);
    return;
  }
  if (!first_time_) first_time_ = time;
  if (time.epoch != first_time_->epoch) {
    ++count(timestamp_epoch_mismatch);
    return;
  }
  const MediaTime& first = *first_time_;
  const Int128 numerator = (Int128(time.value) * first.timescale - Int128(first.value) * time.timescale) * 1000;
  const Int128 denominator = Int128(time.timescale) * first.timescale;
  const bool behind = last_time_ && (last_time_->epoch != time.epoch || earlier(time, *last_time_));
  if (numerator < 0 || numerator / denominator > std::numeric_limits<std::uint64_t>::max() || behind) {
    ++count(non_monotonic_timestamp);
    return;
  }
  const auto source_ms = static_cast<std::uint64_t>(numerator / denominator);
  last_time_ = time;
  Rect rect = frame.rect;
  if (usable(rect)) {
    geometry_ = rect;
  } else {
    ++count(missing_geometry);
    if (!geometry_) return;
    rect = *geometry_;
    ++count(retained_geometry_fallbacks);
  }
  anchors_.push_back({display, source_ms});
  if (!wants_positions_) return;
  const PointerPosition& pointer = frame.pointer;
  if (!pointer.valid || !std::isfinite(pointer.x) || !std::isfinite(pointer.y)) {
    ++count(pointer_unavailable);
  } else if (auto position = position_in(pointer.x, pointer.y, rect)) {
    positions_.push_back({source_ms, display.as_nanos(), position->first, position->second});
    ++count(samples_recorded);
  } else {
    ++count(pointer_outside_capture);
  }
}

void CursorCollector::record_click(double x, double y, HostTime time, Button button, ButtonState state) {
  if (finished_) return;
  ++count(click_events_received);
  std::optional<std::pair<std::uint32_t, std::uint32_t>> position;
  if (!std::isfinite(x) || !std::isfinite(y)) {
    ++count(click_events_outside_capture);
  } else if (!geometry_) {
    ++count(click_events_without_geometry);
  } else {
    position = position_in(x, y, *geometry_);
    if (!position) ++count(click_events_outside_capture);
  }
  // A release is kept even without a position, so that a button is never left pressed.
  if (!position && state == ButtonState::Pressed) return;
  pending_.push_back({time, position, state, button});
}

void CursorCollector::note_tap_disabled(bool by_timeout) {
  if (!finished_) ++count(by_timeout ? tap_disabled_by_timeout : tap_disabled_by_user_input);
}
void CursorCollector::note_tap_reenabled() {
  if (!finished_) ++count(tap_reenabled);
}
void CursorCollector::note_monitor_failure() {
  if (finished_) return;
  diagnostics_.click_status = ClickStatus::MonitorUnavailable;
  ++count(click_monitor_failures);
}
void CursorCollector::note_monitor_stop_failure() {
  if (!finished_) ++count(click_monitor_stop_failures);
}

std::pair<CursorTelemetry, Diagnostics> CursorCollector::finish_clicks() {
  struct Placed {
    std::uint64_t source_ms;
    PendingClick click;
  };
  std::vector<Placed> placed;
  for (const auto& click : std::exchange(pending_, {})) {
    if (!attached_ || click.time < *attached_) {
      ++count(click_events_before_attachment);
      continue;
    }
    if (anchors_.empty()) {
      ++count(click_events_without_anchor);
      continue;
    }
    const auto distance = [&](const FrameAnchor& anchor) {
      return anchor.host > click.time ? anchor.host.ticks() - click.time.ticks() : click.time.ticks() - anchor.host.ticks();
    };
    const FrameAnchor* nearest = &anchors_.front();
    for (const auto& anchor : anchors_) {
      if (distance(anchor) < distance(*nearest)) nearest = &anchor;
    }
    placed.push_back({nearest->source_ms, click});
  }
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.source_ms < b.source_ms; });

  CursorTelemetry telemetry;
  const auto kept = paired(
      placed, [](const Placed& p) { return p.click.button; }, [](const Placed& p) { return p.click.state; });
  count(invalid_click_transitions) += placed.size() - kept.size();
  for (std::size_t i : kept) {
    const auto& [source_ms, click] = placed[i];
    const std::uint64_t host_ns = click.time.as_nanos();
    telemetry.button_events.push_back({source_ms, host_ns, click.button, click.state});
    if (click.position) positions_.push_back({source_ms, host_ns, click.position->first, click.position->second});
    ++count(click_events_recorded);
  }
  std::stable_sort(positions_.begin(), positions_.end(),
                   [](const auto& a, const auto& b) { return a.source_time < b.source_time; });
  telemetry.positions = std::exchange(positions_, {});
  anchors_.clear();
  finished_ = true;
  return {std::move(telemetry), diagnostics_};
}

CursorTelemetry CursorTelemetry::sanitized_for_duration(std::uint64_t duration_ms) const {
  CursorTelemetry out;
  for (const auto& position : positions) {
    if (position.source_time <= duration_ms) out.positions.push_back(position);
  }
  std::vector<CursorButtonEvent> within;
  for (const auto& event : button_events) {
    if (event.source_time <= duration_ms) within.push_back(event);
  }
  const auto button = [](const CursorButtonEvent& e) { return e.button; };
  const auto state = [](const CursorButtonEvent& e) { return e.state; };
  for (std::size_t i : paired(within, button, state)) out.button_events.push_back(within[i]);
  return out;
}

base::json::Value telemetry_json(const CursorTelemetry& telemetry) {
  using base::json::Value;
  Value positions = Value::array();
  for (const auto& p : telemetry.positions) {
    positions.push_back({{"source_time", p.source_time}, {"host_ns", p.host_ns}, {"x", p.x}, {"y", p.y}});
  }
  static constexpr std::array<std::string_view, 3> buttons = {"left", "right", "middle"};
  Value events = Value::array();
  for (const auto& e : telemetry.button_events) {
    events.push_back({{"source_time", e.source_time},
                      {"host_ns", e.host_ns},
                      {"button", buttons[static_cast<std::size_t>(e.button)]},
                      {"state", e.state == ButtonState::Pressed ? "pressed" : "released"}});
  }
  Value out = Value::object();
  out["positions"] = std::move(positions);
  out["button_events"] = std::move(events);
  return out;
}

base::json::Value diagnostics_json(const Diagnostics& diagnostics) {
  static constexpr std::array<std::string_view, 4> statuses = {"not_requested", "active", "permission_denied",
                                                               "monitor_unavailable"};
  base::json::Value out = base::json::Value::object();
  for (std::size_t i = 0; i < counter_count; ++i) {
    if (i == click_events_received) out["click_status"] = statuses[static_cast<std::size_t>(diagnostics.click_status)];
    out[std::string(counter_names[i])] = diagnostics.counters[i];
  }
  return out;
}

}  // namespace capture_core::cursor
