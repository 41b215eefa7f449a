#include "transcription/preparation.hpp"

#include "base/thread.hpp"
#include "tavrin/account/account.hpp"
#include "transcription/cloud.hpp"
#include "transcription/language_id.hpp"
#include "transcription/models.hpp"
#include "transcription/speech_detector.hpp"

namespace tavrin::transcription::preparation {
namespace {

void start_pending(PreparationState& state) {
  if (state.running || !state.pending) return;
  PreparationState::Pending next = std::move(*state.pending);
  state.pending.reset();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  auto outcome = std::make_shared<PreparationState::Running::Outcome>();
  auto thread = base::try_spawn(
      "transcription-preparation", [worker = state.worker, language = next.language, check_only = next.check_only,
                                    cancel, outcome] {
        try {
          outcome->failure = worker ? worker(language, check_only, *cancel) : std::nullopt;
        } catch (...) {
          outcome->failure = "Model preparation worker failed.";
        }
        outcome->finished.store(true, std::memory_order_release);
      });
  if (!thread) {
    state.start_failure = "Could not start model preparation: " + thread.error().alternate();
    return;
  }
  state.running.emplace(
      PreparationState::Running{std::move(next.language), std::move(cancel), std::move(*thread), std::move(outcome)});
}

}  // namespace

void request(PreparationState& state, std::string language, bool check_only) {
  state.pending.reset();
  if (state.running) state.running->cancel->store(true);
  state.start_failure.reset();
  state.pending = PreparationState::Pending{std::move(language), check_only};
  start_pending(state);
}

void cancel(PreparationState& state) {
  state.pending.reset();
  state.start_failure.reset();
  if (state.running) state.running->cancel->store(true);
}

std::optional<std::expected<std::string, Error>> poll(PreparationState& state) {
  if (!state.running || !state.running->outcome->finished.load(std::memory_order_acquire)) return std::nullopt;
  PreparationState::Running done = std::move(*state.running);
  state.running.reset();
  done.thread.join();
  start_pending(state);
  if (done.cancel->load()) return std::nullopt;
  if (done.outcome->failure) return std::unexpected(Error(ErrorKind::failed, std::move(*done.outcome->failure)));
  return std::move(done.language);
}

std::string not_signed_in_text() { return tavrin::account::not_signed_in().report.message(); }

Services app_services() {
  Services services;
  services.is_signed_in = [] { return tavrin::account::is_signed_in(); };
  services.sign_in = [](const std::atomic<bool>& cancel) -> base::Result<void> {
    // The sign-in only reads the flag; the preparation's own flag outlives the call, so it is
    // lent without an owner.
    const tavrin::account::CancelFlag flag(std::shared_ptr<void>(), const_cast<std::atomic<bool>*>(&cancel));
    if (auto signed_in = tavrin::account::sign_in(flag); !signed_in) {
      return std::unexpected(base::Report(signed_in.error()));
    }
    return {};
  };
  services.warm_up_speech_detector = speech_detector::warm_up;
  services.prepare_language_model = [] { language_id::prepare_if_needed(); };
  services.open_session = [](std::string_view language) -> base::Result<void> {
    BASE_TRY(cloud::Session::open(language));
    return {};
  };
  return services;
}

std::optional<std::string> prepare(const std::string& language, bool check_only, const std::atomic<bool>& cancel) {
  return prepare(language, check_only, cancel, app_services());
}

std::optional<std::string> prepare(const std::string& language, bool check_only, const std::atomic<bool>& cancel,
                                   const Services& services) {
  if (auto model = models::model_for_language(language); !model) return model.error().message();
  if (check_only) {
    if (cancel.load()) return "model preparation canceled";
    if (!services.is_signed_in()) return not_signed_in_text();
  } else if (auto signed_in = services.sign_in(cancel); !signed_in) {
    return signed_in.error().message();
  }
  if (cancel.load()) return "Model preparation canceled.";
  services.warm_up_speech_detector();
  services.prepare_language_model();
  if (auto session = services.open_session(language); !session) return session.error().message();
  if (cancel.load()) return "Model preparation canceled.";
  return std::nullopt;
}

}  // namespace tavrin::transcription::preparation
