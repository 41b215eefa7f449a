#pragma once
// The session of an app's menu model: started when the app's loop starts (or by a headless run),
// it hands each new generation of the model to the platform menu once, and brings picks (from
// the menu bar or from scripts) back to the item's action on the main thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "kivra/app/app_handle.hpp"
#include "kivra/native_menu/x11.hpp"

namespace kivra::native_menu {

class MenuSync {
 public:
  MenuSync(MenuSync&&) noexcept = default;
  MenuSync& operator=(MenuSync&&) noexcept = default;
  // Ends the session: the model is cleared and the platform menu removes what it added.
  ~MenuSync();

  std::optional<std::uint64_t> synced;
  std::optional<x11::Native> native;
  std::weak_ptr<app::AppShared> app;

 private:
  friend MenuSync refresh(const app::AppHandle& app, bool headless);
  MenuSync() = default;
};

// Starts the session: validates the model (an invalid one is emptied and its error kept) and
// syncs once.
MenuSync refresh(const app::AppHandle& app, bool headless);
// Hands the model to the platform menu when its generation changed. Main thread.
void sync(MenuSync& session);
// Queues the action of the item the key names (an id or a title). A native pick carries the
// generation the menu showed and does nothing when the model changed since. Any thread.
std::expected<void, MenuError> pick(const app::AppHandle& app, std::string_view key, bool native, std::uint64_t generation);

}  // namespace kivra::native_menu
