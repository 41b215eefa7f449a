#include "kivra/platform/clipboard_worker.hpp"

#include <atomic>

#include "base/panic.hpp"
#include "base/thread.hpp"
#include "kivra/gpu/process_state.hpp"
#include "kivra/platform/clipboard_x11.hpp"

namespace kivra::clipboard::native {

std::atomic<bool> worker_launched{false};

std::atomic<unsigned> worker_stops{0};

namespace {

using namespace std::chrono_literals;
using Kind = WriteState::Kind;

constexpr auto kArmedPoll = 250ms;

// The loop of the worker thread: the tracker and the clipboard handle live on its stack.
class Loop {
 public:
  Loop(Opener open, std::shared_ptr<const base::Clock> clock) : open_(std::move(open)), clock_(std::move(clock)) {}

  void run(base::Receiver<Request>& requests) {
    while (true) {
      std::optional<Request> next;
      bool closed = false;
      if (tracker_.armed) {
        base::Clock::time_point until = clock_->now() + kArmedPoll;
        if (tracker_.armed->deadline && *tracker_.armed->deadline < until) until = *tracker_.armed->deadline;
        auto got = requests.recv_until(until, *clock_);
        if (got) {
          next = std::move(*got);
        } else {
          closed = got.error() == base::RecvTimeoutError::disconnected;
        }
      } else {
        auto got = requests.recv();
        if (got) {
          next = std::move(*got);
        } else {
          closed = true;
        }
      }
      refresh();
      if (!next && !closed) continue;
      if (closed || std::holds_alternative<ShutdownRequest>(*next)) {
        if (system_) withdraw(nullptr);
        system_.reset();
        return;
      }
      handle(std::move(*next));
    }
  }

 private:
  void refresh() {
    if (system_ && tracker_.pill_memory) tracker_.forget_stale_pills(system_->change_count());
    if (!system_ || !tracker_.armed) return;
    if (tracker_.armed->deadline && clock_->now() >= *tracker_.armed->deadline) {
      withdraw(nullptr);
    } else if (system_->change_count() != tracker_.armed->stamp) {
      tracker_.settle({Kind::Replaced, {}});
    }
  }

  void handle(Request request) {
    if (std::holds_alternative<ClearRequest>(request) && !tracker_.armed) return;
    if (!system_) system_ = open_();
    if (!system_) {
      // Tried again with the next request.
      if (auto* w = std::get_if<WriteRequest>(&request); w && w->write.slot()) {
        w->write.slot()->set({Kind::Failed, "no clipboard"});
        if (w->notifier) w->notifier->report();
      }
      return;
    }
    if (auto* clear = std::get_if<ClearRequest>(&request)) {
      withdraw(clear->slot);
    } else if (auto* w = std::get_if<WriteRequest>(&request)) {
      write(std::move(*w));
    } else if (auto* read = std::get_if<ReadWork>(&request)) {
      serve(std::move(*read));
    }
  }

  // Clears the armed write when the clipboard still holds it; otherwise it was replaced.
  void withdraw(const std::shared_ptr<Slot>& filter) {
    if (!tracker_.armed || (filter && tracker_.armed->slot != filter)) return;
    bool holds = false;
    if (system_->change_count() == tracker_.armed->stamp) {
      const auto text = system_->read_text();
      holds = text && tracker_.hash(text->view()) == tracker_.armed->text_hash;
    }
    if (holds) {
      system_->clear();
      tracker_.pill_memory.reset();
    }
    tracker_.settle({holds ? Kind::Cleared : Kind::Replaced, {}});
  }

