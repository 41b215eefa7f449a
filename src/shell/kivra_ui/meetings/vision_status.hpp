#pragma once
// What the Speakers settings say of the vision models under the visual switches: the download's
// progress, its failure with a Retry, or that face recognition is ready.

#include <string>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"
#include "vision/download.hpp"

namespace tavrin::kivra_ui::meetings {

// The vision models come down on a thread of their own, one download at a time, unless every
// file is present already.
void start_model_download(DesktopWindowState& state);

// The update step: while a visual switch is on and the Meetings settings show, looks at the
// models four times a second and tries a failed download again a minute after it failed.
// Returns whether what the window shows changed.
bool follow_vision_models(DesktopWindowState& state, double clock);

// The status line in the interface language; empty while nothing is to be said.
std::string vision_status_text(const vision::download::ModelStatus& status);

// Appends the status row (and Retry after a failure) to the Speakers settings' rows.
void vision_status_rows(std::vector<kivra::el::El>& rows, const DesktopWindowState& state, const ViewContext& context);

}  // namespace tavrin::kivra_ui::meetings
