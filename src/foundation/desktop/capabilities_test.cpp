#include "desktop/capabilities.hpp"

#include <gtest/gtest.h>

#include <array>

#include "desktop/i18n.hpp"
#include "desktop/runtime_handle.hpp"

namespace tavrin::desktop {
namespace {

namespace ds = platform::desktop_session;
using S = CapabilityState;

ds::Probe probe_of(ds::Kind kind, ds::Family family, bool xwayland, std::vector<ds::Global> globals,
                   std::vector<ds::Global> portal) {
  ds::Probe probe;
  probe.session.kind = kind;
  probe.session.family = family;
  probe.session.x_display = xwayland;
  probe.wayland_globals = std::move(globals);
  probe.portal_answered = !portal.empty();
  probe.portal_interfaces = std::move(portal);
  return probe;
}

const ds::Global kLayerShell{"zwlr_layer_shell_v1", 4};
const ds::Global kShortcutsPortal{"org.freedesktop.portal.GlobalShortcuts", 1};
const ds::Global kScreenCastPortal{"org.freedesktop.portal.ScreenCast", 4};
const ds::Global kRemoteDesktopPortal{"org.freedesktop.portal.RemoteDesktop", 2};
const ds::Global kDataControl{"zwlr_data_control_manager_v1", 2};
const ds::Global kVirtualKeyboard{"zwp_virtual_keyboard_manager_v1", 1};

TEST(DesktopCapabilities, EachSessionGivesEachCapabilityItsState) {
  struct Case {
    const char* what;
    ds::Probe probe;
    std::array<S, 5> states;  // shortcuts, paste, clipboard, capture, overlays
    const char* shortcuts_reason_has;
  };
  const Case cases[] = {
      {"X11", probe_of(ds::Kind::x11, ds::Family::gnome, true, {}, {kScreenCastPortal}),
       {S::works, S::works, S::works, S::works, S::works}, "every window"},
      {"sway with XWayland", probe_of(ds::Kind::wayland, ds::Family::wlroots, true, {kLayerShell}, {}),
       {S::unavailable, S::unavailable, S::works, S::unavailable, S::works}, "bindsym"},
      {"sway with data control and the virtual keyboard",
       probe_of(ds::Kind::wayland, ds::Family::wlroots, true, {kLayerShell, kDataControl, kVirtualKeyboard}, {}),
       {S::unavailable, S::works, S::works, S::unavailable, S::works}, "bindsym"},
      {"data control alone", probe_of(ds::Kind::wayland, ds::Family::kde, true, {kDataControl}, {}),
       {S::unavailable, S::unavailable, S::works, S::unavailable, S::works}, "System Settings"},
      {"sway's road without XWayland",
       probe_of(ds::Kind::wayland, ds::Family::wlroots, false, {kLayerShell, kDataControl, kVirtualKeyboard}, {}),
       {S::unavailable, S::works, S::works, S::unavailable, S::works}, "neither a shortcuts portal"},
      {"mutter without the shortcuts portal",
       probe_of(ds::Kind::wayland, ds::Family::gnome, true, {}, {kScreenCastPortal}),
       {S::unavailable, S::unavailable, S::works, S::needs_consent, S::works}, "desktop shortcut on this page"},
      {"KWin with the shortcuts portal",
       probe_of(ds::Kind::wayland, ds::Family::kde, true, {kLayerShell}, {kShortcutsPortal, kScreenCastPortal}),
       {S::needs_consent, S::unavailable, S::works, S::needs_consent, S::works}, "allow them"},
      {"mutter with the remote desktop portal",
       probe_of(ds::Kind::wayland, ds::Family::gnome, true, {}, {kRemoteDesktopPortal}),
       {S::unavailable, S::needs_consent, S::works, S::unavailable, S::works}, "desktop shortcut on this page"},
      {"KWin with both portals",
       probe_of(ds::Kind::wayland, ds::Family::kde, true, {kLayerShell}, {kShortcutsPortal, kRemoteDesktopPortal}),
       {S::needs_consent, S::needs_consent, S::works, S::unavailable, S::works}, "allow them"},
      {"sway with a remote desktop portal", probe_of(ds::Kind::wayland, ds::Family::wlroots, true, {kLayerShell}, {kRemoteDesktopPortal}),
       {S::unavailable, S::unavailable, S::works, S::unavailable, S::works}, "bindsym"},
      {"KWin without it", probe_of(ds::Kind::wayland, ds::Family::kde, true, {}, {}),
       {S::unavailable, S::unavailable, S::works, S::unavailable, S::works}, "System Settings"},
      {"another compositor", probe_of(ds::Kind::wayland, ds::Family::other, true, {}, {}),
       {S::unavailable, S::unavailable, S::works, S::unavailable, S::works}, "keyboard settings"},
      {"layer shell without XWayland", probe_of(ds::Kind::wayland, ds::Family::wlroots, false, {kLayerShell}, {}),
       {S::unavailable, S::unavailable, S::unavailable, S::unavailable, S::works}, "neither a shortcuts portal"},
      {"neither layer shell nor XWayland", probe_of(ds::Kind::wayland, ds::Family::gnome, false, {}, {}),
       {S::unavailable, S::unavailable, S::unavailable, S::unavailable, S::unavailable}, "nor XWayland"},
      {"no session", probe_of(ds::Kind::none, ds::Family::other, false, {}, {}),
       {S::unavailable, S::unavailable, S::unavailable, S::unavailable, S::unavailable}, "no graphical desktop"},
  };
  for (const auto& c : cases) {
    const auto found = capabilities_of(c.probe);
    ASSERT_EQ(found.size(), 5u) << c.what;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].name, static_cast<CapabilityName>(i)) << c.what;
      EXPECT_EQ(state_word(found[i].state), state_word(c.states[i])) << c.what << ": " << capability_word(found[i].name);
      EXPECT_FALSE(found[i].reason.empty()) << c.what;
    }
    EXPECT_NE(found[0].reason.find(c.shortcuts_reason_has), std::string::npos) << c.what << ": " << found[0].reason;
  }
}

