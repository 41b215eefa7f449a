#include "suppression/tap.hpp"

#include <atomic>
#include <mutex>
#include <vector>

#include "suppression/hotkey.hpp"

namespace tavrin::suppression {

TapHandle::TapHandle(base::Receiver<TapEvent> events, std::shared_ptr<PendingQueue> pending,
                     std::shared_ptr<TapControls> controls, std::jthread thread)
    : events_(std::move(events)),
      pending_(std::move(pending)),
      controls_(std::move(controls)),
      thread_(std::move(thread)) {}

TapHandle::~TapHandle() {
  if (!controls_) return;
  {
    std::lock_guard lock(controls_->stop_lock);
    if (controls_->stop) controls_->stop();
  }
  if (thread_.joinable()) thread_.join();
}

void nudge_tap(TapControls& controls) {
  std::lock_guard lock(controls.stop_lock);
  if (controls.nudge) controls.nudge();
}

namespace tap {

namespace {
struct Consumers {
  std::mutex mutex;
  std::shared_ptr<const KeyConsumer> keys;
  // Every consumer ever set stays alive, so that the tap reads the current one without a lock.
  std::vector<std::shared_ptr<const KeyConsumer>> kept;
  std::atomic<const KeyConsumer*> current{nullptr};
  std::shared_ptr<const std::function<void(const CaptureInput&)>> capture;
  std::atomic<bool> capture_wanted{false};
};
Consumers& consumers() {
  static Consumers c;
  return c;
}
}  // namespace

void set_key_consumer(KeyConsumer consumer) {
  {
    std::lock_guard lock(consumers().mutex);
    consumers().keys = std::make_shared<const KeyConsumer>(std::move(consumer));
    consumers().kept.push_back(consumers().keys);
    consumers().current.store(consumers().keys.get(), std::memory_order_release);
  }
  key_consumer_changed();
}

const KeyConsumer* key_consumer() { return consumers().current.load(std::memory_order_acquire); }

void key_consumer_changed() { notify_shortcut_followers(); }

void set_capture_input(std::function<void(const CaptureInput&)> receiver) {
  const bool wanted = static_cast<bool>(receiver);
  {
    std::lock_guard lock(consumers().mutex);
    consumers().capture =
        wanted ? std::make_shared<const std::function<void(const CaptureInput&)>>(std::move(receiver)) : nullptr;
    consumers().capture_wanted.store(wanted);
  }
  // The tap selects pointer motion only while a capture wants it.
  notify_shortcut_followers();
}

bool capture_input_wanted() { return consumers().capture_wanted.load(std::memory_order_relaxed); }

void forward_capture_input(const CaptureInput& input) {
  std::shared_ptr<const std::function<void(const CaptureInput&)>> receiver;
  {
    std::lock_guard lock(consumers().mutex);
    receiver = consumers().capture;
  }
  if (receiver) (*receiver)(input);
}

bool has_mouse_shortcut(const hotkey::ShortcutSnapshot& snapshot) {
  for (std::size_t slot : {0u, 1u, 2u, 5u}) {
    const auto& m = snapshot[slot];
    if (m.kind == 1 && m.key >= MOUSE_CODE && m.key <= (MOUSE_CODE | 0x1F)) return true;
  }
  return false;
}

bool swallow_decision(SwallowTable& table, const TapEvent& event, bool forwarded,
                      const hotkey::ShortcutSnapshot& snapshot, bool escape_swallows,
                      bool extra_slot_enabled) {
  if (event.kind != TapKind::key) return false;
  std::lock_guard lock(table.mutex);
  if (!event.is_down) {
    auto found = table.decisions.find(event.code);
    if (found == table.decisions.end()) return false;
    const bool decision = found->second;
    table.decisions.erase(found);
    return decision;
  }
  if (auto found = table.decisions.find(event.code); found != table.decisions.end()) return found->second;
  bool swallow = false;
  if (forwarded) {
    swallow = event.code == 53 && escape_swallows;
    for (std::size_t slot = 0; slot < snapshot.size() && !swallow; ++slot) {
      if (slot == 6 && !extra_slot_enabled) continue;
      const auto& m = snapshot[slot];
      swallow = m.kind == 1 && m.key == event.code && hotkey::modifiers_match_exactly(m, event.flags);
    }
  }
  table.decisions[event.code] = swallow;
  return swallow;
}

bool forward_event(base::Sender<TapEvent>& sender, PendingQueue& pending, TapControls& controls,
                   TapEvent event) {
  event.seq = controls.seq.fetch_add(1) + 1;
  {
    std::lock_guard lock(pending.mutex);
    pending.entries.emplace_back(event.seq, event.time);
  }
  if (sender.send(event)) return true;
  {
    std::lock_guard lock(pending.mutex);
    if (!pending.entries.empty() && pending.entries.back().first == event.seq) pending.entries.pop_back();
  }
  std::lock_guard lock(controls.stop_lock);
  if (controls.stop) controls.stop();
  return false;
}

void take_pending(PendingQueue& pending, std::uint64_t seq) {
  std::lock_guard lock(pending.mutex);
  if (!pending.entries.empty() && pending.entries.front().first == seq) pending.entries.pop_front();
}

std::optional<std::uint64_t> oldest_pending(PendingQueue& pending) {
  std::lock_guard lock(pending.mutex);
  if (pending.entries.empty()) return std::nullopt;
  return pending.entries.front().second;
}

}  // namespace tap
}  // namespace tavrin::suppression
