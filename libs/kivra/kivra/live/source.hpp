#pragma once
// A live value's shared source: a 16-byte value word that any thread publishes into without a
// lock or an allocation, and the wakes of the windows bound to it. A burst of publications
// between two frames calls each visible window's wake once.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "kivra/render/rc.hpp"

namespace kivra::live {

__extension__ typedef unsigned __int128 u128;

// The low two bits of a source's sequence word. A reader takes 3 as Animate.
enum class Mode : std::uint64_t { Set = 0, Snap = 1, Animate = 2 };

// One per runtime: the callback that posts a wake to its window, called at most once until the
// frame step clears `pending`, and never while the window is hidden.
class Wake {
 public:
  explicit Wake(std::function<void()> callback) : callback_(std::move(callback)) {}
  static Rc<Wake> new_(std::function<void()> callback) { return std::make_shared<Wake>(std::move(callback)); }

  void visible(bool visible);
  bool is_visible() const { return visible_.load(std::memory_order_acquire) != 0; }
  // Marks a notification; true when the callback is due (it was not pending and is visible).
  bool mark_pending();
  // The frame step's reset; gives whether a notification was pending.
  bool take_pending() { return pending_.exchange(0, std::memory_order_acq_rel) != 0; }
  // Whether a notification waits, without taking it.
  bool is_pending() const { return pending_.load(std::memory_order_acquire) != 0; }
  void call() const { callback_(); }

 private:
  const std::function<void()> callback_;
  std::atomic<std::uint8_t> pending_{0};
  std::atomic<std::uint8_t> visible_{1};
};

// The link of one wake to one source; a runtime clears `active` when it no longer binds it.
struct Subscription {
  std::weak_ptr<Wake> wake;
  std::uint64_t source_id = 0;
  std::atomic<std::uint8_t> active{1};
};

// A runtime's identity for entrance motions; it has no content.
struct LiveToken {};

// A source's entrance motion: where it starts, how long it takes, and when each runtime first
// saw it.
class Motion {
 public:
  Motion(u128 from, double seconds) : from(from), seconds(seconds) {}
  // The start time recorded for `token`, recording `now` on its first call.
  double start(const Rc<LiveToken>& token, double now);

  const u128 from;
  const double seconds;

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::weak_ptr<LiveToken>, double>> starts_;
};

class Source {
 public:
  explicit Source(u128 initial);
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  static Rc<Source> new_(u128 initial) { return std::make_shared<Source>(initial); }
  // A source with an entrance motion; the motion is set before the source is shared.
  static Rc<Source> with_motion(u128 initial, u128 from, double seconds);

  void notify() const;
  // Records a publication that changes the mode: the count advances and `mode` replaces the old
  // low bits.
  void bump_seq(Mode mode);
  Rc<Subscription> subscribe(const Rc<Wake>& wake);

  std::uint64_t id() const { return id_; }
  const Motion* motion() const { return motion_.get(); }
  Motion* motion() { return motion_.get(); }

  // The words, public to the publishing and reading operations of this module.
  alignas(16) std::atomic<u128> value;
  std::atomic<u128> from{0};
  std::atomic<std::uint64_t> duration_ns{0};
  std::atomic<std::uint64_t> seq{0};

 private:
  struct Node {
    Rc<Subscription> subscription;
    Node* next;
  };
  const std::uint64_t id_;
  std::atomic<Node*> subscribers_{nullptr};
  std::unique_ptr<Motion> motion_;
};

inline Mode mode_of(std::uint64_t seq) {
  const auto bits = seq & 3U;
  return bits == 0 ? Mode::Set : bits == 1 ? Mode::Snap : Mode::Animate;
}

}  // namespace kivra::live
