#pragma once
// The menu bar on X11. X11 has no global menu bar, so the menus are an in-memory tree in
// AppKit's shape that nothing draws: the application menu first, top-level menus by title, and a
// Dock slot the tray can read. The tree is what key equivalents are matched against: a press the
// window receives is offered to the tree first (`take_unhandled`), and an item whose key
// equivalent matches runs as a menu bar's item would. All of it is main-thread state.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivra/gpu/process_state.hpp"
#include "kivra/native_menu/model.hpp"

namespace kivra::native_menu::x11 {

// AppKit's modifier mask bits; Command is the physical Control key on Linux.
inline constexpr std::uint32_t SHIFT = 0x20000;
inline constexpr std::uint32_t CONTROL = 0x40000;
inline constexpr std::uint32_t OPTION = 0x80000;
inline constexpr std::uint32_t COMMAND = 0x100000;

// What an item runs when it is chosen: Kivra's model items and the app shell's own items.
struct Target {
  std::string id;
  std::shared_ptr<const std::function<void()>> run;
  bool enabled = true;
  bool window_first = false;
};

struct Menu;

struct Item {
  std::string title;
  std::string key_equivalent;
  std::uint32_t mask = COMMAND;  // AppKit's default for a new item
  std::int64_t tag = 0;
  std::string action;  // the selector: "terminate:", "copy:", "kivraMenuAction:"; empty for none
  std::shared_ptr<Target> target;  // none: the action goes to the window or the application
  bool enabled = true;
  int state = 0;  // 1 shows a check mark
  bool separator = false;
  std::shared_ptr<Menu> submenu;
};
using ItemRef = std::shared_ptr<Item>;

struct Menu {
  std::string title;
  std::vector<ItemRef> items;
  void insert(ItemRef item, std::size_t at);
  void add(ItemRef item) { items.push_back(std::move(item)); }
  // Whether the item was in the menu.
  bool remove(const ItemRef& item);
  bool contains(const ItemRef& item) const;
};
using MenuRef = std::shared_ptr<Menu>;

// The application object's part of the menus: what the default menu's Quit and Hide do. The
// event loop sets them when it starts (`set_application`, in kivra/gpu/process_state.hpp).
struct Application {
  std::function<void()> terminate;
  std::function<void()> hide;
};

// The process name the default menu's titles carry: the executable's file name.
std::string process_name();

// The main menu, none before the loop's start builds the default one or the app sets its own
// (`set_main_menu`, in kivra/gpu/process_state.hpp).
MenuRef current_main_menu();
// The Dock slot's menu, none when no item is placed there.
MenuRef dock_menu();
// Forgets every menu of this thread (tests, and the end of an app's loop).
void reset_thread_menus();

namespace default_x11 {
// A main menu of one empty application menu, which waits in the pending slot to be filled.
MenuRef empty_root();
// A top-level menu of the title, inserted by its rank.
std::pair<ItemRef, MenuRef> add_menu(const MenuRef& parent, const std::string& title);
// File 1, Edit 2, Window 4, Help 5, any other title 3, compared exactly.
int menu_rank(std::string_view title);
// Where a new top-level menu goes among the current ones (the application menu first): after
// every menu of its rank or below, so that the bar reads application menu, File, Edit, the others
// in the order they came, Window, Help.
std::size_t top_menu_index(std::string_view title, const std::vector<std::string>& current);
ItemRef menu_item(std::string title, std::string action, std::string key);
ItemRef separator_item();
// About, Services, Hide, Hide Others, Show All and Quit with the process name.
void fill_app_menu(const MenuRef& menu);
// The main menu, made (and filled) when there is none.
MenuRef main_menu();
// `main_menu`, then fills an application menu still pending.
MenuRef ensure_app_menu();
}  // namespace default_x11

// The platform menu of one app: the items Kivra placed from the model, and the menus it made
// to hold them.
class Native {
 public:
  static std::expected<Native, MenuError> create();
  Native(Native&& other) noexcept;
  Native& operator=(Native&&) = delete;
  ~Native();

  std::expected<void, MenuError> set(const std::vector<PlatformItem>& items, const PickCallback& pick);
  void clear();

 private:
  Native() = default;
  bool owner_ = false;
  std::vector<std::pair<MenuRef, ItemRef>> installed_;
  std::vector<std::pair<MenuRef, ItemRef>> created_;
  std::vector<std::shared_ptr<Target>> targets_;
};

// The key equivalent an item shows for a shortcut, and its modifier mask.
std::pair<std::string, std::uint32_t> key_equivalent(const std::optional<shortcuts::parse::Shortcut>& shortcut);

// A key press as the menu bar sees it: its characters without modifiers, in lower case ("q",
// ",", "\r" for Enter), and the modifiers held (`command` is the physical Control key).
struct KeyPress {
  std::string characters;
  bool shift = false;
  bool command = false;
  bool option = false;
  bool control = false;
};

// The key window's part of the standard items: how a synthesized press reaches its key
// handling, its X window id, and whether it is a panel. The focused window sets it
// (`set_key_window`, in kivra/gpu/process_state.hpp).
struct KeyWindow {
  std::function<void(const KeyPress&, bool pressed)> send;
  std::uint64_t number = 0;
  bool panel = false;
  const void* owner = nullptr;  // the window host that set it
};
// Forgets the key window when `owner` set it: a window that loses the focus or goes.
void clear_key_window(const void* owner);

namespace standard_x11 {

// Every standard item carries this tag; no other item does.
inline constexpr std::int64_t STANDARD_TAG = 0x4B69764D;  // "KivM"

struct StandardItem {
  std::string_view menu;
  std::string_view title;
  std::string_view selector;
  char key;
  std::uint8_t virtual_key;
  bool shift;
  bool separator_before;
};
extern const StandardItem STANDARD_ITEMS[8];
const StandardItem* lookup(std::string_view selector);

struct Equivalent {
  std::string key;
  bool command = false;
  bool shift = false;
  bool option = false;
  bool control = false;
  friend bool operator==(const Equivalent&, const Equivalent&) = default;
};
std::optional<Equivalent> equivalent_of(const Item& item);
std::vector<Equivalent> collect_equivalents();

void install(bool force);
void adopt();
void reconcile();
// The standard action of a selector sent to the key window: the row's press and release through
// its key handling. Whether a key window took it.
bool perform(std::string_view selector);
// For tests: forgets what install and adopt did on this thread.
void reset();

}  // namespace standard_x11

// The press offered to the menu bar before the window routes it; none when the window routes it
// with no fallback. See `Unhandled` for what a returned value asks.
std::optional<Unhandled> take_unhandled(const std::optional<KeyPress>& press);

}  // namespace kivra::native_menu::x11

namespace kivra::native_menu {
namespace macos = x11;
}  // namespace kivra::native_menu
