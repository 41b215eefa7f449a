#include "kivra/platform/timers.hpp"

#include <algorithm>

#include "base/panic.hpp"
#include "kivra/platform/activation.hpp"

namespace kivra::platform {

namespace {
// The list is the main thread's own; a timer made elsewhere would race with the loop.
void check_main_thread() {
  if (!on_main_thread()) base::fatal("main-thread timers are made and cancelled on the main thread");
}
}  // namespace

TimerId MainTimers::repeat(base::Clock::duration every, std::function<void()> callback) {
  check_main_thread();
  if (every <= base::Clock::duration::zero()) base::fatal("a repeating timer needs a positive interval");
  const TimerId id = next_id_++;
  timers_.push_back(Timer{id, clock_.now() + every, every, std::move(callback)});
  return id;
}

TimerId MainTimers::once(base::Clock::duration after, std::function<void()> callback) {
  check_main_thread();
  const TimerId id = next_id_++;
  timers_.push_back(Timer{id, clock_.now() + after, base::Clock::duration::zero(), std::move(callback)});
  return id;
}

void MainTimers::cancel(TimerId id) {
  check_main_thread();
  std::erase_if(timers_, [id](const Timer& t) { return t.id == id; });
}

std::optional<base::Clock::time_point> MainTimers::next_due() const {
  std::optional<base::Clock::time_point> due;
  for (const auto& t : timers_) {
    if (!due || t.due < *due) due = t.due;
  }
  return due;
}

void MainTimers::run_due() {
  const auto now = clock_.now();
  while (true) {
    // The earliest due timer, made first among equals; callbacks may change the list.
    auto it = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
      return a.due < b.due || (a.due == b.due && a.id < b.id);
    });
    if (it == timers_.end() || it->due > now) return;
    const TimerId id = it->id;
    std::function<void()> callback;
    if (it->every == base::Clock::duration::zero()) {
      callback = std::move(it->callback);
      timers_.erase(it);
    } else {
      callback = it->callback;
      auto next = it->due + it->every;
      if (next <= now) next += ((now - next) / it->every + 1) * it->every;
      it->due = next;
    }
    (void)id;
    if (callback) callback();
  }
}

MainTimers& main_timers() {
  static MainTimers timers;
  return timers;
}

}  // namespace kivra::platform
