#pragma once
// The language the text layer shapes with where several languages share a script (Han ideographs
// are drawn differently in Japanese, Korean and the Chinese conventions).

#include <optional>
#include <string>
#include <string_view>

namespace kivra::text::language {

// "ja", "ko", "zh-Hans", "zh-Hant", "zh-HK", or none for the script's own default. Later layouts
// use it.
void set_language(std::optional<std::string_view> tag);
std::optional<std::string> current();

}  // namespace kivra::text::language
