#include "kivra_ui/capture_capsule/model.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui::capture_capsule {
namespace {

namespace mp = model_phase;
namespace cp = capsule_phase;
using K = CapsuleUpdate::Kind;
using R = RegionKind;
using Tag = CapsuleAction::Tag;

CapsuleModel in(ModelPhase phase) {
  CapsuleModel model;
  model.phase = std::move(phase);
  return model;
}

std::vector<Tag> tags(const std::vector<CapsuleAction>& actions) {
  std::vector<Tag> out;
  for (const auto& a : actions) out.push_back(a.tag);
  return out;
}

TEST(CapsuleModel, UpdatesMoveThePhaseAndCueOnce) {
  struct Case {
    const char* name;
    ModelPhase before;
    CapsuleUpdate update;
    ModelPhase after;
    std::vector<std::uint8_t> cues;
    std::vector<Tag> actions;
  };
  const Case cases[] = {
      {"recording starts", mp::Hidden{}, CapsuleUpdate::capture_state(0), mp::Recording{}, {0}, {}},
      {"recording again", mp::Recording{3.0}, CapsuleUpdate::capture_state(0), mp::Recording{}, {}, {}},
      {"processing", mp::Recording{}, CapsuleUpdate::capture_state(2), mp::Processing{}, {1}, {}},
      {"processing on", mp::Processing{}, CapsuleUpdate::capture_state(3), mp::Processing{}, {}, {}},
      {"copied", mp::Processing{}, CapsuleUpdate::capture_state(5), mp::Copied{10}, {}, {}},
      {"gone", mp::Recording{}, CapsuleUpdate::capture_state(6), mp::Hidden{}, {}, {}},
      {"failed code", mp::Processing{}, CapsuleUpdate::capture_state(7), mp::Failed{std::nullopt, 10, true}, {3}, {}},
      {"failed text", mp::Failed{"x", 1, true}, CapsuleUpdate::failed("write: disk full", false),
       mp::Failed{"disk full", 10, false}, {}, {}},
      {"confirm choice", mp::Selecting{kTargetWindow}, CapsuleUpdate::of(K::confirm_choice),
       mp::Selecting{kTargetWindow}, {}, {Tag::confirm}},
      {"confirm elsewhere", mp::Recording{}, CapsuleUpdate::of(K::confirm_choice), mp::Recording{}, {}, {}},
      {"cancel choice", mp::Selecting{}, CapsuleUpdate::of(K::cancel_choice), mp::Hidden{}, {2}, {Tag::mode2}},
      {"cancel elsewhere", mp::Processing{}, CapsuleUpdate::of(K::cancel_choice), mp::Processing{}, {}, {}},
      {"hide", mp::Copied{1}, CapsuleUpdate::of(K::hide), mp::Hidden{}, {}, {}},
      {"recording gone", mp::Recording{}, CapsuleUpdate::of(K::recording_gone), mp::Hidden{}, {}, {}},
      {"gone elsewhere", mp::Processing{}, CapsuleUpdate::of(K::recording_gone), mp::Processing{}, {}, {}},
      {"permission", mp::Hidden{}, CapsuleUpdate::permission_needed(kMicrophone), mp::Permission{10, 0, kMicrophone},
       {}, {}},
      {"permission kept", mp::Permission{1, 1, kMicrophone}, CapsuleUpdate::permission_needed(kMicrophone),
       mp::Permission{10, 1, kMicrophone}, {}, {}},
      {"state stays sent", mp::Permission{1, 1, 0}, CapsuleUpdate::permission_state(0, 0), mp::Permission{1, 1, 0}, {},
       {}},
      {"granted", mp::Permission{1, 1, 0}, CapsuleUpdate::permission_state(0, 3), mp::Permission{10, 3, 0}, {}, {}},
      {"state elsewhere", mp::Hidden{}, CapsuleUpdate::permission_state(0, 3), mp::Hidden{}, {}, {}},
      {"choose", mp::Hidden{}, CapsuleUpdate::of(K::choose), mp::Selecting{kTargetArea}, {}, {}},
      {"choose over a result", mp::Copied{1}, CapsuleUpdate::of(K::choose), mp::Selecting{kTargetArea}, {}, {}},
      {"choose keeps the target", mp::Selecting{kTargetWindow}, CapsuleUpdate::of(K::choose),
       mp::Selecting{kTargetWindow}, {}, {}},
      {"choose while recording", mp::Recording{}, CapsuleUpdate::of(K::choose), mp::Recording{}, {}, {}},
      {"choose while processing", mp::Processing{}, CapsuleUpdate::of(K::choose), mp::Processing{}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = in(c.before);
    EXPECT_EQ(tags(model.apply(c.update, 10)), c.actions);
    EXPECT_EQ(model.phase, c.after);
    EXPECT_EQ(model.cues, c.cues);
  }
  // The pen is kept while recording goes on and cleared by a new one; no speech is cleared too.
  auto model = in(mp::Hidden{});
  model.no_speech = true;
  model.apply(CapsuleUpdate::pen(1), 0);
  model.apply(CapsuleUpdate::capture_state(0), 0);
  EXPECT_EQ(model.pen, 0);
  EXPECT_FALSE(model.no_speech);
  model.apply(CapsuleUpdate::pen(1), 0);
  model.apply(CapsuleUpdate::capture_state(0), 0);
  EXPECT_EQ(model.pen, 1);
  // A notice while processing or copied waits; a later one elsewhere replaces the wait.
  model = in(mp::Processing{});
  model.apply(CapsuleUpdate::permission_needed(kScreenRecording), 0);
  EXPECT_EQ(model.phase, ModelPhase(mp::Processing{}));
  EXPECT_EQ(model.pending_permission, kScreenRecording);
}

TEST(CapsuleModel, PressesByPhase) {
  struct Case {
    const char* name;
    ModelPhase before;
    R region;
    ModelPhase after;
    std::vector<Tag> actions;
    std::vector<std::uint8_t> cues;
  };
  const Case cases[] = {
      {"area", mp::Selecting{kTargetScreen}, R::chip_area, mp::Selecting{kTargetArea}, {}, {}},
      {"screen once", mp::Selecting{kTargetArea}, R::chip_screen, mp::Selecting{kTargetScreen}, {}, {}},
      {"screen twice", mp::Selecting{kTargetScreen}, R::chip_screen, mp::Selecting{kTargetScreen}, {Tag::confirm}, {}},
      {"record", mp::Selecting{kTargetWindow}, R::record, mp::Selecting{kTargetWindow}, {Tag::confirm}, {}},
      {"cancel choosing", mp::Selecting{}, R::cancel, mp::Hidden{}, {Tag::mode2}, {2}},
      {"close choosing", mp::Selecting{}, R::close, mp::Hidden{}, {Tag::mode2}, {2}},
      {"finish choosing", mp::Selecting{}, R::finish, mp::Selecting{}, {}, {}},
      {"window while recording", mp::Recording{}, R::chip_window, mp::Selecting{kTargetWindow}, {Tag::request4}, {}},
      {"screen while recording", mp::Recording{9.0}, R::chip_screen, mp::Recording{}, {}, {}},
      {"cancel asks", mp::Recording{}, R::cancel, mp::Recording{14.0}, {}, {}},
      {"close asks", mp::Recording{}, R::close, mp::Recording{14.0}, {}, {}},
      {"finish", mp::Recording{}, R::finish, mp::Recording{}, {Tag::mode1}, {}},
      {"keep", mp::Recording{12.0}, R::keep, mp::Recording{}, {}, {}},
      {"discard asked", mp::Recording{12.0}, R::discard, mp::Hidden{}, {Tag::mode2}, {2}},
      {"discard unasked", mp::Recording{}, R::discard, mp::Recording{}, {}, {}},
      {"pen", mp::Recording{}, R::pen, mp::Recording{}, {Tag::toggle_pen}, {}},
      {"pen elsewhere", mp::Selecting{}, R::pen, mp::Selecting{}, {}, {}},
      {"paste", mp::Copied{1}, R::paste, mp::Hidden{}, {Tag::paste}, {}},
      {"inspect recording", mp::Recording{}, R::inspect, mp::Hidden{}, {Tag::inspect}, {}},
      {"close done", mp::Copied{1}, R::close, mp::Hidden{}, {}, {}},
      {"ask missing", mp::Permission{1, 0, kMicrophone}, R::ask, mp::Permission{10, 1, kMicrophone},
       {Tag::permission}, {}},
      {"ask restart", mp::Permission{1, 2, 0}, R::ask, mp::Permission{1, 2, 0}, {Tag::restart}, {}},
      {"ask granted", mp::Permission{1, 3, 0}, R::ask, mp::Hidden{}, {Tag::confirm}, {}},
      {"ask elsewhere", mp::Copied{1}, R::ask, mp::Copied{1}, {}, {}},
      {"divider", mp::Recording{}, R::divider, mp::Recording{}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = in(c.before);
    const auto actions = model.press(c.region, 10);
    EXPECT_EQ(tags(actions), c.actions);
    EXPECT_EQ(model.phase, c.after);
    EXPECT_EQ(model.cues, c.cues);
  }
  auto model = in(mp::Permission{1, 0, kMicrophone});
  EXPECT_EQ(model.press(R::ask, 10).front().byte, kMicrophone);
  model = in(mp::Selecting{kTargetWindow});
  EXPECT_EQ(model.press(R::record, 10).front().byte, kTargetWindow);
}

TEST(CapsuleModel, TimedPhasesEndUnlessThePointerHoldsThem) {
  // A result stays 25 s, a failure 4 s, a missing permission 120 s, a granted one 25 s.
  struct Case {
    ModelPhase phase;
    double deadline;
  };
  for (const Case& c : {Case{mp::Copied{1}, 26}, Case{mp::Failed{std::nullopt, 1, false}, 5},
                        Case{mp::Permission{1, 0, 0}, 121}, Case{mp::Permission{1, 3, 0}, 26}}) {
    SCOPED_TRACE(c.deadline);
    EXPECT_EQ(CapsuleModel::deadline(c.phase), c.deadline);
    auto model = in(c.phase);
    EXPECT_EQ(model.wants_frame(), c.deadline);
    EXPECT_FALSE(model.tick(c.deadline - 0.01));
    model.hovered = true;
    EXPECT_EQ(model.wants_frame(), std::nullopt);
    EXPECT_FALSE(model.tick(c.deadline + 100));
    model.hovered = false;
    model.hold_until = c.deadline + 1.2;
    EXPECT_FALSE(model.tick(c.deadline + 1));
    EXPECT_TRUE(model.tick(c.deadline + 1.2));
    EXPECT_EQ(model.phase, ModelPhase(mp::Hidden{}));
  }
  for (const ModelPhase& untimed : {ModelPhase(mp::Hidden{}), ModelPhase(mp::Selecting{}), ModelPhase(mp::Processing{})})
    EXPECT_EQ(CapsuleModel::deadline(untimed), std::nullopt);

  // A stop's confirmation lapses after 4 s without a press.
  auto model = in(mp::Recording{});
  model.press(R::cancel, 10);
  EXPECT_EQ(model.wants_frame(), 14.0);
  EXPECT_FALSE(model.tick(13.9));
  EXPECT_TRUE(model.tick(14.0));
  EXPECT_EQ(model.phase, ModelPhase(mp::Recording{}));
  EXPECT_EQ(model.wants_frame(), std::nullopt);

  // A notice that waited behind "Copied" comes once the result is over, in state 0.
  model = in(mp::Processing{});
  model.apply(CapsuleUpdate::permission_needed(kScreenRecording), 1);
  model.apply(CapsuleUpdate::capture_state(5), 2);
  EXPECT_FALSE(model.tick(26.9));
  EXPECT_TRUE(model.tick(27));
  EXPECT_EQ(model.phase, ModelPhase(mp::Permission{27, 0, kScreenRecording}));
  EXPECT_EQ(model.pending_permission, kNoPermission);
}

TEST(CapsuleModel, ShownPhasesAndTheirTexts) {
  support::UiLanguageGuard language;
  auto done = [](std::string title, std::optional<std::string> detail, std::optional<std::string> action,
                 std::uint8_t ready, std::uint8_t success, std::uint8_t permission, std::uint8_t accent) {
    return CapsulePhase(cp::Done{std::move(title), std::move(detail), std::move(action), ready, success, permission,
                                 accent});
  };
  struct Case {
    const char* name;
    ModelPhase phase;
    bool no_speech;
    CapsulePhase shown;
  };
  const Case cases[] = {
      {"hidden", mp::Hidden{}, false, cp::Hidden{}},
      {"confirming", mp::Recording{12.0}, false, cp::Recording{true, 0}},
      {"confirm over", mp::Recording{9.0}, false, cp::Recording{false, 0}},
      {"copied", mp::Copied{1}, false, done("Copied", std::nullopt, std::nullopt, 0, 1, 0, 0)},
      {"copied, no speech", mp::Copied{1}, true, done("Copied", "no speech", std::nullopt, 0, 1, 0, 0)},
      {"could not save", mp::Failed{"disk full", 1, true}, true,
       done("Couldn't save", "disk full", std::nullopt, 0, 0, 0, 1)},
      {"could not start", mp::Failed{std::nullopt, 1, false}, false,
       done("Couldn't start", std::nullopt, std::nullopt, 0, 0, 0, 1)},
      {"screen missing", mp::Permission{1, 0, 0}, false,
       done("Tavrin needs Screen Recording", "to see your screen", "Allow", 0, 0, 1, 1)},
      {"screen sent", mp::Permission{1, 1, 0}, false,
       done("Tavrin needs Screen Recording", "turn on screen access in your desktop's settings", "Allow", 0, 0, 1, 1)},
      {"restart", mp::Permission{1, 2, 2}, false,
       done("Accessibility is on", "turns on when Tavrin restarts", "Restart Tavrin", 0, 0, 1, 1)},
      {"microphone on", mp::Permission{1, 3, 1}, false, done("Microphone is on", std::nullopt, "Capture", 1, 0, 1, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = in(c.phase);
    model.no_speech = c.no_speech;
    EXPECT_EQ(phase_of(model, 10), c.shown);
  }
  auto model = in(mp::Recording{9.0});
  model.hovered = true;
  EXPECT_EQ(phase_of(model, 10), CapsulePhase(cp::Recording{true, 0}));
  EXPECT_EQ(phase_name(cp::Done{}), "done");
}

TEST(CapsuleModel, FailureReasonsKeepOnlyAShortPlainLine) {
  struct Case {
    const char* text;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"write: disk full", "disk full"},
      {"  the microphone is busy \r\nmore", "the microphone is busy"},
      {"open /home/x/a.mkv: os error 2", std::nullopt},
      {"a: b/c", std::nullopt},
      {"fetch: https://x", std::nullopt},
      {"code: 0x8007", std::nullopt},
      {"bad: {json}", std::nullopt},
      {"x: bad error:5", std::nullopt},
      {"   ", std::nullopt},
      {"a: 123456789012345678901234567890123456789012345678", "123456789012345678901234567890123456789012345678"},
      {"a: 1234567890123456789012345678901234567890123456789", std::nullopt},
      {"no colon here", "no colon here"},
      {"failed: ", "failed:"},
      {"Upload error: ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::log::Capture log;
    EXPECT_EQ(flow::words::failure_reason(c.text), c.reason);
    const auto warnings = log.find("capture capsule: reason left off the capsule");
    ASSERT_EQ(warnings.size(), c.reason ? 0U : 1U);
    if (!c.reason) {
      EXPECT_EQ(*warnings[0].field("error"), c.text);
    }
  }
}

}  // namespace
}  // namespace tavrin::kivra_ui::capture_capsule
