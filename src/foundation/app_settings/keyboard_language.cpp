#include "app_settings/keyboard_language.hpp"

#include "base/json_record.hpp"

namespace tavrin::app_settings {

const std::string& KeyboardLanguage::Entry::language() const {
  if (const auto* code = std::get_if<std::string>(this)) return *code;
  return std::get<LanguageObject>(*this).language;
}

base::json::Result<std::map<std::string, std::string>> read_language_mappings(
    const base::json::Node& node) {
  auto entries = base::json::read<std::map<std::string, KeyboardLanguage::Entry>>(node);
  if (!entries) return std::unexpected(std::move(entries).error());
  std::map<std::string, std::string> out;
  for (auto& [layout, entry] : *entries) out.emplace(layout, entry.language());
  return out;
}

void rename_display_name_mappings(KeyboardLanguage& keyboard_language,
                                  const std::map<std::string, std::string>& layout_names) {
  auto& mappings = keyboard_language.mappings;
  std::map<std::string, std::string> renamed;
  for (auto it = mappings.begin(); it != mappings.end();) {
    const auto layout = layout_names.find(it->first);
    if (layout == layout_names.end()) {
      ++it;
      continue;
    }
    renamed.emplace(layout->second, std::move(it->second));
    it = mappings.erase(it);
  }
  // What the user mapped under the layout's own name is the newer choice.
  for (auto& [layout, language] : renamed) mappings.emplace(layout, std::move(language));
}

const base::json::Record<KeyboardLanguage::LanguageObject>& json_record(
    base::json::For<KeyboardLanguage::LanguageObject>) {
  using L = KeyboardLanguage::LanguageObject;
  static const auto record = base::json::record<L>(
      "LanguageObject", base::json::field("language", &L::language).required());
  return record;
}

const base::json::Union<KeyboardLanguage::Entry>& json_union(
    base::json::For<KeyboardLanguage::Entry>) {
  static const auto union_ = base::json::untagged<KeyboardLanguage::Entry>("Entry");
  return union_;
}

const base::json::Record<KeyboardLanguage>& json_record(base::json::For<KeyboardLanguage>) {
  using base::json::field;
  using K = KeyboardLanguage;
  static const auto record =
      base::json::record<K>("KeyboardLanguage", field("enabled", &K::enabled),
                            field("mappings", &K::mappings).read_with(read_language_mappings));
  return record;
}

}  // namespace tavrin::app_settings
