// The menu session: refresh keeps an invalid model out, picks queue the item's action for the
// main thread and come to nothing when the model moved on, headless runs show nothing, and each
// generation is synced once. The app's playground option adds Kivra's own "Playground" item.

#include "kivra/app/menu_sync.hpp"

#include <gtest/gtest.h>

#include "kivra/app/app.hpp"
#include "kivra/app/scene.hpp"
#include "support/scoped_env.hpp"

namespace kivra::native_menu {
namespace {

struct Ran {
  std::vector<std::string> ids;
};

MenuItem noting(std::string id, std::string title) {
  MenuItem m = MenuItem::make(std::move(title));
  m.id = id;
  m.action = std::make_shared<const std::function<void(states::States&, el::tx::Tx&)>>(
      [id](states::States& s, el::tx::Tx&) { s.get<Ran>().ids.push_back(id); });
  return m;
}

std::vector<std::string> run_queue(const app::AppHandle& handle) {
  auto state = app::SceneState::of(Ran{});
  for (auto& closure : handle.take_queue()) {
    el::tx::Tx tx;
    closure(state.states(), tx);
  }
  return state.states().get<Ran>().ids;
}

std::size_t errors(const app::AppHandle& handle) {
  auto guard = handle.shared().menu_lock.lock();
  return handle.shared().menu_errors.size();
}

class MenuSession : public ::testing::Test {
 protected:
  void SetUp() override { x11::reset_thread_menus(); }
  void TearDown() override { x11::reset_thread_menus(); }
  app::AppHandle app = app::AppHandle::create();
};

TEST_F(MenuSession, RefreshEmptiesAnInvalidModelAndKeepsItsError) {
  app.set_menu_items({noting("a", "One"), noting("a", "Two")});
  auto session = refresh(app, true);
  auto guard = app.shared().menu_lock.lock();
  EXPECT_TRUE(app.shared().menu_items.empty());
  ASSERT_EQ(app.shared().menu_errors.size(), 1U);
  EXPECT_EQ(app.shared().menu_errors[0].text(), "invalid menu: duplicate id a");
}

TEST_F(MenuSession, PicksRunTheirItemOnTheMainThreadUnlessTheModelMovedOn) {
  app.set_menu_items({noting("save", "Save"), noting("open", "Open")});
  auto session = refresh(app, true);
  ASSERT_TRUE(pick(app, "Save", false, 0));
  ASSERT_TRUE(pick(app, "open", false, 0));
  EXPECT_EQ(run_queue(app), (std::vector<std::string>{"save", "open"}));

  // A native pick of a replaced generation does nothing and reports nothing.
  std::uint64_t shown = 0;
  {
    auto guard = app.shared().menu_lock.lock();
    shown = app.shared().menu_generation;
  }
  app.set_menu_items({noting("save", "Save")});
  EXPECT_TRUE(pick(app, "save", true, shown));
  EXPECT_TRUE(run_queue(app).empty());

  // Disabled between the pick and its turn: nothing runs.
  ASSERT_TRUE(pick(app, "save", false, 0));
  auto disabled = noting("save", "Save");
  disabled.enabled = false;
  {
    auto guard = app.shared().menu_lock.lock();
    app.shared().menu_items = {disabled};
  }
  EXPECT_TRUE(run_queue(app).empty());
  EXPECT_EQ(pick(app, "Save", false, 0).error().text(), "menu item is disabled: Save");
}

TEST_F(MenuSession, HeadlessShowsNothingAndTheEndOfTheSessionStopsPicks) {
  app.set_menu_items({noting("zoom", "Zoom")});
  {
    auto session = refresh(app, true);
    EXPECT_FALSE(session.native.has_value());
    EXPECT_FALSE(x11::current_main_menu());
    ASSERT_TRUE(pick(app, "zoom", false, 0));
  }
  EXPECT_EQ(pick(app, "zoom", false, 0).error().kind, MenuError::Kind::NotRunning);
  EXPECT_TRUE(run_queue(app).empty()) << "a pick queued before the end runs nothing after it";
}

TEST_F(MenuSession, ShownItemsComeAndGoWithTheModelAndAFailedSyncIsNotRetried) {
  auto zoom = noting("zoom", "Zoom");
  zoom.placement = Placement::menu("View");
  app.set_menu_items({zoom});
  auto session = refresh(app, false);
  ASSERT_TRUE(session.native.has_value());
  const auto root = x11::current_main_menu();
  ASSERT_EQ(root->items.size(), 2U);
  EXPECT_EQ(root->items[1]->title, "View");

  // The menu's own pick goes through the session's callback.
  ASSERT_TRUE(root->items[1]->submenu->items[0]->target);
  (*root->items[1]->submenu->items[0]->target->run)();
  EXPECT_EQ(run_queue(app), (std::vector<std::string>{"zoom"}));

  testing::internal::CaptureStderr();
  app.set_menu_items({noting("a", "One"), noting("a", "Two")});
  sync(session);
  sync(session);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "kivra: invalid menu: duplicate id a\n");
  EXPECT_EQ(errors(app), 1U);
  EXPECT_EQ(root->items.size(), 2U) << "what was shown stays shown";

  app.set_menu_items({});
  sync(session);
  EXPECT_FALSE(session.native.has_value());
  EXPECT_EQ(root->items.size(), 1U) << "an empty model removes all Kivra added";
}

}  // namespace
}  // namespace kivra::native_menu

namespace kivra::native_menu {
namespace {

TEST_F(MenuSession, ThePlaygroundOptionAddsItsItemToTheViewMenuUnlessTheEnvironmentHidesIt) {
  struct Case {
    const char* env;
    bool playground;
    bool listed;
  };
  for (const Case& c : {Case{"1", true, true}, Case{"00", true, true}, Case{"0", true, false}, Case{"1", false, false}}) {
    SCOPED_TRACE(std::string(c.env) + (c.playground ? " with" : " without"));
    support::ScopedEnv env("KIVRA_PLAYGROUND", c.env);
    windows::WindowOptions options;
    options.playground = c.playground;
    options.playground_shortcut = shortcuts::parse::Shortcut::from_str("ctrl+shift+p").value();
    app::MainWindow description;
    // Set twice: the item is there once.
    auto built = app::App(description).options(options).options(options);
    const app::AppHandle handle = built.handle();
    std::vector<MenuItem> items;
    {
      auto guard = handle.shared().menu_lock.lock();
      items = handle.shared().menu_items;
    }
    ASSERT_EQ(items.size(), c.listed ? 1U : 0U);
    if (!c.listed) continue;
    EXPECT_EQ(items[0].id, "kivra.playground");
    EXPECT_EQ(items[0].title, "Playground");
    EXPECT_EQ(items[0].placement, Placement::menu("View"));
    EXPECT_EQ(items[0].shortcut, options.playground_shortcut);
    auto session = refresh(handle, true);
    ASSERT_TRUE(pick(handle, "Playground", false, 0));
    auto state = app::SceneState::of(Ran{});
    el::tx::Tx tx;
    for (auto& closure : handle.take_queue()) closure(state.states(), tx);
    EXPECT_EQ(tx.playground_requests.size(), 1U);
  }
}

}  // namespace
}  // namespace kivra::native_menu
