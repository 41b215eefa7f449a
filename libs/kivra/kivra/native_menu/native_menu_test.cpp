// The menu model's checks and lookups, the in-memory menu bar with its default application menu,
// the standard Edit and Window items and the catch of key equivalents before the window.

#include <gtest/gtest.h>

#include <thread>

#include "kivra/native_menu/model.hpp"
#include "kivra/native_menu/x11.hpp"

namespace kivra::native_menu {
namespace {

namespace x = x11;
using shortcuts::parse::Shortcut;

MenuItem item(std::string id, std::string title, Placement where = {}) {
  MenuItem m = MenuItem::make(std::move(title));
  m.id = std::move(id);
  m.placement = std::move(where);
  return m;
}

std::vector<std::string> titles(const x::MenuRef& menu) {
  std::vector<std::string> out;
  for (const auto& i : menu->items) out.push_back(i->separator ? "-" : i->title);
  return out;
}

x::KeyPress press(std::string characters, bool shift = false) {
  x::KeyPress p;
  p.characters = std::move(characters);
  p.command = true;
  p.shift = shift;
  return p;
}

// Every case starts from a thread with no menus.
class NativeMenu : public ::testing::Test {
 protected:
  void SetUp() override { clean(); }
  void TearDown() override { clean(); }
  static void clean() {
    x::reset_thread_menus();
    x::standard_x11::reset();
  }
  // The items Kivra's model placed, shown with a callback that notes the picked ids.
  PickCallback noting() {
    return std::make_shared<const std::function<void(const std::string&)>>([this](const std::string& id) { picked.push_back(id); });
  }
  std::vector<std::string> picked;
};

TEST(NativeMenuModel, ValidationNamesTheFirstFault) {
  struct Case {
    const char* what;
    std::vector<MenuItem> items;
    std::string error;  // empty: valid
  };
  auto blank_menu_separator = MenuItem::make_separator(Placement::menu("  "));
  const Case cases[] = {
      {"duplicate ids", {item("a", "A"), item("b", "B"), item("a", "C"), item("b", "D")}, "invalid menu: duplicate id a"},
      {"an empty separator", {MenuItem::make_separator(), item("a", "A")}, ""},
      {"a separator in a blank menu", {blank_menu_separator}, "invalid menu: empty menu title"},
      {"a blank id", {item(" \t", "A")}, "invalid menu: empty id or title"},
      {"a blank title", {item("a", "\u00a0")}, "invalid menu: empty id or title"},
      {"a trailing blank makes another id", {item("a", "A"), item("a ", "A")}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto valid = validate(c.items);
    EXPECT_EQ(valid ? "" : valid.error().text(), c.error);
  }
}

TEST(NativeMenuModel, FindingByIdThenByTitle) {
  std::vector<MenuItem> items{item("save", "Save"), item("copy", "Save"), item("Open", "Other"), item("open2", "Open")};
  items.push_back(item("off", "Off"));
  items.back().enabled = false;
  EXPECT_EQ(find_item(items, true, "Save").error().text(), "ambiguous menu title: Save; use its id");
  EXPECT_EQ(find_item(items, true, "copy").value(), 1U);
  EXPECT_EQ(find_item(items, true, "Open").value(), 2U) << "an id wins over another item's title";
  EXPECT_EQ(find_item(items, true, "Off").error().text(), "menu item is disabled: Off") << "the key as it was given";
  EXPECT_EQ(find_item(items, true, "off").error().text(), "menu item is disabled: off");
  EXPECT_EQ(find_item(items, true, "nope").error().text(), "unknown menu item: nope");
  EXPECT_EQ(find_item(items, false, "save").error().kind, MenuError::Kind::NotRunning);
}

TEST(NativeMenuModel, TopLevelMenusLandInTheStandardOrderWhateverOrderTheyCome) {
  const auto added = [](std::vector<std::string> bar, const std::vector<std::string>& titles) {
    for (const std::string& title : titles) {
      const std::size_t at = x::default_x11::top_menu_index(title, bar);
      bar.insert(bar.begin() + static_cast<std::ptrdiff_t>(at), title);
    }
    return bar;
  };
  const struct {
    const char* name;
    std::vector<std::string> bar;
    std::vector<std::string> titles;
    std::vector<std::string> expected;
  } cases[] = {
      {"help view file", {"App"}, {"Help", "View", "File"}, {"App", "File", "View", "Help"}},
      {"window before help", {"App", "File", "Edit", "Help"}, {"Window"}, {"App", "File", "Edit", "Window", "Help"}},
      {"equal ranks keep their order", {"App", "Tools", "Help"}, {"Tools"}, {"App", "Tools", "Tools", "Help"}},
      {"lower case help is ordinary", {"App", "Help"}, {"help"}, {"App", "help", "Help"}},
      {"an empty bar", {}, {"Help"}, {"Help"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(added(c.bar, c.titles), c.expected);
  }
}

TEST(NativeMenuModel, KeyEquivalentsOfShortcuts) {
  struct Case {
    const char* shortcut;
    std::string key;
    std::uint32_t mask;
  };
  const Case cases[] = {
      {"cmd+k", "k", x::COMMAND},
      {"shift+cmd+d", "d", x::SHIFT | x::COMMAND},
      {"ctrl+alt+comma", ",", x::CONTROL | x::OPTION},
      {"cmd+enter", "\r", x::COMMAND},
      {"cmd+up", "\xEF\x9C\x80", x::COMMAND},  // U+F700
      {"f2", "\xEF\x9C\x85", 0},                // U+F705
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shortcut);
    const auto parsed = Shortcut::from_str(c.shortcut);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(x::key_equivalent(*parsed), (std::pair{c.key, c.mask}));
  }
  EXPECT_EQ(x::key_equivalent(std::nullopt), (std::pair{std::string(), std::uint32_t{0}}));
}

TEST_F(NativeMenu, AppItemsLeadTheApplicationMenuAndTitledMenusGoByRank) {
  x::default_x11::main_menu();
  auto native = x::Native::create();
  ASSERT_TRUE(native.has_value());
  std::vector<PlatformItem> items{platform_form(item("one", "One")), platform_form(MenuItem::make_separator()),
                                  platform_form(item("two", "Two")), platform_form(item("file", "Close", Placement::menu("File"))),
                                  platform_form(item("edit", "Undo", Placement::menu("Edit"))),
                                  platform_form(item("view", "Zoom", Placement::menu("View"))),
                                  platform_form(item("window", "Bring", Placement::menu("Window")))};
  ASSERT_TRUE(native->set(items, noting()));
  const auto root = x::current_main_menu();
  const auto app = titles(root->items.front()->submenu);
  ASSERT_GE(app.size(), 4U);
  EXPECT_EQ((std::vector<std::string>(app.begin(), app.begin() + 4)),
            (std::vector<std::string>{"One", "-", "Two", "About " + x::process_name()}));
  EXPECT_EQ(titles(root), (std::vector<std::string>{"", "File", "Edit", "View", "Window"}));

  items.push_back(platform_form(item("help", "Guide", Placement::menu("Help"))));
  items.push_back(platform_form(item("tools", "Hammer", Placement::menu("Tools"))));
  ASSERT_TRUE(native->set(items, noting()));
  EXPECT_EQ(titles(root), (std::vector<std::string>{"", "File", "Edit", "View", "Tools", "Window", "Help"}));

  // The second `set` replaced the first one's items rather than adding to them.
  EXPECT_EQ(titles(root->items[1]->submenu), (std::vector<std::string>{"Close"}));
  auto second = x::Native::create();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(), "another Kivra app owns the native menu");
  std::thread([] {
    auto off = x::Native::create();
    ASSERT_FALSE(off.has_value());
    EXPECT_EQ(off.error().text(), "native menu: menus require the main thread");
  }).join();
}

TEST_F(NativeMenu, WithoutAMainMenuAFirstItemBringsTheFilledApplicationMenu) {
  auto native = x::Native::create();
  ASSERT_TRUE(native.has_value());
  ASSERT_TRUE(native->set({platform_form(item("zoom", "Zoom", Placement::menu("View")))}, noting()));
  const auto root = x::current_main_menu();
  ASSERT_EQ(root->items.size(), 2U);
  const std::string name = x::process_name();
  EXPECT_EQ(titles(root->items[0]->submenu), (std::vector<std::string>{"About " + name, "-", "Services", "Hide " + name,
                                                                         "Hide Others", "Show All", "-", "Quit " + name}));
  EXPECT_EQ(root->items[1]->title, "View");
  EXPECT_EQ(titles(root->items[1]->submenu), (std::vector<std::string>{"Zoom"}));
}

TEST_F(NativeMenu, ClearKeepsACreatedMenuTheAppFilledAndRemovesAnEmptyOne) {
  x::default_x11::main_menu();
  {
    auto native = x::Native::create();
    ASSERT_TRUE(native.has_value());
    ASSERT_TRUE(native->set({platform_form(item("a", "A", Placement::menu("Tools"))),
                             platform_form(item("b", "B", Placement::menu("Extras")))},
                            noting()));
    const auto root = x::current_main_menu();
    root->items[1]->submenu->add(x::default_x11::menu_item("Own", "own:", ""));
    native->clear();
    EXPECT_EQ(titles(root), (std::vector<std::string>{"", "Tools"}));
    EXPECT_EQ(titles(root->items[1]->submenu), (std::vector<std::string>{"Own"}));
  }
  EXPECT_TRUE(x::Native::create().has_value()) << "dropping the platform menu gave up the ownership";
}

TEST_F(NativeMenu, KeyEquivalentsRunTheirItemsBeforeTheWindow) {
  int quits = 0;
  int hides = 0;
  x::set_application({[&] { ++quits; }, [&] { ++hides; }});
  x::default_x11::main_menu();
  auto native = x::Native::create();
  ASSERT_TRUE(native.has_value());
  auto first = item("first", "Ask first");
  first.shortcut = Shortcut::from_str("cmd+k").value();
  first.window_first = true;
  auto now = item("now", "At once");
  now.shortcut = Shortcut::from_str("shift+cmd+j").value();
  auto off = item("off", "Off");
  off.shortcut = Shortcut::from_str("cmd+l").value();
  off.enabled = false;
  ASSERT_TRUE(native->set({platform_form(first), platform_form(now), platform_form(off)}, noting()));

  EXPECT_EQ(x::take_unhandled(press("q"))->kind, Unhandled::Kind::handled);
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(x::take_unhandled(press("h"))->kind, Unhandled::Kind::handled);
  EXPECT_EQ(hides, 1);
  EXPECT_EQ(x::take_unhandled(press("j", true))->kind, Unhandled::Kind::handled);
  EXPECT_EQ(picked, (std::vector<std::string>{"now"}));
  // A window-first item is the press's fallback: it runs only when the window leaves the press.
  const auto fallback = x::take_unhandled(press("k"));
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(fallback->kind, Unhandled::Kind::action);
  EXPECT_EQ(picked.size(), 1U);
  (*fallback->action)();
  EXPECT_EQ(picked, (std::vector<std::string>{"now", "first"}));
  EXPECT_FALSE(x::take_unhandled(press("l"))) << "a disabled item takes no key";
  EXPECT_FALSE(x::take_unhandled(press("j"))) << "without Shift the press is the window's";
  EXPECT_FALSE(x::take_unhandled(std::nullopt));
}

TEST_F(NativeMenu, AnAppsOwnMainMenuReplacesTheDefault) {
  int quits = 0;
  int settings = 0;
  x::set_application({[&] { ++quits; }, {}});
  x::default_x11::main_menu();
  auto root = std::make_shared<x::Menu>();
  auto app = x::default_x11::menu_item("App", "", "");
  app->submenu = std::make_shared<x::Menu>();
  auto row = x::default_x11::menu_item("Settings", "kivraMenuAction:", ",");
  row->target = std::make_shared<x::Target>(x::Target{"settings", std::make_shared<const std::function<void()>>([&] { ++settings; })});
  app->submenu->add(row);
  root->add(app);
  x::set_main_menu(root);
  EXPECT_EQ(x::take_unhandled(press(","))->kind, Unhandled::Kind::handled);
  EXPECT_EQ(settings, 1);
  EXPECT_FALSE(x::take_unhandled(press("q")));
  EXPECT_EQ(quits, 0);
}

std::vector<std::string> menu_of(const x::MenuRef& root, const std::string& title) {
  for (const auto& top : root->items) {
    if (top->title == title && top->submenu) return titles(top->submenu);
  }
  return {};
}

TEST_F(NativeMenu, StandardItemsJoinTheDefaultMenuOnly) {
  x::default_x11::main_menu();
  x::standard_x11::install(false);
  auto root = x::current_main_menu();
  EXPECT_EQ(titles(root), (std::vector<std::string>{"", "Edit", "Window"}));
  EXPECT_EQ(menu_of(root, "Edit"), (std::vector<std::string>{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"}));
  EXPECT_EQ(menu_of(root, "Window"), (std::vector<std::string>{"Minimize", "Close"}));

  // An app's own main menu gets nothing without `force`; with it, the rows it lacks.
  clean();
  root = std::make_shared<x::Menu>();
  root->add(x::default_x11::menu_item("App", "", ""));
  root->items[0]->submenu = std::make_shared<x::Menu>();
  auto [edit_item, edit] = x::default_x11::add_menu(root, "Edit");
  edit->add(x::default_x11::menu_item("Undo", "undo:", "z"));
  edit->add(x::default_x11::menu_item("Redo", "redo:", "Z"));
  x::default_x11::add_menu(root, "View");
  x::set_main_menu(root);
  x::standard_x11::install(false);
  EXPECT_EQ(menu_of(root, "Edit"), (std::vector<std::string>{"Undo", "Redo"}));
  x::standard_x11::install(true);
  EXPECT_EQ(menu_of(root, "Edit"), (std::vector<std::string>{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "Select All"}));
  EXPECT_EQ(titles(root), (std::vector<std::string>{"App", "Edit", "View", "Window"}));
}

TEST_F(NativeMenu, AnAppItemTakesAStandardKeyAndGivesItBack) {
  x::default_x11::main_menu();
  x::standard_x11::install(false);
  const auto copy_key = [] {
    for (const auto& top : x::current_main_menu()->items) {
      if (!top->submenu) continue;
      for (const auto& i : top->submenu->items) {
        if (i->action == "copy:") return i->key_equivalent;
      }
    }
    return std::string("missing");
  };
  ASSERT_EQ(copy_key(), "c");
  std::optional<x::Native> native;
  native.emplace(x::Native::create().value());
  auto mine = item("mine", "Mine");
  mine.shortcut = Shortcut::from_str("cmd+c").value();
  ASSERT_TRUE(native->set({platform_form(mine)}, noting()));
  EXPECT_EQ(copy_key(), "");
  EXPECT_EQ(x::take_unhandled(press("c"))->kind, Unhandled::Kind::handled);
  EXPECT_EQ(picked, (std::vector<std::string>{"mine"}));
  native.reset();
  EXPECT_EQ(copy_key(), "c");

  // An upper-case "C" with Command is Shift+Command+C and leaves Copy its key.
  auto upper = x::default_x11::menu_item("Upper", "own:", "C");
  x::current_main_menu()->items[0]->submenu->add(upper);
  x::standard_x11::reconcile();
  EXPECT_EQ(copy_key(), "c");
}

TEST_F(NativeMenu, StandardActionsSendTheirKeyThroughTheWindow) {
  x::default_x11::main_menu();
  x::standard_x11::install(false);
  struct Sent {
    std::string characters;
    bool shift;
    bool command;
    bool pressed;
    std::optional<Unhandled::Kind> fallback;
  };
  std::vector<Sent> sent;
  bool panel = false;
  const auto focus = [&] {
    x::set_key_window(x::KeyWindow{[&](const x::KeyPress& p, bool pressed) {
                                     // The window's key path offers the press to the menu bar first.
                                     auto caught = pressed ? x::take_unhandled(p) : std::nullopt;
                                     sent.push_back({p.characters, p.shift, p.command, pressed,
                                                     caught ? std::optional(caught->kind) : std::nullopt});
                                   },
                                   0x1e00003, panel});
  };
  focus();
  ASSERT_TRUE(x::standard_x11::perform("redo:"));
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0].characters, "Z");
  EXPECT_TRUE(sent[0].shift && sent[0].command && sent[0].pressed);
  EXPECT_FALSE(sent[1].pressed);
  EXPECT_FALSE(sent[0].fallback) << "Redo's key is the window's alone";

  sent.clear();
  ASSERT_TRUE(x::standard_x11::perform("performClose:"));
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0].characters, "w");
  EXPECT_EQ(sent[0].fallback, Unhandled::Kind::close) << "the native close, when nothing handles Control+W";
  // The real Control+W reaches the same fallback through the menu bar's catch.
  EXPECT_EQ(x::take_unhandled(press("w"))->kind, Unhandled::Kind::close);
  EXPECT_EQ(x::take_unhandled(press("m"))->kind, Unhandled::Kind::miniaturize);

  panel = true;
  focus();
  sent.clear();
  ASSERT_TRUE(x::standard_x11::perform("performClose:"));
  EXPECT_FALSE(sent[0].fallback) << "never in a panel";
  EXPECT_FALSE(x::take_unhandled(press("w")));

  x::set_key_window(std::nullopt);
  EXPECT_FALSE(x::standard_x11::perform("copy:")) << "no key window, nothing to send to";
}

}  // namespace
}  // namespace kivra::native_menu
