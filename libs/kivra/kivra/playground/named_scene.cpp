#include "kivra/playground/named_scene.hpp"

#include <cstdlib>
#include <vector>

#include "base/unicode_text.hpp"

namespace kivra::playground {

std::string unknown_scene_message(std::string_view name, std::span<const std::string_view> names) {
  std::string text = "no scene " + base::unicode::debug_quoted(name) + "; scenes: ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += names[i];
  }
  return text;
}

void exit_unknown_scene(std::string_view name, std::span<const std::string_view> names) {
  const std::string line = unknown_scene_message(name, names) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::exit(2);
}

}  // namespace kivra::playground
