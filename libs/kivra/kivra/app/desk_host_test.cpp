// The desktop run's window host: its appearance, corner radius, shadow, size and visibility
// come from the window's declaration and the run's options, only the addressed window keeps the
// scene and playground options. Its upkeep serves the app's queue, scripted pop-up menus and
// shortcut presses, and a hidden window refuses its file dialog and cancels what its menus still
// ask.

#include "kivra/app/desk_host.hpp"

#include <gtest/gtest.h>

#include "kivra/app/app.hpp"
#include "kivra/el/file_dialog.hpp"
#include "kivra/live/source.hpp"

namespace kivra::desktop {
namespace {

struct Blank {};

struct Heard {
  std::vector<std::string> said;
};

// A pop-up request whose handler notes the pick and, when `again`, asks for another menu.
popup_menu::Request menu(bool again) {
  return popup_menu::Request{
      popup_menu::PopupMenu{}.item(popup_menu::Item{"a", "A"}), popup_menu::PopupAnchor::point(1, 1),
      popup_menu::MenuAnswer([again](states::States& s, std::optional<std::string> picked, el::tx::Tx& tx) {
        s.get<Heard>().said.push_back("menu " + picked.value_or("none"));
        if (again) tx.popup_menus.push_back(menu(true));
      })};
}

DeskDeclaration declared() {
  DeskDeclaration d;
  d.name = "main";
  d.description.initial_state = [] { return app::SceneState::of(Blank{}); };
  d.description.size_points = {300, 200};
  return d;
}

TEST(DeskHost, ThemeSizeAndTheOptionsOnlyTheAddressedWindowKeeps) {
  struct Case {
    std::optional<std::string> theme;
    theme::Appearance appearance;
  };
  for (const Case& c : {Case{"light", theme::Appearance::light}, Case{"Light", theme::Appearance::dark},
                        Case{std::nullopt, theme::Appearance::dark}}) {
    windows::RunOptions options;
    options.theme = c.theme;
    EXPECT_EQ(desk_host(declared(), options, true, 2.0F)->runtime.window().appearance, c.appearance) << c.theme.value_or("none");
  }
  windows::RunOptions options;
  options.scene = "home";
  options.playground = windows::Playground{};
  options.variant = "dark";
  options.size = std::pair{800.0F, 600.0F};
  const auto addressed = desk_host(declared(), options, true, 2.0F);
  const auto other = desk_host(declared(), options, false, 2.0F);
  EXPECT_EQ(addressed->options.scene, "home");
  EXPECT_TRUE(addressed->options.playground.has_value());
  EXPECT_EQ(other->options.scene, std::nullopt);
  EXPECT_FALSE(other->options.playground.has_value());
  EXPECT_EQ(other->options.variant, std::nullopt);
  for (const auto* host : {addressed.get(), other.get()}) {
    EXPECT_EQ(host->frame, (Frame{0, 0, 800, 600}));
    EXPECT_EQ(host->runtime.window().width, 800.0F);
    EXPECT_EQ(host->runtime.window().height, 600.0F);
  }
  EXPECT_EQ(desk_host(declared(), {}, true, 2.0F)->frame, (Frame{0, 0, 300, 200})) << "the declared size without --size";
}

TEST(DeskHost, CornersShadowsAndVisibility) {
  struct Case {
    const char* what;
    bool frameless;
    bool transparent;
    std::optional<bool> shadow;
    float radius;
    float inset;
    bool shadowed;
  };
  const Case cases[] = {
      {"framed", false, false, std::nullopt, 10, 28, true},
      {"frameless", true, false, true, 0, 0, true},
      {"transparent", false, true, false, 0, 28, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = declared();
    d.options.borderless = c.frameless;
    d.options.transparent = c.transparent;
    d.shadow = c.shadow;
    const auto host = desk_host(std::move(d), {}, true, 1.0F);
    EXPECT_EQ(host->corner_radius, c.radius);
    EXPECT_EQ(host->titlebar_inset, c.inset);
    EXPECT_EQ(host->shadow, c.shadowed);
  }
  for (const auto& [opens_visible, shown] : {std::pair{false, true}, std::pair{true, false}}) {
    auto d = declared();
    d.options.opens_visible = opens_visible;
    d.shown = shown;
    const auto app = d.app;
    const auto host = desk_host(std::move(d), {}, true, 1.0F);
    EXPECT_FALSE(host->visible);
    EXPECT_FALSE(host->runtime.window().visible);
    ASSERT_NE(host->runtime.live().live_wake, nullptr);
    EXPECT_FALSE(host->runtime.live().live_wake->is_visible()) << "the live values still wake a window nobody sees";
    EXPECT_FALSE(app.main_window_visible());
  }
}

TEST(DeskHost, TheMainWindowSpecBuildsItsDeskHost) {
  app::MainWindow description;
  description.initial_state = [] { return app::SceneState::of(Blank{}); };
  description.size_points = {320, 240};
  auto specs = app::App(description).shown_at_start(false).build({});
  ASSERT_EQ(specs.size(), 1U);
  const auto host = specs[0]->desk_host({}, true, 2.0F);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->name, "main");
  EXPECT_EQ(host->frame, (Frame{0, 0, 320, 240}));
  EXPECT_FALSE(host->visible) << "the app starts hidden";
  ASSERT_TRUE(host->menu_session.has_value()) << "a headless menu session";
  EXPECT_FALSE(host->menu_session->native.has_value());
  // A step moves the window's clock by its length, once.
  host->advance(0.25);
  host->advance(0.25);
  EXPECT_DOUBLE_EQ(host->runtime.clock().now, 0.5);
}

TEST(DeskHost, TheUpkeepServesScriptedMenusAndShortcutsAndAHiddenWindowRefusesAndCancels) {
  app::MainWindow description;
  description.initial_state = [] { return app::SceneState::of(Heard{}); };
  const auto built = [&](bool shown) {
    auto specs = app::App(description)
                     .shortcut("ctrl+k", [](states::States& s, el::tx::Tx&) { s.get<Heard>().said.push_back("shortcut"); })
                     .shown_at_start(shown)
                     .build({});
    return specs[0]->desk_host({}, true, 1.0F);
  };
  const auto heard = [](DeskHost& host) { return host.runtime.state().states().get<Heard>().said; };

  auto shown = built(true);
  shown->app->update([](states::States&, el::tx::Tx& tx) {
    tx.popup_menus.push_back(menu(false));
    return true;
  });
  shown->serve();
  ASSERT_TRUE(shown->has_popup_menu()) << "the menu waits for the script's answer";
  EXPECT_EQ(shown->answer_popup_menu("a"), runtime::RuntimeCore::PopupAnswer::answered);
  const auto chord = shortcuts::parse::Shortcut::from_str("ctrl+k");
  ASSERT_TRUE(chord.has_value());
  EXPECT_TRUE(shown->press_chord(*chord).has_value());
  EXPECT_FALSE(shown->press_chord(*shortcuts::parse::Shortcut::from_str("ctrl+j")).has_value());
  shown->serve();
  EXPECT_EQ(heard(*shown), (std::vector<std::string>{"menu a", "shortcut"}));

  auto hidden = built(false);
  hidden->app->update([](states::States&, el::tx::Tx& tx) {
    tx.popup_menus.push_back(menu(true));
    tx.open_file_dialog(std::make_shared<file_dialog::Call>(
        file_dialog::DialogRequest{}, [](states::States& st, file_dialog::Answer answer, el::tx::Tx&) {
          st.get<Heard>().said.push_back(answer ? "picked" : answer.error().display_text());
        }));
    return true;
  });
  testing::internal::CaptureStderr();
  hidden->serve();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kivra: pop-up menu callbacks kept asking for menus while their window went away; dropping 1\n");
  EXPECT_FALSE(hidden->has_file_dialog());
  hidden->advance(0.016);
  const auto said = heard(*hidden);
  ASSERT_EQ(said.size(), 65U);
  EXPECT_EQ(said.back(), "cannot open a file dialog while the window is hidden");
  EXPECT_FALSE(hidden->has_popup_menu());
}

}  // namespace
}  // namespace kivra::desktop
