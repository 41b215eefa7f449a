#include "kivra/text/trak.hpp"

#include <algorithm>
#include <cmath>

#include "kivra/text/sfnt_read.hpp"

namespace kivra::text::trak {

namespace {

using sfnt::fixed;
using sfnt::u16;
using sfnt::u32;

}  // namespace

std::optional<Trak> parse(std::span<const std::uint8_t> t, float units_per_em) {
  // version (4), format (2), horizontal offset (2), vertical offset (2), reserved (2).
  if (!(units_per_em != 0) || t.size() < 12) return std::nullopt;
  const std::size_t horizontal = u16(t, 6);
  if (horizontal == 0 || horizontal + 8 > t.size()) return std::nullopt;
  const std::size_t tracks = u16(t, horizontal);
  const std::size_t sizes = u16(t, horizontal + 2);
  const std::size_t size_table = u32(t, horizontal + 4);
  const std::size_t records = horizontal + 8;
  if (tracks == 0 || sizes == 0 || records + 8 * tracks > t.size() || size_table + 4 * sizes > t.size()) {
    return std::nullopt;
  }
  auto value = [&](std::size_t k) { return fixed(t, records + 8 * k); };
  // j: the first track above 0, else the last; i: back from the last while the one before is not
  // negative.
  std::size_t j = tracks - 1;
  for (std::size_t k = 0; k < tracks; ++k) {
    if (value(k) > 0) {
      j = k;
      break;
    }
  }
  std::size_t i = tracks - 1;
  while (i > 0 && value(i - 1) >= 0) --i;
  auto values = [&](std::size_t k) -> std::optional<std::vector<float>> {
    const std::size_t at = u16(t, records + 8 * k + 6);
    if (at + 2 * sizes > t.size()) return std::nullopt;
    std::vector<float> out(sizes);
    for (std::size_t s = 0; s < sizes; ++s) out[s] = static_cast<std::int16_t>(u16(t, at + 2 * s));
    return out;
  };
  const auto vj = values(j);
  const auto vi = i == j ? vj : values(i);
  if (!vj || !vi) return std::nullopt;
  float u = 0;
  if (i != j && std::abs(value(i) - value(j)) >= 0x1p-23F) u = -value(j) / (value(i) - value(j));
  Trak out;
  out.units_per_em = units_per_em;
  for (std::size_t s = 0; s < sizes; ++s) out.entries.emplace_back(fixed(t, size_table + 4 * s), (*vj)[s] + u * ((*vi)[s] - (*vj)[s]));
  return out;
}

float Trak::value_at(float x) const {
  if (entries.empty()) return 0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (entries[k].first < x) continue;
    if (k == 0) return entries[0].second;
    const auto [s0, v0] = entries[k - 1];
    const auto [s1, v1] = entries[k];
    if (std::abs(s1 - s0) < 0x1p-23F) return (v0 + v1) / 2;
    return v0 + (v1 - v0) * (x - s0) / (s1 - s0);
  }
  return entries.back().second;
}

float Trak::tracking(bool automatic, float px, float pt) const {
  const float at_px = std::round(value_at(px));
  const float wanted = automatic ? std::trunc(value_at(pt)) : 0.0F;
  return px * (wanted - at_px) / units_per_em;
}

std::shared_ptr<const Trak> font_trak(const TableReader& tables, float units_per_em) {
  if (!tables(engine::tag("STAT"))) return nullptr;
  const auto table = tables(engine::tag("trak"));
  if (!table) return nullptr;
  auto parsed = parse(*table, units_per_em);
  return parsed ? std::make_shared<const Trak>(std::move(*parsed)) : nullptr;
}

TableReader sfnt_tables(std::span<const std::byte> data, std::uint32_t face) {
  const std::span<const std::uint8_t> t{reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
  return [t, face](std::uint32_t tag) -> std::optional<std::vector<std::uint8_t>> {
    std::size_t font = 0;
    if (t.size() >= 12 && u32(t, 0) == engine::tag("ttcf")) {
      if (face >= u32(t, 8) || 12 + 4 * std::size_t{face} + 4 > t.size()) return std::nullopt;
      font = u32(t, 12 + 4 * std::size_t{face});
    } else if (face != 0) {
      return std::nullopt;
    }
    if (font + 12 > t.size()) return std::nullopt;
    const std::size_t count = u16(t, font + 4);
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t record = font + 12 + 16 * k;
      if (record + 16 > t.size()) return std::nullopt;
      if (u32(t, record) != tag) continue;
      const std::size_t at = u32(t, record + 8);
      const std::size_t length = u32(t, record + 12);
      if (at > t.size() || length > t.size() - at) return std::nullopt;
      return std::vector<std::uint8_t>(t.begin() + static_cast<std::ptrdiff_t>(at),
                                       t.begin() + static_cast<std::ptrdiff_t>(at + length));
    }
    return std::nullopt;
  };
}

float units_per_em(const TableReader& tables) {
  const auto head = tables(engine::tag("head"));
  return head && head->size() >= 20 ? static_cast<float>(u16(*head, 18)) : 0.0F;
}

}  // namespace kivra::text::trak

namespace kivra::text::line_metrics {

float stream_height_lag(const engine::Paragraph& layout, float available, float scale) {
  const auto lines = layout.lines();
  if (lines.empty()) return 0;
  const engine::Line& last = lines.back();
  const float k = lines.size() == 1 ? 0.52F : 0.82F;
  const float t = std::clamp(last.width / std::max(available, 1.0F), 0.0F, 1.0F);
  return std::round(k * (last.height / scale) * (1 - t) * 64.0F) / 64.0F;
}

}  // namespace kivra::text::line_metrics
