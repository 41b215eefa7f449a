#include <gtest/gtest.h>

#include <fmt/format.h>
#include "kivra/motion_gate/check.hpp"
#include "kivra/motion_gate/recording_builder_test.hpp"

namespace kivra::motion_gate::check {
namespace {

using testing::Case;
using testing::RecordingBuilder;
using testing::run;

const paint::Colour kGrey{0.5F, 0.5F, 0.5F, 1};
const paint::Colour kBlue{0.1F, 0.3F, 0.9F, 1};

paint::Paint filled(paint::Colour c) {
  paint::Paint p;
  p.fill = c;
  return p;
}

// A 200 × 40 button over frames 0 to 29 whose paint at each frame `paint_at` gives.
void button(RecordingBuilder& r, const std::function<paint::Paint(std::uint64_t)>& paint_at,
            const std::function<Snap(std::uint64_t)>& snap_at = {}) {
  auto t = r.track("button");
  for (std::uint64_t f = 0; f < 30; ++f) {
    Snap s;
    s.rect = s.visible = {20, 20, 200, 40};
    s.flags = testing::kShown;
    if (snap_at) s = snap_at(f);
    t.put(f, s).paint(f, paint_at(f));
  }
}

paint::Paint grey_then_blue(std::uint64_t f) { return filled(f >= 10 ? kBlue : kGrey); }

const std::string kGreyText = paint::colour_text(kGrey);
const std::string kBlueText = paint::colour_text(kBlue);

TEST(MotionPainted, PaintedValues) {
  const auto flash_then = [](std::function<void(paint::Paint&, Snap&)> at_12) {
    return [at_12](RecordingBuilder& r) {
      Snap twelve;
      twelve.rect = twelve.visible = {20, 20, 200, 40};
      twelve.flags = testing::kShown;
      paint::Paint p12 = filled(kGrey);
      at_12(p12, twelve);
      button(
          r, [p12](std::uint64_t f) { return f == 12 ? p12 : filled(f == 10 ? kBlue : kGrey); },
          [twelve](std::uint64_t f) {
            Snap s = twelve;
            if (f != 12) {
              s.opacity = 1;
              s.flags = testing::kShown;
              s.visible = s.rect = {20, 20, 200, 40};
            }
            return s;
          });
    };
  };
  const std::string dash_flash = fmt::format("flash button @10 fill {} → {} → – over frames 9–12", kGreyText, kBlueText);
  const std::vector<Case> cases{
      {"grey to blue in one frame", [](RecordingBuilder& r) { button(r, grey_then_blue); },
       {fmt::format("snap button @10 fill {} → {} in one frame", kGreyText, kBlueText)}},
      {"with a click a frame earlier",
       [](RecordingBuilder& r) {
         button(r, grey_then_blue);
         r.input(9);
       },
       {}},
      {"at an instant commit",
       [](RecordingBuilder& r) {
         button(r, grey_then_blue);
         r.get().instant.assign(30, false);
         r.get().instant[10] = true;
       },
       {}},
      {"a flash at an instant commit still reports",
       [](RecordingBuilder& r) {
         button(r, [](std::uint64_t f) { return filled(f == 10 ? kBlue : kGrey); });
         r.get().instant.assign(30, false);
         r.get().instant[10] = true;
       },
       {fmt::format("flash button @10 fill {} → {} → {} over frames 9–12", kGreyText, kBlueText, kGreyText)}},
      {"a paint with its own instant flag has no value", flash_then([](paint::Paint& p, Snap&) { p.instant = true; }),
       {dash_flash}},
      {"a frame nearly off-screen has no value",
       flash_then([](paint::Paint&, Snap& s) { s.visible = {-199.5F, 20, 200, 1}; }), {dash_flash}},
      {"an exiting frame has no value", flash_then([](paint::Paint&, Snap& s) { s.flags |= kExiting; }), {dash_flash}},
      {"a fill step with its fill pair is the pair's", [](RecordingBuilder& r) {
         button(r, [](std::uint64_t f) {
           paint::Paint p = grey_then_blue(f);
           if (f >= 10) p.fill_pair = {1, 0};
           return p;
         });
       },
       {}},
      {"a border step with the fill pair is reported",
       [](RecordingBuilder& r) {
         button(r, [](std::uint64_t f) {
           paint::Paint p = filled(kGrey);
           p.border = f >= 10 ? kBlue : kGrey;
           p.border_width = 1;
           if (f >= 10) p.fill_pair = {1, 0};
           return p;
         });
       },
       {fmt::format("snap button @10 border {} → {} in one frame", kGreyText, kBlueText)}},
      {"the fill's at-once bit", [](RecordingBuilder& r) {
         button(r, [](std::uint64_t f) {
           paint::Paint p = grey_then_blue(f);
           p.at_once = f == 10 ? 1 : 0;
           return p;
         });
       },
       {}},
      {"a looping element",
       [](RecordingBuilder& r) {
         button(r, grey_then_blue, [](std::uint64_t f) {
           Snap s;
           s.rect = s.visible = {20, 20, 200, 40};
           s.flags = testing::kShown;
           s.loop_phase = static_cast<float>(f % 10) / 10.0F;
           return s;
         });
       },
       {}},
      {"two frames after a load",
       [](RecordingBuilder& r) {
         button(r, grey_then_blue);
         r.load(8);
       },
       {}},
      {"three frames after a load",
       [](RecordingBuilder& r) {
         button(r, grey_then_blue);
         r.load(7);
       },
       {fmt::format("snap button @10 fill {} → {} in one frame", kGreyText, kBlueText)}},
      {"a corner that changes in two steps",
       [](RecordingBuilder& r) {
         button(r, [](std::uint64_t f) {
           paint::Paint p = filled(kGrey);
           p.radius = f < 10 ? 0 : f == 10 ? 2 : f < 15 ? 4 : f == 15 ? 6 : 8;
           return p;
         });
       },
       {"changes-twice button @15 radius 0.0 → 4.0, rests, then → 8.0 over frames 9–16"}},
      {"a change in two steps with inputs between",
       [](RecordingBuilder& r) {
         const paint::Colour mid{0.3F, 0.4F, 0.7F, 1};
         button(r, [mid](std::uint64_t f) {
           paint::Paint p = filled(f < 10 ? kGrey : f < 14 ? mid : kBlue);
           p.radius = f < 10 ? 0 : f < 14 ? 2 : 4;
           return p;
         });
         r.input(10).input(14);
       },
       {}},
  };
  run(cases);
  // The faint frame is also an opacity flicker of its own.
  run({{"a faint frame has no value", flash_then([](paint::Paint&, Snap& s) { s.opacity = 0.2F; }), {dash_flash}}},
      {.kind = "flash"});
}

// Two 100 × 100 opaque cards overlapping by half, their z-orders per frame given.
void cards(RecordingBuilder& r, const std::function<std::pair<std::uint32_t, std::uint32_t>(std::uint64_t)>& z,
           const std::string& second = "cards/b") {
  for (std::uint64_t f = 0; f < 60; ++f) {
    paint::Paint a = filled(kGrey);
    paint::Paint b = filled(kBlue);
    std::tie(a.z_order, b.z_order) = z(f);
    r.track("cards/a").snap(f, {0, 0, 100, 100}).paint(f, a);
    r.track(second).snap(f, {50, 0, 100, 100}).paint(f, b);
  }
}

TEST(MotionPainted, ZOrder) {
  const std::vector<Case> cases{
      {"a swap that stays", [](RecordingBuilder& r) { cards(r, [](std::uint64_t f) { return f < 10 ? std::pair{1U, 2U} : std::pair{5U, 2U}; }); },
       {"snap cards/a @10 z-order: paints over cards/b in one frame"}},
      {"the one whose z moved more, under",
       [](RecordingBuilder& r) { cards(r, [](std::uint64_t f) { return f < 10 ? std::pair{3U, 4U} : std::pair{3U, 1U}; }); },
       {"snap cards/b @10 z-order: paints under cards/a in one frame"}},
      {"back within 0.4 s",
       [](RecordingBuilder& r) {
         cards(r, [](std::uint64_t f) { return f >= 10 && f < 15 ? std::pair{5U, 2U} : std::pair{1U, 2U}; });
       },
       {"flash cards/a @10 z-order: paints over cards/b in one frame, and back at frame 15"}},
      {"the same pair never twice",
       [](RecordingBuilder& r) {
         cards(r, [](std::uint64_t f) { return f >= 10 && f < 40 ? std::pair{5U, 2U} : std::pair{1U, 2U}; });
       },
       {"snap cards/a @10 z-order: paints over cards/b in one frame"}},
      {"with an input", [](RecordingBuilder& r) {
         cards(r, [](std::uint64_t f) { return f < 10 ? std::pair{1U, 2U} : std::pair{5U, 2U}; });
         r.input(9);
       },
       {}},
      {"a card and its own child",
       [](RecordingBuilder& r) {
         cards(r, [](std::uint64_t f) { return f < 10 ? std::pair{1U, 2U} : std::pair{5U, 2U}; }, "cards/a/b");
       },
       {}},
  };
  run(cases);
}

TEST(MotionPainted, Allowances) {
  RecordingBuilder rec;
  paint::Paint allows = filled(kGrey);
  allows.allow = 0x20;
  auto row = rec.track("app/list/row");
  for (std::uint64_t f = 0; f < 20; ++f) row.snap(f, {0, 0, 10, 10}).paint(f, f == 9 ? allows : filled(kGrey));
  const Track& t = rec.get().tracks[0];
  EXPECT_TRUE(painted::excused(t, 10, "snap")) << "the paint of the frame before";
  EXPECT_FALSE(painted::excused(t, 10, "jump"));
  EXPECT_FALSE(painted::excused(t, 11, "snap"));
  EXPECT_FALSE(painted::excused(t, 8, "snap"));
  EXPECT_FALSE(painted::excused(t, 9, "loop-jump")) << "a kind no bit excuses";
  for (const std::uint16_t bits : {0x02, 0x04, 0x06}) {
    RecordingBuilder r;
    paint::Paint p;
    p.allow = bits;
    r.track("x").snap(4, {0, 0, 10, 10}).paint(4, p);
    EXPECT_TRUE(painted::excused(r.get().tracks[0], 4, "reversal")) << bits;
  }
  // A finding at frame 0 looks only at frame 0.
  RecordingBuilder early;
  early.track("x").snap(0, {0, 0, 10, 10}).snap(1, {0, 0, 10, 10}).paint(1, allows);
  EXPECT_FALSE(painted::excused(early.get().tracks[0], 0, "pop-in"));
  EXPECT_TRUE(painted::excused(early.get().tracks[0], 1, "pop-in"));

  // Two tracks of one short name form one group; either one's allowance excuses.
  rec.track("app/other/list/row").snap(0, {0, 0, 10, 10}).paint(0, filled(kGrey));
  const std::vector<Finding> all{{"list/row", "d", "snap", 10}, {"list/row", "d", "jump", 10},
                                 {"list/row", "d", "snap", 12}, {"elsewhere", "d", "snap", 10}};
  std::vector<Finding> kept = all;
  painted::drop_allowed(rec.get(), kept);
  EXPECT_EQ(kept, (std::vector<Finding>{all[1], all[2], all[3]}));
  RecordingBuilder none;
  none.track("list/row").snap(0, {0, 0, 10, 10}).paint(0, filled(kGrey));
  kept = all;
  painted::drop_allowed(none.get(), kept);
  EXPECT_EQ(kept, all) << "no allowance anywhere";
}

// The same recording with every paint entry a run of its own: nothing shared, nothing skipped.
Recording unshared(const Recording& rec) {
  Recording out = rec;
  for (Track& t : out.tracks) {
    PaintColumn each;
    each.resize(t.paints.size());
    // From the last entry back, none has a neighbour before it to join.
    for (std::size_t i = t.paints.size(); i-- > 0;) each.set(i, t.paints[i]);
    t.paints = std::move(each);
  }
  return out;
}

// A track's paint kept as runs (measured once a run, a run that returns to an earlier paint
// sharing its measures, a track whose paint never changes skipped) finds what the same paints
// entry by entry find.
TEST(MotionPainted, RunsFindWhatEveryEntryFinds) {
  const auto still_card = [](RecordingBuilder& r) {
    auto t = r.track("card");
    for (std::uint64_t f = 0; f < 30; ++f) t.snap(f, {300, 20, 100, 40}).paint(f, filled(kGrey));
  };
  const paint::Colour mid{0.3F, 0.4F, 0.7F, 1};
  const std::string mid_text = paint::colour_text(mid);
  const std::vector<Case> cases{
      {"a snap beside a card that never changes",
       [&](RecordingBuilder& r) {
         still_card(r);
         button(r, grey_then_blue);
       },
       {fmt::format("snap button @10 fill {} → {} in one frame", kGreyText, kBlueText)}},
      {"blue for one frame, back to grey",
       [](RecordingBuilder& r) { button(r, [](std::uint64_t f) { return filled(f == 10 ? kBlue : kGrey); }); },
       {fmt::format("flash button @10 fill {} → {} → {} over frames 9–12", kGreyText, kBlueText, kGreyText)}},
      {"blue for five frames, back to the same grey",
       [](RecordingBuilder& r) { button(r, [](std::uint64_t f) { return filled(f >= 10 && f < 15 ? kBlue : kGrey); }); },
       {fmt::format("snap button @10 fill {} → {} in one frame", kGreyText, kBlueText),
        fmt::format("snap button @15 fill {} → {} in one frame", kBlueText, kGreyText)}},
      {"grey to blue in two snaps", [&](RecordingBuilder& r) {
         button(r, [&](std::uint64_t f) { return filled(f >= 14 ? kBlue : f >= 10 ? mid : kGrey); });
       },
       {fmt::format("snap button @10 fill {} → {} in one frame", kGreyText, mid_text),
        fmt::format("snap button @14 fill {} → {} in one frame", mid_text, kBlueText)}},
      {"a radius that goes back and forth", [](RecordingBuilder& r) {
         button(r, [](std::uint64_t f) {
           paint::Paint p = filled(kGrey);
           p.radius = (f / 8) % 2 == 1 ? 12.0F : 4.0F;
           return p;
         });
       },
       {"snap button @8 radius 4.0 → 12.0 in one frame", "snap button @16 radius 12.0 → 4.0 in one frame",
        "snap button @24 radius 4.0 → 12.0 in one frame"}},
      {"two cards swapping places",
       [](RecordingBuilder& r) { cards(r, [](std::uint64_t f) { return f < 10 ? std::pair{1U, 2U} : std::pair{5U, 2U}; }); },
       {"snap cards/a @10 z-order: paints over cards/b in one frame"}},
      {"only a card that never changes", still_card, {}},
  };
  run(cases);
  for (const Case& c : cases) {
    RecordingBuilder r;
    c.build(r);
    const Recording each = unshared(r.get());
    for (std::size_t t = 0; t < each.tracks.size(); ++t) {
      ASSERT_LT(r.get().tracks[t].paints.values().size(), r.get().tracks[t].paints.size() / 2) << c.what << ": shares runs";
      ASSERT_EQ(each.tracks[t].paints.values().size(), each.tracks[t].paints.size() + 1) << c.what << ": shares none";
    }
    EXPECT_EQ(testing::lines(each), testing::lines(r.get())) << c.what;
  }
}

}  // namespace
}  // namespace kivra::motion_gate::check
