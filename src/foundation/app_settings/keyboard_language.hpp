#pragma once
// `keyboard_language` of "settings.json": switching the dictation language when the keyboard
// layout changes.

#include <map>
#include <string>
#include <variant>

#include "base/json.hpp"

namespace tavrin::app_settings {

struct KeyboardLanguage {
  bool enabled = false;
  // Keyboard layout ID (the platform's input source identifier) to dictation language code,
  // ordered by the bytes of the IDs. A layout not listed leaves the language as it is.
  std::map<std::string, std::string> mappings;

  // One stored mapping value: the language code, or an object whose `language` holds it.
  struct LanguageObject {
    std::string language;
  };
  struct Entry : std::variant<std::string, LanguageObject> {
    using variant::variant;
    const std::string& language() const;
  };

  friend bool operator==(const KeyboardLanguage&, const KeyboardLanguage&) = default;
};

const base::json::Record<KeyboardLanguage::LanguageObject>& json_record(base::json::For<KeyboardLanguage::LanguageObject>);
const base::json::Union<KeyboardLanguage::Entry>& json_union(base::json::For<KeyboardLanguage::Entry>);

// Reads either form of each value; a key named twice keeps its later value.
base::json::Result<std::map<std::string, std::string>> read_language_mappings(
    const base::json::Node& node);

const base::json::Record<KeyboardLanguage>& json_record(base::json::For<KeyboardLanguage>);

// Moves the mappings stored under a keyboard group's display name ("German") to the name of its
// layout ("de"), which is what a layout is known by now; `layout_names` gives the layout of each
// display name. A mapping already under the layout's name keeps its language; of two display
// names of one layout, the first in byte order wins. Names of neither kind stay as they are.
void rename_display_name_mappings(KeyboardLanguage& keyboard_language,
                                  const std::map<std::string, std::string>& layout_names);

}  // namespace tavrin::app_settings
