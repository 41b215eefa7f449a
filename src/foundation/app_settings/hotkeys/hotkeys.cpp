#include "app_settings/hotkeys/hotkeys.hpp"

#include <array>
#include <utility>

#include "base/json_record.hpp"
#include "base/unicode_text.hpp"
#include "keyboard/keyboard.hpp"

namespace tavrin::app_settings::hotkeys {
namespace {

namespace json = base::json;

std::optional<ModifierSide>& slot_of(HotkeyModifiers& m, ChordModifier modifier) {
  switch (modifier) {
    case ChordModifier::control: return m.control;
    case ChordModifier::option: return m.option;
    case ChordModifier::shift: return m.shift;
    default: return m.command;
  }
}

// One modifier element added to what the chord holds so far.
json::Result<void> add_side(std::optional<ModifierSide>& held, std::optional<ChordSide> side,
                            ChordModifier modifier) {
  auto twice = [&] {
    return std::unexpected(json::Error(std::string(json::word_of(modifier)) + " appears twice"));
  };
  if (!side || *side == ChordSide::any) {
    if (held) return twice();
    held = ModifierSide::either;
    return {};
  }
  const ModifierSide wanted = *side == ChordSide::left ? ModifierSide::left : ModifierSide::right;
  const ModifierSide other = wanted == ModifierSide::left ? ModifierSide::right : ModifierSide::left;
  if (!held) {
    held = wanted;
  } else if (*held == other) {
    held = ModifierSide::both;
  } else {
    return twice();
  }
  return {};
}

void push_sides(std::vector<ChordKey>& keys, ChordModifier modifier,
                const std::optional<ModifierSide>& side) {
  if (!side) return;
  switch (*side) {
    case ModifierSide::left:
      keys.emplace_back(ChordKeyModifier{modifier, ChordSide::left});
      break;
    case ModifierSide::right:
      keys.emplace_back(ChordKeyModifier{modifier, ChordSide::right});
      break;
    case ModifierSide::either:
      keys.emplace_back(ChordKeyModifier{modifier, ChordSide::any});
      break;
    case ModifierSide::both:
      keys.emplace_back(ChordKeyModifier{modifier, ChordSide::left});
      keys.emplace_back(ChordKeyModifier{modifier, ChordSide::right});
      break;
  }
}

}  // namespace

HotkeyKey layout_key(char32_t c, std::string label, std::int16_t fallback) {
  auto found = keyboard::key_code_for_char(c, false);
  return HotkeyKey{found ? static_cast<std::int16_t>(found->code) : fallback, std::move(label)};
}

KeyLookup current_layout_lookup() {
  return [](char32_t c, bool command) { return keyboard::key_code_for_char(c, command); };
}

ResolvedBinding resolve_binding(const Hotkey& stored, const KeyLookup& lookup) {
  ResolvedBinding resolved;
  resolved.modifiers = stored.modifiers;
  if (!stored.key) return resolved;
  resolved.has_key = 1;
  resolved.key_code = static_cast<std::uint16_t>(stored.key->code);
  const std::string& label = stored.key->label;
  const bool letter = label.size() == 1 && ((label[0] >= 'A' && label[0] <= 'Z') || (label[0] >= 'a' && label[0] <= 'z'));
  if (!letter) return resolved;
  const auto lower = static_cast<char32_t>(base::unicode::ascii_lower(label[0]));
  if (auto found = lookup(lower, stored.modifiers.command.has_value())) resolved.key_code = found->code;
  return resolved;
}

ResolvedBinding resolve_binding(const Hotkey& stored) { return resolve_binding(stored, current_layout_lookup()); }

json::Result<Hotkey> hotkey_from_chord(const StoredChord& chord) {
  Hotkey out;
  bool fn_seen = false;
  for (const ChordKey& element : chord.keys) {
    if (const auto* key = std::get_if<HotkeyKey>(&element)) {
      if (out.key) return std::unexpected(json::Error("a shortcut holds at most one key besides modifiers"));
      out.key = *key;
      continue;
    }
    const auto& m = std::get<ChordKeyModifier>(element);
    if (m.modifier == ChordModifier::fn) {
      if (fn_seen) return std::unexpected(json::Error("fn appears twice"));
      if (m.side && *m.side != ChordSide::any) return std::unexpected(json::Error("fn has no side"));
      fn_seen = true;
      out.modifiers.function = true;
      continue;
    }
    auto added = add_side(slot_of(out.modifiers, m.modifier), m.side, m.modifier);
    if (!added) return std::unexpected(std::move(added).error());
  }
  return out;
}

StoredChord chord_from_hotkey(const Hotkey& hotkey) {
  StoredChord out;
  const HotkeyModifiers& m = hotkey.modifiers;
  if (m.function) out.keys.emplace_back(ChordKeyModifier{ChordModifier::fn, std::nullopt});
  push_sides(out.keys, ChordModifier::control, m.control);
  push_sides(out.keys, ChordModifier::option, m.option);
  push_sides(out.keys, ChordModifier::shift, m.shift);
  push_sides(out.keys, ChordModifier::command, m.command);
  if (hotkey.key) out.keys.emplace_back(*hotkey.key);
  return out;
}

json::Result<Hotkey> hotkey_from_content(const json::Node& node) {
  if (node.is_object() && node.find("keys") != nullptr) {
    auto chord = json::read<StoredChord>(node);
    if (!chord) return std::unexpected(std::move(chord).error());
    auto hotkey = hotkey_from_chord(*chord);
    if (!hotkey) return std::unexpected(node.error_at_end(hotkey.error().message()));
    return std::move(*hotkey);
  }
  auto legacy = json::read<LegacyBinding>(node);
  if (!legacy) return std::unexpected(std::move(legacy).error());
  return Hotkey{legacy->modifiers, std::move(legacy->key)};
}

json::Result<Hotkey> hotkey_from_value(const json::Value& value) {
  auto tree = json::tree_of(value);
  if (!tree) return std::unexpected(std::move(tree).error());
  return hotkey_from_content(*tree);
}

json::Result<Hotkey> deserialize_hotkey(std::string_view text) {
  auto tree = json::parse_tree(text);
  if (!tree) return std::unexpected(std::move(tree).error());
  return hotkey_from_content(*tree);
}

json::Result<std::optional<ModifierSide>> deserialize_modifier_side(const json::Node& node) {
  if (node.is_null()) return std::optional<ModifierSide>();
  if (node.is_boolean()) {
    return node.boolean() ? std::optional(ModifierSide::either) : std::optional<ModifierSide>();
  }
  if (node.is_string()) {
    constexpr auto words = json::words_of<ModifierSide>();
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == node.string()) return std::optional(static_cast<ModifierSide>(i));
    }
    return std::unexpected(json::unknown_variant(node, node.string(), words));
  }
  return std::unexpected(node.error_at_end("modifier side must be left, right, either, or null"));
}

