#include "kivra/runtime/nodes/last_build.hpp"

namespace kivra::runtime::last_build {

std::optional<std::size_t> LastBuild::find(std::span<const types::Node> previous, std::size_t count, types::NodeId id) {
  if (cursor_ < count && previous[cursor_].id == id) return cursor_++;
  // The first few misses (rows that scrolled away, a row that enters) walk the previous nodes
  // instead of hashing them all: the answer is the id's last place, as the table gives it.
  constexpr std::size_t kWalks = 8;
  if (!built_ && walks_ < kWalks) {
    ++walks_;
    std::optional<std::size_t> last;
    for (std::size_t i = 0; i < count; ++i) {
      if (previous[i].id == id) last = i;
    }
    if (last) cursor_ = *last + 1;
    return last;
  }
  if (!built_) {
    table_.reserve(count);
    // Inserted in order, so that a repeated id answers its last position.
    for (std::size_t i = 0; i < count; ++i) table_.insert_or_assign(previous[i].id, i);
    built_ = true;
  }
  const auto found = table_.find(id);
  if (found == table_.end()) return std::nullopt;
  cursor_ = found->second + 1;
  return found->second;
}

}  // namespace kivra::runtime::last_build
