#include <gtest/gtest.h>

#include <limits>
#include <random>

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

// The channel findings of the painted pass as a plain reading takes them: every frame measured on
// its own and every channel's series judged frame by frame, nothing shared or skipped.
TrackFindings plain_values(const Recording& rec) {
  series::Limits lim;
  lim.rest_max = series::frames_of(rec.hz, limit("changes-twice"));
  lim.window = series::frames_of(rec.hz, 0.4);
  lim.snap = limit("snap");
  lim.flash = limit("flash");
  const auto inputs = [&](std::uint64_t from, std::uint64_t to) {
    return std::ranges::count_if(rec.inputs, [&](const auto& in) { return in.first >= from && in.first <= to; });
  };
  TrackFindings out;
  for (std::size_t t = 0; t < rec.tracks.size(); ++t) {
    const Track& track = rec.tracks[t];
    const std::vector<painted::Shown> table = painted::shown_frames(rec, track);
    const std::size_t n = table.size();
    for (std::size_t k = 0; k < paint::CHANNELS.size(); ++k) {
      const paint::Channel& channel = paint::CHANNELS[k];
      std::vector<std::optional<series::Value>> values(n);
      for (std::size_t f = 0; f < n; ++f) {
        if (table[f].paint && (table[f].paint->at_once & (1U << k)) == 0) values[f] = channel.measure(*table[f].paint);
      }
      const auto own = [&](std::size_t j) {
        if (!table[j].paint) return 0.0F;
        const Rect& v = table[j].snap->visible;
        const float w = std::max(std::min(v[0] + v[2], rec.view_w) - std::max(v[0], 0.0F), 0.0F);
        const float h = std::max(std::min(v[1] + v[3], rec.view_h) - std::max(v[1], 0.0F), 0.0F);
        return channel.weight(*table[j].paint, w, h) * std::min(table[j].snap->opacity, 1.0F);
      };
      const auto text = [&](std::size_t j) {
        return j < n && table[j].paint ? paint::value(*table[j].paint, channel.name) : std::string("\u2013");
      };
      const auto weight = [&](std::size_t f) { return std::max(own(f), f > 0 ? own(f - 1) : 0.0F); };
      for (const series::Event& e : series::events(values, lim, weight)) {
        const std::uint64_t at = e.at;
        const bool instant = at < rec.instant.size() && rec.instant[at];
        if (e.kind == "snap" && (inputs(at == 0 ? 0 : at - 1, at) > 0 || instant)) continue;
        if (e.kind == "flash" && inputs(e.from + 1, e.to) > 1) continue;
        if (e.kind == "changes-twice" && inputs(e.from + 1, e.to) > 0) continue;
        bool paired = false;
        const std::size_t lo = std::max<std::size_t>(1, e.kind == "snap" ? at : e.from + 1);
        for (std::size_t j = lo; k == 0 && j <= (e.kind == "snap" ? at : e.to) && j < n; ++j) {
          paired = paired || (table[j].paint && table[j - 1].paint && table[j].paint->fill_pair != table[j - 1].paint->fill_pair);
        }
        const bool loaded = std::ranges::any_of(rec.loads, [&](std::uint64_t d) { return d <= at && at <= d + 2; });
        if (paired || painted::excused(track, at, e.kind) || loaded) continue;
        std::string detail;
        if (e.kind == "snap") {
          detail = fmt::format("{} {} → {} in one frame", channel.name, text(at - 1), text(at));
        } else if (e.kind == "flash") {
          detail = fmt::format("{} {} → {} → {} over frames {}–{}", channel.name, text(e.from), text(at), text(e.to), e.from,
                               e.to);
        } else {
          detail = fmt::format("{} {} → {}, rests, then → {} over frames {}–{}", channel.name, text(e.from), text(at - 1),
                               text(e.to), e.from, e.to);
        }
        out.emplace_back(t, Finding{short_name(track.name), std::move(detail), e.kind, at});
      }
    }
  }
  return out;
}

// Each finding as "track: its text line", in the list's order.
std::vector<std::string> as_lines(const TrackFindings& found) {
  std::vector<std::string> out;
  for (const auto& [t, f] : found) out.push_back(fmt::format("{}: {}", t, f.text()));
  return out;
}

// The painted pass's channel findings, in its order, without the z-order ones.
std::vector<std::string> value_findings(const Recording& rec) {
  TrackFindings out = painted::painted(rec, {});
  std::erase_if(out, [](const auto& f) { return f.second.detail.starts_with("z-order:"); });
  return as_lines(out);
}

