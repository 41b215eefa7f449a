#pragma once
// The vocabulary of call detection: which apps and web pages carry calls, the identity and the
// title of each call, and the turning of "this app uses the microphone, its browser shows this
// tab" into one DetectedCall. Pure computation over strings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "microphone_activity/activity.hpp"

namespace tavrin::meeting::watcher {

enum class CallApp : std::uint8_t {
  manual = 0,
  google_meet = 1,
  banshee = 2,
  zoom = 3,
  microsoft_teams = 4,
  slack_huddle = 5,
  facetime = 6,
  whatsapp = 7,
  gather = 8,
  discord = 9,
  browser_call = 10,
  signal = 11,
  telegram = 12,
  wechat = 13,
  line = 14,
  webex = 15,
  element = 16,
  phone = 17,
  google_voice = 18,
  messenger = 19,
  groupme = 20,
};

// The default display name, also the default call title.
std::string_view name(CallApp app);
// The untranslated name the logs give the app (their "source" field).
std::string_view log_name(CallApp app);
// How many whole seconds a call must be seen before it is confirmed.
unsigned confirm_after_seconds(CallApp app);

// What a browser's front tab shows; every field may be unknown.
struct TabContext {
  std::optional<std::string> browser_name;
  std::optional<std::string> url;
  std::optional<std::string> title;
  friend bool operator==(const TabContext&, const TabContext&) = default;
};

// Where a meeting's title came from, as the meeting records name it.
enum class TitleSource : std::uint8_t { user, call, calendar, generated };

// What the meeting start request takes from a call.
struct StartDetails {
  std::optional<std::string> title;      // only when the call has its own title
  std::optional<std::string> app_label;  // none for a manual recording
  std::optional<std::string> bundle_id;
  bool in_person = false;
  TitleSource title_source = TitleSource::call;
};

struct DetectedCall {
  std::string id;
  std::string title;
  std::optional<std::string> bundle_id;
  std::optional<std::string> host;
  std::optional<std::string> app_name;
  std::optional<std::string> meeting_code;
  bool own_title = false;
  bool in_person = false;
  CallApp app = CallApp::manual;

  // The id is stable across runs: a keyed hash of the app and the key.
  static DetectedCall make(CallApp app, std::string_view key, std::string_view title);
  static DetectedCall manual(const std::optional<std::string>& title);
  static DetectedCall with_title_flag(DetectedCall call);
  StartDetails start_details() const;

  friend bool operator==(const DetectedCall&, const DetectedCall&) = default;
};

// The web hosts the tables know, by the service they belong to.
namespace hosts {
inline constexpr std::string_view google_meet = "meet.google.com";
inline constexpr std::string_view teams_classic = "teams.microsoft.com";
inline constexpr std::string_view teams_cloud = "teams.cloud.microsoft";
inline constexpr std::string_view teams_consumer = "teams.live.com";
inline constexpr std::string_view banshee = "app.banshee.chat";
inline constexpr std::string_view whatsapp = "web.whatsapp.com";
inline constexpr std::string_view gather = "app.gather.town";
inline constexpr std::string_view gather_v2 = "app.v2.gather.town";
inline constexpr std::string_view google_voice = "voice.google.com";
inline constexpr std::string_view messenger = "messenger.com";
inline constexpr std::string_view facetime = "facetime.apple.com";
inline constexpr std::string_view groupme = "web.groupme.com";
inline constexpr std::string_view webex = "webex.com";
inline constexpr std::string_view zoom = "zoom.us";
inline constexpr std::string_view zoom_gov = "zoomgov.com";
inline constexpr std::string_view slack_app = "app.slack.com";
inline constexpr std::string_view slack = "slack.com";
}  // namespace hosts

std::optional<DetectedCall> call_app_table(const microphone_activity::MicrophoneUser& user, const TabContext& tab,
                                           bool more_call_apps);

std::string normalize_call_host(std::string_view host, bool more_call_apps);
std::optional<CallApp> web_call_app_for_host(std::string_view host, bool more_call_apps);
// The label shown for a per-app call choice key.
std::string choice_label(std::string_view key);
// The provider name of a call's key (a web host or a bundle id): exact, case-sensitive rows,
// the gated ones only with `more_call_apps`; a Webex sub-domain counts as Webex. None: no row.
std::optional<std::string_view> provider_name(std::string_view key, bool more_call_apps);

bool is_browser_name(std::string_view lower_name);
bool context_is_from_browser(const std::optional<std::string>& canonical_id, std::string_view process_name,
                             const TabContext& tab);

std::string strip_browser_suffix(std::string_view title);
bool is_meet_title(std::string_view title);
bool is_teams_title(std::string_view title);
std::string clean_meet_title(std::string_view title);
std::string clean_teams_title(std::string_view title);
bool is_meet_code(std::string_view text);
bool is_meet_meeting_url(std::string_view url);

// The 64-bit SipHash-1-3 with both keys zero.
std::uint64_t siphash13(std::string_view bytes);

}  // namespace tavrin::meeting::watcher
