#include "microphone_activity/names.hpp"

#include <array>
#include <utility>

#include "base/unicode_text.hpp"

namespace tavrin::microphone_activity {

namespace {

using Row = std::pair<std::string_view, std::string_view>;

constexpr Row kAliases[] = {
    {"discord", "com.hnc.Discord"}, {"discordcanary", "com.hnc.Discord"}, {"discordptb", "com.hnc.Discord"},
    {"discord-canary", "com.hnc.Discord"}, {"discord-ptb", "com.hnc.Discord"}, {"com.discordapp.discord", "com.hnc.Discord"},
    {"gather", "com.gather.GatherV2"}, {"gatherv2", "com.gather.GatherV2"},
    {"whatsapp", "net.whatsapp.WhatsApp"}, {"whatsapp.root", "net.whatsapp.WhatsApp"},
    {"whatsapp-for-linux", "net.whatsapp.WhatsApp"}, {"whatsapp-desktop", "net.whatsapp.WhatsApp"},
    {"signal", "org.whispersystems.signal-desktop"}, {"signal-desktop", "org.whispersystems.signal-desktop"},
    {"signal-desktop-beta", "org.whispersystems.signal-desktop"},
    {"telegram", "ru.keepcoder.Telegram"}, {"telegram-desktop", "ru.keepcoder.Telegram"},
    {"element", "im.riot.app"}, {"element-desktop", "im.riot.app"},
    {"webex", "com.webex.meetingmanager"}, {"ciscocollabhost", "com.webex.meetingmanager"},
    {"wechat", "com.tencent.xinWeChat"}, {"weixin", "com.tencent.xinWeChat"},
    {"line", "jp.naver.line.mac"},
    {"zoom", "us.zoom.xos"},
    {"ms-teams", "com.microsoft.teams2"}, {"teams", "com.microsoft.teams2"}, {"teams-for-linux", "com.microsoft.teams2"},
    {"slack", "com.tinyspeck.slackmacgap"},
    {"chrome", "com.google.Chrome"}, {"google-chrome", "com.google.Chrome"}, {"google-chrome-stable", "com.google.Chrome"},
    {"google-chrome-beta", "com.google.Chrome"},
    {"chromium", "com.google.Chrome"}, {"chromium-browser", "com.google.Chrome"},
    {"brave", "com.brave.Browser"}, {"brave-browser", "com.brave.Browser"},
    {"brave-browser-stable", "com.brave.Browser"},
    {"firefox", "org.mozilla.firefox"}, {"firefox-bin", "org.mozilla.firefox"}, {"firefox-esr", "org.mozilla.firefox"},
    {"msedge", "com.microsoft.edgemac"}, {"microsoft-edge", "com.microsoft.edgemac"},
    {"microsoft-edge-stable", "com.microsoft.edgemac"},
    {"vivaldi", "com.vivaldi.Vivaldi"}, {"vivaldi-bin", "com.vivaldi.Vivaldi"}, {"vivaldi-stable", "com.vivaldi.Vivaldi"},
    {"vivaldi-snapshot", "com.vivaldi.Vivaldi"},
};
static_assert(std::size(kAliases) == 48);

constexpr Row kPrefixes[] = {
    {"us.zoom.xos", "us.zoom.xos"}, {"us.zoom.cpthost", "us.zoom.xos"}, {"us.zoom.caphost", "us.zoom.xos"},
    {"us.zoom.aomhost", "us.zoom.xos"}, {"us.zoom.zoomcefhelper", "us.zoom.xos"}, {"us.zoom.zccimeetinghost", "us.zoom.xos"},
    {"us.zoom.zoomphone", "us.zoom.xos"}, {"us.zoom.zoomhybridconf", "us.zoom.xos"},
    {"com.microsoft.teams2", "com.microsoft.teams2"}, {"com.microsoft.teams", "com.microsoft.teams2"},
    {"com.tinyspeck.slackmacgap", "com.tinyspeck.slackmacgap"},
    {"com.apple.facetime", "com.apple.FaceTime"},
    {"net.whatsapp.whatsapp", "net.whatsapp.WhatsApp"}, {"desktop.whatsapp", "net.whatsapp.WhatsApp"},
    {"com.gather.gatherv2", "com.gather.GatherV2"}, {"com.gather.gather", "com.gather.GatherV2"},
    {"com.hnc.discord", "com.hnc.Discord"}, {"com.hnc.discordcanary", "com.hnc.Discord"}, {"com.hnc.discordptb", "com.hnc.Discord"},
    {"org.whispersystems.signal-desktop", "org.whispersystems.signal-desktop"},
    {"ru.keepcoder.telegram", "ru.keepcoder.Telegram"}, {"com.tdesktop.telegram", "ru.keepcoder.Telegram"},
    {"org.telegram.desktop", "ru.keepcoder.Telegram"},
    {"com.tencent.xinwechat", "com.tencent.xinWeChat"},
    {"jp.naver.line.mac", "jp.naver.line.mac"},
    {"com.webex.meetingmanager", "com.webex.meetingmanager"}, {"com.cisco.webexmeetingsapp", "com.webex.meetingmanager"},
    {"cisco-systems.spark", "com.webex.meetingmanager"},
    {"im.riot.app", "im.riot.app"},
    {"com.apple.mobilephone", "com.apple.mobilephone"},
    {"com.google.chrome", "com.google.Chrome"},
    {"com.brave.browser", "com.brave.Browser"},
    {"com.apple.safari", "com.apple.Safari"},
    {"org.mozilla.firefox", "org.mozilla.firefox"}, {"org.mozilla.plugincontainer", "org.mozilla.firefox"},
    {"com.microsoft.edgemac", "com.microsoft.edgemac"},
    {"company.thebrowser.browser", "company.thebrowser.Browser"},
    {"com.vivaldi.vivaldi", "com.vivaldi.Vivaldi"},
};
static_assert(std::size(kPrefixes) == 38);

constexpr Row kNames[] = {
    {"us.zoom.xos", "Zoom"}, {"im.riot.app", "Element"}, {"com.hnc.Discord", "Discord"}, {"com.apple.Safari", "Safari"},
    {"jp.naver.line.mac", "LINE"}, {"com.google.Chrome", "Google Chrome"}, {"com.brave.Browser", "Brave Browser"},
    {"com.apple.FaceTime", "FaceTime"}, {"com.gather.GatherV2", "Gather"}, {"org.mozilla.firefox", "Firefox"},
    {"com.vivaldi.Vivaldi", "Vivaldi"}, {"com.microsoft.teams2", "Microsoft Teams"}, {"net.whatsapp.WhatsApp", "WhatsApp"},
    {"ru.keepcoder.Telegram", "Telegram"}, {"com.tencent.xinWeChat", "WeChat"}, {"com.apple.mobilephone", "Phone"},
    {"com.microsoft.edgemac", "Microsoft Edge"}, {"com.webex.meetingmanager", "Webex"},
    {"com.tinyspeck.slackmacgap", "Slack"}, {"company.thebrowser.Browser", "Arc"},
    {"org.whispersystems.signal-desktop", "Signal"},
};
static_assert(std::size(kNames) == 21);

constexpr std::string_view kBrowsers[] = {"com.apple.Safari",    "com.google.Chrome",     "com.brave.Browser",
                                          "org.mozilla.firefox", "com.vivaldi.Vivaldi",   "com.microsoft.edgemac",
                                          "company.thebrowser.Browser"};

constexpr std::string_view kHelpers[] = {"us.zoom.cpthost",      "us.zoom.caphost",        "us.zoom.aomhost",
                                         "com.apple.webkit.gpu", "us.zoom.zoomcefhelper",  "us.zoom.zccimeetinghost",
                                         "org.mozilla.plugincontainer"};

using base::unicode::ascii_lower;

}  // namespace

std::optional<std::string> canonical_app_id(std::string_view name, std::optional<std::string_view> other_name) {
  if (name.empty()) return std::nullopt;
  const std::string lower = ascii_lower(name);
  std::string_view exact = lower;
  if (exact.size() > 3 && exact.ends_with(".exe")) exact.remove_suffix(4);
  for (const auto& [alias, id] : kAliases)
    if (alias == exact) return std::string(id);
  if (lower == "com.apple.webkit.gpu") {
    // Safari's shared graphics process is known only by the app name its caller gives.
    if (other_name && ascii_lower(other_name->substr(0, 6)) == "safari") return "com.apple.Safari";
    return std::nullopt;
  }
  for (const auto& [prefix, id] : kPrefixes) {
    if (!std::string_view(lower).starts_with(prefix)) continue;
    if (lower.size() == prefix.size() || lower[prefix.size()] == '.') return std::string(id);
  }
  return std::nullopt;
}

bool is_browser(const std::optional<std::string>& canonical_id) {
  if (!canonical_id) return false;
  for (auto id : kBrowsers)
    if (id == *canonical_id) return true;
  return false;
}

std::optional<std::string> known_app_name(std::string_view canonical_id) {
  for (const auto& [id, name] : kNames)
    if (id == canonical_id) return std::string(name);
  return std::nullopt;
}

bool is_helper_process(std::string_view bundle_id) {
  if (bundle_id.empty()) return false;
  const std::string lower = ascii_lower(bundle_id);
  if (lower.ends_with(".helper") || lower.find(".helper.") != std::string::npos) return true;
  for (auto helper : kHelpers)
    if (lower == helper) return true;
  return false;
}

std::string display_name_for(std::string_view bundle_id, const std::optional<std::string>& localized_name) {
  const bool has_name = localized_name && !localized_name->empty();
  if (has_name && !is_helper_process(bundle_id)) return *localized_name;
  const auto canonical = canonical_app_id(bundle_id, localized_name ? std::optional<std::string_view>(*localized_name) : std::nullopt);
  if (canonical) {
    if (auto known = known_app_name(*canonical)) return *known;
  }
  return has_name ? *localized_name : std::string(bundle_id);
}

}  // namespace tavrin::microphone_activity
