// The playground on screen over the demo's playground: the closed bar, the open layout's widths,
// the stage's fits and decoration, the panel edges, the sidebar, the lists and key caps, the side
// column's title and hints, the key map and the stage lookup.

#include "kivra/playground/view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kivra/el/events.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/playground/demo_test.hpp"
#include "kivra/playground/keys.hpp"
#include "kivra/shortcuts/parse.hpp"
#include "kivra/text/text_spec.hpp"

namespace kivra::playground {
namespace {

using kivra_layout::style::Length;
using Kind = edit::keys::Key::Kind;

const el::El* find(const el::El& e, std::string_view key) {
  if (e.key_text && *e.key_text == key) return &e;
  for (const el::El& k : e.kids) {
    if (const el::El* f = find(k, key)) return f;
  }
  return nullptr;
}

void texts(const el::El& e, std::vector<std::string>& out) {
  if (e.text_part && !e.text_part->text.empty()) out.push_back(e.text_part->text);
  for (const el::El& k : e.kids) texts(k, out);
}
std::vector<std::string> texts(const el::El& e) {
  std::vector<std::string> out;
  texts(e, out);
  return out;
}
bool has_text(const el::El& e, std::string_view text) {
  const auto all = texts(e);
  return std::ranges::find(all, text) != all.end();
}
bool any_key_starts(const el::El& e, std::string_view prefix) {
  if (e.key_text && e.key_text->starts_with(prefix)) return true;
  return std::ranges::any_of(e.kids, [&](const el::El& k) { return any_key_starts(k, prefix); });
}
float width(const el::El& e) { return e.style.width.value; }

// The demo's playground over a counter app, optionally with one extra story.
struct Demo {
  demo::App app;
  std::shared_ptr<demo::Made> made = std::make_shared<demo::Made>();
  std::unique_ptr<Playground> pg;
  std::vector<std::vector<float>> saved;  // what the width saver got
  explicit Demo(std::function<void(PlaygroundSpec&)> more = nullptr) {
    PlaygroundSpec spec = demo::spec(made);
    if (more) more(spec);
    pg = Playground::make(std::move(spec), demo::window(made), false);
    pg->app_real = states::AnyMut::of(app);
    pg->save = std::make_shared<const std::function<void(float, float)>>(
        [this](float a, float b) { saved.push_back({a, b}); });
  }
  states::States real() { return states::States(states::AnyMut::of(app), states::AnyMut::of(*pg)); }
  // Serves the queued requests, as a rebuild does.
  void serve() {
    el::tx::Tx tx;
    pg->step(tx, 0);
  }
  void request(Request r) {
    pg->pending.push_back(std::move(r));
    serve();
  }
  void open_at(std::uint32_t id) {
    request(Request::open());
    request(Request::of(Request::Select, id));
  }
  el::El view(float w = 800, float h = 600) {
    states::States s = real();
    return stage_view(*pg, s, [] { return el::group().key("app"); }, BuildInputs{}, w, h);
  }
  // Runs an element's press handler and hands back the requests it queued.
  std::vector<Request> press(const el::El& e) {
    el::tx::Tx tx;
    states::States s = real();
    (*e.handlers->on_press)(s, tx);
    return tx.playground_requests;
  }
};

TEST(PlaygroundView, TheClosedBarCountsTheStoriesAndNamesTheShortcut) {
  Demo d;
  d.pg->offered = false;
  el::El plain = d.view();
  EXPECT_EQ(plain.key_text, "app") << "not offered: the app's view alone";
  EXPECT_FALSE(any_key_starts(plain, "playground"));

  d.pg->offered = true;
  d.pg->toggle_shortcut = std::pair(shortcuts::parse::Shortcut::from_str("ctrl+shift+d")->key(),
                                    shortcuts::parse::Shortcut::from_str("ctrl+shift+d")->modifiers());
  el::El bar = d.view();
  ASSERT_NE(find(bar, "playground-open"), nullptr);
  EXPECT_EQ(find(bar, "playground-open")->label_text, "Open the playground");
  EXPECT_TRUE(has_text(bar, "Playground"));
  EXPECT_TRUE(has_text(bar, "7 stories \u00B7 Ctrl+Shift+D")) << ::testing::PrintToString(texts(bar));
  EXPECT_EQ(find(bar, "app")->style.height, Length::points(574));

  d.pg->toggle_shortcut.reset();
  d.pg->order.resize(1);
  EXPECT_TRUE(has_text(d.view(), "1 story"));
  d.pg->order.clear();
  EXPECT_FALSE(has_text(d.view(), "1 story"));
  EXPECT_EQ(find(d.view(800, 20), "app")->style.height, Length::points(0)) << "below 26 points the app gets none";
}

// With the app's translation the chrome speaks its language, a count filled into its text; the
// story names are the app's own and stay as they are.
TEST(PlaygroundView, TheChromeTakesTheAppsTranslations) {
  Demo d;
  d.pg->offered = true;
  d.pg->translate = [](std::string_view text) -> std::string {
    if (text == "{} stories") return "Lugusid: {}";
    if (text == "Open the playground") return "Ava mänguväljak";
    if (text == "Back to the app") return "Tagasi rakendusse";
    if (text == "Filter stories") return "Filtreeri lugusid";
    if (text == "stories") return "lood";
    return std::string(text);
  };
  el::El bar = d.view();
  EXPECT_TRUE(has_text(bar, "Lugusid: 7")) << ::testing::PrintToString(texts(bar));
  EXPECT_EQ(find(bar, "playground-open")->label_text, "Ava mänguväljak");
  d.open_at(2);
  el::El side = list::sidebar(*d.pg, tok::theme(false), false, color::Color{0, 0.5F, 1, 1}, 0, 200, 600);
  EXPECT_EQ(find(side, "playground-back")->label_text, "Tagasi rakendusse");
  EXPECT_EQ(find(side, "playground-filter")->label_text, "Filtreeri lugusid");
  EXPECT_TRUE(side::hint(*d.pg).starts_with("↑↓\u00A0lood")) << side::hint(*d.pg);
}

TEST(PlaygroundView, TheOpenLayoutFitsItsPanelsToTheWindow) {
  struct Case {
    float window, sidebar, side, stage;
  };
  for (const Case c : {Case{800, 200, 264, 334}, Case{500, 150, 180, 168}}) {
    Demo d;
    d.open_at(0);
    el::El root = d.view(c.window, 600);
    EXPECT_EQ(root.key_text, "playground");
    ASSERT_EQ(root.kids.size(), 7U);
    EXPECT_EQ(width(root.kids[0]), c.sidebar) << c.window;
    EXPECT_EQ(width(root.kids[2]), c.stage) << c.window;
    EXPECT_EQ(width(root.kids[4]), c.side) << c.window;
    EXPECT_EQ(root.kids[5].key_text, "playground-sidebar-edge");
    EXPECT_EQ(root.kids[5].style.inset_points[0], c.sidebar - 3);
    EXPECT_EQ(root.kids[6].style.inset_points[0], c.window - c.side - 4);
  }
}

TEST(PlaygroundView, TheStageTakesItsFitSizeAndDecoration) {
  Demo d([](PlaygroundSpec& s) {
    s.add(Story<demo::Card>::make("Sized", [] { return demo::Card{}; }).with_size(300, 200));
    s.add(Story<demo::Card>::make("Margin", [] { return demo::Card{}; }).with_fit(1).with_view([](demo::Card&) {
      return el::group().key("margin-card");
    }));
    s.stage_modes.push_back({"HUD", 2});
  });
  const auto stage = [&](float w = 800) {
    el::El root = d.view(w, 600);
    return *find(root, "playground-stage-" + std::to_string(d.pg->generation));
  };
  d.open_at(1);  // the HUD scene, filled
  d.request(Request::of(Request::Size, 1));
  el::El fill = stage();
  EXPECT_EQ(width(fill), 334) << "fill covers the stage area even with a preset";
  EXPECT_FALSE(fill.visual.cold && (fill.visual.cold->outline || fill.visual.cold->dashed));
  EXPECT_EQ(find(d.view(), "playground-stage-frame"), nullptr);
  // The decoration drawn over the stage's content: over the box itself, or around it.
  const auto frame = [&] {
    el::El root = d.view(800, 600);
    const el::El* f = find(root, "playground-stage-frame");
    return f == nullptr ? std::optional<el::El>() : std::optional<el::El>(*f);
  };

  d.request(Request::of(Request::Select, 7));  // its own size wins over the preset
  el::El sized = stage();
  EXPECT_EQ(width(sized), 300);
  ASSERT_TRUE(sized.visual.cold);
  EXPECT_TRUE(sized.visual.cold->dashed);
  EXPECT_EQ(sized.visual.cold->dash, 4);
  EXPECT_EQ(sized.visual.cold->dash_gap, 3);
  EXPECT_EQ(sized.visual.border_width, 1);
  const auto dashed = frame();
  ASSERT_TRUE(dashed && dashed->visual.cold);
  EXPECT_TRUE(dashed->visual.cold->dashed);
  EXPECT_EQ(dashed->visual.border_width, 1);
  EXPECT_EQ(width(*dashed), 300) << "over the box";

  d.request(Request::of(Request::Select, 2));  // a preset alone
  el::El preset = stage();
  EXPECT_EQ(width(preset), 390);
  ASSERT_TRUE(preset.visual.cold && preset.visual.cold->outline);
  EXPECT_EQ(preset.visual.cold->outline->width, 1);
  const auto solid = frame();
  ASSERT_TRUE(solid);
  EXPECT_FALSE(solid->visual.cold && solid->visual.cold->dashed);
  EXPECT_EQ(solid->visual.border_width, 1);
  EXPECT_EQ(width(*solid), 392) << "around the box, outside it";

  d.request(Request::of(Request::Size, 0));
  d.request(Request::of(Request::Select, 8));
  el::El narrow = d.view(40 + 150 + 180 + 2, 600);  // the panels at their least: a 40-point stage
  ASSERT_NE(find(narrow, "playground-margin"), nullptr);
  const el::El& margin = *find(narrow, "playground-margin");
  EXPECT_EQ(margin.style.padding[0], Length::points(24));
  EXPECT_EQ(width(*find(narrow, "margin-card")), 0) << "max(40 - 48, 0)";

  EXPECT_EQ(find(narrow, "playground-stage-ring"), nullptr);
  d.pg->panel = Panel::stage;
  EXPECT_NE(find(d.view(), "playground-stage-ring"), nullptr);
  d.pg->panel = Panel::side;
  EXPECT_EQ(find(d.view(), "playground-stage-ring"), nullptr);

  d.request(Request::of(Request::Select, 3));  // Window/General/Shortcut has no view yet: an empty card
  d.pg->story_stages[1].reset();
  EXPECT_TRUE(has_text(d.view(), "Add scenes to AppSpec::scenes, or stories to the playground"));
}

TEST(PlaygroundView, TheEdgesDragAndResetThePanelWidths) {
  Demo d;
  el::Drag drag;
  drag.phase = el::Drag::Down;
  edges::sidebar_drag(*d.pg, drag, 1600);
  drag.phase = el::Drag::Move;
  drag.dx = 40.4F;
  edges::sidebar_drag(*d.pg, drag, 1600);
  EXPECT_EQ(d.pg->sidebar_w, 240) << "whole points";
  drag.phase = el::Drag::Up;
  edges::sidebar_drag(*d.pg, drag, 1600);
  EXPECT_EQ(d.saved, (std::vector<std::vector<float>>{{240, 264}}));

  drag = {};
  edges::sidebar_drag(*d.pg, drag, 800);
  drag.phase = el::Drag::Move;
  drag.dx = 1000;
  edges::sidebar_drag(*d.pg, drag, 800);
  EXPECT_EQ(d.pg->sidebar_w, 334) << "800 - 264 - 202";
  drag.dx = std::numeric_limits<float>::quiet_NaN();
  edges::sidebar_drag(*d.pg, drag, 800);
  EXPECT_EQ(d.pg->sidebar_w, 334) << "a NaN travel is never a width";
  drag.phase = el::Drag::Up;
  drag.flag = 1;
  edges::sidebar_drag(*d.pg, drag, 800);
  EXPECT_EQ(d.pg->sidebar_w, 240) << "a cancelled drag restores the start";
  EXPECT_EQ(d.saved.size(), 1U) << "and saves nothing";
  edges::sidebar_default(*d.pg);
  EXPECT_EQ(d.pg->sidebar_w, 200);

  drag = {};
  edges::side_drag(*d.pg, drag, 1600);
  drag.phase = el::Drag::Move;
  drag.dx = 500;
  edges::side_drag(*d.pg, drag, 1600);
  EXPECT_EQ(d.pg->side_w, 180) << "right narrows it, never below 180";
  edges::side_default(*d.pg);
  EXPECT_EQ(d.pg->side_w, 264);
  EXPECT_EQ(d.saved.back(), (std::vector<float>{200, 264}));
}

TEST(PlaygroundView, TheSidebarListsTheRowsAndItsControls) {
  Demo d;
  d.open_at(2);
  const tok::Tokens light = tok::theme(false);
  const color::Color accent{0, 0.5F, 1, 1};
  el::El bar = list::sidebar(*d.pg, light, false, accent, 0, 200, 600);
  EXPECT_EQ(find(bar, "playground-list")->style.height, Length::points(492));
  EXPECT_EQ(find(list::sidebar(*d.pg, light, false, accent, 10, 200, 600), "playground-list")->style.height, Length::points(464));
  EXPECT_EQ(find(bar, "playground-back")->label_text, "Back to the app");
  EXPECT_EQ(find(bar, "playground-filter")->label_text, "Filter stories");

  // The current row takes the accent at alpha 0.2 in the list, the selection fill elsewhere.
  EXPECT_EQ(find(bar, "playground-item-2")->visual.fill, (color::Color{0, 0.5F, 1, 0.2F}));
  d.pg->panel = Panel::side;
  EXPECT_EQ(find(list::sidebar(*d.pg, light, false, accent, 0, 200, 600), "playground-item-2")->visual.fill, light.fill);
  d.pg->panel = Panel::list;

  // A header press focuses it, then toggles it; depths indent by 12.
  const el::El& general = *find(bar, "playground-group-2-1");
  EXPECT_EQ(general.label_text, "Hide General");
  EXPECT_EQ(d.press(general), (std::vector<Request>{Request::group(Request::FocusHeader, "Window/General"),
                                                    Request::group(Request::Collapse, "Window/General", kToggle)}));
  EXPECT_EQ(general.style.padding[0], Length::points(20));
  EXPECT_EQ(find(bar, "playground-item-2")->style.padding[0], Length::points(32));
  EXPECT_EQ(find(bar, "playground-count-2-1")->text_part->text, "2");

  // A header holding the cursor has the fill; the current row keeps only its text colour.
  d.request(Request::group(Request::FocusHeader, "Window/General"));
  el::El cursor = list::sidebar(*d.pg, light, false, accent, 0, 200, 600);
  EXPECT_EQ(find(cursor, "playground-group-2-1")->visual.fill.a, 0.2F);
  EXPECT_EQ(find(cursor, "playground-item-2")->visual.fill.a, 0);

  // Collapsed groups show while no filter is typed; a filter opens every group.
  d.request(Request::group(Request::Collapse, "Controls", kCollapse));
  EXPECT_EQ(find(list::sidebar(*d.pg, light, false, accent, 0, 200, 600), "playground-group-4")->label_text, "Show Controls");
  d.pg->filter.set_text("primary");
  EXPECT_EQ(find(list::sidebar(*d.pg, light, false, accent, 0, 200, 600), "playground-group-4")->label_text, "Hide Controls");
  d.pg->filter.set_text("zzz");
  EXPECT_TRUE(has_text(list::sidebar(*d.pg, light, false, accent, 0, 200, 600), "No matches"));
  d.pg->order.clear();
  EXPECT_TRUE(has_text(list::sidebar(*d.pg, light, false, accent, 0, 200, 600), "No stories"));
}

TEST(PlaygroundView, TheStageControlsOfferSizesMotionAndAppearance) {
  Demo d;
  d.open_at(2);
  const tok::Tokens light = tok::theme(false);
  el::El bar = list::sidebar(*d.pg, light, false, {}, 0, 200, 600);
  EXPECT_EQ(find(bar, "playground-stage-controls")->kids.size(), 4U);
  EXPECT_EQ(list::size_items(*d.pg), (std::vector<std::pair<std::string, std::string>>{
                                         {"0", "Window"}, {"1", "Phone  390\u00D7844"}, {"2", "Tablet  820\u00D71180"}}));
  d.pg->size = 9;
  EXPECT_TRUE(has_text(list::sidebar(*d.pg, light, false, {}, 0, 200, 600), "Window")) << "a size past the presets";

  const el::El& theme = *find(bar, "playground-theme");
  EXPECT_EQ(theme.label_text, "Light appearance");
  const auto pushed = d.press(theme);
  EXPECT_EQ(pushed, (std::vector<Request>{Request::with_flag(Request::Dark, true)}));
  d.request(pushed[0]);
  EXPECT_EQ(find(list::sidebar(*d.pg, light, false, {}, 0, 200, 600), "playground-theme")->label_text, "Dark appearance");

  d.pg->sizes.clear();
  EXPECT_EQ(find(list::sidebar(*d.pg, light, false, {}, 0, 200, 600), "playground-stage-controls")->kids.size(), 3U)
      << "without presets: the spacer and two buttons";

  struct Id {
    const char* id;
    std::optional<std::uint64_t> size;
  };
  for (const Id c : {Id{"+2", 2}, Id{"2", 2}, Id{"0", 0}, Id{"-2", std::nullopt}, Id{"", std::nullopt}, Id{"+", std::nullopt},
                     Id{"2x", std::nullopt}, Id{"99999999999999999999", std::nullopt}, Id{"18446744073709551615", 18446744073709551615ULL}}) {
    EXPECT_EQ(list::parse_size_id(c.id), c.size) << c.id;
  }
}

TEST(PlaygroundView, ListsAndKeyCaps) {
  Demo d;
  d.open_at(0);
  EXPECT_EQ(key_list(*d.pg), (std::vector<std::pair<char32_t, std::string>>{{U'r', "Restart"}, {U's', "Start"}}));
  d.request(Request::of(Request::Select, 3));  // a story without keys
  EXPECT_EQ(key_list(*d.pg), (std::vector<std::pair<char32_t, std::string>>{{U'r', "Replay"}}));
  el::El triggers = trigger_list(key_list(*d.pg), tok::theme(false), {});
  ASSERT_NE(find(triggers, "playground-trigger-r"), nullptr);
  EXPECT_TRUE(has_text(triggers, "R"));
  d.request(Request::of(Request::Select, 5));
  EXPECT_TRUE(key_list(*d.pg).empty()) << "a page has no keys";

  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) names.push_back("v" + std::to_string(i));
  el::El variants = variant_list(names, 10, tok::theme(false), false, {});
  ASSERT_EQ(variants.kids.size(), 9U);
  for (std::uint32_t i = 0; i < 9; ++i) {
    EXPECT_EQ(variants.kids[i].key_text, "playground-variant-" + std::to_string(i));
    EXPECT_TRUE(has_text(variants.kids[i], std::to_string(i + 1)));
    EXPECT_EQ(variants.kids[i].visual.fill.a, 0) << "none highlighted";
  }
  EXPECT_EQ(view::cap(U' '), "Space");
  EXPECT_EQ(view::cap(U'é'), "é");
  EXPECT_EQ(view::cap(U'1'), "1");
  EXPECT_EQ(view::cap(U'q'), "Q");
  EXPECT_EQ(view::keycaps(*shortcuts::parse::Shortcut::from_str("ctrl+shift+d")), "Ctrl+Shift+D");
}

TEST(PlaygroundView, TheIconsKeepTheirBodies) {
  EXPECT_EQ(view::CHEVRON_DOWN.view_box, 16);
  EXPECT_NE(view::CHEVRON_DOWN.svg.find(R"(d="M5 6.75L8 9.75L11 6.75")"), std::string::npos);
  EXPECT_NE(view::CHEVRON_LEFT.svg.find(R"(d="M9.5 4L5.5 8L9.5 12")"), std::string::npos);
  EXPECT_NE(view::CHEVRON_RIGHT.svg.find(R"(d="M6.75 5L9.75 8L6.75 11")"), std::string::npos);
  EXPECT_NE(view::SUN.svg.find(R"(<circle cx="8" cy="8" r="2.75")"), std::string::npos);
  EXPECT_NE(view::MOON.svg.find(R"(d="M13.25 9.5A5.5 5.5 0 0 1 6.5 2.75A5.5 5.5 0 1 0 13.25 9.5Z")"), std::string::npos);
  EXPECT_NE(view::MOTION.svg.find(R"(d="M1.75 5.5H4.5M1.25 8H4M1.75 10.5H4.5")"), std::string::npos);
  EXPECT_EQ(view::GRID.view_box, 12);
  for (const auto* icon : {&view::CHEVRON_DOWN, &view::CHEVRON_LEFT, &view::CHEVRON_RIGHT, &view::SUN, &view::GRID,
                           &view::MOON, &view::MOTION}) {
    const auto mask = text::icon::icon_coverage(*icon, 16);
    EXPECT_TRUE(std::ranges::any_of(mask, [](std::uint8_t v) { return v > 0; })) << icon->id << " draws";
  }
}

TEST(PlaygroundView, TheSideColumnNamesTheEntryAndHintsItsKeys) {
  Demo d([](PlaygroundSpec& s) {
    s.add(Story<demo::Card>::make("Settings/General/Dark", [] { return demo::Card{}; }));
    s.add(Story<demo::Card>::make("Many", [] { return demo::Card{}; }));
  });
  const auto title = [&] {
    el::El root = d.view();
    return texts(*find(root, "playground-title"));
  };
  d.open_at(7);
  EXPECT_EQ(title(), (std::vector<std::string>{"Settings \u203A General", "Dark"}));
  d.request(Request::of(Request::Select, 8));
  EXPECT_EQ(title(), (std::vector<std::string>{"Pages", "Many"}));
  d.request(Request::of(Request::Select, 1));
  EXPECT_EQ(title(), (std::vector<std::string>{"Scenes", "HUD"}));

  d.request(Request::of(Request::Select, 2));  // three variants
  EXPECT_EQ(side::hint(*d.pg),
            "↑↓\u00A0stories\u00A0\u00B7 ←→\u00A0groups\u00A0\u00B7 /\u00A0filter\u00A0\u00B7 Tab\u00A0controls\u00A0\u00B7 Esc\u00A0back");
  d.pg->panel = Panel::side;
  EXPECT_EQ(side::hint(*d.pg), "↑↓\u00A0controls\u00A0\u00B7 1\u20133\u00A0variants\u00A0\u00B7 Esc\u00A0stories");
  d.pg->panel = Panel::stage;
  EXPECT_EQ(side::hint(*d.pg), "Keys go to the story\u00A0\u00B7 Esc\u00A0stories");
  d.pg->panel = Panel::list;
  d.request(Request::of(Request::Select, 5));  // a page: no variants, controls or keys
  EXPECT_EQ(side::hint(*d.pg), "↑↓\u00A0stories\u00A0\u00B7 ←→\u00A0groups\u00A0\u00B7 /\u00A0filter\u00A0\u00B7 Esc\u00A0back");
  d.pg->panel = Panel::side;
  EXPECT_EQ(side::hint(*d.pg), "↑↓\u00A0controls\u00A0\u00B7 Esc\u00A0stories");
}

edit::keys::KeyEvent text_key(std::string text, bool shift = false, bool command = false) {
  edit::keys::KeyEvent k;
  k.key = text;
  k.value.kind = Kind::text;
  k.value.text = std::move(text);
  k.shift = shift;
  k.command = command;
  return k;
}
edit::keys::KeyEvent named(Kind kind, bool shift = false, bool command = false) {
  edit::keys::KeyEvent k;
  k.named = true;
  k.value.kind = kind;
  k.shift = shift;
  k.command = command;
  return k;
}

TEST(PlaygroundKeys, TheKeyMapOverTheListAndTheControls) {
  Demo d;
  d.open_at(2);  // Window/General/Settings: three variants, "r"
  const auto select = [](std::uint32_t id) { return KeyMove{KeyMove::Request, Request::of(Request::Select, id), 0}; };
  const auto header = [](const char* path) { return KeyMove{KeyMove::Request, Request::group(Request::FocusHeader, path), 0}; };
  const KeyMove replay{KeyMove::Request, Request::of(Request::Replay), 0};
  const KeyMove pass{};
  EXPECT_EQ(key_move(*d.pg, text_key("R", true), Panel::list), replay) << "R with shift is r";
  EXPECT_EQ(key_move(*d.pg, text_key("r", false, true), Panel::list), pass) << "r with command is no character";
  EXPECT_EQ(key_move(*d.pg, text_key("j"), Panel::list), select(3));
  EXPECT_EQ(key_move(*d.pg, text_key("k"), Panel::list), select(5)) << "k wraps to the last entry, skipping headers";
  EXPECT_EQ(key_move(*d.pg, text_key("/"), Panel::list).kind, KeyMove::FocusFilter);
  EXPECT_EQ(key_move(*d.pg, named(Kind::tab), Panel::list).kind, KeyMove::EnterControls);
  EXPECT_EQ(key_move(*d.pg, named(Kind::tab, true), Panel::list).kind, KeyMove::EnterStage);
  EXPECT_EQ(key_move(*d.pg, named(Kind::right), Panel::list).kind, KeyMove::EnterControls);
  EXPECT_EQ(key_move(*d.pg, named(Kind::home), Panel::list), pass);
  EXPECT_EQ(key_move(*d.pg, named(Kind::end), Panel::list), pass);
  EXPECT_EQ(key_move(*d.pg, text_key("x"), Panel::stage), pass) << "the stage's keys are the story's";
  EXPECT_EQ(key_move(*d.pg, named(Kind::up, false, true), Panel::list), select(2)) << "command-up: the first entry";
  EXPECT_EQ(key_move(*d.pg, named(Kind::down, false, true), Panel::list), select(5));

  // Up from the top wraps without a filter; with one it goes to the filter.
  d.request(Request::group(Request::FocusHeader, "Window"));
  EXPECT_EQ(key_move(*d.pg, named(Kind::up), Panel::list), select(5));
  d.pg->filter.set_text("settings");
  d.request(Request::of(Request::Select, 2));
  EXPECT_EQ(key_move(*d.pg, named(Kind::up), Panel::list).kind, KeyMove::FocusFilter);
  d.pg->filter.set_text("");

  // The controls: digits pick variants that exist, else fall to the keys and routing.
  EXPECT_EQ(key_move(*d.pg, text_key("2"), Panel::side), (KeyMove{KeyMove::Request, Request::of(Request::Variant, 1), 0}));
  EXPECT_EQ(key_move(*d.pg, text_key("4"), Panel::side), pass);
  EXPECT_EQ(key_move(*d.pg, text_key(" "), Panel::side), pass);
  EXPECT_EQ(key_move(*d.pg, named(Kind::up), Panel::side), (KeyMove{KeyMove::MoveFocus, std::nullopt, -1}));
  EXPECT_EQ(key_move(*d.pg, named(Kind::escape), Panel::side).kind, KeyMove::BackToList);
  EXPECT_EQ(key_move(*d.pg, named(Kind::left), Panel::side).kind, KeyMove::BackToList);

  // A story's own "j" shadows the list's.
  d.request(Request::of(Request::Select, 4));
  EXPECT_EQ(key_move(*d.pg, text_key("j"), Panel::list), (KeyMove{KeyMove::Request, Request::of(Request::Trigger, U'j'), 0}));

  // Left walks up: the entry's group, collapse, the parent; Right with shift on a group is swallowed.
  d.request(Request::of(Request::Select, 2));
  EXPECT_EQ(key_move(*d.pg, named(Kind::left), Panel::list), header("Window/General"));
  d.request(Request::group(Request::FocusHeader, "Window/General"));
  EXPECT_EQ(key_move(*d.pg, named(Kind::left), Panel::list),
            (KeyMove{KeyMove::Request, Request::group(Request::Collapse, "Window/General", kCollapse), 0}));
  d.request(Request::group(Request::Collapse, "Window/General", kCollapse));
  EXPECT_EQ(key_move(*d.pg, named(Kind::left), Panel::list), header("Window"));
  EXPECT_EQ(key_move(*d.pg, named(Kind::right, true), Panel::list).kind, KeyMove::Swallow);
  EXPECT_EQ(key_move(*d.pg, named(Kind::enter), Panel::list),
            (KeyMove{KeyMove::Request, Request::group(Request::Collapse, "Window/General", kToggle), 0}));
}

TEST(PlaygroundStage, TheLookupFindsElementsOnAStageOnly) {
  using testing::LaidOut;
  const std::vector<LaidOut> frame = {
      {"root", "root", std::nullopt},
      {"button", "root/button", 0},             // chrome
      {"playground-stage-3", "root/s", 0},      // a stage
      {"button", "root/s/button", 2},           // the stage's
      {"playground-stage-7", "root/t", 0},      // matches itself
      {"playground-stage-", "root/u", 0},       // no number: not a stage
      {"inside", "root/u/inside", 5},
      {"playground-stage-x", "root/v", 0},
      {"beside", "root/v/beside", 7},
      {"gone", "root/s/gone", 2, true},
  };
  EXPECT_EQ(testing::stage_element(frame, "button"), 3U);
  EXPECT_EQ(testing::stage_element(frame, "root/button"), std::nullopt);
  EXPECT_EQ(testing::stage_element(frame, "playground-stage-7"), 4U);
  EXPECT_EQ(testing::stage_element(frame, "inside"), std::nullopt);
  EXPECT_EQ(testing::stage_element(frame, "beside"), std::nullopt);
  EXPECT_EQ(testing::stage_element(frame, "gone"), std::nullopt);
  EXPECT_EQ(testing::stage_element(frame, "nothing"), std::nullopt);
}

}  // namespace
}  // namespace kivra::playground
