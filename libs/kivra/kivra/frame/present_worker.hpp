#pragma once
// The thread onto which a window hands the last, blocking steps of a frame (finishing the
// encoder, submitting, presenting), so that the main thread returns to its loop as soon as the
// frame is recorded. One frame is in flight at a time: the owner waits for the previous one before
// it hands over the next. A job's exception comes back and is raised by the owner's next `wait`;
// the worker stops after that, and later jobs run on the owner's thread.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "base/channel.hpp"

namespace kivra::frame::present_worker {

class PresentWorker {
 public:
  using Job = std::move_only_function<void()>;

  // None when the thread "kivra present" cannot be started; the caller then presents itself.
  static std::unique_ptr<PresentWorker> spawn();
  ~PresentWorker();
  PresentWorker(const PresentWorker&) = delete;
  PresentWorker& operator=(const PresentWorker&) = delete;

  // Waits for the previous job, then hands `job` over; when the worker is gone it runs here, at
  // once.
  void hand_over(Job job);
  // Returns at once with nothing pending; otherwise waits for the job's outcome and raises its
  // exception (the worker stops then). A worker that ended returns without error.
  void wait();
  bool pending() const { return pending_; }

 private:
  // Success, or the job's exception.
  using Outcome = std::exception_ptr;
  PresentWorker(base::Sender<Job> jobs, base::Receiver<Outcome> done, std::jthread thread);

  base::Receiver<Outcome> done_;
  std::optional<base::Sender<Job>> jobs_;
  std::jthread thread_;
  bool pending_ = false;
};

}  // namespace kivra::frame::present_worker
