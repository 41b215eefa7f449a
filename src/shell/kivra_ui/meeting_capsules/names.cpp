#include "kivra_ui/meeting_capsules/names.hpp"

#include "desktop/i18n.hpp"

namespace tavrin::kivra_ui::meeting_capsules {

namespace i18n = desktop::i18n;
using meeting::watcher::CallApp;

std::string offer_title(const meeting::watcher::DetectedCall& call) {
  if (call.own_title) return call.title;
  if (call.app == CallApp::slack_huddle) return std::string(i18n::translate("Slack huddle detected"));
  if (call.app != CallApp::browser_call) {
    return i18n::translate_named("{app} call detected", {{"app", i18n::translate(meeting::watcher::name(call.app))}});
  }
  if (call.host) return i18n::translate_named("Call on {site}", {{"site", *call.host}});
  if (call.app_name) return i18n::translate_named("Call in {application}", {{"application", *call.app_name}});
  return std::string(i18n::translate("Call detected"));
}

std::optional<MeetingProvider> meeting_provider(const meeting::watcher::DetectedCall& call, bool more_call_apps) {
  const std::optional<std::string>& key = call.host ? call.host : call.bundle_id;
  if (!key) return std::nullopt;
  if (auto name = meeting::watcher::provider_name(*key, more_call_apps)) return MeetingProvider{*key, std::string(*name)};
  return MeetingProvider{*key, call.host ? *call.host : call.app_name ? *call.app_name : *key};
}

}  // namespace tavrin::kivra_ui::meeting_capsules
