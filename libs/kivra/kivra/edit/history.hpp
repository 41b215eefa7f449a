#pragma once
// The undo history of an editor: bounded pairs of full snapshots, shared between copies of one
// editor and copied on write.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "kivra/edit/model.hpp"
#include "kivra/text/secret_string.hpp"

namespace kivra::edit::history {

// Snapshots share their text; it is wiped when the last holder lets go. Their lists are shared
// the same way, so that consecutive snapshots of one state copy nothing.
using SharedText = std::shared_ptr<const SecretString>;
template <class T>
using SharedList = std::shared_ptr<const std::vector<T>>;

struct Snapshot {
  SharedText text;
  SharedList<model::MarkRange> marks;
  SharedList<model::Block> blocks;
  SharedList<std::uint32_t> soft_breaks;
  std::size_t anchor = 0;
  std::size_t focus = 0;

  std::string_view text_view() const { return text ? text->view() : std::string_view(); }
  bool same_text(std::string_view other) const { return text_view() == other; }
  bool same_text(const Snapshot& other) const { return text == other.text || text_view() == other.text_view(); }
  // Text, marks, blocks and soft breaks; the selection is not compared.
  static bool same_content(const Snapshot& a, const Snapshot& b);
};

struct Change {
  Snapshot before;
  Snapshot after;
  // The rough memory a change holds, which the history's budget counts.
  std::size_t cost() const;
};

// A replacement of the bytes [start, end) by `text`.
struct Splice {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string_view text;
};

inline constexpr std::size_t kMaxChanges = 128;
inline constexpr std::size_t kMaxBytes = 1'048'576;

struct History {
  std::deque<Change> undo;  // oldest first
  std::vector<Change> redo;  // the last undone change at the back
  std::size_t bytes = 0;
  bool coalesce = false;  // the newest change may still be extended by the next one
  // A weak handle was given out since the history last moved. A standard shared pointer does not
  // count its weak handles, so the history notes it, and moves on its next change only then.
  bool weak_handles = false;

  // Drops the oldest changes beyond the history's bounds.
  void trim();
  void reset() {
    const bool weak = weak_handles;
    *this = History();
    weak_handles = weak;
  }
};

}  // namespace kivra::edit::history
