#include "marvex_capture/agent_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace marvex_capture::agent_context {
namespace {

namespace event = model::event;
using model::InteractionEvent;
using Details = std::vector<std::string>;

model::MarvexBundle one_keyframe(std::optional<std::string> said = std::nullopt) {
  model::MarvexBundle b;
  model::Keyframe k;
  k.index = 1;
  k.file = "frames/frame-01.png";
  k.event = "clicked “Save” (x 0.10, y 0.20) twice";
  k.said = std::move(said);
  b.keyframes = {k};
  return b;
}

InteractionEvent click(std::uint64_t t) { return event::Click{t, 0.5f, 0.5f, std::nullopt, std::nullopt, std::nullopt}; }
InteractionEvent drag(std::uint64_t t, float dx, std::optional<std::string> label = std::nullopt) {
  return event::Drag{t, t + 500, 0.3f, 0.5f, 0.3f + dx, 0.5f, std::move(label), std::nullopt, {}};
}

model::WindowSnapshot snapshot(std::uint64_t t, std::vector<std::pair<std::uint32_t, std::string>> windows) {
  model::WindowSnapshot s;
  s.t = t;
  for (auto& [id, app] : windows) {
    model::WindowEntry w;
    w.id = id;
    w.app = app;
    s.windows.push_back(w);
  }
  return s;
}

TEST(AgentContext, EventLines) {
  struct Case {
    const char* name;
    std::vector<InteractionEvent> events;
    Details want;
  };
  std::vector<InteractionEvent> slider, right, alternating;
  for (std::uint64_t k = 0; k < 5; ++k) {
    slider.push_back(drag(k * 1000, 0.2f, "Volume slider"));
    right.push_back(drag(k * 1000, 0.2f));
    alternating.push_back(drag(k * 1000, k % 2 ? -0.2f : 0.2f));
  }
  const std::vector<Case> cases = {
      {"clicks 2.9 s apart", {click(1000), click(3900)}, {"· 0:01 clicked ×2"}},
      {"clicks 3.0 s apart", {click(1000), click(4000)}, {"· 0:01 clicked", "· 0:04 clicked"}},
      {"slider drags", slider, {"· 0:00 scrubbed “Volume slider”"}},
      {"unlabelled drags to the right", right, {"· 0:00 dragged right ×5"}},
      {"alternating drags", alternating, {"· 0:00 dragged back and forth ×5"}},
      {"a short unlabelled drag", {drag(0, 0.1f)}, {}},
      {"a short labelled drag", {drag(0, 0.01f, "Photo")}, {"· 0:00 dragged “Photo”"}},
      {"a long press", {drag(0, 0, "long press: Photo ")}, {"· 0:00 long-pressed “Photo”"}},
      {"a drag near a scrub", {drag(1000, 0.5f), event::AppEvent{2900, "video scrubbed to 0:10"}},
       {"· 0:02 video scrubbed to 0:10"}},
  };
  // A said text without words fails the alignment, which keeps every item on a line of its own.
  for (const Case& c : cases) {
    model::MarvexBundle b = one_keyframe("unmatched");
    b.events = c.events;
    const std::vector<KeyframeText> texts = keyframe_texts(b);
    ASSERT_EQ(texts.size(), 1u) << c.name;
    EXPECT_EQ(texts[0].headline, "“unmatched”") << c.name;
    EXPECT_EQ(texts[0].details, c.want) << c.name;
  }
  EXPECT_TRUE(keyframe_texts(model::MarvexBundle{}).empty());
  // Neither words nor items: the event without its coordinates.
  EXPECT_EQ(keyframe_texts(one_keyframe())[0], (KeyframeText{"clicked “Save” twice", {}}));
  // Aligned lines without words wait for a said segment, and so end up on one line.
  model::MarvexBundle joined = one_keyframe();
  joined.events = {click(1000), click(4000)};
  EXPECT_EQ(keyframe_texts(joined)[0].details, (Details{"· 0:01 clicked · 0:04 clicked"}));
}

TEST(AgentContext, WindowsAndContext) {
  model::MarvexBundle b = one_keyframe("unmatched");
  b.windows = {snapshot(0, {{1, "Files"}, {9, "Tavrin"}}),
               snapshot(1000, {{2, "Mail"}, {3, "Web"}, {4, "Notes"}, {8, "Marvex"}, {10, "Tavrin"}}),
               snapshot(2000, {{6, "A"}, {7, "B"}, {11, "C"}})};
  b.context_changes = {{2500, "route", std::nullopt}, {2600, "user", "ann"}};
  EXPECT_EQ(keyframe_texts(b)[0].details,
            (Details{"· 0:01 Files window closed", "· 0:01 Mail window opened", "· 0:01 Web window opened",
                     "· 0:01 Notes window opened", "· 0:02 on-screen windows changed (3 opened, 3 closed)",
                     "· 0:02 route cleared", "· 0:02 user → ann"}));
}

TEST(AgentContext, MarksAndWords) {
  model::MarvexBundle b = one_keyframe();
  for (std::uint64_t k = 0; k < 21; ++k) {
    model::Mark m;
    m.id = "m" + std::to_string(k + 1);
    m.strokes = {k};
    m.t0 = 1000;
    m.frame = "frames/frame-01.png";
    b.marks.push_back(m);
  }
  b.marks[0].on = " Save ";
  b.marks[0].strokes = {0, 1};
  const Details details = keyframe_texts(b)[0].details;
  ASSERT_EQ(details.size(), 21u);
  EXPECT_EQ(details[0], "✎① 0:01 circled “Save” (2 strokes)");
  EXPECT_EQ(details[19].substr(0, details[19].find(' ')), "✎⑳");
  EXPECT_EQ(details[20], "✎(21) 0:01 circled");
  b.marks.resize(1);
  b.marks[0].shape = model::Shape::arrow;
  EXPECT_EQ(keyframe_texts(b)[0].details, (Details{"✎ 0:01 drew an arrow pointing to “Save” (2 strokes)"}));

  // Words line up with the said text: the headline, then each item with what was said from it on.
  model::MarvexBundle spoken = one_keyframe("Look at this. Then save");
  spoken.transcript.words = {{0, 200, "Look"}, {300, 400, "at"}, {500, 600, "this."}, {2500, 2700, "Then"},
                             {2800, 2900, "save"}};
  spoken.events = {event::Click{2600, 0.5f, 0.5f, std::nullopt, "Save", "button"}};
  const std::vector<KeyframeText> aligned = keyframe_texts(spoken);
  EXPECT_EQ(aligned[0].headline, "“Look at this.”");
  EXPECT_EQ(aligned[0].details, (Details{"· 0:02 clicked button “Save” “Then save”"}));

  // Words that do not add up to the said text: the plain said, with the item lines.
  spoken.transcript.words = {{0, 200, "Goodbye"}};
  const std::vector<KeyframeText> failed = keyframe_texts(spoken);
  EXPECT_EQ(failed[0].headline, "“Look at this. Then save”");
  EXPECT_EQ(failed[0].details, (Details{"· 0:02 clicked button “Save”"}));
}

}  // namespace
}  // namespace marvex_capture::agent_context
