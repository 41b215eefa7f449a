#include "kivra/live/source.hpp"

#include <algorithm>

#include "kivra/gpu/process_state.hpp"

namespace kivra::live {

std::atomic<std::uint64_t> next_source_id{1};

namespace {

// Weak references name the same wake when neither owner orders before the other; this holds
// even after the wake is gone.
bool same_owner(const std::weak_ptr<Wake>& a, const std::weak_ptr<Wake>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

void Wake::visible(bool visible) {
  const auto was = visible_.exchange(visible ? 1 : 0, std::memory_order_acq_rel);
  if (visible && was == 0 && pending_.load(std::memory_order_acquire) == 1) call();
}

bool Wake::mark_pending() {
  if (pending_.exchange(1, std::memory_order_acq_rel) != 0) return false;
  return visible_.load(std::memory_order_acquire) == 1;
}

double Motion::start(const Rc<LiveToken>& token, double now) {
  const std::lock_guard lock(mutex_);
  std::erase_if(starts_, [](const auto& entry) { return entry.first.expired(); });
  for (const auto& [runtime, time] : starts_) {
    if (runtime.lock() == token) return time;
  }
  starts_.emplace_back(token, now);
  return now;
}

Source::Source(u128 initial) : value(initial), id_(next_source_id.fetch_add(1, std::memory_order_relaxed)) {}

Rc<Source> Source::with_motion(u128 initial, u128 from, double seconds) {
  auto source = new_(initial);
  source->motion_ = std::make_unique<Motion>(from, seconds);
  return source;
}

Source::~Source() {
  Node* node = subscribers_.load(std::memory_order_acquire);
  while (node != nullptr) {
    Node* next = node->next;
    delete node;
    node = next;
  }
}

void Source::notify() const {
  for (Node* node = subscribers_.load(std::memory_order_acquire); node != nullptr; node = node->next) {
    const Subscription& subscription = *node->subscription;
    if (subscription.active.load(std::memory_order_acquire) == 0) continue;
    const Rc<Wake> wake = subscription.wake.lock();
    if (!wake) continue;
    if (wake->mark_pending()) wake->call();
  }
}

void Source::bump_seq(Mode mode) {
  std::uint64_t old = seq.load(std::memory_order_acquire);
  while (!seq.compare_exchange_weak(old, ((old & ~std::uint64_t{3}) + 4) | static_cast<std::uint64_t>(mode),
                                    std::memory_order_acq_rel, std::memory_order_acquire)) {
  }
}

Rc<Subscription> Source::subscribe(const Rc<Wake>& wake) {
  const std::weak_ptr<Wake> weak = wake;
  Node* head = subscribers_.load(std::memory_order_acquire);
  for (Node* node = head; node != nullptr; node = node->next) {
    if (same_owner(node->subscription->wake, weak)) {
      node->subscription->active.store(1, std::memory_order_release);
      return node->subscription;
    }
  }
  auto subscription = std::make_shared<Subscription>();
  subscription->wake = weak;
  subscription->source_id = id_;
  auto* node = new Node{subscription, head};
  while (!subscribers_.compare_exchange_weak(node->next, node, std::memory_order_acq_rel, std::memory_order_acquire)) {
  }
  return subscription;
}

}  // namespace kivra::live
