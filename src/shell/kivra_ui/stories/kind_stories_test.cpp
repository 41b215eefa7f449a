// The framework's stories answer what their stages invite: the drop target takes text files and
// refuses others, the run text's link answers its primary and its secondary press apart, and the
// virtual list's "r" selects every row, those never built included.

#include "kivra_ui/stories/kind_stories.hpp"

#include <gtest/gtest.h>

#include "kivra/el/tx.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"

namespace tavrin::kivra_ui::kind_stories {
namespace {

namespace pg = kivra::playground;
using kivra::runtime::action::Point;

const pg::Story<KindStage>& story(std::string_view name) {
  static const auto all = stories();
  for (const auto& s : all) {
    if (s.name == "Prototypes/Kivra/" + std::string(name)) return s;
  }
  ADD_FAILURE() << "no story " << name;
  return all.front();
}

// One story's stage in a runtime that lays text out, at its stage size.
struct Stage {
  explicit Stage(std::string_view name)
      : runtime(KindStage{}, kivra::testing::text_config(520, 300), story(name).view), harness(runtime) {
    harness.advance(0.0);
  }
  kivra::runtime::RuntimeCore& core() { return runtime; }
  // The node with `key`; none when no built node has it.
  std::optional<std::uint32_t> keyed(std::string_view key) {
    const auto& nodes = core().arena().nodes;
    for (std::uint32_t n = 0; n < nodes.size(); ++n) {
      if (nodes[n].key == key) return n;
    }
    return std::nullopt;
  }
  Point centre_of(std::string_view key) {
    const auto node = keyed(key);
    EXPECT_TRUE(node) << key;
    if (!node) return {};
    const auto box = core().drawn_rect(*node);
    return {(box.x0 + box.x1) / 2.0F, (box.y0 + box.y1) / 2.0F};
  }
  kivra::runtime::Runtime<KindStage> runtime;
  kivra::testing::HarnessCore harness;
};

// Presses a story's first key on the stage, as the playground does.
void press_first_key(Stage& stage, std::string_view name) {
  const auto& key = story(name).keys.front();
  stage.runtime.run_with_tx([&](kivra::states::States&, kivra::el::tx::Tx& tx) {
    std::vector<pg::stage::Timed<KindStage>> timed;
    std::vector<kivra::edit::keys::KeyEvent> keys;
    pg::stage::Play<KindStage> play(tx, timed, keys, 0);
    (*key.action)(stage.runtime.state(), play);
    return true;
  });
}

// The card flies to the right column: the rewind tape the flight started holds the places it
// passed through, and the card's drawn-box report has given its box, the card's own size.
TEST(KindStories, TheFlightIsOnTheRewindTapeAndTheCardReportsWhereItRests) {
  Stage stage("Flights");
  const auto& frame = story("Flights").frame;
  press_first_key(stage, "Flights");
  for (int i = 0; i < 90; ++i) {
    stage.harness.advance(1.0 / 60);
    stage.runtime.run_with_tx([&](kivra::states::States&, kivra::el::tx::Tx& tx) { return frame(stage.runtime.state(), tx, i / 60.0); });
  }
  const KindStage& state = stage.runtime.state();
  EXPECT_TRUE(state.flown);
  EXPECT_GT(state.taped, 5U) << "a flight, not a jump";
  ASSERT_TRUE(*state.rest);
  EXPECT_FLOAT_EQ((**state.rest)[2], 180.0F);
  EXPECT_FLOAT_EQ((**state.rest)[3], 40.0F);
}

TEST(KindStories, TheDropTargetTakesTextFilesAndRefusesOthers) {
  Stage stage("Drags and drops");
  const Point target = stage.centre_of("drop-target");
  stage.runtime.drop_files({"/tmp/kind/notes.txt"}, target);
  stage.harness.advance(1.0 / 60);
  EXPECT_EQ(stage.runtime.state().heard, "Took notes.txt");
  EXPECT_EQ(stage.runtime.state().drops, 1);
  stage.runtime.drop_files({"/tmp/kind/picture.png"}, target);
  stage.harness.advance(1.0 / 60);
  EXPECT_EQ(stage.runtime.state().heard, "Refused picture.png");
  EXPECT_EQ(stage.runtime.state().drops, 1) << "a refused file is never taken";
  // A drop beside the target reaches no handler.
  stage.runtime.drop_files({"/tmp/kind/other.txt"}, {500, 290});
  stage.harness.advance(1.0 / 60);
  EXPECT_EQ(stage.runtime.state().drops, 1);
}

TEST(KindStories, TheLinkAnswersItsPrimaryAndSecondaryPressesApart) {
  Stage stage("Run text and chips");
  const auto rich = stage.keyed("rich");
  ASSERT_TRUE(rich);
  const auto boxes = stage.core().link_boxes(*rich, stage.core().drawn_rect(*rich));
  ASSERT_FALSE(boxes.empty());
  const auto& box = boxes.front().second;
  const Point on{(box.x0 + box.x1) / 2.0F, (box.y0 + box.y1) / 2.0F};
  stage.core().button_down(1, 0, on.x, on.y);
  stage.core().button_up(1, 0, on.x, on.y);
  stage.harness.advance(1.0 / 60);
  EXPECT_EQ(stage.runtime.state().heard, "Menu for notes");
  stage.harness.press_at(on.x, on.y);
  stage.harness.release_at(on.x, on.y);
  stage.harness.advance(1.0 / 60);
  EXPECT_EQ(stage.runtime.state().heard, "Opened notes");
}

TEST(KindStories, SelectingTheVirtualListTakesRowsThatWereNeverBuilt) {
  Stage stage("Virtual selection");
  EXPECT_FALSE(stage.keyed("line199")) << "the last row is out of sight and unbuilt";
  press_first_key(stage, "Virtual selection");
  stage.harness.advance(1.0 / 60);
  const auto text = stage.core().selected_text();
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("Transcript line 1\n")) << text->substr(0, 40);
  EXPECT_TRUE(text->ends_with("Transcript line 200")) << text->substr(text->size() - 40);
}

}  // namespace
}  // namespace tavrin::kivra_ui::kind_stories
