#pragma once
// A transcript edit as the window hands it to the host: the meeting and the edit.

#include <optional>
#include <string>

#include "meeting/edit.hpp"

namespace tavrin::kivra_ui::meetings_host {

struct TranscriptEditRequest {
  std::string id;
  meeting::edit::TranscriptEdit edit;
};

// Saves the edit through the store (its id check first, the first version kept, an undo step
// recorded) and raises `MEETINGS_CHANGED`; the refusal's text when it fails.
std::optional<std::string> apply_transcript_edit(const TranscriptEditRequest& request);

}  // namespace tavrin::kivra_ui::meetings_host
