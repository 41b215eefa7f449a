#pragma once
// Where a run's heavy kernels do their work: on the calling thread alone, or spread over a pool
// of named worker threads that the calling thread joins while it waits.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "base/report.hpp"

namespace infer {

namespace detail {
class Pool;
}

class Executor {
 public:
  // Runs everything on the calling thread.
  Executor();
  // A pool of `workers` threads, each named `name`. Copies share the pool; the last copy to go
  // stops and joins its threads. Fails only when a thread cannot be started.
  static base::Result<Executor> pool(std::string name, std::size_t workers);

  // Threads that may work on one run: the workers plus the calling thread.
  std::size_t concurrency() const;

  // Calls `body(begin, end)` over disjoint ranges that cover [0, count), possibly at the same
  // time on several threads, and returns when all are done. Ranges hold at least `grain` items
  // where `count` allows.
  void parallel_for(std::size_t count, std::size_t grain,
                    const std::function<void(std::size_t, std::size_t)>& body) const;

 private:
  std::shared_ptr<detail::Pool> pool_;
};

}  // namespace infer
