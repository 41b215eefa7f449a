#pragma once
// Evidence of a recording for a person to look at: a text dump of chosen tracks, and a contact
// sheet of the frames around one frame. Neither changes the recording or the findings.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivra/motion_gate/check.hpp"

namespace kivra::motion_gate {

namespace check::evidence {

struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // 8-bit RGB, row after row
};

// The tracks whose name contains `pattern`, their snaps over the frames from ≤ f < to.
std::string dump(const Recording& recording, std::string_view pattern, std::uint64_t from, std::uint64_t to);
// The frames frame − 4 to frame + 4 side by side, the tracks containing `pattern` outlined in red
// and their colours as swatches.
RgbImage sheet(const Recording& recording, std::uint64_t frame, std::string_view pattern);

}  // namespace check::evidence

namespace gate {

// What MOTION_GATE_DUMP and MOTION_GATE_SHEET ask for: a dump of (pattern, from, to), a sheet of
// (frame, pattern); none when the value does not ask this gate for it.
struct DumpAsk {
  std::string pattern;
  std::uint64_t from = 0;
  std::uint64_t to = UINT64_MAX;
};
struct SheetAsk {
  std::uint64_t frame = 0;
  std::string pattern;
};
std::optional<DumpAsk> dump_ask(std::string_view value, std::string_view gate);
std::optional<SheetAsk> sheet_ask(std::string_view value, std::string_view gate);

// Writes the evidence the environment asks for: "{stem}.dump" (standard error without a stem) and
// "{stem}.sheet.png" (the temporary folder's "motion-gate.sheet.png" without one). A write that
// fails is reported on standard error as "kivra: {path}: {error}"; the run goes on.
void evidence(std::string_view gate, const check::Recording& recording, const std::optional<std::filesystem::path>& stem);

}  // namespace gate

}  // namespace kivra::motion_gate
