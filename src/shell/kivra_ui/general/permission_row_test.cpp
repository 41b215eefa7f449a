// The permission row's forms, built as elements in each state and emphasis and in the languages
// whose "Allowed" does and does not begin with their "Allow", its motions at the times they must
// meet.

#include "kivra_ui/general/permission_row.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include "desktop/i18n.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_motion/looping.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui::permission_row_test {
namespace {

using namespace general;
using kivra::el::El;
using State = PermissionRowState;

const ViewContext& context() {
  static const ViewContext value{kivra_theme_rozodedu::kit(false), 1.0F};
  return value;
}

const El* kid(const El& parent, std::string_view key) {
  for (const auto& k : parent.kids) {
    if (k.key_text == key) return &k;
  }
  return nullptr;
}

float column_gap(const El& e) { return e.style.to_style().column_gap.value; }

kivra::color::Color button_fill(std::uint8_t variant) {
  kivra_kit::actions::Button button;
  button.label = "Allow";
  button.variant = variant;
  return std::move(button).build(context().theme).visual.fill;
}

class PermissionRow : public ::testing::Test {
 protected:
  support::UiLanguageGuard language_;
};

TEST_F(PermissionRow, EachStateAndEmphasisBuildsItsForm) {
  const struct Case {
    State state;
    std::uint8_t emphasis;
    const char* button;  // none: the allowed status
    bool pending;
    bool emphasised_button;
  } cases[] = {
      {State::NotAsked, kEmphasised, "Allow", false, true},
      {State::NotAsked, kStandard, "Allow", false, false},
      {State::Asked, kEmphasised, "Allow", true, false},
      {State::Asked, kStandard, "Allow", true, false},
      {State::NotInEffect, kEmphasised, "Still grey? Fix it", true, false},
      {State::NotInEffect, kStandard, "Still grey? Fix it", true, false},
      {State::Allowed, kEmphasised, nullptr, false, false},
      {State::Allowed, kStandard, nullptr, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << int(c.state) << ", emphasis " << int(c.emphasis));
    const El row = permission_row(context(), "p", c.state, c.emphasis, nullptr);
    EXPECT_EQ(row.key_text, "p-control");
    ASSERT_FALSE(row.kids.empty());
    EXPECT_EQ(row.kids.back().key_text, "p") << "the bare id is the button's or the status's";
    const El* mark = kid(row, "mark");
    EXPECT_EQ(mark != nullptr, c.state != State::NotAsked);
    EXPECT_EQ(row.kids.size(), c.state == State::NotAsked ? 1U : 2U);
    if (mark) {
      EXPECT_TRUE(mark->a11y.hidden);
    }
    EXPECT_EQ(column_gap(row), c.state == State::Allowed ? 6.0F : 12.0F);
    EXPECT_EQ(row.rare && row.rare->keyframes, c.state == State::Allowed) << "only the allowed control pops";
    const El& last = row.kids.back();
    if (c.button) {
      ASSERT_TRUE(last.text_part || !last.kids.empty());
      std::string label;
      const auto walk = [&](const auto& self, const El& at) -> void {
        if (at.text_part) label += at.text_part->text;
        for (const auto& k : at.kids) self(self, k);
      };
      walk(walk, last);
      EXPECT_EQ(label, c.button);
      EXPECT_EQ(last.visual.fill, button_fill(c.emphasised_button ? 4 : 0));
      if (c.pending) {
        ASSERT_TRUE(mark && kid(*mark, "dot"));
        EXPECT_TRUE(mark->rare && mark->rare->loop) << "the pending mark pulses";
      }
      continue;
    }
    ASSERT_TRUE(mark);
    const El* ink = kid(*mark, "ink");
    ASSERT_TRUE(kid(*mark, "dot") && ink && kid(*ink, "check"));
    EXPECT_STREQ(last.role, "status");
    EXPECT_EQ(last.label_text, "Allowed") << "the status alone is read";
    const El* label = kid(last, "label");
    const El* suffix = kid(last, "suffix");
    ASSERT_TRUE(label && suffix);
    EXPECT_EQ(label->text_part->text, "Allow");
    EXPECT_EQ(suffix->text_part->text, "ed");
    EXPECT_TRUE(label->a11y.hidden && suffix->a11y.hidden);
    EXPECT_TRUE(suffix->rare && suffix->rare->keyframes && ink->rare && ink->rare->keyframes);
    EXPECT_EQ(last.visual.fill.a, 0.0F) << "the button's fill fades out";
  }
}

// Estonian "Lubatud" begins with "Luba", so only its ending fades in; Russian "Разрешено" does not
// begin with "Разрешить" and shows as one text.
TEST_F(PermissionRow, TheWordSplitsOnlyWhereAllowedBeginsWithAllow) {
  desktop::i18n::set_language("et");
  const El et = allowed_status(context(), "p", kStandard);
  ASSERT_TRUE(kid(et, "label") && kid(et, "suffix"));
  EXPECT_EQ(kid(et, "label")->text_part->text, "Luba");
  EXPECT_EQ(kid(et, "suffix")->text_part->text, "tud");
  EXPECT_EQ(et.label_text, "Lubatud");
  desktop::i18n::set_language("ru");
  const El ru = allowed_status(context(), "p", kStandard);
  EXPECT_FALSE(kid(ru, "label") || kid(ru, "suffix"));
  ASSERT_TRUE(kid(ru, "allowed"));
  EXPECT_EQ(kid(ru, "allowed")->text_part->text, "Разрешено");
}

// The motions as they play: the pop of the allowed control, the fade-in of the check and the
// word's ending, and the pending mark's pulse, sampled at the times they must meet.
TEST_F(PermissionRow, TheMotionsMeetTheirTimes) {
  const El allowed = permission_row(context(), "p", State::Allowed, kStandard, nullptr);
  ASSERT_TRUE(allowed.rare && allowed.rare->keyframes);
  const auto& pop = *allowed.rare->keyframes;
  EXPECT_NEAR(pop.sample(0.14).scale, 0.94F, 0.01F);
  EXPECT_LT(pop.sample(0.3).scale, 1.0F);
  EXPECT_FLOAT_EQ(pop.sample(0.59).scale, 1.0F);
  EXPECT_FLOAT_EQ(pop.sample(0.3).opacity, 1.0F);
  const El* ink = kid(*kid(allowed, "mark"), "ink");
  const El* suffix = kid(allowed.kids.back(), "suffix");
  for (const El* fading : {ink, suffix}) {
    ASSERT_TRUE(fading && fading->rare && fading->rare->keyframes);
    EXPECT_FLOAT_EQ(fading->rare->keyframes->sample(0.05).opacity, 0.0F);
    EXPECT_FLOAT_EQ(fading->rare->keyframes->sample(0.099).opacity, 0.0F);
    EXPECT_FLOAT_EQ(fading->rare->keyframes->sample(0.15).opacity, 1.0F);
  }
  const El asked = permission_row(context(), "p", State::Asked, kStandard, nullptr);
  const El* mark = kid(asked, "mark");
  ASSERT_TRUE(mark && mark->rare && mark->rare->loop);
  const auto& pulse = *mark->rare->loop;
  EXPECT_DOUBLE_EQ(pulse.period, 2.0);
  const auto* between = std::get_if<kivra_motion::looping::Pulse>(&pulse.motion);
  ASSERT_TRUE(between);
  EXPECT_FLOAT_EQ(between->from, 1.0F);
  EXPECT_FLOAT_EQ(between->to, 0.45F);
}

// On the simulated clock, as the running window plays it: the pending dot of Asked keeps its key
// path into Allowed, so it folds to nothing at the check's centre within its 0.16 s motion while
// the button's place passes to the status.
TEST_F(PermissionRow, OnTheClockThePendingDotFoldsIntoTheCheck) {
  struct Shown {
    State state = State::NotAsked;
  };
  kivra::testing::Harness<Shown> harness(
      Shown{},
      [](Shown& s) { return kivra::el::group().key("root").padding(20).child(permission_row(context(), "p", s.state, kStandard, nullptr)); },
      400.0F, 100.0F);
  auto& runtime = harness.runtime();
  const auto presented = [&](std::string_view key) -> std::optional<kivra_motion::scene::Presented> {
    const auto at = runtime.first_keyed(key);
    if (!at) return std::nullopt;
    return runtime.motion().scene.presented(runtime.arena().nodes[*at].id);
  };
  double t = 0;
  const auto until = [&](double at) {
    while (t + 1e-9 < at) {
      const double dt = std::min(0.005, at - t);
      harness.advance(dt, 0.0);
      t += dt;
    }
  };
  const auto to = [&](State state) {
    harness.state().state = state;
    runtime.request_rebuild();
    t = 0;
    until(0.005);
  };
  until(0.02);
  EXPECT_FALSE(presented("mark"));
  to(State::Asked);
  until(0.5);
  const auto pending = presented("dot");
  ASSERT_TRUE(pending);
  EXPECT_FLOAT_EQ(pending->rect.width, 8.0F);

  to(State::Allowed);
  until(0.08);
  const auto folding = presented("dot");
  ASSERT_TRUE(folding);
  EXPECT_GT(folding->rect.width, 0.5F) << "still on its way";
  EXPECT_LT(folding->rect.width, 8.0F);
  until(0.17);
  EXPECT_LT(presented("dot")->rect.width, 0.1F) << "folded by the end of its motion";
  until(0.6);
  const auto mark = presented("mark");
  const auto dot = presented("dot");
  ASSERT_TRUE(mark && dot);
  EXPECT_NEAR(dot->rect.x - mark->rect.x, 9.2F, 0.05F);
  EXPECT_NEAR(dot->rect.y - mark->rect.y, 9.15F, 0.05F);
  EXPECT_FLOAT_EQ(dot->rect.width, 0.0F);
}

}  // namespace
}  // namespace tavrin::kivra_ui::permission_row_test
