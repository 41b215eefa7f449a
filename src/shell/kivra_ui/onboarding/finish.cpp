#include "kivra_ui/onboarding/finish.hpp"

#include "app_paths/app_paths.hpp"
#include "base/log.hpp"
#include "desktop/onboarding.hpp"
#include "kivra_ui/onboarding/controller.hpp"
#include "kivra_ui/window_state.hpp"
#include "policy/policy.hpp"
#include "system_setup/setup_state.hpp"
#include "vision/download.hpp"

namespace tavrin::kivra_ui::onboarding {

namespace {

constexpr const char* kTarget = "tavrin::kivra_ui::first_run";

bool app_ready(const DesktopWindowState& state) {
  namespace steps = desktop::onboarding;
  const bool signed_in = state.account.kind == AccountView::Kind::signed_in;
  const bool account = state.account_requirement == 2
                           ? steps::ready_byte(state.saved.transcription.language, signed_in) == 1
                           : state.account_requirement == 1;
  const std::uint32_t word =
      state.host_record.permission_report ? state.host_record.setup_bytes : steps::setup_state_with(account ? 1 : 0);
  return account && ((word >> 8) & 0xFF) == 0 && ((word >> 16) & 0xFF) == 0;
}

}  // namespace

void finish_setup(DesktopWindowState& state) {
  if (auto settings = state.collect_settings(); !(settings == state.saved)) state.save_settings(std::move(settings));
  if (onboarding::live(state)) {
    if (app_ready(state) && !desktop::onboarding::is_complete()) {
      const auto folder = app_paths::app_data_dir();
      auto marked = folder ? desktop::onboarding::mark_complete(*folder) : base::Result<void>(std::unexpected(folder.error()));
      if (!marked) BASE_WARN(kTarget, "could not record onboarding completion", {"error", marked.error().alternate()});
    }
    const auto& meetings = state.saved.meetings;
    if (!policy::managed().has(policy::DISABLE_MEETINGS) && meetings.enabled && meetings.speaker_recognition &&
        meetings.visual_speaker_id) {
      if (state.model_download) {
        vision::download::ensure_models(vision::download::process_source(), state.model_download);
      } else {
        vision::download::ensure_models();
      }
    }
  }
  state.first_run.reset();
  state.onboarding_model.reset();
  state.onboarding = -2;
}

}  // namespace tavrin::kivra_ui::onboarding
