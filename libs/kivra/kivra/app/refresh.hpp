#pragma once
// How the app's many workers refresh the main window without flooding its queue: each one that
// handed the app new data calls `notify`, and only the first since the last refresh queues the
// refresh closure. While the shell polls fast on a timer, nobody queues: the timer's step reads
// the data anyway.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include "kivra/app/app_handle.hpp"

namespace kivra::app {

class CoalescedRefresh {
 public:
  // `step` is the shell's main-thread step that the refresh runs. The queued closure refers to
  // this object, so it lives as long as the app (the shell keeps it process-wide).
  explicit CoalescedRefresh(std::function<void()> step) : step_(std::move(step)) {}

  // Stores the app's handle once; later calls keep the first.
  void store_handle(const AppHandle& handle);
  void set_fast_poll(bool on) { fast_poll_.store(on, std::memory_order_release); }
  bool fast_poll() const { return fast_poll_.load(std::memory_order_acquire); }

  // From any thread, after handing the app new data.
  void notify();

 private:
  std::optional<AppHandle> handle() const;

  std::function<void()> step_;
  std::atomic<bool> pending_{false};
  std::atomic<bool> fast_poll_{false};
  mutable std::mutex handle_mutex_;
  std::optional<AppHandle> handle_;  // under handle_mutex_
};

}  // namespace kivra::app
