#include "kivra_ui/pieces/rows.hpp"

#include <gtest/gtest.h>

#include "app_settings/apply.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_ui/host/stand_in.hpp"
#include "kivra_ui/pieces/layout.hpp"
#include "kivra_ui/pieces/detail_pane.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"
#include "kivra_ui/fixtures/test_view.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui {
namespace {

namespace fs = std::filesystem;
namespace el = kivra::el;
using kivra::el::El;

std::vector<std::string> keys_of(const std::vector<El>& elements) {
  std::vector<std::string> keys;
  for (const auto& e : elements) keys.push_back(e.key_text.value_or("?"));
  return keys;
}

const El* find(const El& root, std::string_view key) {
  if (root.key_text == key) return &root;
  for (const auto& kid : root.kids) {
    if (const El* found = find(kid, key)) return found;
  }
  return nullptr;
}

const ViewContext& context() {
  static const ViewContext c{kivra_theme_rozodedu::kit(false), 1.0F};
  return c;
}

El row(std::string key) { return el::group().key(std::move(key)); }

TEST(SettingsRows, SeparatedGroupsPutRulesBetweenItems) {
  auto group = [](std::string key, std::vector<SectionItem> items) {
    return SectionItem{SectionItem::Group{std::move(key), std::move(items)}};
  };
  struct Case {
    const char* name;
    std::vector<SectionItem> items;
    std::vector<std::string> keys;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, {}});
  cases.push_back({"one row", {}, {"r0"}});
  cases.back().items.push_back({row("r0")});
  cases.push_back({"three rows", {}, {"r0", "sep0", "r1", "sep1", "r2"}});
  for (const char* k : {"r0", "r1", "r2"}) cases.back().items.push_back({row(k)});
  cases.push_back({"a nested group first, an empty one later", {}, {"g", "sep0", "r1"}});
  cases.back().items.push_back(group("g", {}));
  cases.back().items.back() = group("g", {});
  cases.back().items.push_back({row("r1")});
  cases.back().items.push_back(group("empty", {}));
  cases.back().keys.push_back("empty");
  cases.push_back({"a nested group after a row", {}, {"r0", "sep-above", "g"}});
  cases.back().items.push_back({row("r0")});
  {
    std::vector<SectionItem> inner;
    inner.push_back({row("a")});
    inner.push_back({row("b")});
    cases.back().items.push_back(group("g", std::move(inner)));
  }
  for (auto& c : cases) {
    const auto out = separated_group(context(), std::move(c.items));
    EXPECT_EQ(keys_of(out), c.keys) << c.name;
  }
  // The nested group's own rows are separated inside it.
  std::vector<SectionItem> inner;
  inner.push_back({row("a")});
  inner.push_back({row("b")});
  std::vector<SectionItem> outer;
  outer.push_back(group("g", std::move(inner)));
  EXPECT_EQ(keys_of(separated_group(context(), std::move(outer))[0].kids), (std::vector<std::string>{"a", "sep0", "b"}));
}

TEST(SettingsRows, ManagedSwitchRowsAreLockedAndSaySo) {
  const El managed = managed_switch_row(context(), "managed", nullptr, "Meetings");
  EXPECT_STREQ(managed.role, "switch");
  EXPECT_TRUE(managed.a11y.disabled);
  const El* description = find(managed, "description");
  ASSERT_NE(description, nullptr);
  const El* control = find(managed, "switch");
  ASSERT_NE(control, nullptr);
  EXPECT_TRUE(!control->handlers || !control->handlers->on_press) << "no press reaches the switch";
  EXPECT_EQ(managed.a11y.extended->description, desktop::i18n::translate("Managed by your organization"));
}

