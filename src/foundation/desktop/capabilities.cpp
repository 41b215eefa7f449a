#include "desktop/capabilities.hpp"

#include <array>
#include <optional>

#include "base/log.hpp"

namespace tavrin::desktop {

namespace {

namespace ds = platform::desktop_session;
using ds::Family;
using ds::Kind;
using Name = CapabilityName;
using State = CapabilityState;

// A fact of the probe a rule asks for, or leaves open.
enum class Fact : std::uint8_t { any, yes, no };

struct Facts {
  Kind kind = Kind::none;
  Family family = Family::other;
  bool xwayland = false;           // an X server serves X clients (XWayland in a Wayland session)
  bool shortcuts_portal = false;   // the portal offers GlobalShortcuts
  bool layer_shell = false;        // the compositor offers zwlr_layer_shell_v1
  bool remote_desktop = false;     // the portal offers RemoteDesktop
  bool paste_road = false;         // the compositor offers data control and a virtual keyboard
  bool screencast_portal = false;  // the portal offers ScreenCast
  bool data_control = false;       // the compositor offers zwlr_data_control_manager_v1
};

struct Rule {
  std::optional<Name> name;  // none: every capability
  Kind kind;
  std::optional<Family> family;  // none: any family
  Fact xwayland;
  Fact shortcuts_portal;
  Fact layer_shell;
  State state;
  std::string_view reason;
  Fact remote_desktop = Fact::any;
  Fact paste_road = Fact::any;
  Fact screencast_portal = Fact::any;
  Fact data_control = Fact::any;
};

constexpr std::string_view kNoSession = "Tavrin found no graphical desktop session.";
constexpr std::string_view kPasteConsent =
    "Tavrin types into every window with your one-time consent: allow remote control of the keyboard in the dialog "
    "your desktop shows at the first paste.";

// The first row that fits a capability decides it. On Wayland an X client sees only the
// XWayland windows' keys and can type only into them; what the compositor and the portal offer
// beyond that decides the rest.
constexpr auto kRules = std::to_array<Rule>({
    {std::nullopt, Kind::none, std::nullopt, Fact::any, Fact::any, Fact::any, State::unavailable, kNoSession},

    {Name::shortcuts, Kind::x11, std::nullopt, Fact::any, Fact::any, Fact::any, State::works,
     "Tavrin hears its shortcuts in every window."},
    {Name::shortcuts, Kind::wayland, std::nullopt, Fact::any, Fact::yes, Fact::any, State::needs_consent,
     "Your desktop gives Tavrin its shortcuts once you allow them: confirm the keys in the dialog it shows."},
    {Name::shortcuts, Kind::wayland, Family::gnome, Fact::yes, Fact::no, Fact::any, State::unavailable,
     "Your desktop has no shortcuts portal, so Tavrin's shortcuts work only while an XWayland window is focused. Add "
     "the desktop shortcut on this page to toggle dictation in every window."},
    {Name::shortcuts, Kind::wayland, Family::kde, Fact::yes, Fact::no, Fact::any, State::unavailable,
     "Your desktop has no shortcuts portal, so Tavrin's shortcuts work only while an XWayland window is focused. Bind "
     "the tavrin commands in System Settings, Shortcuts."},
    {Name::shortcuts, Kind::wayland, Family::wlroots, Fact::yes, Fact::no, Fact::any, State::unavailable,
     "Your desktop has no shortcuts portal, so Tavrin's shortcuts work only while an XWayland window is focused. Bind "
     "the tavrin commands in your compositor's configuration (bindsym in sway)."},
    {Name::shortcuts, Kind::wayland, std::nullopt, Fact::yes, Fact::no, Fact::any, State::unavailable,
     "Your desktop has no shortcuts portal, so Tavrin's shortcuts work only while an XWayland window is focused. Bind "
     "the tavrin commands in your desktop's keyboard settings."},
    {Name::shortcuts, Kind::wayland, std::nullopt, Fact::no, Fact::no, Fact::any, State::unavailable,
     "Your desktop has neither a shortcuts portal nor XWayland, so Tavrin hears no shortcuts. Bind the tavrin commands "
     "in your desktop's keyboard settings."},

    {Name::paste, Kind::x11, std::nullopt, Fact::any, Fact::any, Fact::any, State::works,
     "Tavrin types the text into the focused window."},
    {Name::paste, Kind::wayland, std::nullopt, Fact::any, Fact::any, Fact::any, State::works,
     "Tavrin pastes into every window through your compositor's clipboard and a virtual keyboard.", Fact::any,
     Fact::yes},
    // mutter and KWin give a keyboard through the portal once the user allows it.
    {Name::paste, Kind::wayland, Family::gnome, Fact::yes, Fact::any, Fact::any, State::needs_consent, kPasteConsent,
     Fact::yes},
    {Name::paste, Kind::wayland, Family::kde, Fact::yes, Fact::any, Fact::any, State::needs_consent, kPasteConsent,
     Fact::yes},
    {Name::paste, Kind::wayland, std::nullopt, Fact::yes, Fact::any, Fact::any, State::unavailable,
     "Tavrin types only into XWayland windows here. In other windows it leaves the text on the clipboard: press "
     "Ctrl+V to paste it."},
    {Name::paste, Kind::wayland, std::nullopt, Fact::no, Fact::any, Fact::any, State::unavailable,
     "Tavrin can't type into windows on this desktop without XWayland."},

    {Name::clipboard, Kind::x11, std::nullopt, Fact::any, Fact::any, Fact::any, State::works,
     "Tavrin reads and writes the clipboard."},
    {Name::clipboard, Kind::wayland, std::nullopt, Fact::any, Fact::any, Fact::any, State::works,
     "Tavrin reaches the clipboard of every window through your compositor.", Fact::any, Fact::any, Fact::any,
     Fact::yes},
    {Name::clipboard, Kind::wayland, std::nullopt, Fact::yes, Fact::any, Fact::any, State::works,
     "Tavrin reaches the clipboard through XWayland."},
    {Name::clipboard, Kind::wayland, std::nullopt, Fact::no, Fact::any, Fact::any, State::unavailable,
     "Tavrin reaches the clipboard through XWayland, which this desktop doesn't run."},

    {Name::capture, Kind::x11, std::nullopt, Fact::any, Fact::any, Fact::any, State::works,
     "Tavrin records the screen and takes screenshots without a prompt."},
    {Name::capture, Kind::wayland, std::nullopt, Fact::any, Fact::any, Fact::any, State::needs_consent,
     "Your desktop lets Tavrin record the screen once you allow it: choose the screen or the window in the dialog it "
     "shows.",
     Fact::any, Fact::any, Fact::yes},
    {Name::capture, Kind::wayland, std::nullopt, Fact::any, Fact::any, Fact::any, State::unavailable,
     "Your desktop has no screen cast portal, so Tavrin can't record the screen or take screenshots here. Choose an "
     "X11 session on the login screen to use them.",
     Fact::any, Fact::any, Fact::no},

    {Name::overlays, Kind::x11, std::nullopt, Fact::any, Fact::any, Fact::any, State::works,
     "The dictation HUD and the capsules stand above other windows."},
    {Name::overlays, Kind::wayland, std::nullopt, Fact::yes, Fact::any, Fact::any, State::works,
     "The dictation HUD and the capsules stand above other windows through XWayland."},
    {Name::overlays, Kind::wayland, std::nullopt, Fact::no, Fact::any, Fact::yes, State::works,
     "The dictation HUD and the capsules stand above other windows through the layer-shell protocol."},
    {Name::overlays, Kind::wayland, std::nullopt, Fact::no, Fact::any, Fact::no, State::unavailable,
     "Your desktop offers neither XWayland nor the layer-shell protocol, so the dictation HUD and the capsules can't "
     "stand above other windows."},
});

bool fits(Fact wanted, bool value) { return wanted == Fact::any || (wanted == Fact::yes) == value; }

bool fits(const Rule& rule, Name name, const Facts& facts) {
  return (!rule.name || *rule.name == name) && rule.kind == facts.kind &&
         (!rule.family || *rule.family == facts.family) && fits(rule.xwayland, facts.xwayland) &&
         fits(rule.shortcuts_portal, facts.shortcuts_portal) && fits(rule.layer_shell, facts.layer_shell) &&
         fits(rule.remote_desktop, facts.remote_desktop) && fits(rule.paste_road, facts.paste_road) &&
         fits(rule.screencast_portal, facts.screencast_portal) && fits(rule.data_control, facts.data_control);
}

}  // namespace

bool shortcuts_portal_offered(const ds::Probe& probe) {
  return probe.portal_version("org.freedesktop.portal.GlobalShortcuts").has_value();
}

bool wayland_paste_road_offered(const ds::Probe& probe) {
  return probe.session.kind == Kind::wayland && probe.has_global("zwlr_data_control_manager_v1") &&
         probe.has_global("zwp_virtual_keyboard_manager_v1");
}

bool screencast_portal_offered(const ds::Probe& probe) {
  return probe.portal_version("org.freedesktop.portal.ScreenCast").has_value();
}

bool own_shortcuts_work(const ds::Probe& probe) {
  return probe.session.kind == Kind::x11 && probe.session.x_display;
}

ClipboardRoad clipboard_road(const ds::Probe& probe) {
  if (probe.session.kind == Kind::wayland && probe.has_global("zwlr_data_control_manager_v1"))
    return ClipboardRoad::data_control;
  if (probe.session.kind != Kind::none && probe.session.x_display) return ClipboardRoad::x_selection;
  return ClipboardRoad::none;
}

std::vector<Capability> capabilities_of(const ds::Probe& probe) {
  Facts facts;
  facts.kind = probe.session.kind;
  facts.family = probe.session.family;
  facts.xwayland = probe.session.x_display;
  facts.shortcuts_portal = shortcuts_portal_offered(probe);
  facts.screencast_portal = screencast_portal_offered(probe);
  facts.layer_shell = probe.has_global("zwlr_layer_shell_v1");
  facts.remote_desktop = probe.portal_version("org.freedesktop.portal.RemoteDesktop").has_value();
  facts.paste_road = wayland_paste_road_offered(probe);
  facts.data_control = probe.session.kind == Kind::wayland && probe.has_global("zwlr_data_control_manager_v1");
  std::vector<Capability> out;
  for (const Name name : {Name::shortcuts, Name::paste, Name::clipboard, Name::capture, Name::overlays}) {
    Capability capability{name, State::unavailable, std::string(kNoSession)};
    for (const Rule& rule : kRules) {
      if (!fits(rule, name, facts)) continue;
      capability.state = rule.state;
      capability.reason = std::string(rule.reason);
      break;
    }
    out.push_back(std::move(capability));
  }
  return out;
}

std::string_view capability_word(CapabilityName name) {
  switch (name) {
    case Name::shortcuts: return "shortcuts";
    case Name::paste: return "paste";
    case Name::clipboard: return "clipboard";
    case Name::capture: return "capture";
    case Name::overlays: return "overlays";
  }
  return "shortcuts";
}

std::string_view state_word(CapabilityState state) {
  switch (state) {
    case State::works: return "works";
    case State::needs_consent: return "needs-consent";
    case State::unavailable: return "unavailable";
  }
  return "unavailable";
}

std::string_view capability_title(CapabilityName name) {
  switch (name) {
    case Name::shortcuts: return "Shortcuts";
    case Name::paste: return "Paste";
    case Name::clipboard: return "Clipboard";
    case Name::capture: return "Screen capture";
    case Name::overlays: return "Overlays above other windows";
  }
  return "Shortcuts";
}

std::string_view state_title(CapabilityState state) {
  switch (state) {
    case State::works: return "Works";
    case State::needs_consent: return "Works once you allow it";
    case State::unavailable: return "Not on this desktop";
  }
  return "Not on this desktop";
}

const ds::Probe& session_probe() {
  static const ds::Probe probe = ds::probe(ds::current());
  return probe;
}

void log_desktop_session() {
  BASE_INFO("tavrin::desktop", "desktop session found", {"probe", ds::describe(session_probe())});
}

}  // namespace tavrin::desktop
