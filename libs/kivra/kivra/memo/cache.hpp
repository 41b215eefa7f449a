#pragma once
// The memoised view results a window keeps between builds. Views pass through it (the builder a
// view memoises with is not in yet); what it keeps is its generation counter, the snapshot scope,
// the entry count and, per memo key, where the last commit's list holds that memo's nodes.

#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <vector>

#include "kivra/memo/flattened.hpp"

namespace kivra::memo {

class MemoCache {
 public:
  std::uint64_t generation() const { return generation_; }
  std::uint64_t clears() const { return clears_; }
  std::uint64_t entries() const { return entries_; }
  void clear() {
    entries_ = 0;
    ++clears_;
  }
  // Drops the entries the build of `generation` did not use, and starts that generation.
  void keep_since(std::uint64_t generation) { generation_ = generation; }

  // The memoised subtrees of the committed list by memo key, and how far the next flattening may
  // match old positions.
  struct KeyHash {
    std::size_t operator()(std::uint64_t key) const noexcept {
      return static_cast<std::size_t>(key * 0x9E3779B97F4A7C15ULL);
    }
  };
  std::unordered_map<std::uint64_t, runtime::memo_reuse::FlattenedMemo, KeyHash> flattened;
  std::size_t matchable = 0;
  // The buffers one flattening fills, handed back by each commit to be filled again.
  std::vector<runtime::memo_reuse::PendingFlat> pending_buffer;
  std::vector<runtime::memo_reuse::ReusedSpan> spans_buffer;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs_buffer;

  // Turns one commit's bookkeeping into the table the next flattening consults: entries inside
  // a reused span follow it, pending records become entries, and everything else goes. `id_at`
  // reads the id of a position of the committed list.
  void commit_flattened(const std::function<kivra_motion::props::NodeId(std::size_t)>& id_at, std::size_t matchable,
                        std::vector<runtime::memo_reuse::PendingFlat>* pending,
                        std::vector<runtime::memo_reuse::ReusedSpan>& spans,
                        std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs);

 private:
  std::vector<std::size_t> span_order_;
  std::uint64_t generation_ = 0;
  std::uint64_t clears_ = 0;
  std::uint64_t entries_ = 0;
};

namespace snapshot {
// Marks a build in progress on this thread; nested scopes count.
class Scope {
 public:
  Scope();
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};
Scope enter();
std::uint32_t depth();
}  // namespace snapshot

}  // namespace kivra::memo
