#include "kivra/app/menu_sync.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace kivra::native_menu {

namespace {

void print_error(const MenuError& error) {
  std::fputs(("kivra: " + error.text() + "\n").c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

MenuSync refresh(const app::AppHandle& app, bool headless) {
  auto& shared = app.shared();
  {
    auto guard = shared.menu_lock.lock();
    shared.menus_running = true;
    shared.menus_headless = headless;
    if (auto valid = validate(shared.menu_items); !valid) {
      shared.menu_items.clear();
      shared.menu_errors.push_back(valid.error());
    }
  }
  MenuSync session;
  session.app = app.weak_shared();
  sync(session);
  return session;
}

void sync(MenuSync& session) {
  const auto shared = session.app.lock();
  if (!shared) return;
  std::vector<PlatformItem> copy;
  std::vector<MenuItem> items;
  std::uint64_t generation = 0;
  bool headless = false;
  {
    auto guard = shared->menu_lock.lock();
    if (session.synced == shared->menu_generation) return;
    items = shared->menu_items;
    generation = shared->menu_generation;
    headless = shared->menus_headless;
  }
  const auto fail = [&](const MenuError& error) {
    session.synced = generation;
    print_error(error);
    auto guard = shared->menu_lock.lock();
    shared->menu_errors.push_back(error);
  };
  if (auto valid = validate(items); !valid) return fail(valid.error());
  session.synced = generation;
  if (headless) return;
  if (items.empty()) {
    session.native.reset();
    return;
  }
  if (!session.native) {
    auto made = x11::Native::create();
    if (!made) return fail(made.error());
    session.native.emplace(std::move(*made));
  }
  auto callback = std::make_shared<const std::function<void(const std::string&)>>(
      [weak = session.app, generation](const std::string& id) {
        auto live = weak.lock();
        if (!live) return;
        if (auto picked = pick(app::AppHandle::from_shared(live), id, true, generation); !picked) print_error(picked.error());
      });
  copy.reserve(items.size());
  for (const MenuItem& item : items) copy.push_back(platform_form(item));
  if (auto set = session.native->set(copy, callback); !set) fail(set.error());
}

std::expected<void, MenuError> pick(const app::AppHandle& app, std::string_view key, bool native, std::uint64_t generation) {
  auto& shared = app.shared();
  std::string id;
  std::uint64_t current = 0;
  {
    auto guard = shared.menu_lock.lock();
    if (native && generation != shared.menu_generation) return {};
    auto found = find_item(shared.menu_items, shared.menus_running, key);
    if (!found) return std::unexpected(found.error());
    id = shared.menu_items[*found].id;
    current = shared.menu_generation;
  }
  app.update([weak = app.weak_shared(), id = std::move(id), current](states::States& states, el::tx::Tx& tx) {
    auto live = weak.lock();
    if (!live) return false;
    MenuAction action;
    {
      auto guard = live->menu_lock.lock();
      if (!live->menus_running || live->menu_generation != current) return false;
      auto found = find_item(live->menu_items, true, id);
      if (!found) return false;
      action = live->menu_items[*found].action;
    }
    if (action && *action) (*action)(states, tx);
    return true;
  });
  return {};
}

MenuSync::~MenuSync() {
  if (auto shared = app.lock()) {
    auto guard = shared->menu_lock.lock();
    shared->menus_running = false;
    shared->menu_items.clear();
  }
  native.reset();
}

}  // namespace kivra::native_menu
