#include "control/cli/language.hpp"

#include "app_paths/app_paths.hpp"
#include "base/file.hpp"
#include "base/json_tree.hpp"
#include "desktop/i18n.hpp"

namespace tavrin::control::cli {

namespace {

// Far above any real settings file, and small enough that a command line never waits on it.
constexpr std::size_t kLanguageReadLimit = 4'194'304;

}  // namespace

std::optional<std::string> ui_language_of(std::string_view settings_text) {
  auto tree = base::json::parse_tree(settings_text);
  if (!tree || !tree->is_object()) return std::nullopt;
  const auto* code = tree->find("ui_language");
  if (code == nullptr || !code->is_string()) return std::nullopt;
  return code->string();
}

void set_command_line_language() {
  std::optional<std::string> code;
  if (auto folder = app_paths::app_data_dir()) {
    if (auto text = base::file::read_file(*folder / "settings.json", kLanguageReadLimit)) code = ui_language_of(*text);
  }
  desktop::i18n::set_language(code ? std::optional<std::string_view>(*code) : std::nullopt);
}

}  // namespace tavrin::control::cli
