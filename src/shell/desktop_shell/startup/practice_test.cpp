#include "kivra_ui/practice/practice.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/log.hpp"
#include "base/wall_clock.hpp"
#include "desktop/onboarding.hpp"
#include "desktop_shell/startup/assembly.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::desktop::onboarding {
namespace {

namespace fs = std::filesystem;

TEST(OnboardingFiles, RecordedStep) {
  struct Case {
    std::optional<std::string> content;
    std::optional<OnboardingStep> step;
  };
  const Case cases[] = {
      {"try-it\n", OnboardingStep::TryIt}, {" setup ", OnboardingStep::Setup}, {"done", OnboardingStep::Done},
      {"Try-it", std::nullopt},           {"welcome", std::nullopt},          {"", std::nullopt},
      {"\xff\xfe", std::nullopt},         {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    support::TempDir temp;
    if (c.content) support::write_file(temp / "onboarding-step", *c.content);
    EXPECT_EQ(recorded_step(temp.path()), c.step) << c.content.value_or("(missing)");
  }
}

TEST(OnboardingFiles, DecimalTimes) {
  EXPECT_EQ(parse_time(" 1700000000000\n"), 1700000000000u);
  EXPECT_EQ(parse_time("+42"), 42u);
  EXPECT_EQ(parse_time("18446744073709551615"), 18446744073709551615u);
  for (const char* bad : {"", "+", "-", "-1", "18446744073709551616", "12a", "1 2", "++1", "0x10"}) {
    EXPECT_EQ(parse_time(bad), std::nullopt) << bad;
  }
}

TEST(OnboardingFiles, ResumeStepOncePerRelaunch) {
  const std::uint64_t relaunched = 1'700'000'000'000;
  struct Case {
    const char* name;
    std::optional<std::string> marker;
    std::uint64_t now;
    std::optional<OnboardingStep> first;
  };
  const Case cases[] = {
      {"just inside the window", std::nullopt, relaunched + 119'999, OnboardingStep::TryIt},
      {"at the window's end", std::nullopt, relaunched + 120'000, std::nullopt},
      {"clock moved back", std::nullopt, relaunched - 5'000, OnboardingStep::TryIt},
      {"consumed", " 1700000000000 ", relaunched + 10, std::nullopt},
      {"consumed with a sign", "+1700000000000", relaunched + 10, std::nullopt},
      {"negative marker", "-1700000000000", relaunched + 10, OnboardingStep::TryIt},
      {"words", "soon", relaunched + 10, OnboardingStep::TryIt},
      {"an older relaunch", "1600000000000", relaunched + 10, OnboardingStep::TryIt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir temp;
    support::write_file(temp / "onboarding-relaunch", std::to_string(relaunched));
    if (c.marker) support::write_file(temp / "onboarding-resume-consumed", *c.marker);
    EXPECT_EQ(take_resume_step(temp.path(), c.now), c.first);
    if (!c.marker || parse_time(*c.marker) != relaunched) {
      EXPECT_EQ(support::read_file(temp / "onboarding-resume-consumed"), std::to_string(relaunched));
    }
    EXPECT_EQ(take_resume_step(temp.path(), c.now), std::nullopt);  // at most once
  }

  support::TempDir none;
  EXPECT_EQ(take_resume_step(none.path(), relaunched), std::nullopt);
  EXPECT_FALSE(fs::exists(none / "onboarding-resume-consumed"));

  support::TempDir folder_marker;
  support::write_file(folder_marker / "onboarding-relaunch", std::to_string(relaunched));
  fs::create_directory(folder_marker / "onboarding-resume-consumed");
  EXPECT_EQ(take_resume_step(folder_marker.path(), relaunched + 1), OnboardingStep::TryIt);  // write fails, ignored
}

}  // namespace
}  // namespace tavrin::desktop::onboarding

namespace tavrin::kivra_ui::practice {
namespace {

namespace fs = std::filesystem;
using desktop::onboarding::PracticeInput;

std::string dictation(std::uint64_t stamp, const std::string& phase) {
  return R"({"kind":"dictation","timestamp_ms":)" + std::to_string(stamp) + R"(,"phase":)" + phase + "}\n";
}

// The app data folder for the test, through the environment the app reads.
class PracticeData : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("TAVRIN_APPLICATION_SUPPORT_DIR")) saved_ = old;
    ::setenv("TAVRIN_APPLICATION_SUPPORT_DIR", temp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("TAVRIN_APPLICATION_SUPPORT_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TAVRIN_APPLICATION_SUPPORT_DIR");
    }
  }
  support::TempDir temp_;
  std::optional<std::string> saved_;
};

TEST_F(PracticeData, SignalsFromTheLog) {
  const auto log = temp_ / "live.ndjson";
  const std::uint64_t start = 5'000;
  support::write_file(log, dictation(start - 1, R"("started")") + dictation(start, R"("started")") +
                               R"({"kind":"state","timestamp_ms":6000,"phase":"started"})" "\n" +
                               dictation(6'001, R"("edited")") + dictation(6'002, R"("printed")") +
                               dictation(6'003, R"({"failed":"the microphone is busy"})") + "not json\n" +
                               dictation(6'004, R"("transcribing")") + dictation(6'005, R"("discarded")") +
                               dictation(6'006, R"("cancelled")") + dictation(6'007, R"("pasted")") +
                               R"({"kind":"dictation","timestamp_ms":6008,"phase")");  // incomplete line
  EventReader reader(log, start);
  EXPECT_EQ(read_events(reader), (std::vector<std::uint8_t>{0, 4, 5, 1, 2, 3, 4}));
  EXPECT_TRUE(read_events(reader).empty());
  std::ofstream(log, std::ios::app) << R"(:"voice_action"})" "\n" << dictation(6'009, R"({"failed":""})");
  EXPECT_EQ(read_events(reader), (std::vector<std::uint8_t>{5}));
}

TEST_F(PracticeData, InputsWithAHost) {
  const auto log = temp_ / "logs" / "live.ndjson";
  fs::create_directories(log.parent_path());
  HostPractice host{.reader = std::nullopt, .event_tap = std::make_shared<desktop::EventTapFailure>()};

  // A failure reported while practice is not active still reaches the next update.
  host.event_tap->report();
  EXPECT_EQ(inputs(host, false, log), (std::vector<PracticeInput>{{PracticeInput::Kind::EventTapFailed, 1}}));
  EXPECT_FALSE(host.reader.has_value());
  EXPECT_TRUE(inputs(host, false, log).empty());

  // A relaunch a moment ago: not allowed again yet.
  support::write_file(temp_ / "onboarding-relaunch", std::to_string(base::unix_time_ms()));
  host.event_tap->report();
  EXPECT_EQ(inputs(host, true, std::nullopt), (std::vector<PracticeInput>{{PracticeInput::Kind::EventTapFailed, 0}}));
  EXPECT_FALSE(host.reader.has_value());  // the shell's handle is not set yet

  support::write_file(log, dictation(1, R"("started")"));  // before the practice began
  EXPECT_TRUE(inputs(host, true, log).empty());
  ASSERT_TRUE(host.reader.has_value());
  std::ofstream(log, std::ios::app) << dictation(base::unix_time_ms() + 1000, R"("pasted")");
  EXPECT_EQ(inputs(host, true, log), (std::vector<PracticeInput>{{PracticeInput::Kind::DictationSignal, 4}}));
  EXPECT_TRUE(inputs(host, false, log).empty());
  EXPECT_FALSE(host.reader.has_value());

  std::optional<EventReader> own;
  support::write_file(log, dictation(base::unix_time_ms() + 1000, R"("started")"));
  host.event_tap->report();
  EXPECT_EQ(inputs_without_host(own, true), (std::vector<PracticeInput>{{PracticeInput::Kind::DictationSignal, 0}}));
  EXPECT_TRUE(host.event_tap->pending());  // left for the host
}

// The shell hands one failure to the thread that runs the dictation listener and to practice: a
// keyboard event tap that cannot start reaches the practice's next update, once.
TEST_F(PracticeData, AnEventTapThatCannotStartReachesThePractice) {
  desktop_shell::DictationController controller;
  controller.parts.start_tap = [] {
    return base::Result<suppression::TapHandle>(
        std::unexpected(base::Report("could not create keyboard event tap; grant Accessibility permission")));
  };
  desktop_shell::ShellOptions options;
  options.event_log = temp_ / "logs" / "live.ndjson";
  options.listener = std::move(controller);
  auto shell = desktop_shell::start_shell(std::move(options));
  ASSERT_TRUE(shell) << shell.error().alternate();

  HostPractice host{.reader = std::nullopt, .event_tap = shell->event_tap()};
  std::vector<PracticeInput> seen;
  EXPECT_TRUE(support::eventually(
      [&] {
        seen = inputs(host, false, std::nullopt);
        return !seen.empty();
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(seen, (std::vector<PracticeInput>{{PracticeInput::Kind::EventTapFailed, 1}}));
  EXPECT_TRUE(inputs(host, false, std::nullopt).empty());
  shell->quit();
  desktop_shell::set_app(std::nullopt);
}

TEST_F(PracticeData, UnreadableLogWarns) {
  fs::create_directory(temp_ / "live.ndjson");
  base::log::Capture capture;
  EventReader reader(temp_ / "live.ndjson", 0);
  EXPECT_TRUE(read_events(reader).empty());
  const auto lines = capture.find("could not read dictation events for practice");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "tavrin::kivra_ui::practice");
  EventReader missing(temp_ / "nothing.ndjson", 0);
  EXPECT_TRUE(read_events(missing).empty());
  EXPECT_EQ(capture.find("could not read dictation events for practice").size(), 1u);
}

}  // namespace
}  // namespace tavrin::kivra_ui::practice
