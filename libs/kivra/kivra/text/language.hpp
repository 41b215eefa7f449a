#pragma once
// The language the text layer shapes with where several languages share a script (Han ideographs
// are drawn differently in Japanese, Korean and the Chinese conventions). One value per process,
// under a lock, with an epoch that text systems poll without taking the lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kivra/gpu/process_state.hpp"

namespace kivra::text::language {

// A parsed BCP 47 tag: its language, script and region parts, empty where the tag has none.
struct Tag {
  std::string language;
  std::string script;
  std::string region;
  // The canonical BCP 47 form ("zh-HK", "zh-Hant").
  std::string canonical;
  friend bool operator==(const Tag&, const Tag&) = default;
};

// Parses a BCP 47 tag; none when the tag does not parse or names no language.
std::optional<Tag> parse(std::string_view tag);

// `set_language` (in kivra/gpu/process_state.hpp) stores "ja", "ko", "zh-Hans", "zh-Hant", "zh-HK",
// or none for the script's own default. A tag that does not parse counts as none. The epoch grows
// by one whenever the stored value changes.
// The canonical tag of the stored value.
std::optional<std::string> current();
// The stored value with its parts.
std::optional<Tag> current_tag();
// Grows on every change; read without the lock.
std::uint64_t epoch();

}  // namespace kivra::text::language
