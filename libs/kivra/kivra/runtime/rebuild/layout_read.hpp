#pragma once
// Layout reads: what a view read of the boxes laid out last frame, and the comparisons that tell
// whether the view must be built again because something it read has moved since.

#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kivra/runtime/nodes/types.hpp"

namespace kivra::runtime::layout_read {

using Box = types::Rect;
using OptionalBox = std::optional<Box>;
// Answers whether the seen box and the current box are the same for the reader's purpose.
using Comparator = bool (*)(const Box& seen, const Box& now);
using SharedComparator = std::shared_ptr<const std::function<bool(const Box&, const Box&)>>;

// Keys that do not name one element as they are: a window key reads the element where it shows
// in the window, scroll offsets applied; the selection key reads the selection's boxes.
inline constexpr std::string_view window_prefix{"\x01window:", 8};
inline constexpr std::string_view selection_key{"\x01selection", 10};

// The comparison of a read: the default tolerance, a stateless comparator named by its type, or
// one shared comparator object.
struct DefaultComparison {};
struct TypedComparison {
  Comparator same = nullptr;
  const void* type = nullptr;  // one address per comparator type
};
struct SharedComparison {
  SharedComparator same;
};
using Comparison = std::variant<DefaultComparison, TypedComparison, SharedComparison>;

struct LayoutRead {
  Comparison comparison;
  std::string key;
  std::source_location at;

  // Whether the read's box moved from `seen` to `now` by its comparison.
  bool moved(const OptionalBox& seen, const OptionalBox& now) const;
};

// The text selection's ranges in a node list other than the arena: the element path and the
// selected span of its text.
struct SelectionRange {
  std::string path;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};
// A node list to compare reads against in place of the arena, with its selection ranges.
struct NodeList {
  std::span<const types::Node> nodes;
  std::span<const SelectionRange> ranges;
};

// The box each read key had when the reads were last recorded; an absent box: nothing answered.
using SeenMap = std::unordered_map<std::string, OptionalBox, types::PathHash, std::equal_to<>>;

// Records a read unless the list holds one with the same key and the same comparison.
void note_read_at(std::vector<LayoutRead>& reads, std::string_view key, Comparison comparison, std::source_location at);
// The seen box of a key; none for a key never recorded.
OptionalBox seen_rect(const SeenMap& seen, std::string_view key);
// The default comparison: a box came or went, or x, y, width or height changed by more than 0.5.
bool moved(const OptionalBox& before, const OptionalBox& now);

}  // namespace kivra::runtime::layout_read
