#pragma once
// The Fn (globe) key's transitions, which no keyboard event reports: the watcher collects them
// in arrival order and the window layer hands them to the runtime on its next turn.
//
// X11 reports no Fn key at all, so `new_` gives no watcher on Linux; a scripted watcher is fed by
// tooling and tests through `push`.

#include <memory>
#include <optional>
#include <vector>

namespace kivra::input::fn_key {

class FnKey {
 public:
  // The watcher of a native window; none where the platform cannot report Fn (every Linux window).
  static std::optional<FnKey> new_();
  // A watcher without a platform monitor, fed by `push`.
  static FnKey scripted();

  void push(bool down) { states_->push_back(down); }
  // The recorded states (true: went down), oldest first; the list is left empty.
  std::vector<bool> take();

 private:
  FnKey() = default;
  std::shared_ptr<std::vector<bool>> states_ = std::make_shared<std::vector<bool>>();
};

}  // namespace kivra::input::fn_key
