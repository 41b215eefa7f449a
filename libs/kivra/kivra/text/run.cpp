#include "kivra/text/run.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kivra/text/grapheme.hpp"
#include "kivra/text/text_system.hpp"

namespace kivra::text::run {

std::optional<std::size_t> RunLayout::stop_at(std::uint32_t byte) const {
  const auto after = std::upper_bound(stops.begin(), stops.end(), byte,
                                      [](std::uint32_t b, const RunStop& s) { return b < s.byte; });
  if (after == stops.begin()) return std::nullopt;
  const auto at = static_cast<std::size_t>(after - stops.begin()) - 1;
  if (stops[at].byte != byte || at + 1 == stops.size()) return std::nullopt;
  return at;
}

std::optional<float> RunLayout::x(std::uint32_t byte) const {
  const auto at = stop_at(byte);
  if (!at) return std::nullopt;
  return stops[*at].x;
}

RunLayout RunLayout::from_layout(std::shared_ptr<engine::Paragraph> layout, std::string_view text) {
  RunLayout out;
  std::vector<std::uint32_t> starts;
  grapheme::boundaries(text, 0, text.size(), starts);
  starts.pop_back();  // the text's end, which gets the final stop
  std::vector<float> xs(starts.size(), std::numeric_limits<float>::infinity());
  // The stop of a byte: the last grapheme start at or before it.
  const auto stop_of = [&](std::uint32_t byte) -> std::size_t {
    const auto after = std::upper_bound(starts.begin(), starts.end(), byte);
    return after == starts.begin() ? 0 : static_cast<std::size_t>(after - starts.begin()) - 1;
  };
  std::vector<std::pair<std::size_t, RunGlyph>> owned;
  for (const engine::Line& line : layout->lines()) {
    const float left = line.start_x + line.offset;
    for (const engine::Run& r : line.runs) {
      // Where each cluster starts: its stop takes the leftmost pen of its clusters.
      float pen = left + r.x;
      for (std::size_t g = 0; g < r.glyphs.size();) {
        const std::uint32_t cluster = r.glyphs[g].cluster;
        float advance = 0;
        for (; g < r.glyphs.size() && r.glyphs[g].cluster == cluster; ++g) advance += r.glyphs[g].advance;
        if (!starts.empty()) {
          float& x = xs[stop_of(cluster)];
          x = std::min(x, pen);
        }
        pen += advance;
      }
      const auto face = static_cast<std::uint16_t>(out.faces.size());
      out.faces.push_back({TextSystem::run_font(r, line.baseline), r.coords});
      for (const engine::Glyph& g : r.glyphs) {
        owned.emplace_back(starts.empty() ? 0 : stop_of(g.cluster), RunGlyph{g.id, left + r.x + g.x, g.y, face});
      }
    }
  }
  std::stable_sort(owned.begin(), owned.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out.glyphs.reserve(owned.size());
  for (const auto& [stop, glyph] : owned) out.glyphs.push_back(glyph);
  std::size_t counted = 0;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    // A grapheme no cluster starts in (the second letter of a ligature) stands where the one
    // before it does.
    if (!std::isfinite(xs[i])) xs[i] = i == 0 ? 0.0F : xs[i - 1];
    while (counted < owned.size() && owned[counted].first < i) ++counted;
    out.stops.push_back({starts[i], std::round(xs[i] * 64.0F) / 64.0F, static_cast<std::uint32_t>(counted)});
  }
  out.stops.push_back({static_cast<std::uint32_t>(text.size()), std::ceil(layout->width() - 0.001F),
                       static_cast<std::uint32_t>(owned.size())});
  out.layout = std::move(layout);
  return out;
}

}  // namespace kivra::text::run
