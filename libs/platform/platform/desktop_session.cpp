#include "platform/desktop_session.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <initializer_list>

#include "base/unicode_text.hpp"
#include "platform/desktop_probe.hpp"

namespace platform::desktop_session {

namespace {

std::string value_of(const std::function<const char*(const char*)>& get, const char* name) {
  const char* value = get(name);
  return value == nullptr ? std::string() : std::string(value);
}

// XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME"); any entry may name the family.
Family family_of(std::string_view desktop) {
  const std::string lower = base::unicode::ascii_lower(desktop);
  const auto names = [&](std::initializer_list<std::string_view> list) {
    return std::any_of(list.begin(), list.end(), [&](std::string_view name) { return lower.find(name) != std::string::npos; });
  };
  if (names({"gnome", "unity", "pantheon", "budgie"})) return Family::gnome;
  if (names({"kde", "plasma"})) return Family::kde;
  if (names({"sway", "wlroots", "hyprland", "river", "wayfire", "labwc", "niri"})) return Family::wlroots;
  return Family::other;
}

// The globals whose presence decides a facility (overlays, paste, the clipboard, capture,
// positioning), named in the start-up line with their versions.
constexpr std::array<std::string_view, 12> kTelling{
    "zwlr_layer_shell_v1",
    "zwlr_data_control_manager_v1",
    "ext_data_control_manager_v1",
    "zwp_virtual_keyboard_manager_v1",
    "zwlr_virtual_pointer_manager_v1",
    "zwlr_screencopy_manager_v1",
    "ext_image_copy_capture_manager_v1",
    "zwlr_foreign_toplevel_manager_v1",
    "ext_foreign_toplevel_list_v1",
    "xwayland_shell_v1",
    "gtk_shell1",
    "org_kde_plasma_shell",
};

}  // namespace

Session from_environment(const std::function<const char*(const char*)>& get) {
  Session session;
  session.desktop = value_of(get, "XDG_CURRENT_DESKTOP");
  session.wayland = value_of(get, "WAYLAND_DISPLAY");
  session.x_display = !value_of(get, "DISPLAY").empty();
  const std::string type = value_of(get, "XDG_SESSION_TYPE");
  if (!session.wayland.empty() || type == "wayland") {
    session.kind = Kind::wayland;
  } else if (session.x_display || type == "x11") {
    session.kind = Kind::x11;
  }
  session.family = family_of(session.desktop);
  return session;
}

Session current() {
  return from_environment([](const char* name) { return std::getenv(name); });
}

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::x11: return "x11";
    case Kind::wayland: return "wayland";
    case Kind::none: break;
  }
  return "none";
}

std::string_view family_name(Family family) {
  switch (family) {
    case Family::gnome: return "gnome";
    case Family::kde: return "kde";
    case Family::wlroots: return "wlroots";
    case Family::other: break;
  }
  return "other";
}

bool Probe::has_global(std::string_view interface) const {
  return std::any_of(wayland_globals.begin(), wayland_globals.end(),
                     [&](const Global& global) { return global.interface == interface; });
}

std::optional<std::uint32_t> Probe::portal_version(std::string_view interface) const {
  for (const auto& entry : portal_interfaces) {
    if (entry.interface == interface) return entry.version;
  }
  return std::nullopt;
}

Family family_from_globals(const std::vector<Global>& globals) {
  const auto any = [&](std::string_view prefix) {
    return std::any_of(globals.begin(), globals.end(),
                       [&](const Global& global) { return global.interface.starts_with(prefix); });
  };
  // The families borrow each other's protocols: KWin serves wlroots' layer shell, and wlroots
  // serves KDE's server-side decoration and idle protocols. Plasma's own shell protocols are
  // KWin's alone, and no wlroots protocol is mutter's.
  if (any("org_kde_plasma_")) return Family::kde;
  if (any("zwlr_")) return Family::wlroots;
  if (any("gtk_shell1")) return Family::gnome;
  if (any("org_kde_")) return Family::kde;
  return Family::other;
}

Probe probe(const Session& session) {
  Probe result;
  result.session = session;
  if (session.kind == Kind::wayland) {
    if (auto globals = wayland_globals(session.wayland, std::chrono::seconds(1))) {
      result.wayland_globals = std::move(*globals);
    }
    if (result.session.family == Family::other) result.session.family = family_from_globals(result.wayland_globals);
  }
  // The portal may be started by the bus on this first call; a slow start counts as none.
  if (auto interfaces = portal_interfaces(std::chrono::seconds(2))) {
    result.portal_answered = true;
    result.portal_interfaces = std::move(*interfaces);
  }
  return result;
}

std::string describe(const Probe& probe) {
  std::string line = "session=" + std::string(kind_name(probe.session.kind)) +
                     " family=" + std::string(family_name(probe.session.family));
  if (!probe.session.desktop.empty()) line += " desktop=" + probe.session.desktop;
  line += probe.session.x_display ? " x11=yes" : " x11=no";
  line += " globals=" + std::to_string(probe.wayland_globals.size());
  for (const auto& global : probe.wayland_globals) {
    if (std::find(kTelling.begin(), kTelling.end(), global.interface) == kTelling.end()) continue;
    line += " " + global.interface + "=" + std::to_string(global.version);
  }
  if (!probe.portal_answered) return line + " portal=none";
  line += " portal=";
  for (std::size_t i = 0; i < probe.portal_interfaces.size(); ++i) {
    const auto& entry = probe.portal_interfaces[i];
    const std::string_view name = std::string_view(entry.interface).substr(std::string_view(kPortalPrefix).size());
    line += (i == 0 ? "" : ",") + std::string(name) + ":" + std::to_string(entry.version);
  }
  if (probe.portal_interfaces.empty()) line += "empty";
  return line;
}

}  // namespace platform::desktop_session
