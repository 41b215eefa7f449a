#pragma once
// The channel of the code base: many senders, bounded or unbounded, and a one-shot form for a
// single reply. A thread that owns its state is reached only through one of these. It usually has
// one receiver; a pool of workers that take turns at one queue each hold a `clone` of it, and
// every value goes to exactly one of them.
//
// The channel closes from either end. When the last Sender goes, the receivers still get every
// value sent before and then see `disconnected`; when the last Receiver goes, senders see
// `closed` and get their value back.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

#include "base/clock.hpp"
#include "base/panic.hpp"

namespace base {

// The receiver is gone; the value comes back.
template <class T>
struct SendError {
  T value;
};

enum class TrySendKind : unsigned char { full, closed };

template <class T>
struct TrySendError {
  TrySendKind kind;
  T value;

  bool is_full() const { return kind == TrySendKind::full; }
  bool is_closed() const { return kind == TrySendKind::closed; }
};

// Every sender is gone and every value sent was received.
enum class RecvError : unsigned char { disconnected };
enum class TryRecvError : unsigned char { empty, disconnected };
enum class RecvTimeoutError : unsigned char { timeout, disconnected };
enum class RecvStopError : unsigned char { stopped, disconnected };

// Wakes a thread that waits on more than one channel (or on a channel and its own deadlines):
// every receiver it is hung on rings it when a value arrives or the last sender goes, and the
// thread waits on the bell alone until a ring or its next deadline, instead of looking in turn.
// A ring while nobody waits is kept for the next wait.
class Doorbell {
 public:
  void ring() {
    {
      const std::lock_guard lock(mutex_);
      rung_ = true;
    }
    cv_.notify_all();
  }

  // Waits until a ring or `deadline` on `clock`, and answers whether it rang; the ring is used up.
  bool wait_until(Clock::time_point deadline, const Clock& clock = steady_clock()) {
    std::unique_lock lock(mutex_);
    const bool rung = clock.wait_until(lock, cv_, deadline, [&] { return rung_; });
    rung_ = false;
    return rung;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool rung_ = false;
};

namespace detail {

template <class T>
struct ChannelState {
  explicit ChannelState(std::size_t capacity) : capacity(capacity) {}

  bool full() const { return capacity != 0 && queue.size() >= capacity; }

  std::mutex mutex;
  std::condition_variable readable;  // a value arrived or the last sender went
  std::condition_variable writable;  // room was made or the last receiver went
  std::deque<T> queue;
  const std::size_t capacity;  // 0: unbounded
  std::size_t senders = 1;
  std::size_t receivers = 1;
  std::shared_ptr<Doorbell> bell;  // rung with `readable`; none: nobody hung one
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity);
}  // namespace detail

// The sending end; copies count as further senders.
template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Waits while the channel is full; fails, giving the value back, when the receiver is gone.
  std::expected<void, SendError<T>> send(T value) {
    std::unique_lock lock(state_->mutex);
    state_->writable.wait(lock, [&] { return state_->receivers == 0 || !state_->full(); });
    // Built in place: a temporary error holding a variant trips GCC 12's -Wmaybe-uninitialized at -O2.
    if (state_->receivers == 0) return std::expected<void, SendError<T>>(std::unexpect, std::move(value));
    state_->queue.push_back(std::move(value));
    const auto bell = state_->bell;
    lock.unlock();
    state_->readable.notify_one();
    if (bell) bell->ring();
    return {};
  }

  // Sends only when there is room now.
  std::expected<void, TrySendError<T>> try_send(T value) {
    std::unique_lock lock(state_->mutex);
    if (state_->receivers == 0) return std::unexpected(TrySendError<T>{TrySendKind::closed, std::move(value)});
    if (state_->full()) return std::unexpected(TrySendError<T>{TrySendKind::full, std::move(value)});
    state_->queue.push_back(std::move(value));
    const auto bell = state_->bell;
    lock.unlock();
    state_->readable.notify_one();
    if (bell) bell->ring();
    return {};
  }

  // Whether every receiver is gone.
  bool is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers == 0;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> detail::make_channel(std::size_t capacity);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void release() {
    if (!state_) return;
    bool last;
    std::shared_ptr<Doorbell> bell;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
      if (last) bell = state_->bell;
    }
    if (last) state_->readable.notify_all();
    if (bell) bell->ring();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A receiving end. Copies are made only by `clone`, so that a second receiver is always meant.
template <class T>
class Receiver {
 public:
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // A further receiver of the same channel: each value goes to one of them, and the channel stays
  // open for the senders until the last one goes.
  Receiver clone() const {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return Receiver(state_);
  }

  // Waits for the next value; `disconnected` once every sender is gone and nothing is left.
  std::expected<T, RecvError> recv() {
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (state_->queue.empty()) return std::unexpected(RecvError::disconnected);
    return take(lock);
  }

