#include "kivra/text/hash.hpp"

#include <bit>
#include <cstring>

namespace kivra::text::hash {

__extension__ typedef unsigned __int128 Wide;

std::uint64_t fold(std::uint64_t x) {
  const Wide product = static_cast<Wide>(x) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

std::uint64_t mix_f32(std::uint64_t h, float v) { return mix(h, std::bit_cast<std::uint32_t>(v)); }

std::uint64_t mix_string(std::uint64_t h, std::string_view text) {
  h = mix(h, text.size());
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, 8);
    h = mix(h, word);
  }
  if (at < text.size()) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, text.size() - at);
    h = mix(h, word);
  }
  return h;
}

std::uint64_t run_hash(std::string_view text) { return mix_string(0, text); }

std::uint64_t text_hash(std::string_view text, std::span<const span::Span> spans,
                        const el::text_spec::TextFont& font, std::uint64_t seed, float scale) {
  std::uint64_t h = mix_string(seed, text);
  for (const span::Span& s : spans) {
    h = mix(h, s.start);
    h = mix(h, s.end);
    h = mix_bool(h, s.mono);
    h = mix_bool(h, s.weight.has_value());
    if (s.weight) h = mix_f32(h, *s.weight);
    h = mix_bool(h, s.size.has_value());
    if (s.size) h = mix_f32(h, *s.size);
    h = mix_bool(h, s.italic);
  }
  h = mix_f32(h, font.size);
  h = mix_f32(h, font.weight);
  h = mix(h, static_cast<std::uint64_t>(font.family.kind));
  if (font.family.kind == tok::Family::Kind::Named) h = mix_string(h, font.family.name);
  h = mix_f32(h, font.line_height);
  h = mix_f32(h, font.letter_spacing);
  h = mix_f32(h, scale);
  h = mix_string(h, font.variations);
  h = mix_string(h, font.features);
  h = mix(h, static_cast<std::uint64_t>(font.optical_size.kind));
  if (font.optical_size.kind == el::text_spec::OpticalSize::Kind::Fixed) h = mix_f32(h, font.optical_size.value);
  return mix_bool(h, font.italic);
}

std::uint64_t layout_key(std::uint64_t text_hash, WrapWidth wrap, std::uint8_t alignment,
                         std::span<const edit::model::Block> blocks) {
  bool any_block = false;
  for (const auto& block : blocks) any_block |= block.kind != edit::model::Block::Paragraph;
  if (!any_block && wrap.tag == 0 && alignment == 0) return text_hash;
  std::uint64_t h = mix(text_hash, wrap.tag);
  if (wrap.tag == 1) h = mix_f32(h, wrap.width);
  h = mix(h, alignment);
  h = mix_bool(h, any_block);
  if (any_block) {
    h = mix(h, blocks.size());
    for (const auto& block : blocks) {
      h = mix(h, block.kind);
      if (block.kind == edit::model::Block::Bullet || block.kind == edit::model::Block::Numbered) {
        h = mix(h, block.level);
      }
    }
  }
  return h;
}

}  // namespace kivra::text::hash
