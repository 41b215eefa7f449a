#include "kivra/tooling/interaction.hpp"

#include <algorithm>
#include <functional>
#include <utility>

namespace kivra::tooling::interaction {

thread_local bool ACTIVE = false;
thread_local std::array<double, 6> PHASES{};

void add(std::size_t phase, double milliseconds) {
  if (phase < PHASES.size()) PHASES[phase] += milliseconds;
}

namespace watchdog {

bool is_platform_frame(std::string_view name) {
  // The namespaces of the standard library and of GNU's extensions and ABI support, and the
  // prefixes the run-time gives its exception and unwinding entry points.
  static constexpr std::array<std::string_view, 5> kPrefixes{"std::", "__gnu_cxx::", "__cxxabiv1::", "__cxa_", "_Unwind_"};
  const std::size_t start = name.find_first_not_of('<');
  if (start == std::string_view::npos) return false;
  const std::string_view rest = name.substr(start);
  return std::ranges::any_of(kPrefixes, [rest](std::string_view p) { return rest.starts_with(p); });
}

}  // namespace watchdog

namespace names {

Name Names::intern(std::string text) {
  if (auto found = interned_.find(text); found != interned_.end()) return found->second;
  const std::uint64_t hash = std::hash<std::string>{}(text);
  Name name{std::make_shared<const std::string>(text), hash};
  interned_.emplace(std::move(text), name);
  return name;
}

Name Names::control(std::string_view path) { return intern(std::string(path)); }
Name Names::fixed(std::string_view text) { return intern(std::string(text)); }

Name Names::route(std::optional<std::string_view> route_path, std::optional<std::string_view> modal_path) {
  std::string text = route_path ? std::string(*route_path) : std::string("root");
  if (modal_path) text += "+modal:" + std::string(*modal_path);
  return intern(std::move(text));
}

}  // namespace names

std::optional<runtime::action_tracker::Finished> Tracker::frame_begins(bool) {
  ++frames_begun;
  return take_built();
}

std::optional<runtime::action_tracker::Finished> Tracker::take_built() {
  if (!std::exchange(built_, false)) return std::nullopt;
  return runtime::action_tracker::Finished{true, std::nullopt};
}

std::optional<runtime::action_tracker::Finished> Tracker::finish(std::chrono::steady_clock::time_point,
                                                                 std::optional<std::chrono::steady_clock::time_point>) {
  return take_built();
}

void Tracker::roll(bool) {}

void Tracker::send(runtime::action_tracker::Report report) {
  Sent out;
  for (const auto& subtree : report.rebuilt) out.rebuilt.emplace_back(names.control(subtree.path), subtree.count);
  out.report = std::move(report);
  sent.push_back(std::move(out));
}

void Tracker::noted(Descriptor descriptor, std::optional<std::chrono::steady_clock::time_point> input_time,
                    std::chrono::steady_clock::time_point, std::chrono::steady_clock::duration duration) {
  if (!open_) {
    open_ = true;
    ACTIVE = true;
  }
  noted_actions.push_back(Noted{std::move(descriptor), input_time, duration});
}

void Tracker::handled(const runtime::action_tracker::HandledAction& action) {
  const names::Name control = action.control_path ? names.control(*action.control_path) : names.fixed("window");
  Descriptor descriptor{names.route(action.route_path, std::nullopt), control, action.kind, action.category};
  noted(std::move(descriptor), action.input_time, action.start, action.handler_time);
}

void Tracker::committed(std::uint16_t reasons) { commits.push_back(reasons); }

void Tracker::built(std::uint64_t, std::size_t) {
  ++frames_built;
  if (open_) {
    open_ = false;
    built_ = true;
    ACTIVE = false;
    PHASES = {};
  }
}

}  // namespace kivra::tooling::interaction
