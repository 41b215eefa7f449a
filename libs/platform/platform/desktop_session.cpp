#include "platform/desktop_session.hpp"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>

#include "base/unicode_text.hpp"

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

// The compositor and the portal are asked by the probe's own file; until then the environment
// alone decides.
Probe probe(const Session& session) {
  Probe result;
  result.session = session;
  return result;
}

std::string describe(const Probe& probe) {
  std::string line = "session=" + std::string(kind_name(probe.session.kind)) +
                     " family=" + std::string(family_name(probe.session.family));
  if (!probe.session.desktop.empty()) line += " desktop=" + probe.session.desktop;
  line += probe.session.x_display ? " x11=yes" : " x11=no";
  line += " globals=" + std::to_string(probe.wayland_globals.size());
  line += probe.portal_answered ? " portal=" + std::to_string(probe.portal_interfaces.size()) : " portal=none";
  return line;
}

}  // namespace platform::desktop_session
