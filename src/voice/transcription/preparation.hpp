#pragma once
// Transcription model preparation: before dictation is used, the chosen language is checked, an
// account is signed in, the speech detector warms up, the spoken-language model is fetched when
// the settings need it and a cloud session is opened once. The app shell requests it and polls
// it from its main thread; the work runs on the thread "transcription-preparation".

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/report.hpp"
#include "transcription/error.hpp"

namespace tavrin::transcription::preparation {

// Returns nothing or a failure text.
using Worker = std::function<std::optional<std::string>(const std::string& language, bool check_only,
                                                        const std::atomic<bool>& cancel)>;

// Owned by the app shell's main thread.
struct PreparationState {
  struct Running {
    std::string language;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::jthread thread;
    // Handed back by the thread when it ends.
    struct Outcome {
      std::atomic<bool> finished{false};
      std::optional<std::string> failure;
    };
    std::shared_ptr<Outcome> outcome;
  };
  struct Pending {
    std::string language;
    bool check_only = false;
  };

  std::optional<Running> running;
  std::optional<Pending> pending;
  Worker worker;
  std::optional<std::string> start_failure;
};

// Replaces the pending request, cancels the running one, and starts the new one when nothing
// runs.
void request(PreparationState& state, std::string language, bool check_only);
// Drops the pending request and tells the running worker to stop; its result is then dropped.
void cancel(PreparationState& state);
// Nothing while no preparation has finished; else the prepared language or a failure text. A
// cancelled preparation's result is dropped.
std::optional<std::expected<std::string, Error>> poll(PreparationState& state);

// What preparation reaches outside this module; the defaults are the app's.
struct Services {
  std::function<bool()> is_signed_in;
  // The browser sign-in; stops when `cancel` is set.
  std::function<base::Result<void>(const std::atomic<bool>& cancel)> sign_in;
  std::function<void()> warm_up_speech_detector;
  std::function<void()> prepare_language_model;
  // Opens a cloud transcription session for the language and drops it.
  std::function<base::Result<void>(std::string_view language)> open_session;
};
Services app_services();

// The sign-in sentence of every cloud operation while nobody is signed in.
std::string not_signed_in_text();

// The thread's work.
std::optional<std::string> prepare(const std::string& language, bool check_only, const std::atomic<bool>& cancel);
std::optional<std::string> prepare(const std::string& language, bool check_only, const std::atomic<bool>& cancel,
                                   const Services& services);

}  // namespace tavrin::transcription::preparation
