#include "kivra_ui/meetings/vision_status.hpp"

#include <cstdint>

#include "desktop/i18n.hpp"
#include "kivra_ui/meetings/labels.hpp"
#include "kivra_ui/meetings/view_parts.hpp"

namespace tavrin::kivra_ui::meetings {

namespace {

namespace el = kivra::el;
namespace i18n = desktop::i18n;
using vision::download::ModelStatus;

constexpr double kLookAgain = 0.25;
constexpr double kRetryAfter = 60.0;

bool vision_wanted(const DesktopWindowState& state) {
  const auto& meetings = state.saved.meetings;
  return state.section == static_cast<std::uint8_t>(Pane::meetings) && state.meetings_view && meetings.speaker_recognition &&
         (meetings.visual_speaker_id || meetings.webcam_speaker_id);
}

std::string megabytes(std::uint64_t bytes, bool round_up) {
  constexpr std::uint64_t kMegabyte = 1000 * 1000;
  return std::to_string((bytes + (round_up ? kMegabyte / 2 : 0)) / kMegabyte);
}

// The kept English error in the interface language. A host that could not be reached is
// written as one filled text, "Couldn't reach {host}: {reason}", which is filled again here;
// every other line is translated cause by cause.
std::string reason_text(const std::string& error) {
  constexpr std::string_view kReach = "Couldn't reach ";
  const std::size_t colon = error.find(": ");
  if (error.starts_with(kReach) && colon != std::string::npos && error.find(" through the proxy ") == std::string::npos) {
    const std::string host = error.substr(kReach.size(), colon - kReach.size());
    const std::string reason = translate_lines(error.substr(colon + 2));
    return i18n::translate_named("Couldn't reach {host}: {reason}", {{"host", host}, {"reason", reason}});
  }
  return translate_lines(error);
}

}  // namespace

void start_model_download(DesktopWindowState& state) {
  if (state.model_download) {
    vision::download::ensure_models(vision::download::process_source(), state.model_download);
  } else {
    vision::download::ensure_models();
  }
  state.vision_models_checked.reset();
  state.vision_models_retry.reset();
}

bool follow_vision_models(DesktopWindowState& state, double clock) {
  if (state.origin == DesktopWindowState::Origin::preview) return false;
  if (!vision_wanted(state)) {
    state.vision_models_checked.reset();
    state.vision_models_retry.reset();
    return std::exchange(state.vision_models, std::nullopt).has_value();
  }
  if (state.vision_models_checked && clock < *state.vision_models_checked + kLookAgain) return false;
  state.vision_models_checked = clock;
  ModelStatus status = vision::download::model_status(vision::download::process_source());
  if (status.phase != ModelStatus::Phase::failed) {
    state.vision_models_retry.reset();
  } else if (!state.vision_models_retry) {
    state.vision_models_retry = clock + kRetryAfter;
  } else if (clock >= *state.vision_models_retry) {
    start_model_download(state);
    state.vision_models_checked = clock;
  }
  if (state.vision_models == status) return false;
  state.vision_models = std::move(status);
  return true;
}

std::string vision_status_text(const ModelStatus& status) {
  switch (status.phase) {
    case ModelStatus::Phase::missing: break;
    case ModelStatus::Phase::downloading:
      return i18n::translate_named("Downloading face and text models… {done} of {total} MB",
                                   {{"done", megabytes(status.done, false)}, {"total", megabytes(status.total, true)}});
    case ModelStatus::Phase::failed:
      // The error is kept in English for the log; it is shown in the interface language.
      return i18n::translate_named("Couldn't download the face models: {reason}. Tavrin will try again.",
                                   {{"reason", reason_text(status.error)}});
    case ModelStatus::Phase::ready: return std::string(i18n::translate("Face recognition is ready."));
  }
  return {};
}

void vision_status_rows(std::vector<el::El>& rows, const DesktopWindowState& state, const ViewContext& context) {
  if (!state.vision_models) return;
  const std::string text = vision_status_text(*state.vision_models);
  if (text.empty()) return;
  const auto& kit = context.theme;
  const bool failed = state.vision_models->phase == ModelStatus::Phase::failed;
  // The text carries a key of its own, so that the line can be found and read by what it says.
  el::El line = el::group().key("vision-models-status").row().px(16).py(8).child(
      el::text_owned(text).key("vision-models-text").font(small_text_style()).color(failed ? kit.danger.fg : kit.text_muted).wrap().grow(1));
  if (!failed) {
    rows.push_back(std::move(line));
    return;
  }
  rows.push_back(el::group().key("vision-models-failed").column().gap(8).w_full().child(std::move(line)).child(
      el::group().key("answers").row().px(16).child(button(context, "vision-models-retry", pane_text("Retry"), 0,
                                                              [](DesktopWindowState& s, el::tx::Tx&) { start_model_download(s); }))));
}

}  // namespace tavrin::kivra_ui::meetings