TEST(DesktopCapabilities, PasteOnWaylandSaysWhereTheTextIsLeft) {
  const auto found = capabilities_of(probe_of(ds::Kind::wayland, ds::Family::wlroots, true, {kLayerShell}, {}));
  EXPECT_NE(found[1].reason.find("Ctrl+V"), std::string::npos) << found[1].reason;
}

TEST(DesktopCapabilities, OwnShortcutsAndThePortalComeFromTheProbe) {
  EXPECT_TRUE(own_shortcuts_work(probe_of(ds::Kind::x11, ds::Family::other, true, {}, {})));
  // XWayland serves X clients, but its keyboard tap sees only the XWayland windows' keys.
  EXPECT_FALSE(own_shortcuts_work(probe_of(ds::Kind::wayland, ds::Family::other, true, {}, {})));
  EXPECT_FALSE(own_shortcuts_work(probe_of(ds::Kind::none, ds::Family::other, false, {}, {})));
  EXPECT_TRUE(shortcuts_portal_offered(probe_of(ds::Kind::wayland, ds::Family::kde, true, {}, {kShortcutsPortal})));
  EXPECT_FALSE(shortcuts_portal_offered(probe_of(ds::Kind::wayland, ds::Family::gnome, true, {}, {kScreenCastPortal})));
  EXPECT_TRUE(screencast_portal_offered(probe_of(ds::Kind::wayland, ds::Family::gnome, true, {}, {kScreenCastPortal})));
  EXPECT_FALSE(screencast_portal_offered(probe_of(ds::Kind::wayland, ds::Family::kde, true, {}, {kShortcutsPortal})));
}

// The copies take the road the clipboard capability names: the compositor's own where it offers
// data control (with or without XWayland), the X clipboard where only an X server serves it.
TEST(DesktopCapabilities, TheCopiesRoadFollowsTheClipboardCapability) {
  struct Case {
    const char* what;
    ds::Probe probe;
    ClipboardRoad road;
  };
  const Case cases[] = {
      {"X11", probe_of(ds::Kind::x11, ds::Family::other, true, {}, {}), ClipboardRoad::x_selection},
      // An X11 session's server never speaks a Wayland protocol, whatever a probe said.
      {"X11 with a stray global", probe_of(ds::Kind::x11, ds::Family::other, true, {kDataControl}, {}), ClipboardRoad::x_selection},
      {"sway with XWayland", probe_of(ds::Kind::wayland, ds::Family::wlroots, true, {kDataControl}, {}), ClipboardRoad::data_control},
      {"sway without XWayland", probe_of(ds::Kind::wayland, ds::Family::wlroots, false, {kDataControl}, {}), ClipboardRoad::data_control},
      {"mutter with XWayland", probe_of(ds::Kind::wayland, ds::Family::gnome, true, {}, {}), ClipboardRoad::x_selection},
      {"mutter without XWayland", probe_of(ds::Kind::wayland, ds::Family::gnome, false, {}, {}), ClipboardRoad::none},
      {"no session", probe_of(ds::Kind::none, ds::Family::other, false, {}, {}), ClipboardRoad::none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clipboard_road(c.probe), c.road) << c.what;
    const auto clipboard = capabilities_of(c.probe)[2];
    EXPECT_EQ(clipboard.state == S::works, c.road != ClipboardRoad::none) << c.what << ": " << clipboard.reason;
  }
}

