#include "transcription/cloud.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "base/log.hpp"
#include "tavrin/cloud_test_support.hpp"

namespace tavrin::transcription::cloud {
namespace {

using nlohmann::json;
using tavrin::testing::test_account;

// A failed result's text; a success reads as "(no failure)" so that it fails the comparison.
template <class R>
std::string failure_text(const R& result) {
  return result ? std::string("(no failure)") : result.error().message();
}

constexpr const char* kPath = "/api/v1/speech-to-text";

// Language services that count their use and never know an answer.
class CountingServices : public language_id::LanguageServices {
 public:
  void preload() override { ++calls; }
  std::optional<language_id::Scores> detect(std::span<const float>) override {
    ++calls;
    return std::nullopt;
  }
  std::optional<std::vector<silero::SpeechSegment>> speech_segments(std::span<const float>) override {
    ++calls;
    return std::nullopt;
  }
  int calls = 0;
};

std::vector<float> tone() {
  std::vector<float> samples(32'000);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3F * std::sin(0.07F * static_cast<float>(i));
  return samples;
}

class CloudSessionTest : public tavrin::testing::CloudTest {
 protected:
  void SetUp() override { sign_in_as(test_account()); }
  std::vector<std::string> languages_sent() const {
    std::vector<std::string> out;
    for (const auto& r : standin.requests("POST", kPath)) {
      for (const auto& field : r["multipart"]) {
        if (field["name"] == "language_code") out.push_back(field["text"].get<std::string>());
      }
    }
    return out;
  }
  CountingServices services;
};

TEST_F(CloudSessionTest, ExplicitLanguageIsSentWithoutIdentification) {
  auto session = Session::open("et");
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(session->code(), "et");
  const auto text = session->transcribe(tone(), services);
  ASSERT_TRUE(text) << text.error().alternate();
  EXPECT_EQ(*text, "Hello world.");
  EXPECT_EQ(languages_sent(), std::vector<std::string>{"et"});
  EXPECT_EQ(services.calls, 0) << "no language identification for an explicit language";
}

TEST_F(CloudSessionTest, AutoAsksForTheClipsLanguageAndSendsAutoWithoutAnAnswer) {
  auto session = Session::open("auto");
  ASSERT_TRUE(session);
  EXPECT_EQ(session->code(), "auto");
  ASSERT_TRUE(session->transcribe(tone(), services));
  EXPECT_EQ(languages_sent(), std::vector<std::string>{"auto"});
  EXPECT_GT(services.calls, 0);
}

TEST_F(CloudSessionTest, CaptionCreditAtTheEndIsStripped) {
  standin.script("POST", kPath, {{{"json", {{"text", "Thank you. Subtitles by the Amara.org community"}, {"words", json::array()}}}}});
  auto session = Session::open("en");
  ASSERT_TRUE(session);
  const auto text = session->transcribe(tone(), services);
  ASSERT_TRUE(text) << text.error().alternate();
  EXPECT_EQ(*text, "Thank you.");
}

TEST_F(CloudSessionTest, ClipsAskForTheirLanguageOnlyForExactlyAuto) {
  struct Case {
    std::string language;
    std::string sent;
    int identifications;
  };
  const Case cases[] = {{"auto", "de", 1}, {"AUTO", "AUTO", 0}, {"de", "de", 0}};
  for (const Case& c : cases) {
    standin.reset();
    sign_in_as(test_account());
    int identified = 0;
    const auto result = transcribe_clip(c.language, tone(), [&](std::span<const float>) {
      ++identified;
      return std::string("de");
    });
    ASSERT_TRUE(result) << result.error().alternate();
    EXPECT_EQ(identified, c.identifications) << c.language;
    const auto requests = standin.requests("POST", kPath);
    ASSERT_EQ(requests.size(), 1U);
    std::map<std::string, std::string> fields;
    for (const auto& field : requests[0]["multipart"]) {
      if (field["text"].is_string()) fields[field["name"].get<std::string>()] = field["text"].get<std::string>();
    }
    EXPECT_EQ(fields["language_code"], c.sent) << c.language;
    EXPECT_EQ(fields["timestamps_granularity"], "word");
    EXPECT_EQ(fields["dictionary_id"], "none");
    EXPECT_FALSE(fields.contains("diarize"));
  }
}

TEST_F(CloudSessionTest, ClipAnswersAreReadByTheirOwnRules) {
  const auto identify = [](std::span<const float>) { return std::string("en"); };
  standin.script("POST", kPath, {{{"body", R"({"text":"a","text":"b"})"}}});
  const auto duplicate = transcribe_clip("en", tone(), identify);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().message(), "Tavrin's transcript was not understood");
  ASSERT_FALSE(duplicate.error().causes().empty());
  EXPECT_NE(duplicate.error().causes().front().find("duplicate field `text`"), std::string::npos);

  for (const char* empty : {"{}", "[]"}) {
    standin.script("POST", kPath, {{{"body", empty}}});
    const auto read = transcribe_clip("en", tone(), identify);
    ASSERT_TRUE(read) << empty << ": " << read.error().alternate();
    EXPECT_EQ(read->text, "");
  }
  standin.script("POST", kPath, {{{"json", {{"text", "Thank you. Subtitles by the Amara.org community"}}}}});
  const auto credits = transcribe_clip("en", tone(), identify);
  ASSERT_TRUE(credits) << credits.error().alternate();
  EXPECT_EQ(credits->text, "Thank you.");
}

TEST_F(CloudSessionTest, OpeningRefusals) {
  const auto unknown = Session::open("xx");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unsupported transcription language: xx");

  tavrin::account::sign_out();
  const auto signed_out = Session::open("et");
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().message(),
            "Sign in to your Tavrin account to transcribe (General settings › Tavrin account)");
}

TEST_F(CloudSessionTest, DictationJobs) {
  base::log::Capture capture;
  std::optional<Session> slot;
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  const auto cancelled = run_dictation_job({"en", cancel}, slot, tone(), services);
  EXPECT_EQ(failure_text(cancelled), "dictation was cancelled");
  EXPECT_TRUE(standin.requests("POST", kPath).empty()) << "a cancelled job costs no request";
  EXPECT_FALSE(slot);

  cancel->store(false);
  EXPECT_EQ(run_dictation_job({"en", cancel}, slot, tone(), services), "Hello world.");
  EXPECT_EQ(run_dictation_job({"fi", cancel}, slot, tone(), services), "Hello world.");
  EXPECT_EQ(run_dictation_job({"fi", cancel}, slot, tone(), services), "Hello world.");
  EXPECT_EQ(capture.find("using Tavrin cloud transcription").size(), 2u) << "en, then fi once";
  EXPECT_EQ(languages_sent(), (std::vector<std::string>{"en", "fi", "fi"}));

  // Signed out meanwhile: the next job that needs a session fails with the sign-in text.
  tavrin::account::sign_out();
  EXPECT_EQ(failure_text(run_dictation_job({"et", cancel}, slot, tone(), services)),
            "Sign in to your Tavrin account to transcribe (General settings › Tavrin account)");

  // A failed request keeps its causes.
  sign_in_as(test_account());
  standin.script("POST", kPath, {{{"status", 413}}});
  const auto failed = run_dictation_job({"fi", cancel}, slot, tone(), services);
  EXPECT_EQ(failure_text(failed), "The recording is too large for Tavrin");
}

TEST_F(CloudSessionTest, LanguageChangeIsCheckedEarly) {
  std::vector<std::string> errors;
  const WorkerHandles worker{true, [&](std::string error) { errors.push_back(std::move(error)); }};
  EXPECT_EQ(check_language_change(worker, "fi"), std::nullopt);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(check_language_change(worker, "ja"), std::nullopt);
  EXPECT_EQ(errors, std::vector<std::string>{"unsupported transcription language: ja"});
  EXPECT_EQ(check_language_change({false, {}}, "fi"), "dictation worker is unavailable");
  EXPECT_TRUE(standin.requests().empty()) << "opening a session sends nothing";
}

}  // namespace
}  // namespace tavrin::transcription::cloud
