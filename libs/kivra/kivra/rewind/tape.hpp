#pragma once
// The rewind tape: for a bounded span of recent time, where every keyed element of a window was
// drawn and how opaque it was, frame by frame. Each frame writes only what changed (change
// words), marks how many words it wrote, and the oldest frames are folded into `base` once they
// leave the time window or the memory budget.

#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivra_motion/props.hpp"

namespace kivra::rewind::tape {

using NodeId = kivra_motion::props::NodeId;

// x, y, width, height in hundredths of a point, opacity in thousandths.
using Shot = std::array<std::int32_t, 5>;

// Rounds halves away from zero, saturates to 32 bits; not-a-number gives 0.
Shot quantize(const std::array<float, 4>& rect, float opacity);

struct Mark {
  double time = 0;
  std::uint64_t words = 0;  // change words written in that frame
};

// Mask bits of a change header: x, y, width, height, opacity.
inline constexpr std::uint32_t kAllComponents = 31;

struct Tape {
  Tape(double window, std::uint64_t budget) : window(window), budget(budget) {}

  // Opens a frame at `time` with the viewport's size.
  void begin(double time, float width, float height);
  // Records one element of the open frame; `name` gives its slot's name (the node's label, else
  // its key, else its path) and is called only for a new slot.
  template <class Name>
  void record(NodeId node, const Shot& shot, Name&& name) {
    auto it = slots.find(node);
    if (it == slots.end()) it = slots.emplace(node, new_slot(name())).first;
    record_slot(it->second, shot);
  }
  // Closes the frame: marks the slots that left the screen, adds the frame's mark and trims.
  void end();

  // The state of every slot at each retained frame, oldest first, replayed from `base`; an error
  // for a broken tape (a slot or a word count beyond the tables).
  std::expected<std::vector<std::vector<std::optional<Shot>>>, std::string> replay() const;
  // 4 bytes a word, 16 a mark, the names, 80 a slot.
  std::uint64_t memory_estimate() const;

  bool recording = false;
  double frame_time = 0;
  std::size_t changes_at_begin = 0;
  std::vector<std::string> slot_names;
  std::uint64_t name_bytes = 0;
  std::unordered_map<NodeId, std::uint32_t, kivra_motion::store::Fx> slots;
  std::vector<Shot> last;
  std::vector<std::uint32_t> seen;
  std::vector<std::uint32_t> touched_previous;
  std::vector<std::uint32_t> touched_current;
  std::deque<Mark> marks;
  std::deque<std::uint32_t> changes;
  std::vector<std::optional<Shot>> base;
  double window = 5;
  std::uint64_t budget = 4 << 20;
  std::array<float, 2> extent{};
  std::uint32_t frame = 0;  // 1, 2, …, 4294967295, then 1 again
  bool paused = false;

 private:
  std::uint32_t new_slot(std::string name);
  void record_slot(std::uint32_t slot, const Shot& shot);
  void trim_oldest();
};

}  // namespace kivra::rewind::tape
