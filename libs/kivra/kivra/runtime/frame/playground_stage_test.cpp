// The playground in a running window: handlers act on the stage's state while it is shown, the
// stage's scripts press keys that the log names and the stage takes, a click and a key of one
// frame both reach the playground, and rows built for a selection read the staged state.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kivra/el/states.hpp"
#include "kivra/playground/demo_test.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime {
namespace {

namespace pg = playground;
using App = pg::demo::App;

// A button that counts on the state its handler gets.
el::El bump(std::string key) {
  return el::group().key(std::move(key)).size(100, 40).on_click(states::wrap<App>([](App& a, el::tx::Tx&) { ++a.counter; }));
}

struct Staged : ::testing::Test {
  testing::Harness<App> h{App{}, [](App&) { return el::group().size(400, 300).child(bump("bump")); }};
  std::shared_ptr<pg::demo::Made> made = std::make_shared<pg::demo::Made>();

  void SetUp() override {
    auto playground = pg::demo::make(h.state(), made);
    playground->window_view = [](states::States&) { return el::group().size(400, 300).child(bump("bump")); };
    h.runtime().install_playground(std::move(playground));
    h.runtime().retarget_states();
    h.advance(0.0);
  }
  pg::Playground& playground() { return *h.runtime().tooling().playground; }
  void ask(pg::Request r) {
    h.with_tx([&](App&, el::tx::Tx& tx) { tx.playground_requests.push_back(std::move(r)); });
    h.advance(1.0 / 60);
  }
};

TEST_F(Staged, AButtonOnASceneStageCountsOnTheStageNeverOnTheApp) {
  ask(pg::Request::open());
  ask(pg::Request::of(pg::Request::Select, 0));
  ASSERT_TRUE(playground().scene_stage);
  h.click("bump");
  h.advance(1.0 / 60);
  EXPECT_EQ(playground().scene_stage->state.states().get<App>().counter, 1);
  EXPECT_EQ(h.state().counter, 0);
  ask(pg::Request::of(pg::Request::Close));
  h.click("bump");
  h.advance(1.0 / 60);
  EXPECT_EQ(h.state().counter, 1) << "closed: the app's own state";
}

TEST_F(Staged, AScriptsPressesAreLoggedAndTheStageTakesThem) {
  pg::PlaygroundSpec spec;
  spec.enabled = true;
  spec.add(pg::Story<pg::demo::Card>::make("Keys", [] { return pg::demo::Card{}; })
               .key(U'r', "Play",
                    [](pg::demo::Card&, pg::stage::Play<pg::demo::Card>& play) {
                      for (const char* k : {"a", "b"}) {
                        edit::keys::KeyEvent key;
                        key.key = k;
                        key.value.text = k;
                        play.press(key);
                      }
                    })
               .key(U'a', "One", [](pg::demo::Card& c, pg::stage::Play<pg::demo::Card>&) { c.counter = c.counter * 10 + 1; })
               .key(U'b', "Two", [](pg::demo::Card& c, pg::stage::Play<pg::demo::Card>&) { c.counter = c.counter * 10 + 2; }));
  h.runtime().install_playground(pg::Playground::make(std::move(spec), {}, false));
  h.runtime().set_event_logging(true);
  ask(pg::Request::open());
  ASSERT_TRUE(h.runtime().first_keyed("playground-stage-1"));
  (void)h.runtime().set_focus(*h.runtime().arena().nodes[*h.runtime().first_keyed("playground-stage-1")].path, false);
  ASSERT_TRUE(h.runtime().focus().focused_path);
  for (int i = 0; i < 6; ++i) h.advance(1.0 / 60);
  const auto& log = h.runtime().tooling().event_log;
  const auto a = std::ranges::find(log, "press a");
  ASSERT_NE(a, log.end());
  EXPECT_EQ(*(a + 1), "press b");
  EXPECT_EQ(playground().pressed_count, 2U);
  const auto ref = playground().stories[0].any->state_mut(*playground().story_stages[0]);
  EXPECT_EQ(static_cast<pg::demo::Card*>(ref.data)->counter, 12) << "both keys, in order";
}

TEST_F(Staged, AClickAndAKeyOfOneFrameBothReachThePlayground) {
  h.runtime().set_view([](App&) {
    return el::group().size(400, 300).child(el::group().key("row").size(100, 40).on_click(
        std::make_shared<const std::function<void(states::States&, el::tx::Tx&)>>(
            [](states::States&, el::tx::Tx& tx) { tx.playground_requests.push_back(pg::Request::of(pg::Request::Select, 3)); })));
  });
  h.runtime().request_rebuild();
  h.advance(1.0 / 60);
  ASSERT_TRUE(h.runtime().first_keyed("row"));
  h.click("row");
  edit::keys::KeyEvent key;
  key.key = "q";
  key.value.text = "q";
  h.runtime().queue_key(std::make_shared<const edit::keys::KeyEvent>(key), false);
  h.advance(1.0 / 60);
  h.advance(1.0 / 60);
  EXPECT_EQ(playground().current, 3U) << "the click's request survived the key's barrier";
}

// The open list is kept between builds that take no playground request, as a build for the
// stage's own state is: what the filter field types, which no request carries, still shows in
// the next build.
TEST_F(Staged, TheKeptListFollowsWhatTheFilterFieldHolds) {
  ask(pg::Request::open());
  const auto listed = [&] {
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id = 0; id < 7; ++id) {
      if (h.runtime().first_keyed("playground-item-" + std::to_string(id))) ids.push_back(id);
    }
    return ids;
  };
  const auto rebuilt = [&] {
    h.runtime().request_rebuild();
    h.advance(1.0 / 60);
  };
  ASSERT_EQ(listed().size(), 7U);
  const struct {
    const char* filter;
    std::vector<std::uint32_t> ids;
  } cases[] = {{"primary", {4}}, {"general", {2, 3}}, {"zzz", {}}, {"", {2, 3, 6, 4, 0, 1, 5}}};
  for (const auto& c : cases) {
    playground().filter.set_text(c.filter);
    rebuilt();
    std::vector<std::uint32_t> want = c.ids;
    std::ranges::sort(want);
    EXPECT_EQ(listed(), want) << c.filter;
  }
}

