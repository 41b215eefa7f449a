#pragma once
// The memoised view results a window keeps between builds. This least form passes every view
// through and keeps only its generation counter, the snapshot scope and the entry count, so
// the rebuild's bookkeeping around it is in place.

#include <cstdint>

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

 private:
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
