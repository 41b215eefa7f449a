#include "app_settings/meetings.hpp"

#include <utility>

#include "app_settings/apply.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "base/log.hpp"

namespace tavrin::app_settings::meetings {
namespace {

constexpr std::string_view kMeetingsTarget = "tavrin::app_settings::meetings";

void log_failure(const EditFailure& failure, std::string_view on_load, std::string_view on_save) {
  BASE_WARN(kMeetingsTarget, failure.stage == EditStage::load ? on_load : on_save,
            {"error", failure.report.alternate()});
}

}  // namespace

SettingsEditor store_editor(std::filesystem::path path, policy::PolicyFlags flags) {
  return [path = std::move(path), flags](const MeetingChange& change) -> std::expected<bool, EditFailure> {
    // The store runs the change only once the settings loaded, so a failure after that is the save's.
    bool loaded = false;
    std::optional<AppSettings> saved;
    auto done = persistence::update_settings(
        path,
        [&](AppSettings& settings) {
          loaded = true;
          if (!change(settings.meetings)) return false;
          saved = settings;
          return true;
        },
        flags);
    if (!done) return std::unexpected(EditFailure{loaded ? EditStage::save : EditStage::load, std::move(done.error())});
    if (*done && saved) apply(*saved, flags);
    return *done;
  };
}

SettingsEditor store_editor() {
  return [](const MeetingChange& change) -> std::expected<bool, EditFailure> {
    auto path = persistence::settings_path();
    if (!path) return std::unexpected(EditFailure{EditStage::load, std::move(path.error())});
    return store_editor(std::move(*path), policy::managed())(change);
  };
}

bool set_provider_choice(std::vector<MeetingProviderChoice>& providers,
                         MeetingProviderChoice choice) {
  for (MeetingProviderChoice& entry : providers) {
    if (entry.key != choice.key) continue;
    if (entry.policy == choice.policy) return false;
    entry.policy = choice.policy;
    return true;
  }
  providers.push_back(std::move(choice));
  return true;
}

void save_provider_choice(const SettingsEditor& edit, MeetingProviderChoice choice) {
  // A copy per turn: the store may run the change more than once.
  auto done = edit([&](MeetingSettings& meetings) {
    return set_provider_choice(meetings.providers, choice);
  });
  if (!done) {
    log_failure(done.error(), "could not load settings to save a meeting choice",
                "could not save a meeting provider choice");
  }
}

void save_provider_choice(MeetingProviderChoice choice) { save_provider_choice(store_editor(), std::move(choice)); }

void save_indicator_corner(const SettingsEditor& edit, MeetingIndicatorCorner corner) {
  auto done = edit([&](MeetingSettings& meetings) {
    if (meetings.recording_indicator_corner == corner) return false;
    meetings.recording_indicator_corner = corner;
    return true;
  });
  if (!done) {
    log_failure(done.error(), "could not load settings to save the capsule corner",
                "could not save the recording capsule's corner");
  }
}

void save_indicator_corner(MeetingIndicatorCorner corner) { save_indicator_corner(store_editor(), corner); }

bool ProviderChoiceUpdate::run(std::vector<MeetingProviderChoice>& providers) && {
  set_provider_choice(providers, std::move(choice));
  return true;
}

namespace {
constexpr KnownCallApp kCallApps[] = {
    {"com.tinyspeck.slackmacgap", "Slack huddles"},
    {"us.zoom.xos", "Zoom"},
    {"meet.google.com", "Google Meet"},
    {"com.microsoft.teams2", "Microsoft Teams"},
    {"com.apple.FaceTime", "FaceTime"},
    {"net.whatsapp.WhatsApp", "WhatsApp"},
    {"com.gather.GatherV2", "Gather"},
    {"com.hnc.Discord", "Discord"},
    {"org.whispersystems.signal-desktop", "Signal"},
    {"ru.keepcoder.Telegram", "Telegram"},
    {"com.tencent.xinWeChat", "WeChat"},
    {"jp.naver.line.mac", "LINE"},
    {"com.webex.meetingmanager", "Webex"},
    {"im.riot.app", "Element"},
    {"com.apple.mobilephone", "Phone"},
    {"voice.google.com", "Google Voice"},
    {"messenger.com", "Messenger"},
    {"web.groupme.com", "GroupMe"},
};
constexpr std::size_t kBuiltInCallApps = 8;
}  // namespace

std::span<const KnownCallApp> known_call_apps(bool more_call_apps) {
  return std::span<const KnownCallApp>(kCallApps).first(more_call_apps ? std::size(kCallApps) : kBuiltInCallApps);
}

}  // namespace tavrin::app_settings::meetings
