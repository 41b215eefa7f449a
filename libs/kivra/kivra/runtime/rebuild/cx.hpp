#pragma once
// The build context: what a view may read about the window while it is built, and what it
// reports back. Views reach the context of the build running on their thread through `current`.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kivra/memo/cache.hpp"
#include "kivra/runtime/rebuild/layout_read.hpp"

namespace kivra::runtime::cx {

// A selected range of one element's text, by the element's key path: node indexes do not
// survive the build.
struct KeyedRange {
  std::string key;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const KeyedRange&, const KeyedRange&) = default;
};

class Cx {
 public:
  // What the window gives view code: its pixel scale, its appearance, the selection's rectangles
  // (shared with the runtime, never copied) and a block of window geometry passed on unchanged.
  float scale = 1.0F;
  bool dark = false;
  std::shared_ptr<const std::vector<layout_read::Box>> selection_rects;
  std::array<std::array<float, 4>, 4> frame{};
  // The window's width and height in points as the build started (0 while it has none): a view
  // can choose its form from it before its first layout reports a box.
  std::array<float, 2> window{};
  // Values view code writes back: `out_a` stays with the context that wrote it, `out_b` and the
  // flags below reach the parent when a child is merged.
  float out_a = 0.0F;
  float out_b = 0.0F;
  std::uint16_t scroll_bar_preference = 0;  // the window's scroll-bar preference, passed through
  std::uint8_t preference = 0;
  bool reduce_motion_initial = false;  // the window's preference as the build started
  bool reduce_motion = false;          // in effect for this build
  bool raised = false;                 // view code asked for attention; ORed into the parent

  // A nested context for a sub-view built with its own settings: a copy of this one, the
  // selection's rectangles shared.
  Cx child() const { return *this; }
  // Folds a child back: its reduce-motion flag and `out_b`, its raised flag ORed in, and every
  // layout read it made that this context does not hold yet.
  void merge_child(Cx child);

  // The text selection's ranges, in selection order, as they stood when this build began.
  std::vector<KeyedRange> selected;
  // The boxes of the last layout, by read key, as the runtime saw them before this build.
  layout_read::SeenMap boxes;
  // The reads this build made, in first-read order.
  std::vector<layout_read::LayoutRead> reads;
  // The focused text input's path and caret rectangle as last reported, and whether this build
  // read them: a tree that did is built again when the caret moves.
  std::optional<std::pair<std::string, layout_read::Box>> caret;
  bool caret_read = false;

  const std::optional<std::pair<std::string, layout_read::Box>>& read_caret() {
    caret_read = true;
    return caret;
  }

  // The box `key` had in the last layout, recorded with the default comparison.
  std::optional<layout_read::Box> read_layout(std::string_view key,
                                              std::source_location at = std::source_location::current());
  // `map` of that box; the read counts as changed only when the mapped value changes. `map` is a
  // stateless callable (a lambda without captures), so that equal types compare equally.
  template <class F>
  auto read_layout_with(std::string_view key, F map, std::source_location at = std::source_location::current())
      -> std::optional<std::invoke_result_t<F, const layout_read::Box&>> {
    static_assert(std::is_empty_v<F> && std::is_default_constructible_v<F>, "a layout read's map captures nothing");
    layout_read::note_read_at(reads, key, layout_read::TypedComparison{&same_mapped<F>, &type_tag<F>}, at);
    const layout_read::OptionalBox seen = layout_read::seen_rect(boxes, key);
    note_in_memo(key, seen, mapping_id<F>());
    if (!seen) return std::nullopt;
    return map(*seen);
  }

 private:
  // Tells the innermost memo scope what a read saw, so that a memoised subtree that read a box
  // is not reused blind to it; a mapped read names its mapping by one shared value per type.
  static void note_in_memo(std::string_view key, const layout_read::OptionalBox& seen,
                           std::shared_ptr<const void> mapping);
  template <class F>
  static const std::shared_ptr<const void>& mapping_id() {
    static const std::shared_ptr<const void> id = std::make_shared<const char>('\0');
    return id;
  }
  template <class F>
  static bool same_mapped(const layout_read::Box& seen, const layout_read::Box& now) {
    return F{}(seen) == F{}(now);
  }
  template <class F>
  static constexpr char type_tag = 0;
};

// The context of the view build running on this thread; none outside one.
Cx* current();

// How the memo scope checks a memoised subtree's layout reads against the current context's
// boxes, and makes them again there when it reuses the subtree.
memo::ReadCheck memo_read_check();

// Makes `cx` the current context for its lifetime; the one before comes back on every exit.
class Scope {
 public:
  explicit Scope(Cx& cx);
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  ~Scope();

 private:
  Cx* before_;
};

}  // namespace kivra::runtime::cx
