#include "transcription/preparation.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app_settings/persistence/persistence.hpp"
#include "tavrin/cloud_test_support.hpp"
#include "transcription/language_id/level_model_test.hpp"

namespace tavrin::transcription::preparation {
namespace {

// A failed result's text; a success reads as "(no failure)" so that it fails the comparison.
template <class R>
std::string failure_text(const R& result) {
  return result ? std::string("(no failure)") : result.error().message();
}

struct Calls {
  int sign_in = 0;
  int warm_up = 0;
  int language_model = 0;
  std::vector<std::string> sessions;
};

Services scripted(Calls& calls, bool signed_in) {
  Services services;
  services.is_signed_in = [signed_in] { return signed_in; };
  services.sign_in = [&calls](const std::atomic<bool>&) -> base::Result<void> {
    ++calls.sign_in;
    return {};
  };
  services.warm_up_speech_detector = [&calls] { ++calls.warm_up; };
  services.prepare_language_model = [&calls] { ++calls.language_model; };
  services.open_session = [&calls](std::string_view language) -> base::Result<void> {
    calls.sessions.emplace_back(language);
    return {};
  };
  return services;
}

TEST(ModelPreparation, CheckOnlyWithoutAnAccountAsksToSignInAndOpensNothing) {
  Calls calls;
  const std::atomic<bool> cancel{false};
  EXPECT_EQ(prepare("et", true, cancel, scripted(calls, false)),
            "Sign in to your Tavrin account to transcribe (General settings \u203a Tavrin account)");
  EXPECT_EQ(calls.sign_in, 0);
  EXPECT_EQ(calls.warm_up, 0);
  EXPECT_TRUE(calls.sessions.empty());
}

TEST(ModelPreparation, StepsAndTheirFailures) {
  const std::atomic<bool> go{false};
  const std::atomic<bool> stop{true};
  {
    Calls calls;
    EXPECT_EQ(prepare("fi", false, go, scripted(calls, false)), std::nullopt);
    EXPECT_EQ(calls.sign_in, 1);
    EXPECT_EQ(calls.warm_up, 1);
    EXPECT_EQ(calls.language_model, 1);
    EXPECT_EQ(calls.sessions, std::vector<std::string>{"fi"});
  }
  {
    Calls calls;
    EXPECT_EQ(prepare("xx", false, go, scripted(calls, true)), "unsupported transcription language: xx");
    EXPECT_EQ(prepare("et", true, stop, scripted(calls, true)), "model preparation canceled");
    EXPECT_EQ(prepare("et", false, stop, scripted(calls, true)), "Model preparation canceled.");
    EXPECT_TRUE(calls.sessions.empty());
  }
  {
    Calls calls;
    Services failing = scripted(calls, true);
    failing.open_session = [](std::string_view) -> base::Result<void> {
      return std::unexpected(base::Report("the service is down").context("could not open the session"));
    };
    EXPECT_EQ(prepare("et", true, go, failing), "could not open the session");
  }
}

// A worker that waits for the test's word and counts how many run at once.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  int open = 0;
  int running = 0;
  int most = 0;
  std::vector<std::string> started;

  Worker worker() {
    return [this](const std::string& language, bool, const std::atomic<bool>&) -> std::optional<std::string> {
      std::unique_lock lock(mutex);
      started.push_back(language);
      most = std::max(most, ++running);
      changed.wait(lock, [&] { return open > 0; });
      --open;
      --running;
      if (language == "bad") return "it failed";
      if (language == "throws") throw std::runtime_error("boom");
      return std::nullopt;
    };
  }
  void let_one_finish() {
    {
      std::lock_guard lock(mutex);
      ++open;
    }
    changed.notify_all();
  }
};

template <class F>
auto poll_until(PreparationState& state, F&& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    auto result = poll(state);
    if (done(result) || std::chrono::steady_clock::now() > deadline) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST(ModelPreparation, ResultIsPolledOnceAndANewRequestWins) {
  Gate gate;
  PreparationState state;
  state.worker = gate.worker();

  request(state, "et", false);
  EXPECT_FALSE(poll(state));  // still running
  request(state, "fi", false);           // cancels "et"; "fi" waits for it to end
  EXPECT_TRUE(state.pending);
  gate.let_one_finish();
  // The cancelled "et" gives nothing; polling starts "fi".
  EXPECT_FALSE(poll_until(state, [&](const auto&) { return state.running && state.running->language == "fi"; }));
  gate.let_one_finish();
  const auto result = poll_until(state, [](const auto& r) { return r.has_value(); });
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "fi");
  EXPECT_FALSE(poll(state));
  EXPECT_EQ(gate.most, 1);
  EXPECT_EQ(gate.started, (std::vector<std::string>{"et", "fi"}));

  request(state, "bad", true);
  gate.let_one_finish();
  auto failed = poll_until(state, [](const auto& r) { return r.has_value(); });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failure_text(*failed), "it failed");

  request(state, "throws", true);
  gate.let_one_finish();
  failed = poll_until(state, [](const auto& r) { return r.has_value(); });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failure_text(*failed), "Model preparation worker failed.");
}

// The preparation as the app runs it: the account, the sign-in and the cloud session are the
// real ones (against the service's stand-in), not stand-ins of this module.
class AppModelPreparation : public tavrin::testing::CloudTest {
 protected:
  void SetUp() override {
    app_settings::AppSettings settings;
    settings.transcription.language = "et";
    settings.language_detection = false;  // no spoken-language model to fetch
    ASSERT_TRUE(app_settings::persistence::save_settings(settings, data_file("settings.json")).has_value());
    // Preparing makes sure the language model is in place: one is, so nothing is fetched.
    language_id::testing::install_model(language_id::model_store(), language_id::testing::level_model("et", "en"));
    state.worker = [](const std::string& language, bool check_only, const std::atomic<bool>& cancel) {
      return prepare(language, check_only, cancel);
    };
  }
  void TearDown() override {
    // The models folder is fixed per process; whatever runs next installs its own.
    if (auto target = language_id::model_store().source().target()) std::filesystem::remove(*target);
  }
  // The answer as text: the prepared language, or "failed: " and the failure's message.
  std::optional<std::string> prepared(const std::string& language, bool check_only) {
    request(state, language, check_only);
    auto result = poll_until(state, [](const auto& r) { return r.has_value(); });
    if (!result) return std::nullopt;
    return *result ? **result : "failed: " + failure_text(*result);
  }
  PreparationState state;
};

TEST_F(AppModelPreparation, AnswersFromTheAccountAndTheSession) {
  const std::string sign_in_text = "Sign in to your Tavrin account to transcribe (General settings \u203a Tavrin account)";
  EXPECT_EQ(not_signed_in_text(), sign_in_text);
  EXPECT_EQ(prepared("et", true), "failed: " + sign_in_text);

  sign_in_as(tavrin::testing::test_account());
  EXPECT_EQ(prepared("et", true), "et");
  // Signed in already: the sign-in step passes without a browser.
  EXPECT_EQ(prepared("fi", false), "fi");
  EXPECT_EQ(prepared("xx", true), "failed: unsupported transcription language: xx");
  EXPECT_TRUE(standin.requests().empty());  // preparing sends nothing to the service
}

}  // namespace
}  // namespace tavrin::transcription::preparation
