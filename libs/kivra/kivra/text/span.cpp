#include "kivra/text/span.hpp"

#include <algorithm>

namespace kivra::text::span {

namespace {

// Ordered and disjoint already (every span but the last non-empty and ending at or before the
// next one's start): the common case of views and the editing model.
bool ordered_and_disjoint(const std::vector<Span>& spans) {
  for (std::size_t i = 0; i + 1 < spans.size(); ++i) {
    if (spans[i].empty() || spans[i].end > spans[i + 1].start) return false;
  }
  return true;
}

template <class T>
void take(std::optional<T>& field, const std::optional<T>& later) {
  if (later) field = later;
}

Span resolve(const std::vector<Span>& spans, const std::vector<std::size_t>& active, std::uint32_t a,
             std::uint32_t b) {
  Span out;
  for (const std::size_t i : active) {
    const Span& s = spans[i];
    take(out.weight, s.weight);
    take(out.size, s.size);
    take(out.color, s.color);
    take(out.underline, s.underline);
    if (s.background) {
      out.background = s.background;
      out.pad = s.pad;
    }
    out.mono = out.mono || s.mono;
    out.italic = out.italic || s.italic;
  }
  out.start = a;
  out.end = b;
  return out;
}

}  // namespace

bool Span::same_style(const Span& o) const {
  return weight == o.weight && size == o.size && color == o.color && background == o.background && pad == o.pad &&
         underline == o.underline && mono == o.mono && italic == o.italic;
}

std::vector<Span> flatten_spans(const std::vector<Span>& spans) {
  if (spans.size() < 2 || ordered_and_disjoint(spans)) {
    std::vector<Span> out;
    out.reserve(spans.size());
    for (const Span& s : spans) {
      if (!s.empty()) out.push_back(s);
    }
    return out;
  }

  std::vector<std::uint32_t> bounds;
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].empty()) continue;
    bounds.push_back(spans[i].start);
    bounds.push_back(spans[i].end);
    order.push_back(i);
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return spans[x].start < spans[y].start; });

  std::vector<Span> out;
  std::vector<std::size_t> active;  // input positions, ascending
  std::size_t next = 0;
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    const std::uint32_t a = bounds[k];
    const std::uint32_t b = bounds[k + 1];
    std::erase_if(active, [&](std::size_t i) { return spans[i].end <= a; });
    while (next < order.size() && spans[order[next]].start <= a) {
      const std::size_t i = order[next++];
      active.insert(std::lower_bound(active.begin(), active.end(), i), i);
    }
    if (active.empty()) continue;
    Span resolved = resolve(spans, active, a, b);
    if (!out.empty() && out.back().end == a && out.back().same_style(resolved)) {
      out.back().end = b;
    } else {
      out.push_back(resolved);
    }
  }
  return out;
}

}  // namespace kivra::text::span