TEST(MainWindowLayout, BuildersKeepTheirKeys) {
  const El three = pieces::facts(context(), {{"a", "1"}, {"b", "2"}, {"c", "3"}});
  EXPECT_EQ(keys_of(three.kids), (std::vector<std::string>{"fact0", "sep1", "fact1", "sep2", "fact2"}));
  EXPECT_EQ(keys_of(pieces::facts(context(), {{"a", "1"}}).kids), (std::vector<std::string>{"fact0"}));
  EXPECT_TRUE(pieces::facts(context(), {}).kids.empty());

  EXPECT_EQ(keys_of(pieces::empty_state(context(), "settings-empty", kivra_kit::kit::held(context().theme.icon_search),
                                         "No settings match", std::nullopt).kids),
            (std::vector<std::string>{"badge", "title"}));
  // Without an icon there is no empty badge.
  EXPECT_EQ(keys_of(pieces::empty_state(context(), "e", nullptr, "t", "Try another search").kids),
            (std::vector<std::string>{"title", "hint"}));

  const El header = detail_header(el::text("Title"), {}, {});
  EXPECT_EQ(keys_of(header.kids), (std::vector<std::string>{"title", "actions"}));
  ASSERT_NE(find(header, "meta"), nullptr);
  EXPECT_TRUE(find(header, "meta")->kids.empty());

  const El area = pieces::inset_area(context(), "history-scroll", row("content"), false, 18, 28);
  EXPECT_EQ(area.key_text, "history-scroll-area");
  const El* scrolled = find(area, "history-scroll");
  ASSERT_NE(scrolled, nullptr);
  ASSERT_NE(find(*scrolled, "inset"), nullptr);
  EXPECT_NE(find(*find(scrolled[0], "inset"), "content"), nullptr);
}

// The test view on the headless harness, over the running app's window on a scratch folder with
// the scripted hosts attached.
class RowsOnTheWindow : public ScratchWindowTest {
 protected:
  kivra::testing::Harness<DesktopWindowState> harness_{attached(), test_view::view, 600, 400};

  kivra::runtime::types::Rect box(std::string_view key) {
    const auto at = harness_.runtime().first_keyed(key);
    EXPECT_TRUE(at) << key;
    return at ? harness_.runtime().arena().nodes[*at].box : kivra::runtime::types::Rect{};
  }
  void frame() { harness_.advance(1.0 / 60); }
};

TEST_F(RowsOnTheWindow, RowsTakeTheirHeightsAndTheSwitchSavesAtOnce) {
  frame();
  EXPECT_GE(box("card/live").y1 - box("card/live").y0, 60.0F);
  EXPECT_GE(box("card/plain").y1 - box("card/plain").y0, 48.0F);
  EXPECT_LT(box("card/plain").y1 - box("card/plain").y0, 60.0F);

  harness_.click("card/live/switch");
  frame();
  EXPECT_TRUE(app_settings::persistence::read_settings(data_ / "settings.json", {}).value().meetings.live_transcript);
  EXPECT_EQ(hosts_.main->count(host::ShellRequest::Kind::settings_changed), 1U);
  EXPECT_EQ(harness_.state().error_text, std::nullopt);

  // The managed row takes no press.
  harness_.click("card/managed");
  frame();
  EXPECT_EQ(hosts_.main->count(host::ShellRequest::Kind::settings_changed), 1U);
}

TEST_F(RowsOnTheWindow, ASelectOpensOverAScrimThatClosesItWithoutAChoice) {
  frame();
  EXPECT_FALSE(harness_.runtime().first_keyed("language-scrim"));
  harness_.click("language-trigger");
  frame();
  ASSERT_TRUE(harness_.state().open_popup);
  const auto scrim = box("language-scrim");
  EXPECT_EQ(scrim.x1 - scrim.x0, 600.0F);
  EXPECT_EQ(scrim.y1 - scrim.y0, 400.0F);
  const El built = test_view::view(harness_.state());
  const El* scrim_el = find(built, "language-scrim");
  ASSERT_NE(scrim_el, nullptr);
  EXPECT_STREQ(scrim_el->role, "none");
  EXPECT_EQ(scrim_el->visual.fill.a, 0.0F);

  harness_.press_at(590, 390);
  harness_.release_at(590, 390);
  frame();
  EXPECT_FALSE(harness_.state().open_popup);
  EXPECT_FALSE(fs::exists(data_ / "settings.json")) << "no choice was saved";
  EXPECT_FALSE(harness_.runtime().first_keyed("language-scrim"));
}

}  // namespace
}  // namespace tavrin::kivra_ui
