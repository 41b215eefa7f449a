#include "infer/executor.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/thread.hpp"

namespace infer {
namespace detail {

// One parallel_for: its ranges are handed out through an atomic counter, so whichever thread
// is free takes the next one; the submitting thread takes ranges too, which keeps nested or
// concurrent submissions from waiting on busy workers.
struct Job {
  const std::function<void(std::size_t, std::size_t)>* body;
  std::size_t count;
  std::size_t chunk;
  std::size_t chunks;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::size_t users = 0;  // workers inside work(); guarded by the pool's mutex
  std::mutex mutex;
  std::condition_variable finished;

  // Runs ranges until none is left.
  void work() {
    for (;;) {
      std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
      if (index >= chunks) return;
      std::size_t begin = index * chunk;
      (*body)(begin, std::min(count, begin + chunk));
      if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) {
        std::lock_guard lock(mutex);
        finished.notify_all();
      }
    }
  }
};

class Pool {
 public:
  explicit Pool(std::size_t workers) : workers_(workers) {}

  base::Result<void> start(const std::string& name) {
    for (std::size_t i = 0; i < workers_; ++i) {
      auto thread = base::try_spawn(name, [this] { serve(); });
      if (!thread) return std::unexpected(std::move(thread).error());
      threads_.push_back(std::move(*thread));
    }
    return {};
  }

  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    threads_.clear();  // joins
  }

  std::size_t workers() const { return workers_; }

  void run(Job& job) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(&job);
    }
    wake_.notify_all();
    job.work();
    {
      std::unique_lock lock(job.mutex);
      job.finished.wait(lock, [&] { return job.done.load(std::memory_order_acquire) == job.chunks; });
    }
    // A worker may still be inside work() after the last range ends; the job lives on the
    // submitter's stack, so it must outlast them.
    std::unique_lock lock(mutex_);
    std::erase(queue_, &job);
    idle_.wait(lock, [&] { return job.users == 0; });
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || has_work(); });
      if (stopping_) return;
      Job* job = nullptr;
      for (Job* candidate : queue_) {
        if (candidate->next.load(std::memory_order_relaxed) < candidate->chunks) {
          job = candidate;
          break;
        }
      }
      if (!job) continue;
      ++job->users;
      lock.unlock();
      job->work();
      lock.lock();
      if (--job->users == 0) idle_.notify_all();
    }
  }

  bool has_work() const {
    return std::any_of(queue_.begin(), queue_.end(), [](Job* job) {
      return job->next.load(std::memory_order_relaxed) < job->chunks;
    });
  }

  std::size_t workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job*> queue_;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

}  // namespace detail

Executor::Executor() = default;

base::Result<Executor> Executor::pool(std::string name, std::size_t workers) {
  Executor executor;
  if (workers == 0) return executor;
  auto pool = std::make_shared<detail::Pool>(workers);
  BASE_TRY(pool->start(name).context("could not start the inference pool"));
  executor.pool_ = std::move(pool);
  return executor;
}

std::size_t Executor::concurrency() const { return pool_ ? pool_->workers() + 1 : 1; }

void Executor::parallel_for(std::size_t count, std::size_t grain,
                            const std::function<void(std::size_t, std::size_t)>& body) const {
  if (count == 0) return;
  grain = std::max<std::size_t>(grain, 1);
  std::size_t threads = concurrency();
  if (threads == 1 || count <= grain) {
    body(0, count);
    return;
  }
  // A few ranges per thread evens out ranges of unequal cost.
  std::size_t chunks = std::min((count + grain - 1) / grain, threads * 4);
  detail::Job job;
  job.body = &body;
  job.count = count;
  job.chunk = (count + chunks - 1) / chunks;
  job.chunks = (count + job.chunk - 1) / job.chunk;
  pool_->run(job);
}

}  // namespace infer
