#include "infer/executor.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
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
  // Workers inside work(): raised under the pool's mutex while the job is queued, lowered as
  // each leaves, after which it no longer touches the job.
  std::atomic<std::size_t> users{0};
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

// A model's steps follow each other within microseconds, and waking a sleeping thread costs
// tens of them: so a thread that runs out of work watches for more for a while before it
// sleeps, and a submitter watches its job finish before it sleeps on it.
constexpr auto kWatch = std::chrono::microseconds(200);

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Calls `relax` until `ready()` or `until`; true when ready. It yields now and then, so that on
// a busy machine a watching thread gives its processor to one with work (a worker holding a
// range of the same job, often).
template <class Ready>
bool watch(std::chrono::steady_clock::time_point until, Ready&& ready) {
  for (unsigned spin = 0;; ++spin) {
    if (ready()) return true;
    relax();
    if (spin % 64 == 63) {
      if (std::chrono::steady_clock::now() >= until) return ready();
      std::this_thread::yield();
    }
  }
}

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
      posted_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    job.work();
    const auto finished = [&] { return job.done.load(std::memory_order_acquire) == job.chunks; };
    if (!watch(std::chrono::steady_clock::now() + kWatch, finished)) {
      std::unique_lock lock(job.mutex);
      job.finished.wait(lock, finished);
    }
    // A worker may still be inside work() after the last range ends; the job lives on the
    // submitter's stack, so it must outlast them. Once it is off the queue no worker joins it.
    {
      std::lock_guard lock(mutex_);
      std::erase(queue_, &job);
    }
    while (job.users.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!stopping_ && !has_work()) {
        // Watch for the next job without the lock; a job that others emptied first is no
        // reason to sleep before the watch ends.
        const auto until = std::chrono::steady_clock::now() + kWatch;
        while (!stopping_ && !has_work()) {
          const std::uint64_t seen = posted_.load(std::memory_order_relaxed);
          lock.unlock();
          const bool posted = watch(until, [&] { return posted_.load(std::memory_order_acquire) != seen; });
          lock.lock();
          if (!posted) break;
        }
      }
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
      job->users.fetch_add(1, std::memory_order_relaxed);
      lock.unlock();
      job->work();
      job->users.fetch_sub(1, std::memory_order_release);
      lock.lock();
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
  std::atomic<std::uint64_t> posted_{0};  // jobs ever queued, for the watching workers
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
