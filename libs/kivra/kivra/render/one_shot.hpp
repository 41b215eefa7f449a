#pragma once
// A one-shot answer, the shape of the answers a handler's requests carry (a clipboard read, a
// pop-up menu, a file dialog): a callback in a shared single-use slot that the first delivery
// empties, so an answer reachable from two places still runs once.

#include <functional>
#include <memory>
#include <utility>

#include "kivra/render/rc.hpp"

namespace kivra {

// Copies share one slot, and the first delivery empties it.
template <class Sig>
class OneShot;

template <class R, class... Args>
class OneShot<R(Args...)> {
 public:
  OneShot() = default;
  explicit OneShot(std::move_only_function<void(Args...)> callback)
      : slot_(std::make_shared<std::move_only_function<void(Args...)>>(std::move(callback))) {}

  // Runs the callback unless an earlier delivery did; false then.
  template <class... A>
  bool deliver(A&&... args) const {
    if (!slot_ || !*slot_) return false;
    auto callback = std::move(*slot_);
    *slot_ = nullptr;
    callback(std::forward<A>(args)...);
    return true;
  }
  bool pending() const { return slot_ && *slot_; }

 private:
  Rc<std::move_only_function<void(Args...)>> slot_;
};

}  // namespace kivra
