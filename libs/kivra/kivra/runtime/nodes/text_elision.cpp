// Elision: a text that does not fit its width or its line limit is shown shortened around an
// ellipsis, cut on grapheme-cluster boundaries and searched for the longest kept part that fits.
// The results live in the text system's elision cache between commits.

#include <algorithm>
#include <bit>

#include "base/panic.hpp"
#include "base/unicode_text.hpp"
#include "kivra/runtime/nodes/elision.hpp"
#include "kivra/text/grapheme.hpp"
#include "kivra/text/secret_string.hpp"

namespace kivra::runtime::text_layout {

namespace {

constexpr std::string_view kEllipsis = "\u2026";
constexpr std::uint64_t kEllipsisBytes = 3;
// Whether a layout of this width fits a maximum width: shaping noise of half a pixel is allowed.
bool fits_width(float width, float max_width) { return width <= max_width + 0.5F; }

template <class Item>
std::vector<Item> kept_items(const Elision& e, std::span<const Item> items) {
  std::vector<Item> out;
  out.reserve(items.size());
  for (const Item& item : items) {
    const el::text_spec::ByteRange r = e.map(item.start, item.end);
    if (r.start >= r.end) continue;
    Item copy = item;
    copy.start = r.start;
    copy.end = r.end;
    out.push_back(copy);
  }
  return out;
}

// The key of an elision: the text's identity, the kind of elision and the width it fits.
std::uint64_t elision_key(std::uint64_t text_hash, std::uint64_t kind, std::uint64_t position, float max_width,
                          std::uint64_t alignment) {
  std::uint64_t h = text::hash::mix(text_hash, kind);
  h = text::hash::mix(h, position);
  h = text::hash::mix(h, std::bit_cast<std::uint32_t>(max_width));
  return text::hash::mix(h, alignment);
}

std::uint64_t elided_text_hash(const el::text_spec::TextSpec& spec, float scale, float max_width) {
  std::uint64_t h = 0;
  if (spec.cached_hash && spec.cached_hash->scale == scale) {
    h = spec.cached_hash->hash;
  } else {
    h = text::hash::mix_f32(text::hash::text_hash(spec.source_text(), spec.spans, spec.font, 0, scale), max_width);
  }
  const std::span<const text::span::PillChip> pills =
      spec.extras ? std::span<const text::span::PillChip>(spec.extras->pills) : std::span<const text::span::PillChip>();
  if (!pills.empty() || spec.layout_flag) {
    h = text::hash::mix_bool(h, spec.layout_flag);
    for (const auto& pill : pills) {
      h = text::hash::mix_bool(h, pill.icon == nullptr);
      h = text::hash::mix(h, pill.start);
      h = text::hash::mix(h, pill.end);
    }
  }
  return h;
}

std::uint32_t elision_cost(std::size_t length, const Elision& e) {
  const std::uint64_t shown =
      e.prefix_end >= length ? length : e.prefix_end + kEllipsisBytes + (length - e.suffix_start);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(shown * 64 + 2048, 0xFFFFFFFFull));
}

// Looks the key up; a hit is marked used in this commit.
std::optional<ElidedLayout> cached(text::TextSystem& text, std::uint64_t key) {
  const auto hit = text.elision_cache.find(key);
  if (hit == text.elision_cache.end()) return std::nullopt;
  hit->second.last_used = text.commit();
  return ElidedLayout{hit->second.layout, Elision{hit->second.prefix_end, hit->second.suffix_start}};
}

void keep(text::TextSystem& text, std::uint64_t key, std::uint64_t text_hash, std::size_t length,
          const ElidedLayout& result) {
  text.elision_cache[key] = text::KeptElision{.layout = result.layout,
                                              .prefix_end = result.elision.prefix_end,
                                              .suffix_start = result.elision.suffix_start,
                                              .text_hash = text_hash,
                                              .last_used = text.commit(),
                                              .cost = elision_cost(length, result.elision)};
}

// Lays the shown text of one candidate out: prefix, ellipsis and suffix in the reused buffer,
// with the spans carried over, no embedded items and no cached hash.
text::SharedLayout lay_out_candidate(text::TextSystem& text, const el::text_spec::TextSpec& spec, const Elision& e,
                                     text::hash::WrapWidth wrap, std::uint8_t alignment, float scale,
                                     ElisionScratch& scratch) {
  const std::string_view source = spec.source_text();
  if (!scratch.text.empty()) kivra::detail::wipe(scratch.text.data(), scratch.text.size());
  scratch.text.clear();
  scratch.text.append(source.substr(0, e.prefix_end));
  scratch.text.append(kEllipsis);
  scratch.text.append(source.substr(e.suffix_start));
  scratch.spans.clear();
  for (const text::span::Span& span : spec.spans) {
    text::span::Span copy = span;
    const el::text_spec::ByteRange r = e.map(span.start, span.end);
    copy.start = r.start;
    copy.end = r.end;
    scratch.spans.push_back(copy);
  }
  // A known hash of 0 keeps the candidate out of the layout cache without hashing its text.
  return text.layout_spans(std::uint64_t{0}, scratch.text, scratch.spans, {}, {}, spec.font, wrap, alignment,
                           spec.break_anywhere, false, scale);
}

// The visible width of a layout's last line, 0 without lines.
float last_line_width(const text::Layout& layout) {
  return layout.lines().empty() ? 0.0F : layout.lines().back().width;
}

bool fits_lines(const text::Layout& layout, std::uint32_t max_lines, float max_width) {
  return layout.lines().size() <= max_lines && fits_width(last_line_width(layout), max_width);
}

// The largest count in [0, n] whose candidate fits; the candidate for 0 when none does.
template <class Candidate, class Fits>
ElidedLayout search(std::size_t n, Candidate&& candidate, Fits&& fits) {
  std::size_t lo = 0;
  std::size_t hi = n;
  std::optional<ElidedLayout> best;
  std::size_t best_k = 0;
  while (lo < hi) {
    const std::size_t mid = (lo + hi + 1) / 2;
    ElidedLayout tried = candidate(mid);
    if (fits(*tried.layout)) {
      best = std::move(tried);
      best_k = mid;
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  if (best && best_k == lo) return std::move(*best);
  return candidate(0);
}

struct WipeScratch {
  ElisionScratch& scratch;
  bool concealed;
  ~WipeScratch() {
    if (concealed && !scratch.text.empty()) kivra::detail::wipe(scratch.text.data(), scratch.text.size());
  }
};

bool blank_cluster(std::string_view text, const std::vector<std::uint32_t>& b, std::size_t i) {
  return text::grapheme::blank(text.substr(b[i], b[i + 1] - b[i]));
}

bool white_char(std::string_view c) { return text::grapheme::blank(c); }

}  // namespace

el::text_spec::ByteRange Elision::map(std::uint32_t s, std::uint32_t e) const {
  const std::uint64_t k = prefix_end;
  const std::uint64_t r = suffix_start;
  const std::uint64_t shown_end = k + kEllipsisBytes;
  if (e <= k) return {s, e};
  if (s >= r) {
    return {static_cast<std::uint32_t>(s - r + shown_end), static_cast<std::uint32_t>(e - r + shown_end)};
  }
  const std::uint64_t end = e > r ? e - r + shown_end : shown_end;
  const std::uint64_t start = (s < k || (s == k && e > r)) ? s : shown_end;
  return {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(std::max(end, start))};
}

std::vector<text::span::Span> Elision::spans(std::span<const text::span::Span> items) const {
  std::vector<text::span::Span> out(items.begin(), items.end());
  for (text::span::Span& span : out) {
    const el::text_spec::ByteRange r = map(span.start, span.end);
    span.start = r.start;
    span.end = r.end;
  }
  return out;
}

std::vector<text::span::TextHighlight> Elision::highlights(std::span<const text::span::TextHighlight> items) const {
  return kept_items(*this, items);
}

std::vector<el::text_spec::ByteRange> Elision::rings(std::span<const el::text_spec::ByteRange> items) const {
  return kept_items(*this, items);
}

std::vector<el::text_spec::ByteRange> Elision::strikes(std::span<const el::text_spec::ByteRange> items) const {
  return kept_items(*this, items);
}

std::uint8_t layout_alignment(const el::text_spec::TextSpec& spec) {
  using A = text::engine::Alignment;
  if (spec.wrap && spec.justify) return static_cast<std::uint8_t>(A::Justify);
  if (spec.align == 0 || !spec.wrap) return static_cast<std::uint8_t>(A::Start);
  return static_cast<std::uint8_t>(spec.align == 1 ? A::Center : A::End);
}

ElidedLayout truncated(text::TextSystem& text, const el::text_spec::TextSpec& spec, float scale, float max_width,
                       ElisionScratch& scratch) {
  const std::string_view source = spec.source_text();
  const WipeScratch wipe{scratch, spec.concealed};
  std::uint64_t hash = 0;
  std::uint64_t key = 0;
  if (!spec.concealed) {
    hash = elided_text_hash(spec, scale, max_width);
    key = elision_key(hash, 0, spec.elide, max_width, 0);
    if (auto hit = cached(text, key)) return std::move(*hit);
  }
  std::vector<std::uint32_t>& b = scratch.bounds;
  b.clear();
  text::grapheme::boundaries(source, 0, source.size(), b);
  const std::size_t n = b.size() - 1;
  scratch.text.reserve(source.size() + kEllipsisBytes);
  auto candidate = [&](std::size_t k) {
    std::size_t head = k;
    std::size_t tail = 0;
    if (spec.elide == 1) {
      tail = k / 2;
      head = k - tail;
    } else if (spec.elide >= 2) {
      head = 0;
      tail = k;
    }
    while (head > 0 && blank_cluster(source, b, head - 1)) --head;
    std::size_t first = n - tail;
    while (first < n && blank_cluster(source, b, first)) ++first;
    const Elision e{b[head], b[first]};
    return ElidedLayout{lay_out_candidate(text, spec, e, text::hash::WrapWidth::none(), 0, scale, scratch), e};
  };
  ElidedLayout result =
      search(n, candidate, [&](const text::Layout& layout) { return fits_width(layout.width(), max_width); });
  if (!spec.concealed) keep(text, key, hash, source.size(), result);
  return result;
}

ElidedLayout truncated(text::TextSystem& text, const el::text_spec::TextSpec& spec, float scale, float max_width) {
  ElisionScratch scratch;
  return truncated(text, spec, scale, max_width, scratch);
}

std::optional<ElidedLayout> limit_lines(text::TextSystem& text, const el::text_spec::TextSpec& spec,
                                        const text::Layout& full, float scale, float max_width,
                                        ElisionScratch& scratch) {
  const std::uint32_t max_lines = spec.max_lines;
  if (max_lines == 0) return std::nullopt;
  const auto lines = full.lines();
  if (lines.size() <= max_lines && fits_width(last_line_width(full), max_width)) return std::nullopt;
  const std::string_view source = spec.source_text();
  const WipeScratch wipe{scratch, spec.concealed};
  const std::uint8_t alignment = layout_alignment(spec);
  std::uint64_t hash = 0;
  std::uint64_t key = 0;
  if (!spec.concealed) {
    hash = elided_text_hash(spec, scale, max_width);
    key = elision_key(hash, 1, max_lines, max_width, alignment);
    if (auto hit = cached(text, key)) return hit;
  }
  const std::size_t length = source.size();
  const std::size_t last = std::max<std::size_t>(std::min<std::size_t>(lines.size(), max_lines), 1) - 1;
  const std::size_t from = last < lines.size() ? std::min<std::size_t>(lines[last].start, length) : 0;
  std::size_t to = length;
  if (lines.size() > max_lines && last + 1 < lines.size()) to = std::min<std::size_t>(lines[last + 1].end, length);
  to = std::max(to, from);
  std::vector<std::uint32_t>& b = scratch.bounds;
  b.clear();
  text::grapheme::boundaries(source, from, to, b);
  const std::size_t n = b.size() - 1;
  // Without any cluster of the last line, the text before it ends the shown text, less its
  // trailing white space.
  std::size_t before = from;
  while (before > 0) {
    const std::size_t start = base::unicode::floor_char_boundary(source, before - 1);
    if (!white_char(source.substr(start, before - start))) break;
    before = start;
  }
  scratch.text.reserve(to + kEllipsisBytes);
  const text::hash::WrapWidth wrap = text::hash::WrapWidth::of(max_width);
  auto candidate = [&](std::size_t k) {
    while (k > 0 && blank_cluster(source, b, k - 1)) --k;
    const Elision e{k > 0 ? b[k] : before, length};
    return ElidedLayout{lay_out_candidate(text, spec, e, wrap, alignment, scale, scratch), e};
  };
  ElidedLayout result =
      search(n, candidate, [&](const text::Layout& layout) { return fits_lines(layout, max_lines, max_width); });
  if (!spec.concealed) keep(text, key, hash, length, result);
  return result;
}

std::optional<ElidedLayout> limit_lines(text::TextSystem& text, const el::text_spec::TextSpec& spec,
                                        const text::Layout& full, float scale, float max_width) {
  ElisionScratch scratch;
  return limit_lines(text, spec, full, scale, max_width, scratch);
}

}  // namespace kivra::runtime::text_layout
