#include "audio/choice.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "audio/fixture.hpp"
#include "audio/input_format.hpp"
#include "audio/lid.hpp"
#include "audio/watch.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"

namespace tavrin::audio {

namespace {

constexpr const char* kTarget = "tavrin::audio";
using Kind = MicrophoneChoice::Kind;

std::optional<std::size_t> index_of(const std::vector<std::string>& names, const std::string& name) {
  auto found = std::find(names.begin(), names.end(), name);
  if (found == names.end()) return std::nullopt;
  return static_cast<std::size_t>(found - names.begin());
}

base::Result<Enumeration> enumerate(device::Host& host, bool avoid_bluetooth) {
  auto devices = host.devices();
  if (!devices) return std::unexpected(std::move(devices.error()).context("could not enumerate input devices"));
  Enumeration out;
  for (auto& device : *devices) {
    if (!device->supports_input()) continue;
    auto name = device->name();
    if (!name) {
      BASE_DEBUG(kTarget, "skipping an input device whose name cannot be read", {"error", name.error().alternate()});
      continue;
    }
    out.kinds.push_back(classify_input(*device));
    out.names.push_back(std::move(*name));
    out.devices.push_back(std::move(device));
  }
  out.default_device = host.default_input();
  if (out.default_device) {
    if (auto name = (*out.default_device)->name()) out.default_name = std::move(*name);
  }
  out.lid_closed = lid::is_lid_closed();
  out.avoid_bluetooth = avoid_bluetooth;
  return out;
}

std::string error_text(const std::variant<MicrophoneChoice, std::string>& resolved) { return std::get<std::string>(resolved); }

}  // namespace

bool is_own_virtual_microphone(std::string_view name) {
  return base::unicode::ascii_lower(base::unicode::trim_ascii(name)).starts_with("tavrin microphone");
}

std::variant<MicrophoneChoice, std::string> resolve_default_microphone(
    const std::optional<std::string>& required, const std::vector<std::string>& names,
    const std::optional<std::string>& default_name, const std::vector<InputKind>& kinds, bool lid_closed,
    bool avoid_bluetooth, const std::optional<std::string>& saved) {
  const auto kind_at = [&](std::size_t i) { return i < kinds.size() ? kinds[i] : InputKind::other; };
  const auto lid_off = [&](std::size_t i) { return lid_closed && kind_at(i) == InputKind::builtin_microphone; };
  if (required) {
    if (is_own_virtual_microphone(*required)) return "Tavrin cannot capture from its own virtual microphone: " + *required;
    if (auto i = index_of(names, *required)) return MicrophoneChoice{Kind::named, *i, 0};
    return "microphone is unavailable: " + *required;
  }
  if (names.empty()) return std::string("no microphone is available");
  ChoiceReason reason = 0;
  if (saved && !is_own_virtual_microphone(*saved)) {
    if (auto i = index_of(names, *saved)) {
      if (lid_off(*i)) {
        reason = 3;
      } else {
        return MicrophoneChoice{Kind::named, *i, 0};
      }
    } else {
      reason = 1;
    }
  }
  const auto default_entry = default_name ? index_of(names, *default_name) : std::nullopt;
  const bool default_usable =
      default_name && !is_own_virtual_microphone(*default_name) && !(default_entry && lid_off(*default_entry));
  const bool default_bluetooth = default_entry && kind_at(*default_entry) == InputKind::bluetooth;
  if (default_usable && !(avoid_bluetooth && default_bluetooth)) return MicrophoneChoice{Kind::default_, 0, reason};

  const auto first = [&](auto&& accept) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (!is_own_virtual_microphone(names[i]) && accept(i)) return i;
    return std::nullopt;
  };
  const auto plain = [&](std::size_t i) {
    const auto kind = kind_at(i);
    return !lid_off(i) && kind != InputKind::aggregate_or_virtual && kind != InputKind::continuity_capture;
  };
  std::optional<std::size_t> found;
  if (!lid_closed) found = first([&](std::size_t i) { return kind_at(i) == InputKind::builtin_microphone; });
  if (!found) found = first([&](std::size_t i) { return plain(i) && !(avoid_bluetooth && kind_at(i) == InputKind::bluetooth); });
  if (!found && default_usable) return MicrophoneChoice{Kind::default_, 0, reason};
  if (!found) found = first(plain);
  if (found) return MicrophoneChoice{Kind::other, *found, reason};
  for (std::size_t i = 0; i < names.size(); ++i)
    if (lid_off(i)) return std::string("the built-in microphone is off while the lid is closed");
  return std::string("no microphone is available");
}

std::optional<std::size_t> find_call_input(std::string_view call_input, const std::vector<device::DevicePtr>& devices,
                                           const std::vector<std::string>& names) {
  for (std::size_t i = 0; i < devices.size() && i < names.size(); ++i) {
    const auto uid = devices[i]->unique_id();
    if (uid && *uid == call_input && !is_own_virtual_microphone(names[i])) return i;
  }
  return std::nullopt;
}

