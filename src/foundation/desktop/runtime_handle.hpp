#pragma once
// The running app's runtime as windows read it: a status record with the settings the runtime
// runs on, published by the runtime and read by the main window's update step. Process-wide by
// design: the runtime and the windows share nothing else.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_settings/settings.hpp"
#include "desktop/capabilities.hpp"
#include "platform/remote_desktop.hpp"

namespace tavrin::desktop {

// One shortcut the app registered with a desktop shortcuts portal, as the desktop answered.
struct PortalShortcut {
  std::string id;
  std::string description;
  std::optional<std::string> trigger;  // the keys the desktop granted, in its words
  bool desktop_assigned = false;       // the desktop binds this key itself
  friend bool operator==(const PortalShortcut&, const PortalShortcut&) = default;
};

struct RuntimeStatus {
  std::optional<app_settings::AppSettings> settings;
  // The desktop portal offers global shortcuts: the app's shortcuts go through it.
  bool portal_present = false;
  // A Wayland session: Tavrin hears its shortcuts only by the roads the desktop gives.
  bool wayland = false;
  // Tavrin's own global shortcuts reach it on this desktop (an X11 session, where its keyboard
  // tap sees every key): no portal is needed and none is missed.
  bool own_shortcuts = false;
  // The portal's list of the app's shortcuts, once it answered.
  std::optional<std::vector<PortalShortcut>> portal_shortcuts;
  // The desktop shows its own dialog to change the shortcuts it binds (the portal's
  // ConfigureShortcuts): the shortcut fields open it in place of Tavrin's recorder.
  bool portal_dialog = false;
  // What each of the app's desktop facilities does in this session.
  std::vector<Capability> capabilities;
  // A GNOME Wayland session without a shortcuts portal, whose keyboard settings take a custom
  // shortcut: the Dictation page offers one that toggles dictation.
  bool gnome_keybindings = false;
  // The keys of Tavrin's custom shortcut in GNOME's settings once it is there ("<Control><Alt>d").
  std::optional<std::string> gnome_toggle;
  bool busy = false;  // a dictation is being recorded or processed
  std::string state;  // the runtime's state in a word, for the status views
  bool listening = false;  // the dictation listener is enabled
  std::optional<std::string> last_failure;   // why the last dictation failed
  std::optional<std::string> hud_message;    // what the HUD last said of a problem
  std::optional<std::string> service_error;  // why the listener or its model cannot run
  friend bool operator==(const RuntimeStatus&, const RuntimeStatus&) = default;
};

// The runtime's current status, or none when no runtime runs.
std::shared_ptr<const RuntimeStatus> runtime_handle();
// Replaces the published status; none says the runtime stopped.
void publish_runtime_status(std::shared_ptr<const RuntimeStatus> status);

// The desktop portal's latest list of the app's shortcuts, as the app's portal session heard it
// (after the bind and after each change the user made in the desktop's settings); none before
// the portal answered.
void publish_portal_shortcuts(std::vector<PortalShortcut> shortcuts);
std::optional<std::vector<PortalShortcut>> portal_shortcuts_now();
// How the desktop's dialog for the app's shortcuts is opened, while a portal session runs (none
// otherwise): `offered` says whether the desktop has such a dialog, `open` asks for it and says
// whether it could.
struct PortalConfiguration {
  std::function<bool()> offered;
  std::function<bool()> open;
};
void set_portal_configuration(PortalConfiguration configuration);
bool portal_configuration_offered();
bool open_portal_configuration();
// The capabilities with the desktop's answer to the bind taken in: once the portal answered, the
// shortcuts work where it granted keys to any of them, and are not on this desktop where it
// granted none.
std::vector<Capability> with_portal_answer(std::vector<Capability> capabilities,
                                           const std::optional<std::vector<PortalShortcut>>& answer);

// The user's answer to the desktop's dialog for the paste's keyboard, as the paste last heard it.
void publish_paste_consent(platform::remote_desktop::Consent consent);
platform::remote_desktop::Consent paste_consent_now();
// The capabilities with that answer taken in: a paste that waited on the consent works once it
// is given, and is not on this desktop after a refusal.
std::vector<Capability> with_paste_consent(std::vector<Capability> capabilities, platform::remote_desktop::Consent consent);
// The capabilities as they stand now: the probe's, with the desktop's answers so far.
std::vector<Capability> capabilities_now(const platform::desktop_session::Probe& probe);

}  // namespace tavrin::desktop
