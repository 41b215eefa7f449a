#pragma once
// A short text that rolls to its next value grapheme by grapheme: kept graphemes glide to their
// new places, leaving ones roll out and new ones roll in, each a little slower than the one
// before. Which glyph element survives a change is decided by a per-thread memory of each key's
// last glyphs and a matching of old and new graphemes (by place value for numbers).

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra_kit/kit.hpp"

namespace kivra_kit::rolling_text {

enum class RollDirection : std::uint8_t { Right = 0, Left = 1, Down = 2, Up = 3 };

struct Glyph {
  std::string text;  // one grapheme
  std::uint64_t id = 0;
  bool rolls = false;
  friend bool operator==(const Glyph&, const Glyph&) = default;
};

struct Memory {
  std::optional<double> last_value;
  std::vector<std::pair<std::string, std::uint64_t>> glyphs;
  std::uint64_t next_id = 0;
  std::uint64_t last_used = 0;
};

struct MemoryStore {
  std::unordered_map<std::string, Memory> memories;
  std::uint64_t generation = 0;
  std::uint64_t bytes = 0;
};
// The calling thread's store.
MemoryStore& thread_store();

struct RollingText {
  std::string key;
  std::string text;
  std::optional<double> value;
  std::optional<kivra::el::text_spec::TextFont> font;
  std::optional<kivra::color::Color> color;
  float duration = 0.36F;
  float bounce = 0.12F;
  bool numeric = false;
  RollDirection direction = RollDirection::Up;

  kivra::el::El build(const kit::Kit& kit) &&;
};

// The glyphs of `text` and whether the roll runs the other way (the value fell).
std::pair<std::vector<Glyph>, bool> remember(const std::string& key, std::string_view text, std::optional<double> value,
                                             bool numeric);
// For every new grapheme, the index of the old one it keeps, or none.
std::vector<std::optional<std::size_t>> match_glyphs(const std::vector<std::string>& old_graphemes,
                                                     const std::vector<std::string>& new_graphemes, bool numeric);
// Trims the store past its limits, oldest first, never `current`.
void evict(MemoryStore& store, const std::string& current);

}  // namespace kivra_kit::rolling_text
