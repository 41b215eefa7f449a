#include "keyboard_input_sources/input_sources.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/x11_keyboard.hpp"
#include "platform/xkb_layouts.hpp"

namespace tavrin::keyboard_input_sources {

std::optional<std::string> current_source_id() {
  // The rules' layout name is what a user sets and maps ("de"); a server that does not say
  // leaves the group's own name.
  if (auto name = platform::x11::current_layout_name()) return name;
  auto layout = platform::x11::current_layout();
  if (!layout || layout->id.empty()) return std::nullopt;
  return layout->id;
}

std::vector<InputSource> sorted_sources(std::vector<InputSource> sources) {
  std::stable_sort(sources.begin(), sources.end(), [](const InputSource& a, const InputSource& b) {
    return a.name != b.name ? a.name < b.name : a.id < b.id;
  });
  // Consecutive entries of one identifier keep the first.
  sources.erase(std::unique(sources.begin(), sources.end(),
                            [](const InputSource& a, const InputSource& b) { return a.id == b.id; }),
                sources.end());
  return sources;
}

namespace {

// The language tags of an XKB layout: its rules name a country (or a language), so each known
// layout gets the tag of the language typed with it. A layout not in the table has none.
std::vector<std::string> layout_languages(std::string_view layout) {
  static constexpr std::pair<std::string_view, std::string_view> kTags[] = {
      {"us", "en-US"}, {"gb", "en-GB"}, {"au", "en-AU"}, {"ca", "en-CA"}, {"ie", "en-IE"}, {"es", "es-ES"},
      {"latam", "es"}, {"fr", "fr-FR"}, {"be", "fr-BE"}, {"de", "de-DE"}, {"at", "de-AT"}, {"ch", "de-CH"},
      {"pt", "pt-PT"}, {"br", "pt-BR"}, {"it", "it-IT"}, {"ru", "ru-RU"}, {"ua", "uk-UA"}, {"nl", "nl-NL"},
      {"pl", "pl-PL"}, {"se", "sv-SE"}, {"dk", "da-DK"}, {"fi", "fi-FI"}, {"cz", "cs-CZ"}, {"gr", "el-GR"},
      {"ro", "ro-RO"}, {"hu", "hu-HU"}, {"bg", "bg-BG"}, {"hr", "hr-HR"}, {"ee", "et-EE"}, {"lv", "lv-LV"},
      {"lt", "lt-LT"}, {"sk", "sk-SK"}, {"si", "sl-SI"}, {"jp", "ja-JP"}, {"cn", "zh-CN"}, {"kr", "ko-KR"},
  };
  for (const auto& [name, tag] : kTags) {
    if (name == layout) return {std::string(tag)};
  }
  return {};
}

}  // namespace

std::vector<InputSource> list_input_sources() {
  const auto names = platform::x11::layout_names();
  if (names.empty()) return {};
  // The catalogue names each layout; a layout it does not know shows its own name.
  std::map<std::string, std::string> descriptions;
  for (const auto& [description, layout] : platform::xkb::layout_names_by_description()) {
    descriptions.try_emplace(layout, description);
  }
  std::vector<InputSource> sources;
  for (const auto& id : names) {
    const auto found = descriptions.find(id);
    sources.push_back(InputSource{id, found != descriptions.end() ? found->second : id, layout_languages(id)});
  }
  return sorted_sources(std::move(sources));
}

}  // namespace tavrin::keyboard_input_sources
