#pragma once
// How the meeting capsules name an offered call: its title, and the meeting provider a
// "Never offer" or "Always record" choice is kept under.

#include <optional>
#include <string>

#include "meeting/watcher/call_app.hpp"

namespace tavrin::kivra_ui::meeting_capsules {

struct MeetingProvider {
  std::string key;   // the call's site, else its bundle id
  std::string name;  // untranslated
  friend bool operator==(const MeetingProvider&, const MeetingProvider&) = default;
};

// The capsule's title of an offer, translated: the call's own title, "Zoom call detected",
// "Call on {site}" and the like.
std::string offer_title(const meeting::watcher::DetectedCall& call);

// The provider of the call; none when it has neither a site nor a bundle id.
std::optional<MeetingProvider> meeting_provider(const meeting::watcher::DetectedCall& call, bool more_call_apps);

}  // namespace tavrin::kivra_ui::meeting_capsules
