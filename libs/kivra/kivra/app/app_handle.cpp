#include "kivra/app/app_handle.hpp"

namespace kivra::app {

AppHandle AppHandle::create() { return AppHandle(std::make_shared<AppShared>()); }

std::optional<WindowFrame> AppHandle::main_window_frame() const {
  auto guard = shared_->main_frame_lock.lock();
  return shared_->main_frame;
}

void AppHandle::update(StateClosure closure) const {
  {
    auto guard = shared_->queue_lock.lock();
    shared_->queue.push_back(std::move(closure));
  }
  wake();
}

void AppHandle::inspect(RuntimeLook look) const {
  {
    auto guard = shared_->queue_lock.lock();
    shared_->looks.push_back(std::move(look));
  }
  wake();
}

void AppHandle::inspect_until(WaitingLook look) const {
  {
    auto guard = shared_->queue_lock.lock();
    shared_->waiting_looks.push_back(std::move(look));
  }
  wake();
}

void AppHandle::wake() const {
  Waker waker;
  {
    auto guard = shared_->wake_lock.lock();
    waker = shared_->waker;
  }
  // Never under a lock: the waker may reach code that queues more work.
  if (waker && *waker) (*waker)();
}

void AppHandle::set_menu_items(std::vector<native_menu::MenuItem> items) const {
  {
    auto guard = shared_->menu_lock.lock();
    shared_->menu_items = std::move(items);
    ++shared_->menu_generation;
  }
  wake();
}

void AppHandle::quit() const {
  shared_->quit.store(true, std::memory_order_seq_cst);
  {
    auto guard = shared_->queue_lock.lock();
    shared_->requests.exit = true;
  }
  wake();
}

void AppHandle::request_frame() const {
  {
    auto guard = shared_->queue_lock.lock();
    shared_->requests.frame = true;
  }
  wake();
}

void AppHandle::set_window_request(WindowRequest request) const {
  {
    auto guard = shared_->queue_lock.lock();
    shared_->requests.window = std::move(request);
    // A window request overrides a file dialog that was waiting for the old window state.
    shared_->requests.file_dialog = false;
  }
  wake();
}

void AppHandle::focus_window() const { set_window_request(FocusWindow{}); }
void AppHandle::close_window() const { set_window_request(CloseWindow{}); }
void AppHandle::show_window() const { set_window_request(ShowWindow{}); }
void AppHandle::hide_window() const { set_window_request(HideWindow{}); }
void AppHandle::focus_window_with(std::string text) const { set_window_request(FocusWindow{std::move(text)}); }

void AppHandle::place(Placement placement) const {
  {
    auto guard = shared_->queue_lock.lock();
    shared_->requests.placement = placement;
  }
  wake();
}

void AppHandle::move_to(WindowPosition position) const {
  {
    auto guard = shared_->queue_lock.lock();
    shared_->requests.position = position;
  }
  wake();
}

void AppHandle::bring_forward() const {
  {
    auto guard = shared_->queue_lock.lock();
    shared_->requests.focus = true;
  }
  wake();
}

void AppHandle::set_file_dialog_pending() const {
  {
    auto guard = shared_->queue_lock.lock();
    shared_->requests.file_dialog = true;
  }
  wake();
}

void AppHandle::set_dock_icon(bool shown) const {
  {
    auto guard = shared_->queue_lock.lock();
    shared_->requests.dock_icon = shown;
  }
  wake();
}

std::vector<StateClosure> AppHandle::take_queue() const {
  auto guard = shared_->queue_lock.lock();
  return std::exchange(shared_->queue, {});
}

AppHandle::Turn AppHandle::take_turn() const {
  auto guard = shared_->queue_lock.lock();
  return Turn{std::exchange(shared_->queue, {}), std::exchange(shared_->requests, AppRequests{})};
}

std::vector<RuntimeLook> AppHandle::take_looks() const {
  auto guard = shared_->queue_lock.lock();
  return std::exchange(shared_->looks, {});
}

std::vector<WaitingLook> AppHandle::take_waiting_looks() const {
  auto guard = shared_->queue_lock.lock();
  return std::exchange(shared_->waiting_looks, {});
}

AppRequests AppHandle::take_requests() const {
  auto guard = shared_->queue_lock.lock();
  return std::exchange(shared_->requests, AppRequests{});
}

AppHandle::Whereabouts AppHandle::take_whereabouts() const {
  auto guard = shared_->queue_lock.lock();
  return Whereabouts{std::exchange(shared_->requests.placement, std::nullopt),
                     std::exchange(shared_->requests.position, std::nullopt)};
}

bool AppHandle::has_pending() const {
  auto guard = shared_->queue_lock.lock();
  const auto& r = shared_->requests;
  return r.window || r.position || r.placement || r.focus || r.file_dialog || !shared_->queue.empty() || !shared_->looks.empty() ||
         !shared_->waiting_looks.empty();
}

void AppHandle::set_waker(std::function<void()> waker) const {
  auto next = std::make_shared<const std::function<void()>>(std::move(waker));
  Waker old;
  {
    auto guard = shared_->wake_lock.lock();
    old = std::exchange(shared_->waker, std::move(next));
  }
  old.reset();
  wake();
}

WeakAppHandle AppHandle::downgrade() const { return WeakAppHandle(shared_); }

std::optional<AppHandle> WeakAppHandle::upgrade() const {
  if (auto strong = shared_.lock()) return AppHandle(std::move(strong));
  return std::nullopt;
}

void WeakAppHandle::update(StateClosure closure) const {
  auto strong = upgrade();
  if (!strong) return;  // the app is gone: the closure and what it holds go with it
  strong->update(std::move(closure));
}

}  // namespace kivra::app
