#pragma once
// One running fingerprint, fed word by word: what a paint read is told apart by, when a kept paint
// asks whether it still holds. Never stored; only compared within one process.

#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kivra/render/color.hpp"

namespace kivra::runtime::paint {

struct Fingerprint {
  std::uint64_t h = 0x243f6a8885a308d3ULL;
  void word(std::uint64_t v) { h = (std::rotl(h, 5) ^ v) * 0x9e3779b97f4a7c15ULL; }
  void real(float v) { word(std::bit_cast<std::uint32_t>(v)); }
  void real(double v) { word(std::bit_cast<std::uint64_t>(v)); }
  void pair(float a, float b) {
    word(std::uint64_t{std::bit_cast<std::uint32_t>(a)} | (std::uint64_t{std::bit_cast<std::uint32_t>(b)} << 32U));
  }
  void address(const void* p) { word(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p))); }
  void text(std::string_view s) {
    word(s.size());
    word(std::hash<std::string_view>{}(s));
  }
  void maybe_text(const std::optional<std::string>& s) {
    word(s ? 1 : 0);
    if (s) text(*s);
  }
  void colour(const color::Color& c) {
    real(c.r);
    real(c.g);
    real(c.b);
    real(c.a);
  }
};

}  // namespace kivra::runtime::paint
