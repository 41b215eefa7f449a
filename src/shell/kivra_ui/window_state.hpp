#pragma once
// The desktop window's state, as far as the settings hooks use it: a saved copy of the settings,
// the edit state that the pages change, the section shown and the Labs page's target.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app_settings/settings.hpp"

namespace tavrin::kivra_ui {

// What one frame asks of the window system.
struct FrameOutput {
  bool redraw = false;
};

// An action an element of the window asks for: a plain kind 0 to 4, or a text for the meetings
// section.
struct WindowAction {
  std::variant<std::uint8_t, std::string> kind;
};

// Where the pointer record of the stories points (close_layers).
struct PointerRecord {
  std::uint8_t number = 0;
  double value = 0;
  bool set = false;
};

// The pop-up open in the window; the language pop-up of an input-source row names its row.
struct OpenPopup {
  enum class Kind : std::uint8_t { input_source_language } kind = Kind::input_source_language;
  std::size_t row = 0;
  friend bool operator==(const OpenPopup&, const OpenPopup&) = default;
};

struct DesktopWindowState {
  std::filesystem::path settings_path;  // "settings.json"
  app_settings::AppSettings saved;      // as last saved
  app_settings::AppSettings edit;       // as the pages show them
  bool meetings_shown = true;
  std::uint8_t section = 0;
  bool force_section_switch = false;
  std::optional<std::string> save_failure;
  std::optional<std::string> meetings_text;  // handed over by a text-carrying action
  std::optional<std::string> labs_target;    // the feature the Labs page opens on
  std::optional<std::uint8_t> labs_group;    // the group (category) the Labs page opens on
  PointerRecord pointer;
  // Notices queued for the main window to show, oldest first.
  std::vector<std::string> notices;
  std::optional<OpenPopup> open_popup;

  // Closes the pop-up layer, commits pending edits and takes the window to the action's section.
  void apply_labs_action(const WindowAction& action, FrameOutput& frame);
  // Takes the window to the section, saving changed settings on the way.
  void commit_settings_edit(std::uint8_t to, FrameOutput& frame);
  app_settings::AppSettings collect_settings() const;
  // Saves and applies; a failure's text is kept in `save_failure` and the saved copy stays.
  // Returns whether the save worked.
  bool save_settings(const app_settings::AppSettings& settings);
  void close_layers(std::uint8_t number, double value);
};

}  // namespace tavrin::kivra_ui
