#include "meeting/detection/detector.hpp"

#include "base/log.hpp"
#include "base/unicode_text.hpp"

namespace tavrin::meeting::detection {

namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

constexpr std::string_view kTarget = "tavrin::meeting::watcher";

long whole_seconds(Instant from, Instant to) { return static_cast<long>(duration_cast<seconds>(to - from).count()); }

const app_settings::MeetingProviderChoice* find_choice(const std::vector<app_settings::MeetingProviderChoice>& choices,
                                                       const std::string& key) {
  for (const auto& choice : choices)
    if (choice.key == key) return &choice;
  return nullptr;
}

bool key_matches(const std::string& value, const std::string& key) {
  const std::string lower = base::unicode::ascii_lower(value);
  if (lower == key) return true;
  return lower.size() > key.size() && lower.ends_with(key) && lower[lower.size() - key.size() - 1] == '.';
}

}  // namespace

void CallDetector::track(const DetectedCall& call, bool generic, Instant now) {
  tracked_id_ = call.id;
  tracked_bundle_id_ = call.bundle_id;
  first_seen_ = last_seen_ = now;
  tracked_generic_ = generic;
}

std::optional<CallDecision> CallDetector::observe(std::optional<DetectedCall> candidate,
                                                  const std::vector<app_settings::MeetingProviderChoice>& choices,
                                                  Instant now, std::int64_t now_ms) {
  if (!candidate) {
    if (tracked_id_ && now - last_seen_ > seconds(2)) stop_tracking();
    expire_offer(now);
    return std::nullopt;
  }
  const DetectedCall& call = *candidate;
  const app_settings::MeetingProviderChoice* choice = nullptr;
  if (call.host) choice = find_choice(choices, *call.host);
  if (!choice && call.bundle_id) choice = find_choice(choices, *call.bundle_id);
  if (choice && choice->policy == app_settings::MeetingPolicy::never_offer) {
    stop_tracking();
    last_sighting_ = now;
    return std::nullopt;
  }
  last_sighting_ = now;

  const bool codes_differ = call.meeting_code && offered_meeting_code_ && *call.meeting_code != *offered_meeting_code_;
  if ((offered_id_ && call.id == *offered_id_) ||
      (call.bundle_id && offered_bundle_id_ && *call.bundle_id == *offered_bundle_id_ && !codes_differ)) {
    stop_tracking();
    return std::nullopt;
  }

  const bool generic = call.app == watcher::CallApp::browser_call && !call.host;
  long elapsed = 0;
  const auto go_on = [&] {
    if (now - last_seen_ > seconds(10)) first_seen_ = now;
    last_seen_ = now;
    elapsed = whole_seconds(first_seen_, now);
  };
  if (!tracked_id_) {
    track(call, generic, now);
  } else if (*tracked_id_ == call.id) {
    go_on();
  } else if (tracked_generic_ && call.host && tracked_bundle_id_ == call.bundle_id) {
    // The generic browser call became a recognised one: the wait already spent counts.
    tracked_id_ = call.id;
    tracked_generic_ = generic;
    go_on();
  } else {
    track(call, generic, now);
  }
  if (elapsed < static_cast<long>(watcher::confirm_after_seconds(call.app))) return std::nullopt;

  stop_tracking();
  offered_id_ = call.id;
  offered_bundle_id_ = call.bundle_id;
  offered_meeting_code_ = call.meeting_code;
  fast_expiry_ = false;

  if (answered_keys_ && now_ms >= answered_until_ms_) answered_keys_.reset();
  if (answered_keys_) {
    bool answered = answered_keys_->empty();
    for (const auto& key : *answered_keys_) {
      if ((call.host && key_matches(*call.host, key)) || (call.bundle_id && key_matches(*call.bundle_id, key))) {
        answered = true;
        break;
      }
    }
    if (answered) {
      BASE_INFO(kTarget, "detected call already answered from its calendar reminder",
                {"app", std::string(watcher::name(call.app))});
      if (answered_keys_->empty()) answered_keys_.reset();
      return std::nullopt;
    }
  }
  const bool automatic = choice && choice->policy == app_settings::MeetingPolicy::always_record;
  return CallDecision{automatic ? CallDecision::Kind::record_automatically : CallDecision::Kind::offer,
                      std::move(*candidate)};
}

void CallDetector::expire_offer(Instant now) {
  if (!last_sighting_) last_sighting_ = now;
  bool forget = dismissed_;
  if (!forget) forget = whole_seconds(*last_sighting_, now) >= (fast_expiry_ ? 3 : 60);
  if (!forget) return;
  offered_id_.reset();
  offered_bundle_id_.reset();
  offered_meeting_code_.reset();
  fast_expiry_ = false;
  dismissed_ = false;
}

}  // namespace tavrin::meeting::detection
