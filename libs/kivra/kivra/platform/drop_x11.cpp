// One XDND target for the process, started with the first window installed. Its thread answers
// each position with what the window's pending steps say, so the window's own turn only takes
// the steps: a drag is answered at once even while the window is busy.

#include "kivra/platform/drop_x11.hpp"

#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>

#include "platform/x11_drop_target.hpp"

namespace kivra::platform::drop {

namespace {

struct Window {
  Dest dest;
  std::function<void()> wake;
};

struct Targets {
  std::mutex lock;
  std::map<std::uint64_t, Window> windows;
  std::unique_ptr<::platform::x11::DropTarget> target;
  bool tried = false;
  std::string host_name;

  // Runs `change` on the window's steps, then its wake when a step was added.
  template <class Change>
  auto with(std::uint64_t window, Change change) {
    std::function<void()> wake;
    std::size_t after = 0;
    decltype(change(std::declval<Dest&>())) answer{};
    {
      const std::lock_guard guard(lock);
      const auto found = windows.find(window);
      if (found == windows.end()) return answer;
      answer = change(found->second.dest);
      after = found->second.dest.pending();
      wake = found->second.wake;
    }
    if (after > 0 && wake) wake();
    return answer;
  }
};

Targets& targets() {
  static Targets* t = new Targets();  // lives as long as the process: its thread may still answer
  return *t;
}

std::string own_host_name() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace

void install(std::uint64_t window, std::function<void()> wake) {
  if (window == 0) return;
  Targets& t = targets();
  ::platform::x11::DropTarget* target = nullptr;
  {
    const std::lock_guard guard(t.lock);
    t.windows[window] = Window{Dest{}, std::move(wake)};
    if (!t.tried) {
      t.tried = true;
      t.host_name = own_host_name();
      ::platform::x11::DropHandler handler;
      handler.over = [](const ::platform::x11::DropOffer& offer, const ::platform::x11::DropReader& read) {
        Targets& t = targets();
        return t.with(offer.window, [&](Dest& dest) {
          return answer_over(dest, offer.copy, static_cast<float>(offer.x), static_cast<float>(offer.y),
                             [&] { return offered_entries(offer.types, read, false, t.host_name); });
        });
      };
      handler.drop = [](const ::platform::x11::DropOffer& offer, const ::platform::x11::DropReader& read) {
        Targets& t = targets();
        // The data is read and the images written outside the lock: a window's turn never waits
        // for another application.
        const Step step = perform(offered_entries(offer.types, read, true, t.host_name), static_cast<float>(offer.x),
                                  static_cast<float>(offer.y));
        return t.with(offer.window, [&](Dest& dest) {
          if (!dest.accepting()) return false;
          dest.push(step);
          return step.kind == Step::Kind::Drop;
        });
      };
      handler.left = [](unsigned long window) {
        targets().with(window, [](Dest& dest) {
          if (dest.accepting()) dest.push(Step{Step::Kind::Leave, 0.0F, 0.0F, {}});
          return true;
        });
      };
      t.target = ::platform::x11::DropTarget::start(std::move(handler));
    }
    target = t.target.get();
  }
  if (target != nullptr) target->add(window);
}

void uninstall(std::uint64_t window) {
  Targets& t = targets();
  ::platform::x11::DropTarget* target = nullptr;
  // With the last window gone the proxy and its thread go too, so that no thread waits on a
  // display while no window takes drops, and the next window starts them on the display it opens
  // on. Ended outside the lock, since the thread's handlers take it.
  std::unique_ptr<::platform::x11::DropTarget> ended;
  {
    const std::lock_guard guard(t.lock);
    if (t.windows.erase(window) == 0) return;
    target = t.target.get();
    if (t.windows.empty()) {
      ended = std::move(t.target);
      t.tried = false;
    }
  }
  if (target != nullptr) target->remove(window);
}

std::vector<Step> take(std::uint64_t window) {
  Targets& t = targets();
  const std::lock_guard guard(t.lock);
  const auto found = t.windows.find(window);
  if (found == t.windows.end()) return {};
  return found->second.dest.take();
}

}  // namespace kivra::platform::drop
