#include "meeting/watcher/call_app.hpp"

#include <array>
#include <cstring>
#include <utility>

#include "base/siphash.hpp"
#include "base/unicode_text.hpp"
#include "microphone_activity/names.hpp"
#include "net/http.hpp"

namespace tavrin::meeting::watcher {

namespace {

using base::unicode::ascii_lower;
using base::unicode::equals_ignoring_ascii_case;

struct AppRow {
  std::string_view name;
  unsigned confirm_after;
};

constexpr std::array<AppRow, 21> kApps = {{
    {"Meeting", 2},      {"Google Meet", 2}, {"Banshee", 2},   {"Zoom", 2},         {"Microsoft Teams", 2},
    {"Slack Huddle", 2}, {"FaceTime", 2},    {"WhatsApp", 20}, {"Gather", 20},      {"Discord", 2},
    {"Browser call", 20}, {"Signal", 20},    {"Telegram", 20}, {"WeChat", 20},      {"LINE", 20},
    {"Webex", 2},        {"Element", 20},    {"Phone", 2},     {"Google Voice", 2}, {"Messenger", 20},
    {"GroupMe", 20},
}};

struct NativeRow {
  std::string_view bundle_id;
  CallApp app;
  std::string_view title;
  bool needs_more;
};

// Zoom, Teams and Slack come first: they are checked before the others.
constexpr NativeRow kNative[] = {
    {"us.zoom.xos", CallApp::zoom, "Zoom meeting", false},
    {"com.microsoft.teams2", CallApp::microsoft_teams, "Microsoft Teams meeting", false},
    {"com.tinyspeck.slackmacgap", CallApp::slack_huddle, "Slack huddle", false},
    {"com.apple.FaceTime", CallApp::facetime, "FaceTime call", false},
    {"net.whatsapp.WhatsApp", CallApp::whatsapp, "WhatsApp call", false},
    {"com.gather.GatherV2", CallApp::gather, "Gather call", false},
    {"com.hnc.Discord", CallApp::discord, "Discord call", false},
    {"org.whispersystems.signal-desktop", CallApp::signal, "Signal call", true},
    {"ru.keepcoder.Telegram", CallApp::telegram, "Telegram call", true},
    {"com.tencent.xinWeChat", CallApp::wechat, "WeChat call", true},
    {"jp.naver.line.mac", CallApp::line, "LINE call", true},
    {"com.webex.meetingmanager", CallApp::webex, "Webex meeting", true},
    {"im.riot.app", CallApp::element, "Element call", true},
    {"com.apple.mobilephone", CallApp::phone, "Phone call", true},
};

struct WebRow {
  std::string_view host;
  CallApp app;
  bool needs_more;
};

constexpr WebRow kWeb[] = {
    {hosts::banshee, CallApp::banshee, false},
    {hosts::whatsapp, CallApp::whatsapp, false},
    {hosts::gather, CallApp::gather, false},
    {hosts::gather_v2, CallApp::gather, false},
    {hosts::teams_classic, CallApp::microsoft_teams, false},
    {hosts::teams_cloud, CallApp::microsoft_teams, false},
    {hosts::teams_consumer, CallApp::microsoft_teams, true},
    {hosts::google_voice, CallApp::google_voice, true},
    {hosts::messenger, CallApp::messenger, true},
    {hosts::facetime, CallApp::facetime, true},
    {hosts::groupme, CallApp::groupme, true},
};

struct ProviderRow {
  std::string_view key;
  std::string_view label;
  bool needs_more;
};

// The meeting providers a policy is kept under, by the key of their calls.
constexpr ProviderRow kProviders[] = {
    {"com.tinyspeck.slackmacgap", "Slack huddles", false},
    {"us.zoom.xos", "Zoom", false},
    {hosts::google_meet, "Google Meet", false},
    {"com.microsoft.teams2", "Microsoft Teams", false},
    {"com.apple.FaceTime", "FaceTime", false},
    {"net.whatsapp.WhatsApp", "WhatsApp", false},
    {"com.gather.GatherV2", "Gather", false},
    {"com.hnc.Discord", "Discord", false},
    {hosts::banshee, "Banshee", false},
    {hosts::whatsapp, "WhatsApp", false},
    {hosts::gather, "Gather", false},
    {hosts::gather_v2, "Gather", false},
    {hosts::teams_classic, "Teams (web)", false},
    {hosts::teams_cloud, "Teams (web)", false},
    {hosts::teams_consumer, "Teams (web)", true},
    {hosts::facetime, "FaceTime (web)", true},
    {hosts::webex, "Webex", true},
    {"com.webex.meetingmanager", "Webex", true},
    {"im.riot.app", "Element", true},
    {hosts::messenger, "Messenger", true},
    {hosts::groupme, "GroupMe", true},
    {hosts::google_voice, "Google Voice", true},
    {"jp.naver.line.mac", "LINE", true},
    {"ru.keepcoder.Telegram", "Telegram", true},
    {"com.tencent.xinWeChat", "WeChat", true},
    {"com.apple.mobilephone", "Phone", true},
    {"org.whispersystems.signal-desktop", "Signal", true},
};

constexpr std::string_view kBrowserSuffixes[] = {
    " - Audio playing - Brave", " - Brave", " - Brave Browser", " - Google Chrome", " \u2014 Mozilla Firefox",
    " - Microsoft Edge",        " - Safari", " - Arc",          " - Vivaldi",
};
constexpr std::string_view kMeetPrefixes[] = {"Meet - ", "Meet \u2013 ", "Meet \u2014 "};
constexpr std::string_view kTeamsSuffixes[] = {" | Microsoft Teams", " - Microsoft Teams", " \u2013 Microsoft Teams",
                                               " \u2014 Microsoft Teams"};

std::string_view trim(std::string_view text) { return base::unicode::trim(text); }

std::string_view without_www(std::string_view host) {
  if (host.starts_with("www.")) host.remove_prefix(4);
  return host;
}

bool under(std::string_view host, std::string_view domain) {
  return host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                            host[host.size() - domain.size() - 1] == '.');
}

std::optional<std::string_view> after_meet_prefix(std::string_view title) {
  for (auto prefix : kMeetPrefixes)
    if (title.starts_with(prefix)) return title.substr(prefix.size());
  return std::nullopt;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string lower_hex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return out;
}

DetectedCall generic_browser_call(const std::string& canonical) {
  return DetectedCall::make(CallApp::browser_call, canonical, "Browser call");
}

}  // namespace

