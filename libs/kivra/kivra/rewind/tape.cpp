#include "kivra/rewind/tape.hpp"

#include <cmath>

#include "base/sat_cast.hpp"

namespace kivra::rewind::tape {

namespace {

std::int32_t quantized(float value, float by) {
  return base::sat_cast<std::int32_t>(std::round(static_cast<double>(value) * by));
}

std::uint32_t header(std::uint32_t slot, std::uint32_t mask) { return (slot << 5) | mask; }

// Applies one frame's words to the states; false when they name a slot beyond the tables or
// claim more words than follow.
bool apply(std::vector<std::optional<Shot>>& states, std::deque<std::uint32_t>::const_iterator& at,
           std::deque<std::uint32_t>::const_iterator end, std::uint64_t words) {
  while (words > 0) {
    if (at == end) return false;
    const std::uint32_t word = *at++;
    --words;
    const std::uint32_t slot = word >> 5;
    const std::uint32_t mask = word & kAllComponents;
    if (slot >= states.size()) return false;
    if (mask == 0) {
      states[slot].reset();
      continue;
    }
    Shot shot = states[slot].value_or(Shot{});
    for (std::uint32_t bit = 0; bit < 5; ++bit) {
      if ((mask & (1U << bit)) == 0) continue;
      if (words == 0 || at == end) return false;
      shot[bit] = static_cast<std::int32_t>(*at++);
      --words;
    }
    states[slot] = shot;
  }
  return true;
}

}  // namespace

Shot quantize(const std::array<float, 4>& rect, float opacity) {
  return Shot{quantized(rect[0], 100), quantized(rect[1], 100), quantized(rect[2], 100), quantized(rect[3], 100),
              quantized(opacity, 1000)};
}

void Tape::begin(double time, float width, float height) {
  frame = frame == 0xFFFF'FFFFU ? 1 : frame + 1;
  extent = {width, height};
  recording = true;
  frame_time = time;
  changes_at_begin = changes.size();
  touched_current.clear();
}

std::uint32_t Tape::new_slot(std::string name) {
  const auto slot = static_cast<std::uint32_t>(slot_names.size());
  name_bytes += name.size();
  slot_names.push_back(std::move(name));
  constexpr auto kLowest = std::numeric_limits<std::int32_t>::min();
  last.push_back(Shot{kLowest, kLowest, kLowest, kLowest, kLowest});
  seen.push_back(0);
  base.emplace_back();
  return slot;
}

void Tape::record_slot(std::uint32_t slot, const Shot& shot) {
  if (seen[slot] == frame) return;
  const std::uint32_t previous = seen[slot];
  seen[slot] = frame;
  touched_current.push_back(slot);
  if (previous != 0 && frame == previous + 1) {
    std::uint32_t mask = 0;
    for (std::uint32_t bit = 0; bit < 5; ++bit) {
      if (shot[bit] != last[slot][bit]) mask |= 1U << bit;
    }
    if (mask == 0) return;
    changes.push_back(header(slot, mask));
    for (std::uint32_t bit = 0; bit < 5; ++bit) {
      if ((mask & (1U << bit)) != 0) changes.push_back(static_cast<std::uint32_t>(shot[bit]));
    }
  } else {
    changes.push_back(header(slot, kAllComponents));
    for (std::int32_t v : shot) changes.push_back(static_cast<std::uint32_t>(v));
  }
  last[slot] = shot;
}

std::uint64_t Tape::memory_estimate() const {
  return 4 * changes.size() + 16 * marks.size() + name_bytes + 80 * slot_names.size();
}

void Tape::end() {
  if (!recording) return;
  recording = false;
  for (std::uint32_t slot : touched_previous) {
    if (seen[slot] != frame) changes.push_back(header(slot, 0));
  }
  std::swap(touched_previous, touched_current);
  touched_current.clear();
  marks.push_back(Mark{frame_time, changes.size() - changes_at_begin});
  while (marks.size() > 1) {
    if (!(marks.front().time < frame_time - window) && memory_estimate() <= budget) break;
    trim_oldest();
  }
}

void Tape::trim_oldest() {
  const Mark oldest = marks.front();
  marks.pop_front();
  auto at = changes.cbegin();
  // The recording side never writes a broken tape; a broken one stops folding where it breaks.
  (void)apply(base, at, changes.cend(), oldest.words);
  changes.erase(changes.cbegin(), at);
}

std::expected<std::vector<std::vector<std::optional<Shot>>>, std::string> Tape::replay() const {
  if (base.size() != slot_names.size()) return std::unexpected("the base does not match the slots");
  std::vector<std::vector<std::optional<Shot>>> frames;
  std::vector<std::optional<Shot>> states = base;
  auto at = changes.cbegin();
  for (const Mark& mark : marks) {
    if (!apply(states, at, changes.cend(), mark.words)) return std::unexpected("the tape is broken");
    frames.push_back(states);
  }
  return frames;
}

}  // namespace kivra::rewind::tape
