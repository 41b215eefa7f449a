#include "kivra/frame/present_worker.hpp"

#include <utility>

#include "base/thread.hpp"

namespace kivra::frame::present_worker {

std::unique_ptr<PresentWorker> PresentWorker::spawn() {
  auto [job_tx, job_rx] = base::unbounded_channel<Job>();
  auto [done_tx, done_rx] = base::unbounded_channel<Outcome>();
  // X11 has no quality-of-service class to ask for; the thread runs at the default priority.
  auto thread = base::try_spawn("kivra present", [jobs = std::move(job_rx), done = std::move(done_tx)]() mutable {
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

}  // namespace kivra::frame::present_worker