// A random recording: rows that hold a paint for a while, then take another from a small palette
// (back to an earlier one, a step of one channel, a fill with its pair, at-once and instant
// paints, allowances), now and then dim, off-screen, exiting or gone; inputs, instant commits and
// loads scattered over it.
Recording random_rows(std::mt19937& rng) {
  RecordingBuilder r(400, 300);
  const std::uint64_t frames = 30 + rng() % 150;
  const auto chance = [&](unsigned in) { return rng() % in == 0; };
  const std::array<paint::Colour, 5> colours{kGrey, kBlue, paint::Colour{0.3F, 0.4F, 0.7F, 1}, paint::Colour{0.9F, 0.1F, 0.1F, 0.5F},
                                             paint::Colour{0.5F, 0.5F, 0.52F, 1}};
  const std::size_t rows = 1 + rng() % 5;
  for (std::size_t t = 0; t < rows; ++t) {
    auto row = r.track("app/list/row-" + std::to_string(t));
    paint::Paint p = filled(kGrey);
    Snap s;
    s.rect = s.visible = {20.0F, 10.0F + static_cast<float>(t) * 50.0F, 200, 40};
    s.flags = testing::kShown;
    for (std::uint64_t f = 0; f < frames; ++f) {
      paint::Paint now = p;
      if (chance(6)) {
        switch (rng() % 10) {
          case 0: p.fill = colours[rng() % colours.size()]; break;
          case 1: p.radius = static_cast<float>(rng() % 4) * 4.0F; break;
          case 2: p.border = colours[rng() % colours.size()], p.border_width = static_cast<float>(rng() % 3); break;
          case 3: p.blur = static_cast<float>(rng() % 3) * 2.0F; break;
          case 4: p.image = std::pair<std::uint64_t, std::uint64_t>{rng() % 2, 7}; break;
          case 5: p.fill_pair = {static_cast<float>(rng() % 2), 0}, p.fill = colours[rng() % colours.size()]; break;
          case 6: p.at_once = static_cast<std::uint16_t>(rng() % 4); break;
          case 7: p.text_color = colours[rng() % colours.size()]; break;
          case 8: p.allow = chance(2) ? 0x30 : 0x40; break;
          default: p.allow = 0, p.at_once = 0; break;
        }
        now = p;
      }
      // One frame of another paint, or of an instant one, and back.
      if (chance(25)) now.fill = colours[rng() % colours.size()];
      if (chance(40)) now.instant = true;
      Snap at = s;
      if (chance(30)) at.opacity = chance(2) ? 0.0F : 0.5F;
      if (chance(40)) at.visible = {-199.5F, at.visible[1], 200, 40};
      if (chance(50)) at.flags |= kExiting;
      if (chance(30)) continue;  // not drawn this frame
      row.put(f, at).paint(f, now);
      if (chance(60)) row.track().paints.set(row.track().paints.size() - 1, std::nullopt);
    }
  }
  r.frames(frames);
  for (std::uint64_t f = 0; f < frames; ++f) {
    if (chance(30)) r.input(f);
    if (chance(90)) r.load(f);
  }
  r.get().instant.assign(frames, false);
  for (std::uint64_t f = 0; f < frames; ++f) r.get().instant[f] = chance(40);
  r.get().warmup = chance(3) ? rng() % 10 : 0;
  return r.get();
}

// The pass that measures each distinct paint once and judges a channel only where its run of
// paint changes finds exactly what the plain reading finds, in the same order: planted faults,
// then random recordings.
TEST(MotionPainted, FindsWhatThePlainReadingFinds) {
  const std::vector<Case> planted{
      {"a snap", [](RecordingBuilder& r) { button(r, grey_then_blue); }, {}},
      {"a snap in frames whose paint order moves every frame", [](RecordingBuilder& r) {
         button(r, [](std::uint64_t f) {
           paint::Paint p = grey_then_blue(f);
           p.z_order = static_cast<std::uint32_t>(f % 4);
           return p;
         });
       }, {}},
      {"a flash", [](RecordingBuilder& r) { button(r, [](std::uint64_t f) { return filled(f == 10 ? kBlue : kGrey); }); }, {}},
      {"changes twice", [](RecordingBuilder& r) {
         const paint::Colour mid{0.3F, 0.4F, 0.7F, 1};
         button(r, [&](std::uint64_t f) { return filled(f >= 14 ? kBlue : f >= 10 ? mid : kGrey); });
       }, {}},
      {"a hover on and off every few frames", [](RecordingBuilder& r) {
         button(r, [](std::uint64_t f) {
           paint::Paint p = filled((f / 3) % 2 == 1 ? kBlue : kGrey);
           p.radius = (f / 5) % 3 == 0 ? 8.0F : 4.0F;
           return p;
         });
       }, {}},
      {"a snap beside a card whose paint order, allowance and pair alone change", [](RecordingBuilder& r) {
         button(r, grey_then_blue);
         auto card = r.track("card");
         for (std::uint64_t f = 0; f < 30; ++f) {
           paint::Paint p = filled(kBlue);
           p.z_order = static_cast<std::uint32_t>(f % 3);
           p.allow = f % 7 == 0 ? 0x40 : 0;
           p.fill_pair = {static_cast<float>(f % 2), 0};
           card.snap(f, {300, 20, 100, 40}).paint(f, p);
         }
       }, {}},
      {"a radius that is not a number for a while, over a snap", [](RecordingBuilder& r) {
         button(r, [](std::uint64_t f) {
           paint::Paint p = grey_then_blue(f);
           p.radius = f >= 8 && f < 16 ? std::numeric_limits<float>::quiet_NaN() : 4.0F;
           return p;
         });
       }, {}},
      {"a border drifting then stepping", [](RecordingBuilder& r) {
         button(r, [](std::uint64_t f) {
           paint::Paint p = filled(kGrey);
           p.border = kBlue;
           p.border_width = f < 8 ? 1.0F : f < 14 ? 1.0F + static_cast<float>(f - 8) * 0.5F : 6.0F;
           return p;
         });
       }, {}},
  };
  for (const Case& c : planted) {
    RecordingBuilder r;
    c.build(r);
    const std::vector<std::string> fast = value_findings(r.get());
    EXPECT_FALSE(fast.empty()) << c.what << ": plants a fault";
    EXPECT_EQ(fast, as_lines(plain_values(r.get()))) << c.what;
  }
  std::mt19937 rng(167);
  std::size_t found = 0;
  for (int round = 0; round < 300; ++round) {
    const Recording rec = random_rows(rng);
    const std::vector<std::string> fast = value_findings(rec);
    found += fast.size();
    ASSERT_EQ(fast, as_lines(plain_values(rec))) << "round " << round;
  }
  EXPECT_GT(found, 100U) << "the random recordings reach the detector";
}

}  // namespace
}  // namespace kivra::motion_gate::check
