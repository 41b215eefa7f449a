#include "kivra/tooling/timeline.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <optional>

#include "base/sat_cast.hpp"
#include "kivra/tooling/args.hpp"

namespace kivra::tooling::headless {

namespace {

// round(), halves away from zero, as a frame index: negative and not-a-number values give 0.
std::uint64_t frame_of(double value) { return base::sat_cast<std::uint64_t>(std::round(value)); }

const std::string* mark_name(const Ev& ev) {
  const auto* mark = std::get_if<ev_kind::Mark>(&ev.kind);
  return mark ? &mark->name : nullptr;
}

std::optional<double> mark_named(std::string_view name, std::span<const Ev> events) {
  for (const auto& ev : events) {
    if (const auto* mark = mark_name(ev); mark && *mark == name) return ev.t;
  }
  return std::nullopt;
}

std::string mark_list(std::span<const Ev> events) {
  std::string list;
  for (const auto& ev : events) {
    if (const auto* mark = mark_name(ev)) list += (list.empty() ? "" : ", ") + *mark;
  }
  return list.empty() ? "none" : list;
}

}  // namespace

std::expected<double, Error> mark_time(std::string_view spec, std::span<const Ev> events) {
  if (auto exact = mark_named(spec, events)) return *exact;
  for (std::size_t i = 1; i < spec.size(); ++i) {
    if (spec[i] != '+' && spec[i] != '-') continue;
    const auto offset = read_number(spec.substr(i));
    if (!offset || !std::isfinite(*offset)) continue;
    const std::string_view name = spec.substr(0, i);
    if (auto time = mark_named(name, events)) return std::max(*time + *offset, 0.0);
    return std::unexpected(
        Error(ErrorKind::option, "no mark " + std::string(name) + " in the script (marks: " + mark_list(events) + ")"));
  }
  if (spec.find_first_of("+-") != std::string_view::npos) {
    return std::unexpected(Error(ErrorKind::option,
                                 "invalid mark time " + std::string(spec) +
                                     ": expected an exact mark name or NAME+SECONDS/NAME-SECONDS (marks: " +
                                     mark_list(events) + ")"));
  }
  return std::unexpected(
      Error(ErrorKind::option, "no mark " + std::string(spec) + " in the script (marks: " + mark_list(events) + ")"));
}

std::expected<Timeline, Error> Timeline::of(const windows::RunOptions& options, std::span<const Ev> events) {
  double start = options.start;
  if (options.start_mark) {
    auto time = mark_time(*options.start_mark, events);
    if (!time) return std::unexpected(time.error());
    start = *time;
  }
  std::optional<double> at_mark;
  if (options.at_mark) {
    auto time = mark_time(*options.at_mark, events);
    if (!time) return std::unexpected(time.error());
    at_mark = *time;
  }
  Timeline line;
  line.fps = std::isnan(options.fps) ? 1.0 : std::max(options.fps, 1.0);
  line.dt = 1.0 / line.fps;
  line.start_frame = frame_of(line.fps * start);
  const double script_end = (events.empty() ? 0.0 : events.back().t) + 1.0;
  const double end = mark_named("end", events).value_or(script_end);
  const std::uint64_t rounded_end = frame_of(line.fps * end);
  const std::uint64_t automatic = (rounded_end > line.start_frame ? rounded_end - line.start_frame : 0) + 1;
  const auto* seconds = options.duration ? std::get_if<double>(&*options.duration) : nullptr;
  if (options.frames) {
    line.count = *options.frames;
  } else if (seconds) {
    line.count = std::max<std::uint64_t>(frame_of(line.fps * *seconds), 1);
  } else if (options.video || options.duration || options.out) {
    line.count = automatic;
  } else {
    line.count = 0;
  }
  const double default_at = line.count > 0    ? line.dt * static_cast<double>(line.start_frame + line.count - 1)
                            : !events.empty() ? script_end
                                              : 0.0;
  const double at = at_mark ? *at_mark : options.at.value_or(default_at);
  line.at_frame = frame_of(line.fps * at);
  line.last_frame = std::max(line.start_frame + std::max<std::uint64_t>(line.count, 1) - 1, line.at_frame);
  return line;
}

Percentiles percentiles(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
  const double last = static_cast<double>(values.size() - 1);
  auto at = [&](double p) { return values[static_cast<std::size_t>(std::round(last * p))]; };
  return Percentiles{at(0.5), at(0.95), values.back()};
}

}  // namespace kivra::tooling::headless