  void write(WriteRequest request) {
    const ClipboardWrite& w = request.write;
    const std::shared_ptr<Slot> slot = w.slot();
    if (!slot) request.notifier.reset();
    if (slot && slot->cancelled.load()) return;
    const bool expiring = w.clear_after.has_value();
    const std::optional<std::string> error =
        expiring ? system_->write(ClipboardContent(SecretString(w.content.text)), true) : system_->write(w.content, false);
    if (error) {
      if (slot) slot->set({Kind::Failed, *error});
      if (request.notifier) request.notifier->report();
      return;
    }
    tracker_.settle({Kind::Replaced, {}});
    const std::uint64_t stamp = system_->change_count();
    tracker_.remember_pills(w.content, expiring, stamp);
    if (!expiring) return;
    if (slot) slot->set({Kind::Written, {}});
    std::optional<base::Clock::time_point> deadline;
    const auto now = clock_->now();
    if (*w.clear_after <= base::Clock::time_point::max() - now) deadline = now + *w.clear_after;
    tracker_.armed = ArmedWrite{stamp, deadline, slot, request.notifier, tracker_.hash(w.content.text.view())};
    if (request.notifier) request.notifier->report();
    if (slot && slot->cancelled.load()) withdraw(slot);
  }

  void serve(ReadWork read) {
    const auto* paste = std::get_if<PasteRead>(&read.request);
    std::optional<ClipboardContent> content;
    if (!paste || paste->accepts != 0) {
      content = system_->read_content(!paste || paste->accepts == 2);
      if (!content && !paste) content.emplace();
    } else if (auto text = system_->read_text()) {
      content.emplace(std::move(*text));
    }
    if (!content) return;
    // The own-copy test reads the markup as it was found; the sanitizer would drop its pills.
    ClipboardContent found = *content;
    ClipboardContent answer = std::move(*content).untrusted();
    if (tracker_.pill_memory) {
      tracker_.mark_own(found, system_->change_count());
      if (found.own) {
        answer.html = std::move(found.html);
        answer.own = true;
      }
    }
    if (read.reply.send(Answer{std::move(answer), read.request}) && read.wake && *read.wake) {
      (*read.wake)();
    }
  }

  Opener open_;
  std::shared_ptr<const base::Clock> clock_;
  std::unique_ptr<System> system_;
  Tracker tracker_;
};

}  // namespace

Worker* Worker::spawn(Opener open, std::shared_ptr<const base::Clock> clock) {
  auto [tx, rx] = base::unbounded_channel<Request>();
  auto [done_tx, done_rx] = base::unbounded_channel<bool>();
  auto* made = new Worker(std::move(tx));
  auto thread = base::try_spawn("kivra-clipboard", [rx = std::move(rx), done = std::move(done_tx),
                                                    loop = Loop(std::move(open), std::move(clock))]() mutable {
    loop.run(rx);
    (void)done.send(true);
  });
  if (!thread) base::fatal("clipboard worker: " + thread.error().message());
  made->running_.emplace(std::move(*thread), std::move(done_rx));
  return made;
}

void Worker::post(Request request) { (void)requests_.send(std::move(request)); }

void Worker::stop(std::chrono::milliseconds limit) {
  std::lock_guard lock(running_mutex_);
  if (!running_) return;
  auto [thread, done] = std::move(*running_);
  running_.reset();
  (void)requests_.send(ShutdownRequest{});
  if (done.recv_timeout(limit)) {
    thread.join();
  } else {
    thread.detach();
  }
}

Worker& worker() {
  static Worker* const WORKER = [] {
    worker_launched = true;
    return Worker::spawn(x11::open_system);
  }();
  return *WORKER;
}

bool worker_started() { return worker_launched.load(); }

void stop_worker(std::chrono::milliseconds limit) {
  worker_stops.fetch_add(1, std::memory_order_relaxed);
  if (!worker_launched.load()) return;
  worker().stop(limit);
}

unsigned stop_worker_calls() { return worker_stops.load(std::memory_order_relaxed); }

void read_for(const Client& client, ReadRequest request) {
  worker().post(ReadWork{client.replies, std::move(request), client.wake});
}

}  // namespace kivra::clipboard::native