std::string_view name(CallApp app) { return kApps[static_cast<std::size_t>(app)].name; }
std::string_view log_name(CallApp app) { return name(app); }
unsigned confirm_after_seconds(CallApp app) { return kApps[static_cast<std::size_t>(app)].confirm_after; }

// Call ids are stable across runs: the hash has fixed zero keys.
std::uint64_t siphash13(std::string_view bytes) { return base::siphash13({}, bytes); }

DetectedCall DetectedCall::make(CallApp app, std::string_view key, std::string_view title) {
  std::string bytes(8, '\0');
  const auto value = static_cast<std::uint64_t>(app);
  for (int i = 0; i < 8; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  bytes.append(key);
  bytes.push_back(static_cast<char>(0xFF));
  DetectedCall call;
  call.id = "meeting-" + lower_hex(siphash13(bytes));
  call.title = title.empty() ? std::string(name(app)) : std::string(title);
  call.app = app;
  return call;
}

DetectedCall DetectedCall::manual(const std::optional<std::string>& title) {
  DetectedCall call;
  call.id = "manual";
  call.title = "Meeting";
  if (title) {
    const auto trimmed = trim(*title);
    if (!trimmed.empty()) {
      call.title = std::string(trimmed);
      call.own_title = true;
    }
  }
  return call;
}

DetectedCall DetectedCall::with_title_flag(DetectedCall call) {
  call.own_title = call.title != name(call.app);
  return call;
}

StartDetails DetectedCall::start_details() const {
  StartDetails details;
  if (own_title) details.title = title;
  if (app == CallApp::browser_call) {
    details.app_label = host ? host : app_name;
  } else if (app != CallApp::manual) {
    details.app_label = std::string(name(app));
  }
  details.bundle_id = bundle_id;
  details.in_person = in_person;
  // A manual recording without a title of its own keeps the automatic one, which the notes and
  // the provisional titles may replace; only a typed title is the user's.
  details.title_source = app != CallApp::manual ? TitleSource::call
                         : own_title            ? TitleSource::user
                                                : TitleSource::generated;
  return details;
}

std::string normalize_call_host(std::string_view host, bool more_call_apps) {
  const std::string lower = ascii_lower(host);
  const std::string_view bare = without_www(lower);
  if (bare == hosts::teams_cloud) return std::string(hosts::teams_classic);
  if (more_call_apps && under(bare, hosts::webex)) return std::string(hosts::webex);
  return std::string(bare);
}

std::optional<CallApp> web_call_app_for_host(std::string_view host, bool more_call_apps) {
  const std::string lower = ascii_lower(host);
  const std::string_view bare = without_www(lower);
  for (const auto& row : kWeb) {
    if (row.needs_more && !more_call_apps) continue;
    if (row.host == bare) return row.app;
  }
  if (more_call_apps && under(bare, hosts::webex)) return CallApp::webex;
  return std::nullopt;
}

std::optional<std::string_view> provider_name(std::string_view key, bool more_call_apps) {
  for (const auto& row : kProviders) {
    if (row.needs_more && !more_call_apps) continue;
    if (row.key == key) return row.label;
  }
  // Webex gives every customer a sub-domain of its host.
  if (more_call_apps && key.size() > hosts::webex.size() && key.ends_with(hosts::webex) &&
      key[key.size() - hosts::webex.size() - 1] == '.') {
    return "Webex";
  }
  return std::nullopt;
}

std::string choice_label(std::string_view key) {
  if (auto label = provider_name(key, true)) return std::string(*label);
  if (auto app = web_call_app_for_host(key, true)) return std::string(name(*app));
  return std::string(key);
}

bool is_browser_name(std::string_view lower_name) {
  if (lower_name == "arc") return true;
  for (auto word : {"brave", "chrome", "safari", "firefox", "edge", "vivaldi"})
    if (contains(lower_name, word)) return true;
  return false;
}

bool context_is_from_browser(const std::optional<std::string>& canonical_id, std::string_view process_name,
                             const TabContext& tab) {
  if (!tab.browser_name) return false;
  const std::string& browser = *tab.browser_name;
  if (!process_name.empty() && (contains(browser, process_name) || contains(process_name, browser))) return true;
  if (!canonical_id) return false;
  const std::string lower = ascii_lower(browser);
  const std::string& id = *canonical_id;
  if (id == "com.apple.Safari") return contains(lower, "safari");
  if (id == "com.brave.Browser") return contains(lower, "brave");
  if (id == "com.google.Chrome") return contains(lower, "chrome");
  if (id == "org.mozilla.firefox") return contains(lower, "firefox");
  if (id == "com.vivaldi.Vivaldi") return contains(lower, "vivaldi");
  if (id == "com.microsoft.edgemac") return contains(lower, "edge");
  if (id == "company.thebrowser.Browser") return lower == "arc";
  return false;
}

std::string strip_browser_suffix(std::string_view title) {
  for (auto suffix : kBrowserSuffixes) {
    if (title.ends_with(suffix)) {
      title.remove_suffix(suffix.size());
      break;
    }
  }
  return std::string(trim(title));
}

bool is_meet_title(std::string_view raw) {
  const std::string title = strip_browser_suffix(raw);
  const auto rest = after_meet_prefix(title);
  return rest && !trim(*rest).empty();
}

bool is_teams_title(std::string_view raw) {
  const std::string title = strip_browser_suffix(raw);
  for (auto suffix : kTeamsSuffixes)
    if (title.ends_with(suffix) && !trim(std::string_view(title).substr(0, title.size() - suffix.size())).empty()) return true;
  return false;
}

std::string clean_teams_title(std::string_view raw) {
  const std::string title = strip_browser_suffix(raw);
  std::string_view rest = title;
  for (auto suffix : kTeamsSuffixes) {
    if (rest.ends_with(suffix)) {
      rest.remove_suffix(suffix.size());
      break;
    }
  }
  rest = trim(rest);
  for (auto word : {"call", "chat", "teams", "meeting", "activity", "calendar", "microsoft teams"})
    if (equals_ignoring_ascii_case(rest, word)) return {};
  return std::string(rest);
}

std::string clean_meet_title(std::string_view raw) {
  const std::string title = strip_browser_suffix(raw);
  std::string_view rest = title;
  for (std::string_view suffix : {" - Google Meet", " | Google Meet"}) {
    if (rest.ends_with(suffix)) {
      rest.remove_suffix(suffix.size());
      break;
    }
  }
  rest = trim(rest);
  if (auto after = after_meet_prefix(rest)) rest = trim(*after);
  if (rest.empty() || equals_ignoring_ascii_case(rest, "meet") || equals_ignoring_ascii_case(rest, "google meet") ||
      is_meet_code(rest))
    return {};
  return std::string(rest);
}

bool is_meet_code(std::string_view text) {
  if (text.size() != 12 || text[3] != '-' || text[8] != '-') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == 3 || i == 8) continue;
    if (text[i] < 'a' || text[i] > 'z') return false;
  }
  return true;
}

