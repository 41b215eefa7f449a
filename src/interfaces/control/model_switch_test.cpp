#include "control/model_switch.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tavrin::control {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// The running app as the wait sees it at each moment since the wait began; none: not running.
using Script = std::function<std::optional<RuntimeState>(milliseconds since_start)>;

RuntimeState app_with(std::string language, bool preparing = false, std::optional<std::string> error = {}) {
  RuntimeState state;
  state.transcription_language = std::move(language);
  state.preparing_model = preparing;
  state.model_error = std::move(error);
  return state;
}

base::Result<app_settings::AppSettings> settings_with(std::string language) {
  app_settings::AppSettings settings;
  settings.transcription.language = std::move(language);
  return settings;
}

struct Answer {
  std::expected<payload::Done, ControlFailure> result;
  milliseconds after;  // on the wait's clock
  int polls = 0;
};

// Runs the wait on its own thread and moves its clock on by a poll whenever it sleeps, until it
// answers.
Answer wait_for_switch(const std::string& language, const Script& script,
                       std::function<base::Result<app_settings::AppSettings>()> load) {
  base::ManualClock clock;
  const auto start = clock.now();
  std::atomic<int> polls = 0;
  ModelSwitchParts parts;
  parts.clock = &clock;
  parts.load_settings = std::move(load);
  parts.status = [&] {
    ++polls;
    return script(std::chrono::duration_cast<milliseconds>(clock.now() - start));
  };
  auto answer = std::async(std::launch::async, [&] { return await_model_switch(language, parts); });
  while (answer.wait_for(0ms) != std::future_status::ready) {
    if (clock.waiters() > 0) {
      clock.advance(100ms);
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  return {answer.get(), std::chrono::duration_cast<milliseconds>(clock.now() - start), polls.load()};
}

TEST(ModelSwitch, AnswersFromTheSettingsAndTheRunningApp) {
  const auto unreadable = [] { return base::Result<app_settings::AppSettings>(std::unexpected(base::Report("no data folder"))); };
  const auto english = [] { return settings_with("en"); };
  const struct {
    const char* name;
    std::string language;
    std::function<base::Result<app_settings::AppSettings>()> load;
    Script app;
    std::expected<payload::Done, ControlFailure> expected;
    milliseconds after;
  } cases[] = {
      {"the settings hold it already", "de", [] { return settings_with("de"); },
       [](milliseconds) { return app_with("en"); }, payload::Done{"Tavrin (de) is already in use", false}, 0ms},
      {"the app reports it after 300 ms", "de", english,
       [](milliseconds t) { return app_with(t >= 300ms ? "de" : "en"); }, payload::Done{"Switched to Tavrin (de)", true},
       300ms},
      {"auto is compared as written", "auto", english,
       [](milliseconds t) { return app_with(t >= 200ms ? "auto" : "en"); },
       payload::Done{"Switched to Tavrin (auto)", true}, 200ms},
      {"no app running", "de", english, [](milliseconds) { return std::optional<RuntimeState>(); },
       payload::Done{"Loading Tavrin; `tavrin status` shows when it's ready", true}, 8000ms},
      {"the app never reports it", "de", english, [](milliseconds) { return app_with("en"); },
       payload::Done{"Loading Tavrin; `tavrin status` shows when it's ready", true}, 8000ms},
      {"an earlier error counts only after the first second", "de", english,
       [](milliseconds) { return app_with("en", false, "model unavailable"); },
       std::unexpected(ControlFailure{"couldn't switch to Tavrin: model unavailable", "failed"}), 1100ms},
      {"an error after a preparation was seen fails at once", "de", english,
       [](milliseconds t) {
         if (t < 300ms) return app_with("en", true);
         return app_with("en", false, "Sign in to use Tavrin");
       },
       std::unexpected(ControlFailure{"couldn't switch to Tavrin: Sign in to use Tavrin", "failed"}), 300ms},
      {"the language wins over an error shown with it", "de", english,
       [](milliseconds) { return app_with("de", false, "old failure"); }, payload::Done{"Switched to Tavrin (de)", true},
       100ms},
      {"unreadable settings still wait", "de", unreadable,
       [](milliseconds t) { return app_with(t >= 500ms ? "de" : "en"); }, payload::Done{"Switched to Tavrin (de)", true},
       500ms},
  };
  for (const auto& c : cases) {
    const Answer answer = wait_for_switch(c.language, c.app, c.load);
    EXPECT_EQ(answer.result, c.expected) << c.name;
    EXPECT_EQ(answer.after, c.after) << c.name;
    EXPECT_LE(answer.polls, 80) << c.name;  // one status read per 100 ms
    EXPECT_EQ(answer.polls, c.after / 100ms) << c.name;
  }
}

}  // namespace
}  // namespace tavrin::control
