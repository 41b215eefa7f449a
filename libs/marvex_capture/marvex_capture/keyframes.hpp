#pragma once
// Choosing the key frames of a capture: brightness signatures of the candidate frames, the marks
// grouped so that one frame can show several, and the selection itself.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "marvex_capture/model.hpp"
#include "marvex_capture/process_state.hpp"

namespace marvex_capture::keyframes {

using model::Mark;
using model::RgbaFrame;

// --- Luma ----------------------------------------------------------------------------------

inline constexpr std::size_t kSampleCols = 64;
inline constexpr std::size_t kSampleRows = 36;
// 64 × 36 point samples of luma in 0..1, row-major.
using LumaSamples = std::array<float, kSampleCols * kSampleRows>;

LumaSamples luma_samples(const RgbaFrame& frame);
// 0 for equal signatures, 1 for black against white; a change in four or more of the 48 blocks
// of 8 × 6 samples counts even when the frame as a whole changed little.
float samples_difference(const LumaSamples& a, const LumaSamples& b);

// Area-averaged luma of up to 128 × 128 cells.
struct LumaGrid {
  std::vector<float> values;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  static LumaGrid from_frame(const RgbaFrame& frame);
};

// The share of the cells of a normalized box (x0, y0, x1, y1) whose luma changed visibly; 1 when
// the grids cannot be compared.
float region_change(const LumaGrid& a, const LumaGrid& b, const std::array<float, 4>& box);

// The signatures of every frame in order: on the calling thread below 128 frames, else by up
// to 6 workers.
std::vector<LumaSamples> samples_of(std::span<const RgbaFrame> frames);
// The grids of the frames at `indices`, paired with their index, in the order given.
std::vector<std::pair<std::size_t, LumaGrid>> grids_of(std::span<const RgbaFrame> frames,
                                                       std::span<const std::size_t> indices);
// The chunk sizes the workers take for `count` items; empty when the calling thread does it all.
std::vector<std::size_t> luma_chunks(std::size_t count, bool samples);

// `testing::set_worker_fault` (in marvex_capture/process_state.hpp) is called by every luma
// worker with its chunk number before it starts; a test makes it throw to see how a failing
// worker is handled. Empty by default.

// --- Mark groups ---------------------------------------------------------------------------

// The frame nearest to `t` among frames sorted by time (ties go to the earlier one); 0 for none.
std::size_t nearest_frame(std::span<const RgbaFrame> sorted, std::uint64_t t);

using Grids = std::vector<std::pair<std::size_t, LumaGrid>>;

// The largest change, inside the members' and the target's boxes padded by 0.08, between each
// member's frame and the target's; 1 where a grid is missing.
float visual_change(std::span<const Mark> marks, std::span<const std::size_t> mark_frames, const Grids& grids,
                    std::span<const std::size_t> members, std::size_t target);

// Groups of mark indices that can share one key frame, merged down to `max_keyframes` where
// possible; flags always stand alone.
std::vector<std::vector<std::size_t>> group_marks(std::span<const Mark> marks, std::span<const RgbaFrame> sorted,
                                                  std::span<const std::uint64_t> click_times,
                                                  std::size_t max_keyframes);

// --- Speech --------------------------------------------------------------------------------

// Whitespace-separated tokens holding a letter or digit; at least 1.
std::size_t word_count(std::string_view text);
bool has_alphanumeric(std::string_view text);

// What was said around each key frame, given the key frames' times and anchor times in order: a
// key frame's text begins at the start of the utterance in progress at its anchor.
std::vector<std::optional<std::string>> said_per_keyframe(std::span<const std::uint64_t> times,
                                                          std::span<const std::uint64_t> anchors,
                                                          const model::TranscriptData& transcript);

// --- Selection -----------------------------------------------------------------------------

// The key frames an agent should see, each with a copy of its frame, in time order: chosen by
// marks, clicks, laser stops, scene changes, pointing words and long stretches of speech. Sets
// the `frame` of every mark a key frame shows and clears it on the others.
std::vector<std::pair<model::Keyframe, RgbaFrame>> select_keyframes(std::span<const RgbaFrame> frames,
                                                                     std::span<const model::Stroke> strokes,
                                                                     std::vector<Mark>& marks,
                                                                     std::span<const model::InteractionEvent> events,
                                                                     const model::TranscriptData& transcript,
                                                                     std::size_t max_keyframes);

}  // namespace marvex_capture::keyframes
