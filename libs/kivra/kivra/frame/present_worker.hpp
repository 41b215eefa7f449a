#pragma once
// The thread onto which a window hands the last, blocking steps of a frame (finishing the
// encoder, submitting, presenting), so that the main thread returns to its loop as soon as the
// frame is recorded. One frame is in flight at a time: the owner waits for the previous one before
// it hands over the next. A job's exception comes back and is raised by the owner's next `wait`;
// the worker stops after that, and later jobs run on the owner's thread.
//
// `takes_worker` decides per frame whether the worker may present it, and `present_frame` hands it
// over, starting the worker on first need. Every queue of this build is Kivra's own, so the
// overlays present on their own thread; the worker serves a foreign queue.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "base/channel.hpp"
#include "base/report.hpp"

namespace kivra::frame::present_worker {

class PresentWorker {
 public:
  using Job = std::move_only_function<void()>;
  // Starts the thread that runs the worker's loop; tests replace it with one that fails or ends.
  using Start = std::function<base::Result<std::jthread>(std::move_only_function<void()>)>;

  // None when the thread "kivra present" cannot be started; the caller then presents itself.
  static std::unique_ptr<PresentWorker> spawn();
  static std::unique_ptr<PresentWorker> spawn(const Start& start);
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

// What decides a frame's way.
struct Way {
  bool synchronous = false;            // the frame asked to be presented before the call returns
  bool presents_plainly = true;        // no material view to keep in step with the frame
  bool draws_native_surfaces = false;  // the renderer's native-surface list is not empty
  bool native_queue = true;            // the queue is Kivra's own
};

// Whether the frame may go to the present worker: only a plain frame on a foreign queue, neither
// synchronous nor drawing native surfaces.
bool takes_worker(const Way& way);

// Presents one frame: on the worker in `slot` (started here when there is none yet) when `on_worker`,
// else on the calling thread. A worker that cannot start or refuses the job leaves the frame to the
// calling thread, so no frame is lost.
void present_frame(std::unique_ptr<PresentWorker>& slot, bool on_worker, PresentWorker::Job job);
void present_frame(std::unique_ptr<PresentWorker>& slot, bool on_worker, PresentWorker::Job job,
                   const PresentWorker::Start& start);

}  // namespace kivra::frame::present_worker