// Keys through the window's own routing, a frame each: a held "r" replays once, Down in the
// filter selects the first entry row and leaves the field, and Escape walks back from the stage
// to the list and closes the playground from there, clearing the filter and the variants.
TEST_F(Staged, TheWindowsKeysReplayOnceWalkTheFilterAndEscapeBack) {
  using Kind = edit::keys::Key::Kind;
  const auto key = [&](edit::keys::KeyEvent e, bool repeat = false) {
    h.runtime().queue_key(std::make_shared<const edit::keys::KeyEvent>(std::move(e)), repeat);
    h.advance(1.0 / 60);
    h.advance(1.0 / 60);
  };
  const auto typed = [](std::string text) {
    edit::keys::KeyEvent e;
    e.key = text;
    e.value.text = std::move(text);
    return e;
  };
  const auto named = [](Kind kind, bool shift = false) {
    edit::keys::KeyEvent e;
    e.named = true;
    e.value.kind = kind;
    e.shift = shift;
    return e;
  };
  ask(pg::Request::open());
  ask(pg::Request::of(pg::Request::Select, 2));  // Window/General/Settings: "r" replays it
  ask(pg::Request::of(pg::Request::Variant, 1));
  const std::uint32_t before = playground().generation;
  key(typed("r"));
  EXPECT_EQ(playground().generation, before + 1) << "r replays on a new stage";
  key(typed("r"), true);
  key(typed("r"), true);
  EXPECT_EQ(playground().generation, before + 1) << "the auto-repeat of a held r replays nothing more";

  const auto in_filter = [&] { return h.runtime().focus().focused_path.value_or("").ends_with("playground-filter"); };
  key(typed("/"));
  EXPECT_TRUE(in_filter());
  playground().filter.set_text("shortcut");
  key(named(Kind::down));
  EXPECT_EQ(playground().current, 3U) << "the first entry row the filter leaves";
  EXPECT_FALSE(in_filter()) << "Down leaves the field";

  key(named(Kind::tab, true));
  EXPECT_EQ(playground().panel, pg::Panel::stage);
  key(named(Kind::escape));
  EXPECT_EQ(playground().panel, pg::Panel::list) << "Escape in the stage: the list";
  EXPECT_TRUE(playground().open);
  key(named(Kind::escape));
  EXPECT_FALSE(playground().open) << "Escape in the list closes";
  EXPECT_EQ(playground().filter.text(), "");
  EXPECT_TRUE(std::ranges::all_of(playground().variant_of, [](std::uint32_t v) { return v == 0; }));
}

TEST(HandlerTargets, EachCaseOfTheFirstTarget) {
  App real;
  auto made = std::make_shared<pg::demo::Made>();
  auto pgs = pg::demo::make(real, made);
  el::tx::Tx tx;
  const auto first = [&] { return pg::handler_target(*pgs, states::AnyMut::of(real)).first.data; };
  pgs->pending.push_back(pg::Request::of(pg::Request::Select, 0));
  (void)pgs->step(tx, 0);
  EXPECT_EQ(first(), &real) << "a scene stage while closed is not the target";
  pgs->pending.push_back(pg::Request::open());
  pgs->pending.push_back(pg::Request::of(pg::Request::Select, 0));
  (void)pgs->step(tx, 0);
  EXPECT_EQ(first(), pgs->scene_stage->state.ref.data);
  pgs->pending.push_back(pg::Request::of(pg::Request::Select, 2));
  (void)pgs->step(tx, 0);
  EXPECT_EQ(first(), pgs->stories[0].any->state_mut(*pgs->story_stages[0]).data);
  pgs->pending.push_back(pg::Request::of(pg::Request::Select, 5));
  (void)pgs->step(tx, 0);
  EXPECT_EQ(first(), &real) << "a page";
}

}  // namespace
}  // namespace kivra::runtime
