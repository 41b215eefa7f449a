#pragma once
// Named threads. Linux keeps at most 15 bytes of a thread name and refuses longer ones, so the
// kernel gets a shortened name while the whole name stays available for logs and panic reports.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/report.hpp"

namespace base {

// The calling thread's whole name: the one given to `spawn`, "main" on the main thread,
// else "unnamed".
std::string_view current_thread_name();
// Names the calling thread (for threads not started by `spawn`). Never fails.
void set_current_thread_name(std::string name);
// Lowers the calling thread to background priority (nice 10), for work that must give way to
// the user's: background transcription, meeting notes, the spoken-language watch. Returns 0, or
// the errno of a refusal, which the caller logs in its own words and otherwise ignores.
int lower_background_priority();
// The longest prefix of `name` that fits the kernel's 15 bytes without splitting a character.
std::string kernel_thread_name(std::string_view name);

namespace detail {
// Runs `body` as the thread named `name` (or as an unnamed thread): names it, and logs an
// escaping exception as the thread's panic (the thread then ends; the process goes on).
void run_named(std::optional<std::string> name, const std::function<void()>& body);

template <class F>
Result<std::jthread> start_thread(std::optional<std::string> name, F&& fn) {
  try {
    return std::jthread([name = std::move(name), fn = std::forward<F>(fn)](std::stop_token stop) mutable {
      detail::run_named(std::move(name), [&] {
        if constexpr (std::is_invocable_v<F&, std::stop_token>) {
          fn(stop);
        } else {
          fn();
        }
      });
    });
  } catch (const std::system_error& error) {
    return std::unexpected(Report("could not start a thread").caused_by(error.what()));
  }
}

[[noreturn]] void fatal_spawn_failure(std::string_view name, const Report& report);
}  // namespace detail

// Starts a thread named `name`; the function may take a std::stop_token. A thread that cannot be
// started at all is a fatal fault; use `try_spawn` where the caller can do without it.
template <class F>
Result<std::jthread> try_spawn(std::string name, F&& fn) {
  return detail::start_thread(std::move(name), std::forward<F>(fn));
}

template <class F>
std::jthread spawn(std::string name, F&& fn) {
  std::string copy = name;
  auto thread = try_spawn(std::move(name), std::forward<F>(fn));
  if (!thread) detail::fatal_spawn_failure(copy, thread.error());
  return std::move(*thread);
}

namespace detail {
// How far a watched thread's function has come.
enum class ThreadEnd : std::uint8_t { running, returned, panicked };
}  // namespace detail

// A named thread whose owner learns whether its function has ended and, when it joins it,
// whether it ended by panicking: for the shutdowns that name each failed worker.
class WatchedThread {
 public:
  WatchedThread() = default;
  // A thread started elsewhere and watched by nobody: joining it never reports a panic.
  explicit WatchedThread(std::jthread thread) : thread_(std::move(thread)) {}
  bool joinable() const { return thread_.joinable(); }
  // Whether the thread's function has returned or panicked; the thread itself may still be
  // ending. A thread watched by nobody has finished once it is joined.
  bool finished() const {
    return end_ ? end_->load(std::memory_order_acquire) != detail::ThreadEnd::running : !thread_.joinable();
  }
  // Waits for the thread; true when it ended by panicking. A thread never started did not.
  bool join() {
    if (!thread_.joinable()) return false;
    thread_.join();
    return end_ && end_->load(std::memory_order_acquire) == detail::ThreadEnd::panicked;
  }
  // Lets the thread run on without an owner, for one that cannot be waited for now (it holds on
  // to a call that may never return); its end is then nobody's to learn.
  void detach() {
    if (thread_.joinable()) thread_.detach();
    end_.reset();
  }

 private:
  template <class F>
  friend Result<WatchedThread> try_spawn_watched(std::string name, F&& fn);
  WatchedThread(std::jthread thread, std::shared_ptr<const std::atomic<detail::ThreadEnd>> end)
      : thread_(std::move(thread)), end_(std::move(end)) {}

  std::jthread thread_;
  std::shared_ptr<const std::atomic<detail::ThreadEnd>> end_;
};

// Starts `fn` as `try_spawn` does (it takes no stop token), marking its end for
// `WatchedThread::finished` and a panic for `WatchedThread::join`.
template <class F>
Result<WatchedThread> try_spawn_watched(std::string name, F&& fn) {
  using End = detail::ThreadEnd;
  auto end = std::make_shared<std::atomic<End>>(End::running);
  auto thread = try_spawn(std::move(name), [fn = std::forward<F>(fn), end]() mutable {
    try {
      fn();
    } catch (...) {
      end->store(End::panicked, std::memory_order_release);
      throw;
    }
    end->store(End::returned, std::memory_order_release);
  });
  if (!thread) return std::unexpected(std::move(thread).error());
  return WatchedThread(std::move(*thread), std::move(end));
}

// The same where a thread that cannot be started is a fatal fault.
template <class F>
WatchedThread spawn_watched(std::string name, F&& fn) {
  std::string copy = name;
  auto thread = try_spawn_watched(std::move(name), std::forward<F>(fn));
  if (!thread) detail::fatal_spawn_failure(copy, thread.error());
  return std::move(*thread);
}

// The same for the short-lived threads that go without a name: the kernel name stays the one the
// thread inherited, and logs and panic reports call it "unnamed".
template <class F>
Result<std::jthread> try_spawn_unnamed(F&& fn) {
  return detail::start_thread(std::nullopt, std::forward<F>(fn));
}

template <class F>
std::jthread spawn_unnamed(F&& fn) {
  auto thread = try_spawn_unnamed(std::forward<F>(fn));
  if (!thread) detail::fatal_spawn_failure("unnamed", thread.error());
  return std::move(*thread);
}

// The cores this process may run on (its CPU affinity, which `taskset` and container limits narrow),
// at least 1; the machine's count where the affinity cannot be read.
std::size_t usable_cores();

// Runs `work(i)` for every index below `count`, on the calling thread and on up to `threads - 1`
// helpers named `name` (never more threads than the process has cores), each taking the next
// index when it is done; returns when all are done. A helper that cannot start leaves its share
// to the others.
template <class F>
void for_each_index(std::size_t count, std::size_t threads, const std::string& name, F&& work) {
  std::atomic<std::size_t> next{0};
  const auto take = [&] {
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  std::vector<std::jthread> helpers;
  const std::size_t cores = usable_cores();
  for (std::size_t t = 1; t < std::min({threads, count, cores}); ++t) {
    auto started = try_spawn(name, take);
    if (!started) break;
    helpers.push_back(std::move(*started));
  }
  take();
}

}  // namespace base
