#pragma once
// The decision of call detection: a call seen long enough, not yet offered and not answered
// from a calendar reminder, is offered or recorded at once by the user's per-app choice.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app_settings/meeting_settings.hpp"
#include "meeting/watcher/call_app.hpp"

namespace tavrin::meeting::detection {

using Instant = std::chrono::steady_clock::time_point;
using watcher::DetectedCall;

struct CallDecision {
  enum class Kind : std::uint8_t { offer, record_automatically };
  Kind kind;
  DetectedCall call;
};

class CallDetector {
 public:
  // `now` on the monotonic clock, `now_ms` the wall clock in Unix milliseconds.
  std::optional<CallDecision> observe(std::optional<DetectedCall> candidate,
                                      const std::vector<app_settings::MeetingProviderChoice>& choices, Instant now,
                                      std::int64_t now_ms);
  void expire_offer(Instant now);

  bool has_offer() const { return offered_id_.has_value(); }
  // Nothing tracked and nothing offered: observing no candidate again changes nothing, whenever it is.
  bool idle() const { return !tracked_id_ && !offered_id_; }
  void set_dismissed() { if (offered_id_) dismissed_ = true; }
  void set_fast_expiry() { if (offered_id_) fast_expiry_ = true; }
  void set_last_sighting(Instant now) { last_sighting_ = now; }
  // A calendar meeting recorded or dismissed from its reminder: its calls (an empty list: the
  // next confirmed call of any app) are taken as answered until `until_ms`.
  void set_answered(std::vector<std::string> keys, std::int64_t until_ms) {
    answered_keys_ = std::move(keys);
    answered_until_ms_ = until_ms;
  }
  const std::optional<std::string>& offered_bundle_id() const { return offered_bundle_id_; }
  const std::optional<std::string>& offered_meeting_code() const { return offered_meeting_code_; }

 private:
  void stop_tracking() {
    tracked_id_.reset();
    tracked_bundle_id_.reset();
  }
  void track(const DetectedCall& call, bool generic, Instant now);

  std::optional<std::string> tracked_id_;
  std::optional<std::string> tracked_bundle_id_;
  Instant first_seen_{};
  Instant last_seen_{};
  bool tracked_generic_ = false;
  std::optional<std::string> offered_id_;
  std::optional<std::string> offered_bundle_id_;
  std::optional<std::string> offered_meeting_code_;
  std::optional<std::vector<std::string>> answered_keys_;
  std::int64_t answered_until_ms_ = 0;
  std::optional<Instant> last_sighting_;
  bool fast_expiry_ = false;
  bool dismissed_ = false;
};

}  // namespace tavrin::meeting::detection
