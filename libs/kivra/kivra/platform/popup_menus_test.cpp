// The window's pop-up presenter: it shows the runtime's next request through the platform, brings
// the one answer back to the request's handler, stops without an answer, cancels what cannot be
// shown, and cuts off handlers that keep asking while their window goes away.

#include "kivra/platform/popup_menus.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::popup_menu {
namespace {

struct Picks {
  std::vector<std::string> seen;
  bool ask_again = false;
};

el::El plain(Picks&) { return el::group(); }

struct Window {
  Window() : r(Picks{}, config(), plain) {}
  static runtime::Config config() {
    runtime::Config c;
    c.width = 200;
    c.height = 200;
    return c;
  }
  // A request at a point whose handler notes the pick, and asks again when told to.
  void ask(PopupMenu menu) { test_access(r).requests().popup_queue.push_back(request(std::move(menu))); }
  static Request request(PopupMenu menu) {
    return Request{std::move(menu), PopupAnchor::point(10, 10), MenuAnswer([](states::States& s, std::optional<std::string> id, el::tx::Tx& tx) {
                     auto& picks = s.get<Picks>();
                     picks.seen.push_back(id.value_or("none"));
                     if (picks.ask_again) tx.popup_menus.push_back(request(PopupMenu{}.item(Item{"again", "Again"})));
                   })};
  }
  std::vector<std::string>& seen() { return r.state().seen; }
  runtime::Runtime<Picks> r;
};

PopupMenu two() {
  Item off{"off", "Off"};
  off.enabled = false;
  return PopupMenu{}.item(Item{"a", "A"}).item(std::move(off));
}

TEST(PopupPresenter, TheShownMenusAnswerReachesItsHandlerOnce) {
  Window w;
  std::shared_ptr<Session> shown;
  int wakes = 0;
  Presenter presenter([&](std::optional<std::uint64_t> window, const Show& show, const std::shared_ptr<Session>& s, const Wake&) {
    EXPECT_EQ(window, 7U);
    EXPECT_EQ(show.menu.entries.size(), 2U);
    shown = s;
    return true;
  });
  presenter.connect(std::make_shared<const std::function<void()>>([&] { ++wakes; }));
  w.ask(two());
  w.ask(two());
  EXPECT_FALSE(presenter.present(w.r, 7, false));
  ASSERT_TRUE(presenter.showing());
  EXPECT_FALSE(presenter.deliver(w.r)) << "no answer yet";
  shown->answer(std::string("a"), std::make_shared<const std::function<void()>>([&] { ++wakes; }));
  shown->answer(std::nullopt, nullptr);
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(presenter.deliver(w.r));
  EXPECT_EQ(w.seen(), (std::vector<std::string>{"a"}));

  // A disabled pick is refused by the runtime and answered as a cancel.
  ASSERT_FALSE(presenter.present(w.r, 7, false));
  shown->answer(std::string("off"), nullptr);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(presenter.deliver(w.r));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kivra: pop-up menu item off is disabled\n");
  EXPECT_EQ(w.seen(), (std::vector<std::string>{"a", "none"}));
}

TEST(PopupPresenter, StopAbandonsTheMenuAndWhatCannotShowIsCancelled) {
  Window w;
  int closed = 0;
  std::shared_ptr<Session> shown;
  Presenter presenter([&](std::optional<std::uint64_t>, const Show&, const std::shared_ptr<Session>& s, const Wake&) {
    s->cancel_tracking = [&] { ++closed; };
    shown = s;
    return true;
  });
  w.ask(two());
  presenter.present(w.r, 7, false);
  presenter.stop();
  EXPECT_EQ(closed, 1);
  shown->answer(std::string("a"), nullptr);
  EXPECT_FALSE(presenter.deliver(w.r)) << "a stopped menu's late answer is dropped";
  EXPECT_TRUE(w.seen().empty());

  // No window, an invalid request, or a platform that cannot show: the handler hears a cancel.
  Presenter refusing([](std::optional<std::uint64_t>, const Show&, const std::shared_ptr<Session>&, const Wake&) { return false; });
  test_access(w.r).requests().popup_queue.clear();
  test_access(w.r).requests().menu_showing = false;
  w.ask(two());
  presenter.present(w.r, std::nullopt, false);
  testing::internal::CaptureStderr();
  w.ask(PopupMenu{}.item(Submenu{"X", std::make_shared<PopupMenu>(PopupMenu{}.item(Item{"a", "1"}))}).item(Item{"a", "2"}));
  presenter.present(w.r, 7, false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kivra: pop-up menu: duplicate item id a\n");
  w.ask(two());
  refusing.present(w.r, 7, false);
  EXPECT_EQ(w.seen(), (std::vector<std::string>{"none", "none", "none"}));
  EXPECT_FALSE(w.r.requests().menu_showing);
}

TEST(PopupPresenter, AMenuTheFrameOpenedIsShownOrCancelledBeforeTheNextOne) {
  Window w;
  std::optional<Show> opened;
  w.r.set_popup_presenter([&](Show show) { opened = std::move(show); });
  w.ask(two());
  w.ask(PopupMenu{}.item(Item{"b", "B"}));
  w.r.next_popup_menu();
  ASSERT_TRUE(opened.has_value());
  // The first platform call refuses: that request hears a cancel and the next one is shown.
  int calls = 0;
  Presenter presenter([&](std::optional<std::uint64_t>, const Show& show, const std::shared_ptr<Session>&, const Wake&) {
    ++calls;
    return show.menu.find("b") != nullptr;
  });
  presenter.present_opened(w.r, 7, std::move(*opened));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(w.seen(), (std::vector<std::string>{"none"}));
  EXPECT_TRUE(presenter.showing());
  // Without a window the opened request is cancelled without a platform call.
  Presenter unseen([&](std::optional<std::uint64_t>, const Show&, const std::shared_ptr<Session>&, const Wake&) {
    ++calls;
    return true;
  });
  test_access(w.r).requests().popup_queue.clear();
  test_access(w.r).requests().menu_showing = false;
  w.ask(two());
  w.r.next_popup_menu();
  unseen.present_opened(w.r, std::nullopt, std::move(*opened));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(w.seen(), (std::vector<std::string>{"none", "none"}));
}

TEST(PopupPresenter, HandlersThatKeepAskingInAGoingWindowAreCutOffAfter64) {
  Window w;
  w.r.state().ask_again = true;
  w.ask(two());
  Presenter presenter([](std::optional<std::uint64_t>, const Show&, const std::shared_ptr<Session>&, const Wake&) { return true; });
  presenter.present(w.r, 7, false);
  testing::internal::CaptureStderr();
  drop_orphaned(presenter, w.r);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kivra: pop-up menu callbacks kept asking for menus while their window went away; dropping 1\n");
  EXPECT_EQ(w.seen().size(), 64U);
  EXPECT_TRUE(w.r.requests().popup_queue.empty());
  EXPECT_FALSE(w.r.requests().menu_showing);
  EXPECT_FALSE(presenter.showing());
}

TEST(PopupPresenter, TheLeastWidthOnScreenIsNeverNegativeOrNotANumber) {
  for (const float given : {-5.0F, NAN, 0.0F, 120.0F}) {
    Show show;
    show.min_width = given;
    EXPECT_EQ(x11::min_width(show), given == 120.0F ? 120.0F : 0.0F) << given;
  }
}

}  // namespace
}  // namespace kivra::popup_menu
