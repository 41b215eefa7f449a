#include "kivra/frame/present_worker.hpp"

#include <utility>

#include "base/thread.hpp"

namespace kivra::frame::present_worker {

namespace {

base::Result<std::jthread> start_named(std::move_only_function<void()> body) {
  // X11 has no quality-of-service class to ask for; the thread runs at the default priority.
  return base::try_spawn("kivra present", std::move(body));
}

}  // namespace

std::unique_ptr<PresentWorker> PresentWorker::spawn() { return spawn(start_named); }

std::unique_ptr<PresentWorker> PresentWorker::spawn(const Start& start) {
  auto [job_tx, job_rx] = base::unbounded_channel<Job>();
  auto [done_tx, done_rx] = base::unbounded_channel<Outcome>();
  auto thread = start([jobs = std::move(job_rx), done = std::move(done_tx)]() mutable {
    while (true) {
      Outcome outcome;
      {
        auto job = jobs.recv();
        if (!job) return;
        try {
          (*job)();
        } catch (...) {
          outcome = std::current_exception();
        }
      }  // the job is destroyed before its outcome goes back
      if (!done.send(std::move(outcome))) return;
    }
  });
  if (!thread) return nullptr;
  return std::unique_ptr<PresentWorker>(new PresentWorker(std::move(job_tx), std::move(done_rx), std::move(*thread)));
}

PresentWorker::PresentWorker(base::Sender<Job> jobs, base::Receiver<Outcome> done, std::jthread thread)
    : done_(std::move(done)), jobs_(std::move(jobs)), thread_(std::move(thread)) {}

PresentWorker::~PresentWorker() {
  // While unwinding a wait could raise a second exception: the outcome is dropped instead.
  if (pending_ && std::uncaught_exceptions() == 0) {
    try {
      wait();
    } catch (...) {
      // A destructor cannot raise it; the job's failure ends with the worker.
    }
  }
  jobs_.reset();
  if (thread_.joinable()) thread_.join();
}

void PresentWorker::hand_over(Job job) {
  wait();
  if (jobs_) {
    auto sent = jobs_->send(std::move(job));
    if (sent) {
      pending_ = true;
      return;
    }
    job = std::move(sent.error().value);
  }
  job();
}

void PresentWorker::wait() {
  if (!pending_) return;
  pending_ = false;
  auto outcome = done_.recv();
  if (!outcome || !*outcome) return;
  jobs_.reset();
  std::rethrow_exception(*outcome);
}

bool takes_worker(const Way& way) {
  return !way.synchronous && way.presents_plainly && !way.draws_native_surfaces && !way.native_queue;
}

void present_frame(std::unique_ptr<PresentWorker>& slot, bool on_worker, PresentWorker::Job job) {
  present_frame(slot, on_worker, std::move(job), start_named);
}

void present_frame(std::unique_ptr<PresentWorker>& slot, bool on_worker, PresentWorker::Job job,
                   const PresentWorker::Start& start) {
  if (on_worker && !slot) slot = PresentWorker::spawn(start);
  if (!on_worker || !slot) {
    job();
    return;
  }
  // Runs here when the worker has stopped or refuses it.
  slot->hand_over(std::move(job));
}

}  // namespace kivra::frame::present_worker
