#include "capture_host/progress.hpp"

#include <algorithm>
#include <sstream>

#include "capture_host/engine.hpp"

namespace tavrin::capture_host {
namespace {

std::string number(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

}  // namespace

std::string_view stage_name(CaptureStage stage) {
  static constexpr std::string_view names[] = {"recording", "stopping", "transcribing", "rendering",
                                               "writing",   "done",     "cancelled",    "failed"};
  const auto index = static_cast<std::size_t>(stage);
  return index < std::size(names) ? names[index] : "failed";
}

std::string describe(const CaptureTarget& target) {
  switch (target.kind) {
    case CaptureTarget::Kind::pointer: return "Pointer";
    case CaptureTarget::Kind::display: return "Display(" + number(target.x) + ", " + number(target.y) + ")";
    case CaptureTarget::Kind::window: return "Window(" + std::to_string(target.window) + ")";
    case CaptureTarget::Kind::area:
      return "Area(" + number(target.x) + ", " + number(target.y) + ", " + number(target.width) + ", " +
             number(target.height) + ")";
  }
  return "Pointer";
}

void ProgressFeed::publish(ProgressSnapshot snapshot) {
  {
    std::lock_guard lock(snapshot_mutex_);
    if (snapshot == snapshot_) return;
    snapshot_ = std::move(snapshot);
    ++generation_;
  }
  std::lock_guard lock(subscriber_mutex_);
  // A full queue already holds a wake-up, which is as good as delivering this one.
  std::erase_if(subscribers_, [](base::Sender<Wake>& s) {
    auto sent = s.try_send(Wake{});
    return !sent && sent.error().is_closed();
  });
}

ProgressSnapshot ProgressFeed::snapshot() const {
  std::lock_guard lock(snapshot_mutex_);
  return snapshot_;
}

std::uint64_t ProgressFeed::generation() const {
  std::lock_guard lock(snapshot_mutex_);
  return generation_;
}

base::Receiver<Wake> ProgressFeed::subscribe() {
  auto [sender, receiver] = base::channel<Wake>(1);
  (void)sender.try_send(Wake{});
  std::lock_guard lock(subscriber_mutex_);
  subscribers_.push_back(std::move(sender));
  return std::move(receiver);
}

std::shared_ptr<ProgressFeed> progress_feed() {
  static const auto feed = std::make_shared<ProgressFeed>();
  return feed;
}

std::pair<base::Receiver<Wake>, std::shared_ptr<ProgressFeed>> subscribe_progress() {
  auto feed = progress_feed();
  return {feed->subscribe(), feed};
}

void CaptureProgress::add(const std::filesystem::path& bundle, std::uint64_t started_ns, std::uint8_t kind) {
  PendingCapture entry;
  entry.bundle = bundle;
  entry.started_ns = started_ns;
  entry.kind = kind;
  pending.push_back(std::move(entry));
  publish();
}

PendingCapture* CaptureProgress::find(const std::filesystem::path& bundle) {
  auto it = std::ranges::find_if(pending, [&](const PendingCapture& p) { return p.bundle == bundle; });
  return it == pending.end() ? nullptr : &*it;
}

void CaptureProgress::mark_live(const std::filesystem::path& bundle) {
  auto* entry = find(bundle);
  if (entry == nullptr || entry->stopped) return;
  entry->live = true;
  publish();
}

void CaptureProgress::settle(const std::filesystem::path& bundle, CaptureStage stage, const engine::Outcome* outcome,
                             std::optional<std::string> error) {
  const auto* entry = find(bundle);
  const bool discarded = entry != nullptr && entry->discarded;
  std::erase_if(pending, [&](const PendingCapture& p) { return p.bundle == bundle; });
  if (!discarded) {
    LastCapture settled;
    settled.bundle = bundle;
    settled.stage = stage;
    settled.error = std::move(error);
    if (outcome != nullptr) {
      settled.words = outcome->words;
      settled.gaps = outcome->gaps;
      settled.missing_transcript = outcome->missing_transcript;
    }
    last = std::move(settled);
  }
  publish();
}

void CaptureProgress::publish() {
  ProgressSnapshot snapshot;
  snapshot.last = last;
  for (const auto& p : pending) {
    if (p.discarded) continue;
    if (!p.stopped) {
      snapshot.recording = ProgressSnapshot::Recording{p.bundle, p.started_ns, p.live, p.interacted, p.kind};
    } else {
      snapshot.stopped.push_back({p.bundle, p.stopped->second, p.stopped->first});
    }
  }
  feed->publish(std::move(snapshot));
}

void settle_locked(CaptureProgress& progress, const std::filesystem::path& bundle, CaptureStage stage,
                   const engine::Outcome* outcome, std::optional<std::string> error) {
  std::lock_guard lock(progress.mutex);
  progress.settle(bundle, stage, outcome, std::move(error));
}

}  // namespace tavrin::capture_host
