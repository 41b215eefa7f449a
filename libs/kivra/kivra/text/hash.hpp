#pragma once
// Hashes of texts and layouts. They need only be stable within one process.

#include "kivra/text/edit_records.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/text/span.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace kivra::text::hash {

inline constexpr std::uint64_t MIX_KEY = 0x243F6A8885A308D3ull;

// Low XOR high half of the 128-bit product with the golden-ratio constant.
std::uint64_t fold(std::uint64_t x);
inline std::uint64_t mix(std::uint64_t h, std::uint64_t v) { return fold(h ^ v ^ MIX_KEY); }
// A boolean mixes as the key itself or the key with bit 0 cleared.
inline std::uint64_t mix_bool(std::uint64_t h, bool v) { return fold(h ^ (v ? MIX_KEY - 1 : MIX_KEY)); }
std::uint64_t mix_f32(std::uint64_t h, float v);
std::uint64_t mix_string(std::uint64_t h, std::string_view text);

// One string alone, hashed as `text_hash` hashes its text.
std::uint64_t run_hash(std::string_view text);

// What determines the shaping: the text, the spans' layout fields, the font record and the scale.
std::uint64_t text_hash(std::string_view text, std::span<const span::Span> spans,
                        const el::text_spec::TextFont& font, std::uint64_t seed, float scale);

struct WrapWidth {
  std::uint32_t tag = 0;  // 1: `width` holds, in device pixels
  float width = 0;
  static WrapWidth none() { return {}; }
  static WrapWidth of(float width) { return {1, width}; }
  bool present() const { return tag == 1; }
};

// The text hash itself when nothing but the shaping matters, else mixed with the wrap width, the
// alignment and the blocks.
std::uint64_t layout_key(std::uint64_t text_hash, WrapWidth wrap, std::uint8_t alignment,
                         std::span<const edit::model::Block> blocks);

}  // namespace kivra::text::hash
