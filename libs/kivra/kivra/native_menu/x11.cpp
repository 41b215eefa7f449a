#include "kivra/native_menu/x11.hpp"

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <unordered_set>

#include "base/unicode_text.hpp"
#include "kivra/platform/activation.hpp"

namespace kivra::native_menu::x11 {

namespace {

// The main thread's menus; other threads' copies stay empty.
struct ThreadMenus {
  MenuRef main;
  MenuRef dock;
  MenuRef pending_app;
  bool owned = false;
  std::optional<Unhandled> slot;
  Application application;
  std::optional<KeyWindow> key_window;
  bool standard_checked = false;
  bool standard_installed = false;
  bool standard_adopted = false;
};
thread_local ThreadMenus t_menus;

std::string lowered(std::string_view text) { return base::unicode::ascii_lower(text); }

std::string utf8_of(char32_t c) {
  std::string out;
  base::unicode::append_utf8(out, c);
  return out;
}

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

void Menu::insert(ItemRef item, std::size_t at) {
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(std::min(at, items.size())), std::move(item));
}

bool Menu::remove(const ItemRef& item) {
  const auto it = std::find(items.begin(), items.end(), item);
  if (it == items.end()) return false;
  items.erase(it);
  return true;
}

bool Menu::contains(const ItemRef& item) const { return std::find(items.begin(), items.end(), item) != items.end(); }

void set_application(Application application) { t_menus.application = std::move(application); }

std::string process_name() { return program_invocation_short_name != nullptr ? program_invocation_short_name : ""; }

MenuRef current_main_menu() { return t_menus.main; }
void set_main_menu(MenuRef menu) { t_menus.main = std::move(menu); }
MenuRef dock_menu() { return t_menus.dock; }
void reset_thread_menus() {
  const bool owned = t_menus.owned;
  t_menus = ThreadMenus{};
  t_menus.owned = owned;
}
void set_key_window(std::optional<KeyWindow> window) { t_menus.key_window = std::move(window); }
void clear_key_window(const void* owner) {
  if (t_menus.key_window && t_menus.key_window->owner == owner) t_menus.key_window.reset();
}

// ---- The default main menu ----------------------------------------------------------------

namespace default_x11 {

MenuRef empty_root() {
  auto root = std::make_shared<Menu>();
  auto app_item = std::make_shared<Item>();
  app_item->submenu = std::make_shared<Menu>();
  root->add(app_item);
  t_menus.pending_app = app_item->submenu;
  set_main_menu(root);
  return root;
}

int menu_rank(std::string_view title) {
  if (title == "File") return 1;
  if (title == "Edit") return 2;
  if (title == "Window") return 4;
  if (title == "Help") return 5;
  return 3;
}

std::pair<ItemRef, MenuRef> add_menu(const MenuRef& parent, const std::string& title) {
  auto menu = std::make_shared<Menu>();
  menu->title = title;
  auto item = std::make_shared<Item>();
  item->title = title;
  item->submenu = menu;
  std::vector<std::string> titles;
  for (const ItemRef& existing : parent->items) titles.push_back(existing->title);
  parent->insert(item, top_menu_index(title, titles));
  return {item, menu};
}

std::size_t top_menu_index(std::string_view title, const std::vector<std::string>& current) {
  if (current.size() < 2) return current.size();
  const int rank = menu_rank(title);
  for (std::size_t i = 1; i < current.size(); ++i) {
    if (menu_rank(current[i]) > rank) return i;
  }
  return current.size();
}

ItemRef menu_item(std::string title, std::string action, std::string key) {
  auto item = std::make_shared<Item>();
  item->title = std::move(title);
  item->action = std::move(action);
  item->key_equivalent = std::move(key);
  return item;
}

ItemRef separator_item() {
  auto item = std::make_shared<Item>();
  item->separator = true;
  item->mask = 0;
  return item;
}

void fill_app_menu(const MenuRef& menu) {
  const std::string name = process_name();
  menu->add(menu_item("About " + name, "orderFrontStandardAboutPanel:", ""));
  menu->add(separator_item());
  auto services = menu_item("Services", "", "");
  services->submenu = std::make_shared<Menu>();
  services->submenu->title = "Services";
  menu->add(services);
  menu->add(menu_item("Hide " + name, "hide:", "h"));
  auto others = menu_item("Hide Others", "hideOtherApplications:", "h");
  others->mask = OPTION | COMMAND;
  menu->add(others);
  menu->add(menu_item("Show All", "unhideAllApplications:", ""));
  menu->add(separator_item());
  menu->add(menu_item("Quit " + name, "terminate:", "q"));
}

MenuRef main_menu() {
  if (t_menus.main) return t_menus.main;
  MenuRef root = empty_root();
  if (auto pending = std::exchange(t_menus.pending_app, nullptr)) fill_app_menu(pending);
  return root;
}

MenuRef ensure_app_menu() {
  MenuRef root = main_menu();
  if (auto pending = std::exchange(t_menus.pending_app, nullptr)) fill_app_menu(pending);
  return root;
}

}  // namespace default_x11

// ---- Kivra's items ------------------------------------------------------------------------

std::pair<std::string, std::uint32_t> key_equivalent(const std::optional<shortcuts::parse::Shortcut>& shortcut) {
  if (!shortcut) return {"", 0};
  namespace m = shortcuts::parse::modifier;
  std::uint32_t mask = 0;
  if ((shortcut->modifiers() & m::ctrl) != 0) mask |= CONTROL;
  if ((shortcut->modifiers() & m::alt) != 0) mask |= OPTION;
  if ((shortcut->modifiers() & m::shift) != 0) mask |= SHIFT;
  if ((shortcut->modifiers() & m::super) != 0) mask |= COMMAND;
  static constexpr std::pair<std::string_view, char32_t> named[] = {
      {"backspace", 0x08},   {"enter", 0x0D},    {"space", 0x20},      {"tab", 0x09},   {"escape", 0x1B},
      {"delete", 0xF728},    {"end", 0xF72B},    {"home", 0xF729},     {"insert", 0xF727}, {"pagedown", 0xF72D},
      {"pageup", 0xF72C},    {"down", 0xF701},   {"left", 0xF702},     {"right", 0xF703}, {"up", 0xF700},
  };
  const std::string_view name = shortcut->key_name();
  for (const auto& [n, c] : named) {
    if (n == name) return {utf8_of(c), mask};
  }
  if (name.size() >= 2 && name[0] == 'f' && name[1] >= '1' && name[1] <= '9') {
    const int number = std::atoi(std::string(name.substr(1)).c_str());
    if (number >= 1 && number <= 24) return {utf8_of(char32_t(0xF704 + number - 1)), mask};
  }
  const auto caps = shortcut->menu_keycaps();
  return {caps.empty() ? std::string() : lowered(caps.back()), mask};
}

std::expected<Native, MenuError> Native::create() {
  if (!platform::on_main_thread()) return std::unexpected(MenuError{MenuError::Kind::Native, "menus require the main thread"});
  if (t_menus.owned) return std::unexpected(MenuError{MenuError::Kind::OwnedElsewhere, {}});
  t_menus.owned = true;
  Native native;
  native.owner_ = true;
  return native;
}

Native::Native(Native&& other) noexcept
    : owner_(std::exchange(other.owner_, false)),
      installed_(std::move(other.installed_)),
      created_(std::move(other.created_)),
      targets_(std::move(other.targets_)) {}

Native::~Native() {
  if (!owner_) return;
  clear();
  t_menus.owned = false;
}

std::expected<void, MenuError> Native::set(const std::vector<PlatformItem>& items, const PickCallback& pick) {
  // The Dock slot is the tray's on Linux: no application delegate stands in its way.
  struct Entry {
    Placement placement;
    ItemRef item;
    std::shared_ptr<Target> target;
  };
  std::vector<Entry> made;
  for (const PlatformItem& p : items) {
    if (p.separator) {
      made.push_back({p.placement, default_x11::separator_item(), nullptr});
      continue;
    }
    auto target = std::make_shared<Target>();
    target->id = p.id;
    target->enabled = p.enabled;
    target->window_first = p.window_first;
    target->run = std::make_shared<const std::function<void()>>([pick, id = p.id] {
      if (pick && *pick) (*pick)(id);
    });
    auto item = default_x11::menu_item(p.title, "kivraMenuAction:", "");
    item->target = target;
    item->enabled = p.enabled;
    item->state = p.checked ? 1 : 0;
    std::tie(item->key_equivalent, item->mask) = key_equivalent(p.shortcut);
    made.push_back({p.placement, std::move(item), std::move(target)});
  }
  clear();
  if (t_menus.main) {
    for (const ItemRef& top : t_menus.main->items) {
      if (!top->submenu) continue;
      for (const ItemRef& item : top->submenu->items) {
        if (item->tag == standard_x11::STANDARD_TAG && standard_x11::lookup(item->action)) item->key_equivalent.clear();
      }
    }
  }
  std::size_t app_index = 0;
  for (Entry& entry : made) {
    MenuRef menu;
    if (entry.placement.kind == Placement::Kind::Dock) {
      if (!t_menus.dock) t_menus.dock = std::make_shared<Menu>();
      t_menus.dock->add(entry.item);
      installed_.emplace_back(t_menus.dock, entry.item);
      if (entry.target) targets_.push_back(entry.target);
      continue;
    }
    MenuRef root = default_x11::main_menu();
    if (root->items.empty()) {
      auto [item, submenu] = default_x11::add_menu(root, "Application");
      created_.emplace_back(root, item);
    }
    if (entry.placement.kind == Placement::Kind::App) {
      if (!root->items.front()->submenu) {
        auto [item, submenu] = default_x11::add_menu(root, "Application");
        created_.emplace_back(root, item);
      }
      menu = root->items.front()->submenu;
      menu->insert(entry.item, app_index++);
    } else {
      for (const ItemRef& top : root->items) {
        if (top->title == entry.placement.title && top->submenu) {
          menu = top->submenu;
          break;
        }
      }
      if (!menu) {
        auto [item, submenu] = default_x11::add_menu(root, entry.placement.title);
        created_.emplace_back(root, item);
        menu = submenu;
      }
      menu->add(entry.item);
    }
    installed_.emplace_back(menu, entry.item);
    if (entry.target) targets_.push_back(entry.target);
  }
  standard_x11::reconcile();
  return {};
}

void Native::clear() {
  for (auto& [menu, item] : installed_) {
    item->target.reset();
    item->action.clear();
    menu->remove(item);
  }
  installed_.clear();
  for (auto& [parent, item] : created_) {
    if (item->submenu && !item->submenu->items.empty()) continue;
    if (parent->contains(item)) parent->remove(item);
  }
  created_.clear();
  targets_.clear();
  t_menus.dock.reset();
  standard_x11::reconcile();
}

// ---- The standard Edit and Window items ---------------------------------------------------

namespace standard_x11 {

const StandardItem STANDARD_ITEMS[8] = {
    {"Edit", "Undo", "undo:", 'z', 0x06, false, false},
    {"Edit", "Redo", "redo:", 'z', 0x06, true, false},
    {"Edit", "Cut", "cut:", 'x', 0x07, false, true},
    {"Edit", "Copy", "copy:", 'c', 0x08, false, false},
    {"Edit", "Paste", "paste:", 'v', 0x09, false, false},
    {"Edit", "Select All", "selectAll:", 'a', 0x00, false, false},
    {"Window", "Minimize", "performMiniaturize:", 'm', 0x2E, false, false},
    {"Window", "Close", "performClose:", 'w', 0x0D, false, false},
};

const StandardItem* lookup(std::string_view selector) {
  for (const StandardItem& row : STANDARD_ITEMS) {
    if (row.selector == selector) return &row;
  }
  return nullptr;
}

std::optional<Equivalent> equivalent_of(const Item& item) {
  if (item.key_equivalent.empty()) return std::nullopt;
  Equivalent e;
  e.key = lowered(item.key_equivalent);
  e.shift = (item.mask & SHIFT) != 0 || e.key != item.key_equivalent;
  e.command = (item.mask & COMMAND) != 0;
  e.option = (item.mask & OPTION) != 0;
  e.control = (item.mask & CONTROL) != 0;
  return e;
}

namespace {

void collect(const MenuRef& menu, std::vector<Equivalent>& into) {
  for (const ItemRef& item : menu->items) {
    if (item->tag != STANDARD_TAG) {
      if (auto e = equivalent_of(*item)) into.push_back(std::move(*e));
    }
    if (item->submenu) collect(item->submenu, into);
  }
}

// Whether the main menu is the one the loop's start built: one application menu from About to
// Quit.
bool is_default_menu(const MenuRef& root) {
  if (root->items.size() != 1 || !root->items.front()->submenu) return false;
  const auto& items = root->items.front()->submenu->items;
  return !items.empty() && items.front()->action == "orderFrontStandardAboutPanel:" && items.back()->action == "terminate:";
}

}  // namespace

std::vector<Equivalent> collect_equivalents() {
  std::vector<Equivalent> all;
  if (t_menus.main) collect(t_menus.main, all);
  return all;
}

void install(bool force) {
  if (!platform::on_main_thread() || t_menus.standard_installed) return;
  bool wanted = force;
  if (!std::exchange(t_menus.standard_checked, true) && t_menus.main) wanted = force || is_default_menu(t_menus.main);
  if (!wanted) return;
  t_menus.standard_installed = true;
  MenuRef root = t_menus.main ? t_menus.main : default_x11::empty_root();
  for (const StandardItem& row : STANDARD_ITEMS) {
    MenuRef menu;
    for (const ItemRef& top : root->items) {
      if (top->title == row.menu) {
        menu = top->submenu;
        break;
      }
    }
    if (!menu) menu = default_x11::add_menu(root, std::string(row.menu)).second;
    const bool present = std::any_of(menu->items.begin(), menu->items.end(),
                                     [&](const ItemRef& item) { return item->action == row.selector; });
    if (present) continue;
    if (row.separator_before && !menu->items.empty()) menu->add(default_x11::separator_item());
    auto item = default_x11::menu_item(std::string(row.title), std::string(row.selector), std::string(1, row.key));
    item->mask = row.shift ? (SHIFT | COMMAND) : COMMAND;
    item->tag = STANDARD_TAG;
    menu->add(std::move(item));
  }
  reconcile();
  adopt();
}

void adopt() {
  // No view class to give methods to: the window key path answers the eight actions through
  // `perform`, which needs nothing registered beyond this mark.
  if (t_menus.standard_installed) t_menus.standard_adopted = true;
}

void reconcile() {
  if (!t_menus.main) return;
  std::vector<Equivalent> taken = collect_equivalents();
  for (const ItemRef& top : t_menus.main->items) {
    if (!top->submenu) continue;
    for (const ItemRef& item : top->submenu->items) {
      if (item->tag != STANDARD_TAG) continue;
      const StandardItem* row = lookup(item->action);
      if (row == nullptr) continue;
      const Equivalent own{std::string(1, row->key), true, row->shift, false, false};
      item->key_equivalent = std::find(taken.begin(), taken.end(), own) != taken.end() ? "" : std::string(1, row->key);
    }
  }
}

bool perform(std::string_view selector) {
  const StandardItem* row = lookup(selector);
  if (row == nullptr || !t_menus.key_window || !t_menus.key_window->send) return false;
  try {
    const KeyWindow window = *t_menus.key_window;
    const bool fallback = !window.panel && (row->selector == "performMiniaturize:" || row->selector == "performClose:");
    if (fallback) {
      t_menus.slot = Unhandled{row->key, row->selector == "performClose:" ? Unhandled::Kind::close : Unhandled::Kind::miniaturize,
                               nullptr};
    } else {
      t_menus.slot.reset();
    }
    KeyPress press;
    press.characters = row->shift ? std::string(1, base::unicode::ascii_upper(row->key)) : std::string(1, row->key);
    press.command = true;
    press.shift = row->shift;
    window.send(press, true);
    window.send(press, false);
  } catch (const std::exception&) {
    print_line("kivra: standard menu action panicked");
  }
  t_menus.slot.reset();
  return true;
}

void reset() {
  t_menus.standard_checked = false;
  t_menus.standard_installed = false;
  t_menus.standard_adopted = false;
}

}  // namespace standard_x11

// ---- The menu bar's catch of key equivalents ---------------------------------------------

namespace {

bool matches(const Item& item, const KeyPress& press) {
  const auto e = standard_x11::equivalent_of(item);
  if (!e) return false;
  return e->key == lowered(press.characters) && e->shift == press.shift && e->command == press.command &&
         e->option == press.option && e->control == press.control;
}

ItemRef find_equivalent(const MenuRef& menu, const KeyPress& press) {
  for (const ItemRef& item : menu->items) {
    if (item->submenu) {
      if (auto found = find_equivalent(item->submenu, press)) return found;
      continue;
    }
    if (!item->separator && item->enabled && matches(*item, press)) return item;
  }
  return nullptr;
}

Unhandled handled() { return Unhandled{-1, Unhandled::Kind::handled, nullptr}; }

}  // namespace

std::optional<Unhandled> take_unhandled(const std::optional<KeyPress>& press) {
  if (!press) return std::nullopt;
  // A standard action in progress left its fallback for the press it sends.
  if (auto pending = std::exchange(t_menus.slot, std::nullopt)) {
    if (pending->key == -1) return pending;
    const std::string lower = lowered(press->characters);
    if (lower.size() == 1 && lower[0] == pending->key && !press->option && !press->control) return pending;
    return std::nullopt;
  }
  if (!t_menus.main && !t_menus.dock) return std::nullopt;
  ItemRef item = t_menus.main ? find_equivalent(t_menus.main, *press) : nullptr;
  if (!item) return std::nullopt;
  try {
    if (item->target) {
      const auto target = item->target;
      if (!target->enabled || !target->run) return std::nullopt;
      if (target->window_first) return Unhandled{-1, Unhandled::Kind::action, target->run};
      (*target->run)();
      return handled();
    }
    if (item->tag == standard_x11::STANDARD_TAG) {
      const standard_x11::StandardItem* row = standard_x11::lookup(item->action);
      if (row == nullptr) return std::nullopt;
      // The press is the row's own shortcut: it goes to the window as it is, with the native
      // close or minimise as its fallback outside panels.
      const bool panel = t_menus.key_window && t_menus.key_window->panel;
      if (panel) return std::nullopt;
      if (row->selector == "performClose:") return Unhandled{row->key, Unhandled::Kind::close, nullptr};
      if (row->selector == "performMiniaturize:") return Unhandled{row->key, Unhandled::Kind::miniaturize, nullptr};
      return std::nullopt;
    }
    // The default menu's items reach the application object.
    if (item->action == "terminate:") {
      if (t_menus.application.terminate) t_menus.application.terminate();
    } else if (item->action == "hide:") {
      if (t_menus.application.hide) t_menus.application.hide();
    }
    return handled();
  } catch (const std::exception&) {
    print_line("kivra: native menu callback panicked");
    return handled();
  }
}

}  // namespace kivra::native_menu::x11