  // Waits for the next value or for `stop`, which wakes the wait when it is requested; a stop
  // requested wins over a waiting value.
  std::expected<T, RecvStopError> recv(std::stop_token stop) {
    const std::stop_callback wake(stop, [state = state_.get()] {
      const std::lock_guard lock(state->mutex);
      state->readable.notify_all();
    });
    std::unique_lock lock(state_->mutex);
    state_->readable.wait(lock, [&] { return stop.stop_requested() || !state_->queue.empty() || state_->senders == 0; });
    if (stop.stop_requested()) return std::unexpected(RecvStopError::stopped);
    if (state_->queue.empty()) return std::unexpected(RecvStopError::disconnected);
    return take(lock);
  }

  std::expected<T, TryRecvError> try_recv() {
    std::unique_lock lock(state_->mutex);
    if (!state_->queue.empty()) return take(lock);
    return std::unexpected(state_->senders == 0 ? TryRecvError::disconnected : TryRecvError::empty);
  }

  // Waits at most `timeout` on `clock`.
  template <class Rep, class Period>
  std::expected<T, RecvTimeoutError> recv_timeout(std::chrono::duration<Rep, Period> timeout,
                                                  const Clock& clock = steady_clock()) {
    return recv_until(clock.now() + std::chrono::duration_cast<Clock::duration>(timeout), clock);
  }

  std::expected<T, RecvTimeoutError> recv_until(Clock::time_point deadline, const Clock& clock = steady_clock()) {
    std::unique_lock lock(state_->mutex);
    (void)clock.wait_until(lock, state_->readable, deadline,
                           [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (!state_->queue.empty()) return take(lock);
    return std::unexpected(state_->senders == 0 ? RecvTimeoutError::disconnected : RecvTimeoutError::timeout);
  }

  // Hangs `bell` on the channel (replacing any other): every value sent from now on and the last
  // sender's going ring it. It rings at once when a value already waits or the senders are gone,
  // so that a thread that hangs it and then waits on it misses nothing. None takes it down.
  void hang(std::shared_ptr<Doorbell> bell) {
    bool ring = false;
    {
      std::lock_guard lock(state_->mutex);
      state_->bell = bell;
      ring = bell && (!state_->queue.empty() || state_->senders == 0);
    }
    if (ring) bell->ring();
  }

  // Whether every sender is gone; values sent before may still be waiting. Takes none of them.
  bool senders_gone() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> detail::make_channel(std::size_t capacity);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  T take(std::unique_lock<std::mutex>& lock) {
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    const bool bounded = state_->capacity != 0;
    lock.unlock();
    if (bounded) state_->writable.notify_one();
    return value;
  }

  void release() {
    if (!state_) return;
    std::deque<T> left;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->receivers == 0;
      if (last) left.swap(state_->queue);
    }
    if (last) state_->writable.notify_all();
    state_.reset();
    // Values nobody will receive are destroyed here, outside the lock: one of them may hold a
    // sender of this very channel.
    left.clear();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

namespace detail {
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}
}  // namespace detail

// A channel holding at most `capacity` values (at least 1); `send` waits while it is full.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
  if (capacity == 0) fatal("a bounded channel needs room for at least one value");
  return detail::make_channel<T>(capacity);
}

// A channel whose `send` never waits.
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  return detail::make_channel<T>(0);
}

template <class T>
class OneshotReceiver;

// Sends one value, once: `std::move(tx).send(value)`. Dropped without sending, the receiver sees
// `disconnected`.
template <class T>
class OneshotSender {
 public:
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&&) noexcept = default;

  std::expected<void, SendError<T>> send(T value) && {
    Sender<T> sender = std::move(sender_);
    // The channel holds one value and this is its only send, so this never waits.
    return sender.send(std::move(value));
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  explicit OneshotSender(Sender<T> sender) : sender_(std::move(sender)) {}
  Sender<T> sender_;
};

template <class T>
class OneshotReceiver {
 public:
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;

  std::expected<T, RecvError> recv() { return receiver_.recv(); }
  std::expected<T, TryRecvError> try_recv() { return receiver_.try_recv(); }
  template <class Rep, class Period>
  std::expected<T, RecvTimeoutError> recv_timeout(std::chrono::duration<Rep, Period> timeout,
                                                  const Clock& clock = steady_clock()) {
    return receiver_.recv_timeout(timeout, clock);
  }

 private:
  template <class U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
  explicit OneshotReceiver(Receiver<T> receiver) : receiver_(std::move(receiver)) {}
  Receiver<T> receiver_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto [tx, rx] = detail::make_channel<T>(1);
  return {OneshotSender<T>(std::move(tx)), OneshotReceiver<T>(std::move(rx))};
}

}  // namespace base
