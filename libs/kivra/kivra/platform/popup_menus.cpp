#include "kivra/platform/popup_menus.hpp"

#include <cmath>
#include <cstdio>

#include "kivra/runtime/runtime.hpp"

namespace kivra::popup_menu {

namespace {

// Runaway handlers that ask for a menu on every cancel are cut off after this many.
constexpr int kOrphanCancels = 64;

void cancel(runtime::RuntimeCore& rt) { (void)rt.answer_popup_menu(std::nullopt); }

}  // namespace

void Session::answer(std::optional<std::string> id, const Wake& wake) {
  if (stopped || state != State::pending) return;
  state = id ? State::picked : State::cancelled;
  picked = id.value_or("");
  if (wake && *wake) (*wake)();
}

namespace x11 {

float min_width(const Show& show) { return std::isfinite(show.min_width) && show.min_width > 0 ? show.min_width : 0.0F; }

bool show(std::optional<std::uint64_t>, const Show&, const std::shared_ptr<Session>&, const Wake&) { return false; }

}  // namespace x11

bool Presenter::present(runtime::RuntimeCore& rt, std::optional<std::uint64_t> window, bool wait_for_layout) {
  if (wait_for_layout && window && !rt.requests().menu_showing && (rt.frame().needs_rebuild || rt.frame().needs_relayout) && !rt.requests().popup_queue.empty() &&
      rt.requests().popup_queue.front().anchor.key() != nullptr) {
    return true;
  }
  while (true) {
    runtime::RuntimeCore::PopupOpen opened = rt.open_popup_menu();
    if (std::holds_alternative<std::monostate>(opened)) return false;
    if (std::holds_alternative<runtime::RuntimeCore::PopupFailed>(opened) || !window) {
      cancel(rt);
      continue;
    }
    if (show_one(window, std::get<Show>(opened))) return false;
    cancel(rt);
  }
}

void Presenter::present_opened(runtime::RuntimeCore& rt, std::optional<std::uint64_t> window, Show show) {
  if (window && show_one(window, show)) return;
  cancel(rt);
  (void)present(rt, window, false);
}

bool Presenter::show_one(std::optional<std::uint64_t> window, const Show& show) {
  auto session = std::make_shared<Session>();
  if (!platform_ || !platform_(window, show, session, wake_)) return false;
  session_ = std::move(session);
  return true;
}

bool Presenter::deliver(runtime::RuntimeCore& rt) {
  if (!session_ || session_->state == Session::State::pending) return false;
  auto session = std::move(session_);
  std::optional<std::string> picked;
  if (session->state == Session::State::picked) picked = session->picked;
  using A = runtime::RuntimeCore::PopupAnswer;
  const A answered = rt.answer_popup_menu(picked);
  if (answered != A::answered) {
    const char* text = answered == A::nothing_open ? "no pop-up menu is open" : nullptr;
    const std::string line = text != nullptr               ? std::string(text)
                             : answered == A::unknown_item ? "the pop-up menu has no item " + *picked
                                                           : "pop-up menu item " + *picked + " is disabled";
    std::fprintf(stderr, "kivra: %s\n", line.c_str());
    if (answered != A::nothing_open) cancel(rt);
  }
  return true;
}

void Presenter::stop() {
  auto session = std::move(session_);
  if (!session) return;
  session->stopped = true;
  if (auto close = std::exchange(session->cancel_tracking, nullptr)) close();
}

void drop_orphaned(Presenter& presenter, runtime::RuntimeCore& rt) {
  presenter.stop();
  for (int i = 0; i < kOrphanCancels; ++i) {
    if (rt.answer_popup_menu(std::nullopt) != runtime::RuntimeCore::PopupAnswer::answered) return;
  }
  if (rt.requests().popup_queue.empty()) return;
  std::fprintf(stderr, "kivra: pop-up menu callbacks kept asking for menus while their window went away; dropping %zu\n",
               rt.requests().popup_queue.size());
  rt.drop_popup_menus();
  }

}  // namespace kivra::popup_menu