// Every text the window shows of a capability has its Estonian and Russian entries.
TEST(DesktopCapabilities, EveryTextIsTranslated) {
  std::vector<std::string> texts;
  const std::vector<ds::Probe> sessions = {
      probe_of(ds::Kind::x11, ds::Family::other, true, {}, {}),
      probe_of(ds::Kind::wayland, ds::Family::gnome, true, {}, {}),
      probe_of(ds::Kind::wayland, ds::Family::gnome, true, {}, {kScreenCastPortal}),
      probe_of(ds::Kind::wayland, ds::Family::kde, true, {}, {kShortcutsPortal}),
      probe_of(ds::Kind::wayland, ds::Family::kde, true, {}, {}),
      probe_of(ds::Kind::wayland, ds::Family::wlroots, true, {}, {}),
      probe_of(ds::Kind::wayland, ds::Family::other, true, {}, {}),
      probe_of(ds::Kind::wayland, ds::Family::other, false, {kLayerShell}, {}),
      probe_of(ds::Kind::wayland, ds::Family::other, false, {}, {}),
      probe_of(ds::Kind::wayland, ds::Family::wlroots, false, {kDataControl}, {}),
      probe_of(ds::Kind::none, ds::Family::other, false, {}, {}),
  };
  for (const auto& probe : sessions) {
    for (const auto& capability : capabilities_of(probe)) {
      texts.push_back(capability.reason);
      texts.emplace_back(capability_title(capability.name));
      texts.emplace_back(state_title(capability.state));
    }
  }
  // The reasons the portal's answer gives.
  const auto portal = capabilities_of(probe_of(ds::Kind::wayland, ds::Family::kde, true, {}, {kShortcutsPortal}));
  for (const bool granted : {true, false}) {
    const std::vector<PortalShortcut> answer{{"dictation", "d", granted ? std::optional<std::string>("F9") : std::nullopt, false}};
    texts.push_back(with_portal_answer(portal, answer)[0].reason);
  }
  // The reasons the paste's consent gives.
  const auto consent = capabilities_of(probe_of(ds::Kind::wayland, ds::Family::gnome, true, {}, {kRemoteDesktopPortal}));
  for (const auto answer : {platform::remote_desktop::Consent::unasked, platform::remote_desktop::Consent::granted,
                            platform::remote_desktop::Consent::refused}) {
    texts.push_back(with_paste_consent(consent, answer)[1].reason);
  }
  texts.emplace_back("On this desktop");
  const auto before = i18n::UI_LANGUAGE.load();
  for (const auto language : {i18n::UiLanguage::estonian, i18n::UiLanguage::russian}) {
    i18n::UI_LANGUAGE.store(language);
    for (const auto& text : texts) EXPECT_NE(i18n::translate(text), text) << static_cast<int>(language) << ": " << text;
  }
  i18n::UI_LANGUAGE.store(before);
}

// The portal's answer to the bind decides the shortcuts' state: keys granted to any of them (or a
// key the desktop assigns itself) works, none granted is not on this desktop, no answer yet
// leaves the probe's state; the other facilities keep theirs.
TEST(Capabilities, ThePortalsAnswerDecidesTheShortcutsState) {
  const auto probe = probe_of(ds::Kind::wayland, ds::Family::kde, true, {}, {kShortcutsPortal});
  const auto before = capabilities_of(probe);
  ASSERT_EQ(before[0].state, S::needs_consent);
  struct Case {
    const char* what;
    std::optional<std::vector<PortalShortcut>> answer;
    S state;
  };
  const Case cases[] = {
      {"no answer yet", std::nullopt, S::needs_consent},
      {"one granted", std::vector<PortalShortcut>{{"dictation", "d", "Meta+F9", false}, {"paste-last", "p", std::nullopt, false}},
       S::works},
      {"assigned by the desktop", std::vector<PortalShortcut>{{"dictation", "d", std::nullopt, true}}, S::works},
      {"none granted", std::vector<PortalShortcut>{{"dictation", "d", std::nullopt, false}}, S::unavailable},
  };
  for (const auto& c : cases) {
    const auto after = with_portal_answer(before, c.answer);
    EXPECT_EQ(after[0].state, c.state) << c.what;
    EXPECT_FALSE(after[0].reason.empty()) << c.what;
    for (std::size_t i = 1; i < after.size(); ++i) EXPECT_EQ(after[i], before[i]) << c.what;
  }
}

// The user's answer to the paste's keyboard dialog decides the paste's state where it waited on
// it: given, it works; refused, it is not on this desktop, and the reason says where the text
// goes instead. A paste that waited on nothing keeps its state.
TEST(Capabilities, ThePastesConsentDecidesThePasteState) {
  using platform::remote_desktop::Consent;
  const auto before = capabilities_of(probe_of(ds::Kind::wayland, ds::Family::gnome, true, {}, {kRemoteDesktopPortal}));
  ASSERT_EQ(before[1].state, S::needs_consent);
  EXPECT_NE(before[1].reason.find("one-time consent"), std::string::npos) << before[1].reason;
  EXPECT_EQ(with_paste_consent(before, Consent::unasked), before);
  const auto granted = with_paste_consent(before, Consent::granted);
  EXPECT_EQ(granted[1].state, S::works);
  const auto refused = with_paste_consent(before, Consent::refused);
  EXPECT_EQ(refused[1].state, S::unavailable);
  EXPECT_NE(refused[1].reason.find("Ctrl+V"), std::string::npos) << refused[1].reason;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (i != 1) EXPECT_EQ(refused[i], before[i]);
  }
  const auto sway = capabilities_of(probe_of(ds::Kind::wayland, ds::Family::wlroots, true, {kLayerShell}, {}));
  EXPECT_EQ(with_paste_consent(sway, Consent::refused), sway);
}

}  // namespace
}  // namespace tavrin::desktop
