#pragma once
// How the app describes itself to the UI framework before it runs: name, window sizes, fonts,
// the arguments handed on to the framework's tooling, the scenes and, for development, the
// prototype stories window. One description for the desktop start-up, one for the headless and
// tooling run modes.

#include <optional>

#include "kivra/app/app.hpp"
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::kivra_ui::app {

struct Size {
  float width = 0;
  float height = 0;
  bool operator==(const Size&) const = default;
};

struct FontFace {
  std::string family;
  std::string face;
  bool operator==(const FontFace&) const = default;
};

struct StoriesWindow {
  std::string title;
  Size size;
  std::vector<std::string> groups;
  bool operator==(const StoriesWindow&) const = default;
};

struct AppDescription {
  std::string name;
  Size window;
  std::optional<Size> min_window;
  std::vector<FontFace> fonts;
  std::vector<std::string> args;  // handed on to the framework's tooling options
  std::vector<std::string> scenes;
  std::optional<StoriesWindow> stories;
  bool playground = false;
  bool tooling_run = false;  // the framework skips its normal window set-up
};

// The desktop start-up's app: always with the playground's scenes and the stories window.
AppDescription desktop_app();
// The headless and tooling modes' app; the playground only when asked for ("--playground") and
// the Labs playground flag is on.
AppDescription tool_app(const std::vector<std::string>& args);

// The Kivra app of the main window as desktop start-up runs it: "Tavrin", 980 × 760 points with
// a minimum of 860 × 560; while onboarding is not complete its size is fixed at 980 × 760 unless
// the Labs playground is on. The framework's own options come from no command line.
kivra::app::App desktop_kivra_app(bool onboarding_complete, bool playground, bool shown);
// The main window's state as the running app starts it: the settings file read, onboarding
// launched, its requests waiting in order until the app's host attaches.
kivra::app::SceneState main_scene_state();
// Hands the main window's visible flag to its state in the first turn, so that a shown window's
// update step wakes itself (an automatic save never waits for an unrelated frame).
void hand_visibility(const kivra::app::AppHandle& handle);

}  // namespace tavrin::kivra_ui::app
