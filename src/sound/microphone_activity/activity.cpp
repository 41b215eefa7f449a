#include "microphone_activity/activity.hpp"

#include <algorithm>

#include "base/unicode_text.hpp"
#include "microphone_activity/names.hpp"

namespace tavrin::microphone_activity {

namespace {

constexpr int kParentsWalked = 4;

using base::unicode::equals_ignoring_ascii_case;

std::optional<std::string> canonical_of(const RunningApp& app) {
  return canonical_app_id(app.bundle_id, app.name ? std::optional<std::string_view>(*app.name) : std::nullopt);
}

std::string sort_key(const MicrophoneUser& user) { return canonical_app_id(user.bundle_id).value_or(user.bundle_id); }

std::optional<MicrophoneUser> resolve(System& system, const AudioProcess& process) {
  if (!process.pid) return std::nullopt;
  const std::uint32_t pid = *process.pid;
  const auto& reported = process.reported_id;
  const auto app = system.running_app(pid);
  if (app && !is_helper_process(app->bundle_id)) return MicrophoneUser{app->bundle_id, display_name_for(app->bundle_id, app->name), pid};

  std::uint32_t current = pid;
  for (int step = 0; step < kParentsWalked && current > 1; ++step) {
    const auto parent = system.parent_pid(current);
    if (!parent || *parent <= 1 || *parent == current) break;
    if (auto owner = system.running_app(*parent); owner && !is_helper_process(owner->bundle_id)) {
      const auto reported_canonical = reported ? canonical_app_id(*reported) : std::nullopt;
      const bool accepted = !reported || is_helper_process(*reported) || equals_ignoring_ascii_case(*reported, owner->bundle_id) ||
                            (reported_canonical && reported_canonical == canonical_of(*owner));
      if (accepted) return MicrophoneUser{owner->bundle_id, display_name_for(owner->bundle_id, owner->name), *parent};
    }
    current = *parent;
  }
  if (reported && *reported == "com.apple.avconferenced") {
    auto facetime = main_app_process(system, "com.apple.FaceTime");
    if (!facetime) return std::nullopt;
    return MicrophoneUser{"com.apple.FaceTime", facetime->second, facetime->first};
  }
  std::optional<RunningApp> source = app;
  if (!source && reported) source = RunningApp{*reported, std::nullopt};
  if (!source) return std::nullopt;
  if (is_helper_process(source->bundle_id)) {
    if (auto canonical = canonical_of(*source)) {
      if (auto main = main_app_process(system, *canonical)) return MicrophoneUser{*canonical, main->second, main->first};
    }
  }
  return MicrophoneUser{source->bundle_id, display_name_for(source->bundle_id, source->name), pid};
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::string>> main_app_process(System& system, const std::string& bundle_id) {
  for (auto& [pid, app] : system.running_apps()) {
    // Linux processes carry a binary name, never the bundle identifier itself: the binary's
    // canonical id stands for it.
    const bool same = app.bundle_id == bundle_id || (!is_helper_process(app.bundle_id) && canonical_of(app) == bundle_id);
    if (!same) continue;
    if (app.name && !app.name->empty()) return std::pair{pid, *app.name};
    return std::pair{pid, known_app_name(bundle_id).value_or(bundle_id)};
  }
  return std::nullopt;
}

base::Result<std::vector<MicrophoneUser>> apps_using_microphone(System& system) {
  const auto processes = BASE_TRY(system.processes());
  std::vector<MicrophoneUser> users;
  for (const auto& process : processes) {
    if (!process.running_input) continue;
    if (auto user = resolve(system, process)) users.push_back(std::move(*user));
  }
  std::stable_sort(users.begin(), users.end(), [](const auto& a, const auto& b) { return sort_key(a) < sort_key(b); });
  std::vector<MicrophoneUser> out;
  for (auto& user : users)
    if (out.empty() || sort_key(out.back()) != sort_key(user)) out.push_back(std::move(user));
  return out;
}

base::Result<std::vector<std::string>> input_devices_of_app(System& system, const std::string& canonical_id) {
  const auto processes = BASE_TRY(system.processes());
  std::vector<std::string> out;
  for (const auto& process : processes) {
    if (!process.running_input || !process.reported_id || canonical_app_id(*process.reported_id) != canonical_id) continue;
    for (const auto& uid : process.input_devices)
      if (std::find(out.begin(), out.end(), uid) == out.end()) out.push_back(uid);
  }
  return out;
}

base::Result<bool> is_app_playing_audio(System& system, const std::string& canonical_id) {
  const auto processes = BASE_TRY(system.processes());
  for (const auto& process : processes)
    if (process.running_output.value_or(false) && process.reported_id && canonical_app_id(*process.reported_id) == canonical_id)
      return true;
  return false;
}

base::Result<std::vector<std::uint32_t>> browser_audio_processes(System& system, bool include_silent) {
  const auto processes = BASE_TRY(system.processes());
  const auto own = system.own_pid();
  std::vector<std::uint32_t> out;
  for (const auto& process : processes) {
    if (!process.pid || !process.reported_id || *process.pid == own) continue;
    std::optional<std::string> other;
    if (equals_ignoring_ascii_case(*process.reported_id, "com.apple.webkit.gpu")) {
      if (auto app = system.running_app(*process.pid)) other = app->name;
    }
    const auto canonical = canonical_app_id(*process.reported_id, other ? std::optional<std::string_view>(*other) : std::nullopt);
    if (!is_browser(canonical)) continue;
    if (process.running_output.value_or(true) || include_silent) out.push_back(process.id);
  }
  return out;
}

base::Result<std::vector<MicrophoneUser>> apps_using_microphone() { return apps_using_microphone(linux_system()); }

}  // namespace tavrin::microphone_activity
