#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "kivra/motion_gate/check.hpp"
#include "kivra/motion_gate/recording_builder_test.hpp"

namespace kivra::motion_gate::check {
namespace {

using testing::RecordingBuilder;

// --- Frame cell masks, on a 10 × 10 grid of a 120 × 120 pt view.

constexpr std::size_t kSide = 10;

// The cells of a mask that carry the bit.
std::set<std::size_t> with_bit(const regions::Mask& mask, std::uint8_t bit) {
  std::set<std::size_t> out;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if ((mask[i] & bit) != 0) out.insert(i);
  }
  return out;
}
// Columns c0 to c1 and rows r0 to r1, inclusive.
std::set<std::size_t> block(std::size_t c0, std::size_t c1, std::size_t r0, std::size_t r1) {
  std::set<std::size_t> out;
  for (std::size_t r = r0; r <= r1; ++r) {
    for (std::size_t c = c0; c <= c1; ++c) out.insert(r * kSide + c);
  }
  return out;
}

struct Marks {
  std::set<std::size_t> changed, moving, snap, flash, twice;
  friend bool operator==(const Marks&, const Marks&) = default;
};
void PrintTo(const Marks& m, std::ostream* os) {
  const auto list = [&](const char* name, const std::set<std::size_t>& cells) {
    *os << name << " {";
    for (const std::size_t c : cells) *os << ' ' << c;
    *os << " } ";
  };
  list("changed", m.changed);
  list("moving", m.moving);
  list("snap", m.snap);
  list("flash", m.flash);
  list("twice", m.twice);
}
Marks marks_of(RecordingBuilder& rec, std::uint64_t f) {
  const regions::Mask m = regions::frame_mask(rec.get(), loops::looping(rec.get()), f, kSide, kSide);
  return {with_bit(m, regions::kElementChanged), with_bit(m, regions::kMoving), with_bit(m, regions::kSnapAllowed),
          with_bit(m, regions::kFlashAllowed), with_bit(m, regions::kTwiceAllowed)};
}

paint::Paint grey() {
  paint::Paint p;
  p.fill = {0.5F, 0.5F, 0.5F, 1};
  return p;
}

TEST(MotionMasks, FrameCellMasks) {
  struct Case {
    const char* what;
    std::function<void(RecordingBuilder&)> build;
    Marks at_5;
  };
  const auto at_rest = [](RecordingBuilder& r, const std::function<paint::Paint(std::uint64_t)>& p, float before = 1.0F,
                           float after = 1.0F) {
    auto t = r.track("card");
    for (std::uint64_t f = 0; f < 10; ++f) t.snap(f, {24, 24, 24, 24}, f < 5 ? before : after).paint(f, p(f));
  };
  const auto ys = [](RecordingBuilder& r, std::initializer_list<float> xs) {
    auto t = r.track("card");
    std::uint64_t f = 2;
    for (const float x : xs) t.snap(f++, {x, 24, 12, 12}).paint(f - 1, grey());
  };
  const auto allowing = [](std::uint16_t bits) {
    return [bits](RecordingBuilder& r) {
      auto t = r.track("card");
      paint::Paint p = grey();
      p.allow = bits;
      for (std::uint64_t f = 0; f < 10; ++f) t.snap(f, {24, 24, 24, 24}).paint(f, p);
    };
  };
  const std::set<std::size_t> card = block(2, 3, 2, 3);
  const std::set<std::size_t> widened = block(1, 4, 1, 4);
  const std::vector<Case> cases{
      {"moving half a point, widened by its blurs",
       [](RecordingBuilder& r) {
         paint::Paint p = grey();
         p.shadow_blur = 2;
         p.blur = 1;
         r.track("card").snap(4, {24, 24, 24, 24}).paint(4, p).snap(5, {24.5F, 24, 24, 24}).paint(5, p);
       },
       {widened, {}, {}, {}, {}}},
      {"at rest with an unchanged paint", [&](RecordingBuilder& r) { at_rest(r, [](std::uint64_t) { return grey(); }); }, {}},
      {"a colour change at rest",
       [&](RecordingBuilder& r) {
         at_rest(r, [](std::uint64_t f) {
           paint::Paint p = grey();
           if (f >= 5) p.fill[0] = 0.9F;
           return p;
         });
       },
       {card, {}, {}, {}, {}}},
      {"a z-order change alone",
       [&](RecordingBuilder& r) {
         at_rest(r, [](std::uint64_t f) {
           paint::Paint p = grey();
           p.z_order = f >= 5 ? 3 : 1;
           return p;
         });
       },
       {}},
      {"appearing", [](RecordingBuilder& r) { r.track("card").snap(5, {24, 24, 24, 24}).paint(5, grey()); },
       {card, {}, {}, {}, {}}},
      {"a fade 0.01 → 0.015 that never shows",
       [&](RecordingBuilder& r) {
         at_rest(
             r,
             [](std::uint64_t) {
               paint::Paint p = grey();
               p.allow = 0x70;
               return p;
             },
             0.01F, 0.015F);
       },
       {card, {}, {}, {}, {}}},
      {"gliding 10 pt a frame", [&](RecordingBuilder& r) { ys(r, {0, 10, 20, 30, 40, 50}); },
       // changed: the boxes at 20 and 30 pt; moving: those at 20, 30 and 40 pt widened by 12, x from 8
       // to 64, y from 12 to 48
       {{21, 22, 23}, block(0, 5, 1, 3), {}, {}, {}}},
      {"rest, a 40-pt jump, rest", [&](RecordingBuilder& r) { ys(r, {0, 0, 0, 40, 40, 40}); },
       {{20, 23, 24}, {}, {}, {}, {}}},
      {"a 5-pt glide, then a 20-pt step", [&](RecordingBuilder& r) { ys(r, {0, 5, 10, 30, 30, 30}); },
       {{20, 21, 22, 23}, {}, {}, {}, {}}},
      {"allowing 0x20", allowing(0x20), {{}, {}, widened, {}, {}}},
      {"allowing 0x10", allowing(0x10), {{}, {}, widened, {}, widened}},
      {"allowing 0x40", allowing(0x40), {{}, {}, {}, widened, {}}},
  };
  for (const Case& c : cases) {
    RecordingBuilder rec(120, 120);
    c.build(rec);
    EXPECT_EQ(marks_of(rec, 5), c.at_5) << c.what;
  }
}

TEST(MotionMasks, MarkingBoxes) {
  struct Case {
    Rect box;
    float margin;
    std::set<std::size_t> cells;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case& c : {Case{{30, 30, 0, 5}, 0, {22}}, Case{{24, 24, 0, 0}, 0, {}}, Case{{-30, -30, 40, 40}, 0, {0}},
                        Case{{100, 100, 500, 500}, 0, {88, 89, 98, 99}}, Case{{nan, 0, 10, 10}, 0, {}}, Case{{0, 0, nan, 10}, 0, {}},
                        Case{{0, 0, 10, 10}, 3, {0, 1, 10, 11}}}) {
    regions::Mask m(kSide * kSide, 0);
    regions::mark(m, kSide, kSide, c.box, c.margin, 1);
    EXPECT_EQ(with_bit(m, 1), c.cells) << c.box[0] << "," << c.box[1] << " " << c.box[2] << "×" << c.box[3];
  }
}

// --- Region checks over a 240 × 120 pt view: 20 columns, 10 rows.

constexpr std::size_t kCols = 20;
constexpr std::size_t kRows = 10;

float linear(int byte) {
  const float c = static_cast<float>(byte) / 255.0F;
  return c <= 0.04045F ? c / 12.92F : std::pow((c + 0.055F) / 1.055F, 2.4F);
}
raster::PackedLab packed(int byte) {
  const float v = linear(byte);
  const std::array<std::array<float, 4>, 1> c{{{v, v, v, 1}}};
  std::vector<raster::PackedLab> out;
  raster::pack_oklab(c, out);
  return out[0];
}

using Grey = std::function<int(std::uint64_t frame, std::size_t col, std::size_t row)>;

// A recording of `frames` frames whose grids hold the greys `at` gives; frames whose grids equal
// the last frame's share its grid.
RecordingBuilder window(std::uint64_t frames, const Grey& at) {
  RecordingBuilder rec(240, 120);
  Recording& r = rec.get();
  r.frames = frames;
  std::shared_ptr<const raster::Grid> last;
  for (std::uint64_t f = 0; f < frames; ++f) {
    auto g = std::make_shared<raster::Grid>();
    g->cols = kCols;
    g->rows = kRows;
    for (std::size_t row = 0; row < kRows; ++row) {
      for (std::size_t col = 0; col < kCols; ++col) g->cells.push_back(packed(at(f, col, row)));
    }
    if (last && last->cells == g->cells) {
      r.grids.push_back(last);
    } else {
      r.grids.push_back(g);
      last = g;
    }
  }
  return rec;
}

bool in_block(std::size_t col, std::size_t row) { return col >= 10 && col <= 12 && row >= 4 && row <= 5; }
int background(std::uint64_t f, std::size_t col, std::size_t row) { return in_block(col, row) && f >= 10 ? 0xfa : 0x20; }

std::vector<std::string> regions_of(RecordingBuilder& rec, std::span<const Finding> found = {}) {
  std::vector<std::string> out;
  const Recording& r = rec.get();
  const auto first = regions::regions(r, loops::looping(r), found);
  for (const Finding& f : first) out.push_back(std::string(f.kind) + " " + f.element + " @" + std::to_string(f.frame) + " " + f.detail);
  EXPECT_EQ(regions::regions(r, loops::looping(r), found), first) << "a second run";
  return out;
}

const std::string kBlockSnap = "snap window (pixels) @10 6 cells (36×24 pt at 120,48) #202020ff → #fafafaff over frames 9–10";

TEST(MotionRegions, RegionChecks) {
  struct Case {
    const char* what;
    std::uint64_t frames;
    Grey grey;
    std::function<void(RecordingBuilder&)> more;
    std::vector<std::string> found;
  };
  const auto nothing = [](RecordingBuilder&) {};
  const auto cells = [](std::set<std::pair<std::size_t, std::size_t>> at) {
    return [at](std::uint64_t f, std::size_t c, std::size_t r) { return f >= 10 && at.contains({c, r}) ? 0xfa : 0x20; };
  };
  const auto card = [](float radius_at_10) {
    return [radius_at_10](RecordingBuilder& r) {
      auto t = r.track("app/card");
      for (std::uint64_t f = 0; f < 20; ++f) {
        paint::Paint p = grey();
        p.radius = f == 10 ? radius_at_10 : 0;
        t.snap(f, {96, 24, 96, 72}).paint(f, p);
      }
    };
  };
  const auto twice = [](std::uint64_t f, std::size_t c, std::size_t r) {
    if (!in_block(c, r)) return 0x20;
    return f < 10 ? 0x20 : f == 10 ? 0x50 : f < 15 ? 0x80 : f == 15 ? 0xb0 : 0xe0;
  };
  const auto flash = [](std::uint64_t f, std::size_t c, std::size_t r) { return in_block(c, r) && f >= 10 && f < 12 ? 0xfa : 0x20; };
  const std::string twice_line =
      "changes-twice window (pixels) @15 6 cells (36×24 pt at 120,48) #202020ff → #b0b0b0ff → #e0e0e0ff over frames 9–16";
  const std::string flash_line =
      "flash window (pixels) @10 6 cells (36×24 pt at 120,48) #202020ff → #fafafaff → #202020ff over frames 9–13";
  const std::vector<Case> cases{
      {"the background of a block turning white", 20, background, nothing, {kBlockSnap}},
      {"one missing grid", 20, background, [](RecordingBuilder& r) { r.get().grids[5] = nullptr; }, {}},
      {"fewer grids than frames", 20, background, [](RecordingBuilder& r) { r.get().frames = 21; }, {}},
      {"one frame", 1, background, nothing, {}},
      {"one isolated cell", 20, cells({{3, 3}}), nothing, {}},
      {"two adjacent cells", 20, cells({{3, 3}, {3, 4}}), nothing,
       {"snap window (pixels) @10 2 cells (12×24 pt at 36,36) #202020ff → #fafafaff over frames 9–10"}},
      {"two diagonal cells", 20, cells({{3, 3}, {4, 4}}), nothing, {}},
      {"a drift in small steps", 60,
       [](std::uint64_t f, std::size_t c, std::size_t r) { return in_block(c, r) ? 0x20 + static_cast<int>(f) * 3 : 0x20; },
       nothing, {}},
      {"an input a frame before", 20, background, [](RecordingBuilder& r) { r.input(9); }, {}},
      {"an input at the frame", 20, background, [](RecordingBuilder& r) { r.input(10); }, {}},
      {"an input two frames before", 20, background, [](RecordingBuilder& r) { r.input(8); }, {kBlockSnap}},
      {"two frames after a load", 20, background, [](RecordingBuilder& r) { r.load(8); }, {}},
      {"at an instant commit", 20, background,
       [](RecordingBuilder& r) {
         r.get().instant.assign(20, false);
         r.get().instant[10] = true;
       },
       {}},
      {"a change in two steps", 30, twice, nothing, {twice_line}},
      {"an input inside a change in two steps", 30, twice, [](RecordingBuilder& r) { r.input(12); }, {}},
      {"a flash", 30, flash, nothing, {flash_line}},
      {"an input inside a flash", 30, flash, [](RecordingBuilder& r) { r.input(11); }, {flash_line}},
      {"an input the frame before a flash", 30, flash, [](RecordingBuilder& r) { r.input(9); }, {}},
      {"a snap where an element changed", 20, background, card(0.01F), {}},
      {"a flash where an element changed, named by it", 30, flash, card(0.01F),
       {"flash app/card (pixels) @10 6 cells (36×24 pt at 120,48) #202020ff → #fafafaff → #202020ff over frames 9–13"}},
      {"a card at rest over it", 20, background, card(0), {"snap app/card (pixels) @10 6 cells (36×24 pt at 120,48) #202020ff → #fafafaff over frames 9–10"}},
      {"an element gliding over a flash", 30, flash,
       [](RecordingBuilder& r) {
         auto t = r.track("glider");
         for (std::uint64_t f = 0; f < 30; ++f) t.snap(f, {static_cast<float>(f) * 10.0F, 40, 40, 40});
       },
       {}},
      {"equal sizes: the cell reached later", 20,
       [](std::uint64_t f, std::size_t c, std::size_t r) {
         if (r != 3 || (c != 3 && c != 4)) return 0x20;
         return (f >= 10) == (c == 3) ? 0xfa : 0x20;
       },
       nothing, {"snap window (pixels) @10 2 cells (24×12 pt at 36,36) #fafafaff → #202020ff over frames 9–10"}},
  };
  for (const Case& c : cases) {
    RecordingBuilder rec = window(c.frames, c.grey);
    c.more(rec);
    EXPECT_EQ(regions_of(rec), c.found) << c.what;
  }
}

TEST(MotionRegions, ElementFindingsCoverRegions) {
  for (const auto& [frame, found] : std::vector<std::pair<std::uint64_t, std::vector<std::string>>>{{11, {}}, {12, {kBlockSnap}}}) {
    RecordingBuilder rec = window(20, background);
    auto t = rec.track("app/card");
    for (std::uint64_t f = 0; f < 20; ++f) t.snap(f, {100, 40, 50, 50});
    const std::vector<Finding> pop_in{{"app/card", "mounted", "pop-in", frame}};
    EXPECT_EQ(regions_of(rec, pop_in), found) << "a pop-in at " << frame;
    const std::vector<Finding> elsewhere{{"other", "mounted", "pop-in", frame}};
    EXPECT_EQ(regions_of(rec, elsewhere), std::vector<std::string>{kBlockSnap}) << "an element of another name";
  }
  // End to end, the driver appends the region findings last.
  RecordingBuilder rec = window(20, background);
  EXPECT_EQ(testing::brief(rec.get()), std::vector<std::string>{kBlockSnap});
}

}  // namespace
}  // namespace kivra::motion_gate::check
