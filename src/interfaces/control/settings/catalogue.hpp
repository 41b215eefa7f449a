#pragma once
// The settings catalogue: every setting that control commands address by a dotted key, with the
// kind of its value and that kind's limits, whether it may be cleared, whether it is read-only
// (and what to do instead), and a one-line description. A key is also the JSON pointer of its
// value in the settings record's JSON form ("a.b" is "/a/b").
//
// Static data: the general group (entries 0 to 90) and the capture group (91 to 97, the keys
// that begin with "capture."). Every walk goes through the general group first.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_settings/hotkeys/shortcut_conflicts.hpp"
#include "base/json.hpp"
#include "control/failure.hpp"

namespace tavrin::control::settings {

using ShortcutSlot = app_settings::hotkeys::ShortcutSlot;

enum class KindTag : std::uint8_t { bool_, number, integer, choice, text, shortcut, path, json };

struct SettingKind {
  KindTag tag = KindTag::bool_;
  double number_min = 0, number_max = 0;           // number: inclusive range
  std::uint64_t integer_min = 0, integer_max = 0;  // integer: inclusive range
  std::span<const std::string_view> choices;       // choice: the allowed texts in order
  ShortcutSlot slot = ShortcutSlot::dictation_hotkey;  // shortcut
  bool https_only = false;                             // text: only an https:// address

  static constexpr SettingKind boolean() { return {}; }
  static constexpr SettingKind number(double min, double max) {
    SettingKind k;
    k.tag = KindTag::number;
    k.number_min = min;
    k.number_max = max;
    return k;
  }
  static constexpr SettingKind integer(std::uint64_t min, std::uint64_t max) {
    SettingKind k;
    k.tag = KindTag::integer;
    k.integer_min = min;
    k.integer_max = max;
    return k;
  }
  static constexpr SettingKind choice(std::span<const std::string_view> choices) {
    SettingKind k;
    k.tag = KindTag::choice;
    k.choices = choices;
    return k;
  }
  static constexpr SettingKind of(KindTag tag) {
    SettingKind k;
    k.tag = tag;
    return k;
  }
  // A text that must be an https:// address fit to copy into a shell command.
  static constexpr SettingKind https_address() {
    SettingKind k;
    k.tag = KindTag::text;
    k.https_only = true;
    return k;
  }
  static constexpr SettingKind shortcut(ShortcutSlot slot) {
    SettingKind k;
    k.tag = KindTag::shortcut;
    k.slot = slot;
    return k;
  }
};

struct SettingSpec {
  SettingKind kind;
  std::string_view key;
  std::string_view about;
  std::optional<std::string_view> read_only;  // how to change it instead
  bool nullable = false;                      // may be cleared with none (JSON null)
};

extern const std::array<SettingSpec, 91> SETTINGS;
extern const std::array<SettingSpec, 7> CAPTURE_SETTINGS;
inline constexpr std::size_t SETTING_COUNT = 98;

// The whole catalogue in order, the general group first.
std::vector<const SettingSpec*> all_settings();

// The entry whose key equals `key` exactly (case-sensitive).
const SettingSpec* find_setting(std::string_view key);
// In catalogue order, every entry whose key equals `query` or begins with `query` and ".".
std::vector<const SettingSpec*> select_settings(std::string_view query);

std::string_view kind_name(const SettingKind& kind);
// "/" and the key with every "." replaced by "/".
std::string setting_pointer(std::string_view key);

// "unknown-setting": the replacement of a retired key, or "unknown setting `{}`.{} Run `tavrin
// settings list` for every key." with the " Did you mean `{}`?" suggestion when one is found.
ControlFailure unknown_setting(std::string_view key);
// The first entry whose key ends with `text`, that `text` ends with, or that equals `text` once
// "_" is removed from the key and "-" and "_" from the text.
const SettingSpec* suggest_setting(std::string_view text);

// "`{}` can't be set here: {}" with code "read-only", for an entry with a read-only text.
ControlFailure read_only_failure(const SettingSpec& spec);

// "invalid value for `{}`: {}" with code "invalid-value".
ControlFailure invalid_value(std::string_view key, std::string_view reason);

// Reads a trimmed shortcut text into its stored JSON form; the settings-set command supplies it,
// as it knows the key names.
using ShortcutReader = std::function<std::expected<base::json::Value, ControlFailure>(std::string_view)>;

// Reads the value text the user gave by the entry's kind into the JSON value to store. A
// read-only entry is refused first; every kind but text and json works on the trimmed text.
std::expected<base::json::Value, ControlFailure> parse_value(const SettingSpec& spec, std::string_view text,
                                                             const ShortcutReader& read_shortcut);

// The reasons of refused values, exactly as the user sees them.
std::string number_reason(double min, double max);
std::string integer_reason(std::uint64_t min, std::uint64_t max);
std::string choice_reason(std::span<const std::string_view> choices);

}  // namespace tavrin::control::settings
