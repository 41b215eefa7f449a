#pragma once
// Scripted hosts for the main window's tests: each logs the requests it was handed, refuses the
// kinds it was told to refuse with their texts, and the main host plays a script of capture events.

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kivra_ui/host/link.hpp"

namespace tavrin::kivra_ui::host {

class StandInWindowHost : public WindowHost {
 public:
  std::optional<std::string> handle(const HostRequest& request) override {
    log.push_back(request);
    if (auto refusal = refusals.find(request.kind); refusal != refusals.end()) return refusal->second;
    if (request.kind == MEETINGS) return meetings_request(request);
    return std::nullopt;
  }
  bool sync(HostRecord&) override {
    ++syncs;
    return false;
  }
  // The real feed over the app data folder of the test.
  std::optional<meetings_host::MeetingsAnswer> poll_meetings(const std::optional<std::string>& open, std::string_view search) override {
    feed.open = open;
    feed.search = std::string(search);
    return meetings_host::poll_meetings(feed);
  }
  // The practice inputs queued for the next look, as the event log's dictation records feed them.
  std::vector<desktop::onboarding::PracticeInput> poll_onboarding(bool) override { return std::exchange(practice, {}); }
  std::string meetings_searched() const override { return feed.searched; }
  bool meetings_read_ahead() const override { return read_ahead; }
  std::optional<std::string> edit_transcript(const meetings_host::TranscriptEditRequest& request) override {
    ++edits;
    if (auto refusal = refusals.find(MEETINGS); refusal != refusals.end()) return refusal->second;
    return WindowHost::edit_transcript(request);
  }
  // Deletions and renames through the real store, as the app's host does them.
  std::optional<std::string> meetings_request(const HostRequest& request);

  std::vector<HostRequest> log;
  std::map<std::uint8_t, std::string> refusals;
  int syncs = 0;
  int edits = 0;
  // Whether the window takes this host for one that reads on a thread of its own.
  bool read_ahead = false;
  meetings_host::MeetingsFeed feed;
  std::vector<desktop::onboarding::PracticeInput> practice;
};

inline std::optional<std::string> StandInWindowHost::meetings_request(const HostRequest& request) {
  // The tests' window plays nothing: only the store's changes are carried out.
  switch (request.sub_kind) {
    case meetings::PLAY:
    case meetings::PAUSE:
    case meetings::RESUME:
    case meetings::STOP_PLAYBACK: return std::nullopt;
    default: break;
  }
  return meetings_host::store_request(request.sub_kind, request.text, request.detail, request.number, request.value).refusal;
}

class StandInMainHost : public MainHost {
 public:
  std::optional<base::Report> handle(const ShellRequest& request) override {
    log.push_back(request);
    if (auto refusal = refusals.find(request.kind); refusal != refusals.end()) return base::Report(refusal->second);
    return std::nullopt;
  }
  CaptureEvent take_recorder_event() override {
    if (events.empty()) return {};
    auto event = std::move(events.front());
    events.pop_front();
    return event;
  }
  std::size_t count(ShellRequest::Kind kind) const {
    std::size_t n = 0;
    for (const auto& request : log) n += request.kind == kind ? 1 : 0;
    return n;
  }

  std::vector<ShellRequest> log;
  std::map<ShellRequest::Kind, std::string> refusals;
  std::deque<CaptureEvent> events;
};

// Both stand-ins, made together and attached to a window state in one call.
struct StandInHosts {
  std::shared_ptr<StandInWindowHost> window = std::make_shared<StandInWindowHost>();
  std::shared_ptr<StandInMainHost> main = std::make_shared<StandInMainHost>();
};

}  // namespace tavrin::kivra_ui::host