bool is_meet_meeting_url(std::string_view text) {
  const auto url = net::parse_url(text);
  if (!url || ascii_lower(url->host) != hosts::google_meet) return false;
  const std::string_view path = std::string_view(url->path).substr(1);
  return !path.empty() && path != "new" && path != "landing";
}

std::optional<DetectedCall> call_app_table(const microphone_activity::MicrophoneUser& user, const TabContext& tab,
                                           bool more_call_apps) {
  const auto canonical = microphone_activity::canonical_app_id(user.bundle_id, user.name);
  if (!canonical) return std::nullopt;
  const std::string app_name = microphone_activity::known_app_name(*canonical).value_or(user.name);

  if (!microphone_activity::is_browser(canonical)) {
    for (const auto& row : kNative) {
      if (row.needs_more && !more_call_apps) continue;
      if (row.bundle_id != *canonical) continue;
      auto call = DetectedCall::make(row.app, *canonical, row.title);
      call.bundle_id = *canonical;
      call.app_name = app_name;
      return call;
    }
    return std::nullopt;
  }

  const auto finish = [&](DetectedCall call, const std::optional<std::string>& host) {
    call.bundle_id = *canonical;
    call.app_name = app_name;
    if (host) call.host = host;
    return call;
  };
  if (!context_is_from_browser(canonical, user.name, tab)) return finish(generic_browser_call(*canonical), std::nullopt);

  std::optional<net::UrlParts> url;
  if (tab.url) url = net::parse_url(*tab.url);
  std::optional<std::string> host;
  if (url && !url->host.empty()) host = normalize_call_host(url->host, more_call_apps);
  const std::string browser = ascii_lower(tab.browser_name.value_or(""));
  const std::string title(trim(tab.title.value_or("")));
  const std::string lower_title = ascii_lower(title);
  const bool browser_named = is_browser_name(browser);

  const auto titled = [&](CallApp app, std::string_view key, std::string_view call_title) {
    return DetectedCall::with_title_flag(DetectedCall::make(app, key, call_title));
  };

  if (url && browser_named && is_meet_meeting_url(url->text)) {
    auto call = titled(CallApp::google_meet, url->text, clean_meet_title(title));
    const std::string_view path = std::string_view(url->path).substr(1);
    const auto segment = path.substr(0, path.find('/'));
    if (!segment.empty()) call.meeting_code = std::string(segment);
    return finish(std::move(call), host);
  }
  if (!tab.url && browser_named && is_meet_title(title)) {
    auto call = titled(CallApp::google_meet, std::string(hosts::google_meet) + " " + title, clean_meet_title(title));
    const std::string stripped = strip_browser_suffix(title);
    if (auto after = after_meet_prefix(stripped)) {
      const auto code = trim(*after);
      if (is_meet_code(code)) call.meeting_code = std::string(code);
    }
    return finish(std::move(call), host ? host : std::optional<std::string>(hosts::google_meet));
  }
  if (!tab.url && browser_named && is_teams_title(title)) {
    auto call = titled(CallApp::microsoft_teams, std::string(hosts::teams_classic) + " " + title, clean_teams_title(title));
    return finish(std::move(call), host ? host : std::optional<std::string>(hosts::teams_classic));
  }
  if (url && browser_named && !url->host.empty()) {
    if (auto app = web_call_app_for_host(url->host, more_call_apps)) {
      const std::string call_title =
          *app == CallApp::microsoft_teams && is_teams_title(title) ? clean_teams_title(title) : std::string();
      return finish(titled(*app, *host, call_title), host);
    }
  }
  const bool meeting_words = contains(lower_title, "meeting");
  if (contains(browser, "zoom") && (meeting_words || contains(lower_title, "webinar")))
    return finish(DetectedCall::make(CallApp::zoom, title, title), host);
  if (contains(browser, "teams") && (meeting_words || contains(lower_title, "call")))
    return finish(DetectedCall::make(CallApp::microsoft_teams, title, title), host);
  if (browser == "slack" && contains(lower_title, "huddle"))
    return finish(DetectedCall::make(CallApp::slack_huddle, title, title), host);
  if (browser == "facetime" && !title.empty() && lower_title != "facetime")
    return finish(titled(CallApp::facetime, title, title), host);
  return finish(generic_browser_call(*canonical), host);
}

}  // namespace tavrin::meeting::watcher