OpenOutcome open_choice(const Enumeration& enumeration, const MicrophoneRequest& request, const MicrophoneChoice& choice) {
  device::DevicePtr device;
  std::string name;
  if (choice.kind == Kind::default_) {
    if (!enumeration.default_device) return OpenFailed{base::Report("no microphone is available")};
    device = *enumeration.default_device;
    name = enumeration.default_name.value_or("");
  } else {
    device = enumeration.devices.at(choice.index);
    name = enumeration.names.at(choice.index);
  }
  if (request.current && *request.current == name) return Keep{choice.reason};
  if (choice.kind == Kind::other)
    BASE_WARN(kTarget,
              "the system default input is Tavrin Microphone, off with the lid closed, Bluetooth, or missing; using "
              "another microphone",
              {"default", enumeration.default_name.value_or("none")}, {"using", name},
              {"lid_closed", enumeration.lid_closed}, {"avoid_bluetooth", enumeration.avoid_bluetooth});
  const std::string selected = request.saved.value_or("");
  switch (choice.reason) {
    case 1: BASE_INFO(kTarget, "the saved microphone is not connected; using the system default", {"selected", selected}); break;
    case 2: BASE_WARN(kTarget, "the saved microphone would not open; using the system default", {"selected", selected}); break;
    case 3:
      BASE_INFO(kTarget, "the saved microphone is off while the lid is closed; using the system default", {"selected", selected});
      break;
    default: break;
  }
  watch_devices();
  const auto generation = SERVICE_RESTARTS.load(std::memory_order_acquire);
  auto opened = input_format::open_input_stream(
      *device, name, request.for_dictation ? std::optional(input_format::kDictationFragment) : std::nullopt);
  if (!opened) return OpenFailed{std::move(opened.error())};
  return Opened{std::make_unique<MicrophoneStream>(std::move(opened->chunks), std::move(opened->failures), name,
                                                   std::move(opened->stream), generation, opened->sample_rate, true,
                                                   choice.reason, std::move(opened->pace))};
}

OpenOutcome open_microphone(device::Host& host, const MicrophoneRequest& request,
                            const std::optional<std::filesystem::path>& fixture) {
  if (fixture) {
    if (request.current && *request.current == fixture::kDeviceName) return Keep{0};
    auto stream = fixture::open_fixture(*fixture);
    if (!stream) return OpenFailed{std::move(stream.error())};
    return Opened{std::move(*stream)};
  }
  auto listed = enumerate(host, avoid_bluetooth_microphone() && request.for_dictation);
  if (!listed) return OpenFailed{std::move(listed.error())};
  const Enumeration& e = *listed;
  if (request.call_input) {
    if (auto i = find_call_input(*request.call_input, e.devices, e.names)) {
      auto outcome = open_choice(e, request, {Kind::named, *i, 0});
      if (!std::holds_alternative<OpenFailed>(outcome)) return outcome;
      BASE_WARN(kTarget, "the input the call uses would not open", {"error", std::get<OpenFailed>(outcome).error.alternate()});
    }
  }
  auto resolved = resolve_default_microphone(request.required, e.names, e.default_name, e.kinds, e.lid_closed,
                                             e.avoid_bluetooth, request.saved);
  if (std::holds_alternative<std::string>(resolved)) return OpenFailed{base::Report(error_text(resolved))};
  const auto choice = std::get<MicrophoneChoice>(resolved);
  if (!request.required && request.saved && choice.kind == Kind::named) {
    const int attempts = request.retry_saved ? 3 : 1;
    for (int attempt = 1;; ++attempt) {
      auto outcome = open_choice(e, request, choice);
      if (!std::holds_alternative<OpenFailed>(outcome)) return outcome;
      const auto error = std::get<OpenFailed>(outcome).error.alternate();
      if (attempt < attempts) {
        BASE_DEBUG(kTarget, "could not open the selected microphone; retrying", {"error", error}, {"device", *request.saved},
                   {"attempt", attempt});
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      BASE_DEBUG(kTarget, "the saved microphone would not open", {"error", error}, {"device", *request.saved});
      auto again = resolve_default_microphone(std::nullopt, e.names, e.default_name, e.kinds, e.lid_closed,
                                              e.avoid_bluetooth, std::nullopt);
      if (std::holds_alternative<std::string>(again)) return OpenFailed{base::Report(error_text(again))};
      auto fallback = std::get<MicrophoneChoice>(again);
      fallback.reason = 2;
      return open_choice(e, request, fallback);
    }
  }
  return open_choice(e, request, choice);
}

OpenOutcome open_microphone(const MicrophoneRequest& request) {
  return open_microphone(device::default_host(), request, fixture::configured_fixture());
}

base::Result<MicrophoneList> list_microphones(device::Host& host) {
  watch_devices();
  const Enumeration e = BASE_TRY(enumerate(host, avoid_bluetooth_microphone()));
  MicrophoneList list;
  if (e.lid_closed) {
    for (std::size_t i = 0; i < e.names.size(); ++i) {
      if (e.kinds[i] != InputKind::builtin_microphone) continue;
      list.lid_closed_builtin = e.names[i];
      list.lid_closed_builtin_is_default = e.default_name == e.names[i];
      break;
    }
  }
  list.default_is_own_virtual = e.default_name && is_own_virtual_microphone(*e.default_name);
  list.no_microphone_source = host.default_monitor();
  auto resolved = resolve_default_microphone(std::nullopt, e.names, e.default_name, e.kinds, e.lid_closed,
                                             e.avoid_bluetooth, std::nullopt);
  if (auto* choice = std::get_if<MicrophoneChoice>(&resolved)) {
    if (choice->kind == Kind::default_) {
      list.would_use = e.default_name;
    } else {
      list.would_use = e.names[choice->index];
      if (e.default_name) {
        if (auto i = index_of(e.names, *e.default_name); i && e.kinds[*i] == InputKind::bluetooth)
          list.bluetooth_passed_over = e.default_name;
      }
    }
  }
  std::vector<std::pair<std::string, std::string>> keyed;
  for (const auto& name : e.names)
    if (!is_own_virtual_microphone(name)) keyed.emplace_back(base::unicode::to_lower(name), name);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [key, name] : keyed)
    if (list.names.empty() || list.names.back() != name) list.names.push_back(std::move(name));
  return list;
}

base::Result<MicrophoneList> list_microphones() { return list_microphones(device::default_host()); }

}  // namespace tavrin::audio
