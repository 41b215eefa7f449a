#include "kivra/runtime/selectable/units.hpp"

#include <algorithm>
#include <vector>

#include "base/unicode_text.hpp"
#include "kivra/runtime/nodes/key_index.hpp"
#include "kivra/text/grapheme.hpp"

namespace kivra::runtime::selectable {

namespace {

// The start of the character before `at` (at > 0).
std::size_t previous_char(std::string_view text, std::size_t at) { return base::unicode::floor_char_boundary(text, at - 1); }

// The path split after its last explicit segment: (head, positional tail); none without one.
std::optional<std::pair<std::string_view, std::string_view>> split_keyed(std::string_view path) {
  std::size_t end = path.size();
  while (true) {
    const std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    const std::size_t start = slash == std::string_view::npos || end == 0 ? 0 : slash + 1;
    const std::string_view segment = path.substr(start, end - start);
    if (!segment.empty() && segment.front() != '#') return std::pair{path.substr(0, end), path.substr(end)};
    if (start == 0) return std::nullopt;
    end = start - 1;
  }
}

}  // namespace

Range unit_at(std::string_view text, std::uint64_t offset, SelectionUnit unit) {
  std::size_t at = base::unicode::floor_char_boundary(text, static_cast<std::size_t>(std::min<std::uint64_t>(offset, text.size())));
  if (unit != SelectionUnit::Char && at != 0 && at == text.size()) at = previous_char(text, at);
  if (unit == SelectionUnit::Char) return {at, at};
  if (unit != SelectionUnit::Word) {
    const std::size_t before = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
    const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
    const std::size_t after = text.find('\n', at);
    return {start, after == std::string_view::npos ? text.size() : after + 1};
  }
  if (text.empty()) return {0, 0};
  // A press just past a line's end selects its last word; an empty line its line break.
  std::size_t probe = at;
  const auto breaks_line = [&](std::size_t i) { return i < text.size() && (text[i] == '\n' || text[i] == '\r'); };
  if (breaks_line(probe) && probe > 0 && text[probe - 1] != '\n') {
    probe = previous_char(text, probe);
    if (text[probe] == '\r' && probe > 0 && text[probe - 1] != '\n') probe = previous_char(text, probe);
  }
  std::vector<std::uint32_t> ends;
  text::grapheme::word_ends(text, ends);
  std::uint64_t start = 0;
  for (const std::uint32_t end : ends) {
    if (end > probe) return {start, end};
    start = end;
  }
  const std::uint64_t last_start = ends.size() >= 2 ? ends[ends.size() - 2] : 0;
  return {last_start, text.size()};
}

Range trim_uncopied(std::span<const el::text_spec::ByteRange> uncopied, std::uint64_t start, std::uint64_t end) {
  std::uint64_t s = start;
  for (bool moved = true; moved && s < end;) {
    moved = false;
    for (const auto& r : uncopied) {
      if (r.start <= s && s < r.end) {
        s = std::min<std::uint64_t>(end, r.end);
        moved = true;
        break;
      }
    }
  }
  std::uint64_t e = end;
  for (bool moved = true; moved && s < e;) {
    moved = false;
    for (const auto& r : uncopied) {
      if (r.start < e && e <= r.end) {
        e = std::max<std::uint64_t>(s, r.start);
        moved = true;
        break;
      }
    }
  }
  if (s < e) return {s, e};
  return {start, end};
}

Range extend(std::uint64_t anchor_start, std::uint64_t anchor_end, std::uint64_t start, std::uint64_t end) {
  if (start < anchor_start) return {anchor_end, start};
  return {anchor_start, std::max(anchor_end, end)};
}

bool kept(std::string_view before, std::string_view now, std::uint64_t upto) {
  if (upto == 0) return now.starts_with(before);
  if (upto > before.size() || upto > now.size()) return false;
  const auto at = static_cast<std::size_t>(upto);
  if (!base::unicode::is_char_boundary(before, at) || !base::unicode::is_char_boundary(now, at)) return false;
  return before.substr(0, at) == now.substr(0, at);
}

bool same_keyed_path(std::string_view a, std::string_view b) {
  const auto split_a = split_keyed(a);
  const auto split_b = split_keyed(b);
  if (!split_a || !split_b || split_a->second != split_b->second) return false;
  // The heads compare without their positional segments, as key paths do.
  return key_index::keyed_path_equal(split_a->first, split_b->first);
}

std::uint64_t elided_source_offset(std::uint64_t shown, std::uint64_t head_end, std::uint64_t tail_start) {
  if (shown <= head_end) return shown;
  if (shown < head_end + 3) return tail_start;
  return tail_start + (shown - head_end - 3);
}

}  // namespace kivra::runtime::selectable
