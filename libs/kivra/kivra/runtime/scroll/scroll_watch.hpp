#pragma once
// What a scroll watcher learns about the call it is in: whether the user moved the view, the
// frame flag and the runtime clock. Set only while a watcher runs.

namespace kivra::runtime::scroll_watch {

struct WatchState {
  bool user = false;
  bool frame = false;
  double time = 0.0;
  friend bool operator==(const WatchState&, const WatchState&) = default;
};

WatchState scroll_watch_state();

// Sets the thread's state for the life of the scope and restores the one before.
class Scope {
 public:
  explicit Scope(WatchState state);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  WatchState saved_;
};

}  // namespace kivra::runtime::scroll_watch
