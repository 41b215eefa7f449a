#pragma once
// The per-key-frame narrative of the "agentContext" experiment: what was said while each key
// frame was on screen, interleaved with its marks and with the clicks, drags, windows and
// context changes around it.

#include <string>
#include <vector>

#include "marvex_capture/model.hpp"

namespace marvex_capture::agent_context {

struct KeyframeText {
  std::string headline;  // may be empty
  std::vector<std::string> details;
  friend bool operator==(const KeyframeText&, const KeyframeText&) = default;
};

// One entry per key frame, in order; empty without key frames.
std::vector<KeyframeText> keyframe_texts(const model::MarvexBundle& bundle);

}  // namespace marvex_capture::agent_context