json::Result<std::int16_t> read_key_code(const json::Node& node) {
  // Written as 0 to 65535; the negative spelling of the same 16 bits is read too.
  auto code = json::detail::read_signed(node, -32768, 65535, "a 16-bit key code");
  if (!code) return std::unexpected(std::move(code).error());
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(*code));
}

json::Result<json::Value> write_key_code(const std::int16_t& code) {
  return json::Value(static_cast<std::uint16_t>(code));
}

json::Result<ChordKeyModifier> json_read(json::For<ChordKeyModifier>, const json::Node& node) {
  if (!node.is_object()) return std::unexpected(node.invalid_type("struct variant ChordKey::Modifier"));
  return json_record(json::For<ChordKeyModifier>{}).read(node);
}

json::Result<json::Value> json_write(json::For<Hotkey>, const Hotkey& hotkey) {
  return json::write_value(chord_from_hotkey(hotkey));
}

const base::json::Record<HotkeyKey>& json_record(base::json::For<HotkeyKey>) {
  using base::json::field;
  static const auto record = base::json::record<HotkeyKey>(
      "HotkeyKey", field("code", &HotkeyKey::code).required().read_with(read_key_code).write_with(write_key_code),
      field("label", &HotkeyKey::label).required());
  return record;
}

const base::json::Record<ChordKeyModifier>& json_record(base::json::For<ChordKeyModifier>) {
  using base::json::field;
  static const auto record =
      base::json::record<ChordKeyModifier>("Modifier", field("modifier", &ChordKeyModifier::modifier).required(),
                                           field("side", &ChordKeyModifier::side).skip_if_none());
  return record;
}

const base::json::Union<ChordKey>& json_union(base::json::For<ChordKey>) { static const auto union_ = base::json::untagged<ChordKey>("ChordKey");
  return union_;
}

const base::json::Record<StoredChord>& json_record(base::json::For<StoredChord>) {
  static const auto record =
      base::json::record<StoredChord>("StoredChord", base::json::field("keys", &StoredChord::keys).required());
  return record;
}

const base::json::Record<HotkeyModifiers>& json_record(base::json::For<HotkeyModifiers>) {
  using base::json::field;
  static const auto record = base::json::record<HotkeyModifiers>(
      "HotkeyModifiers", field("control", &HotkeyModifiers::control).read_with(deserialize_modifier_side),
      field("option", &HotkeyModifiers::option).read_with(deserialize_modifier_side),
      field("shift", &HotkeyModifiers::shift).read_with(deserialize_modifier_side),
      field("command", &HotkeyModifiers::command).read_with(deserialize_modifier_side),
      field("function", &HotkeyModifiers::function));
  return record;
}

const base::json::Record<LegacyBinding>& json_record(base::json::For<LegacyBinding>) {
  using base::json::field;
  static const auto record = base::json::record<LegacyBinding>(
      "LegacyBinding", field("modifiers", &LegacyBinding::modifiers), field("key", &LegacyBinding::key));
  return record;
}

}  // namespace tavrin::app_settings::hotkeys
