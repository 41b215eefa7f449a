#include "app_settings/keyboard_language.hpp"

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

}  // namespace tavrin::app_settings
