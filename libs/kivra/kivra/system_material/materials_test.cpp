#include "kivra/system_material/materials.hpp"

#include <gtest/gtest.h>

#include <map>

namespace kivra::system_material {
namespace {

// Records what Materials asks of the platform's views.
struct RecordedViews final : Views {
  struct View {
    Kind kind;
    double alpha = 0.0;
    Frame frame;
    double radius = 0.0;
    bool continuous = false;
  };
  bool glass = true;
  std::uint64_t next = 1;
  std::map<std::uint64_t, View> views;
  int created = 0;

  bool has_glass() const override { return glass; }
  std::optional<std::uint64_t> create(Kind kind) override {
    ++created;
    views[next] = View{kind};
    return next++;
  }
  void set_alpha(std::uint64_t view, double alpha) override { views.at(view).alpha = alpha; }
  void set_shape(std::uint64_t view, const Frame& frame, double radius, bool continuous) override {
    View& v = views.at(view);
    v.frame = frame;
    v.radius = radius;
    v.continuous = continuous;
  }
  void destroy(std::uint64_t view) override { views.erase(view); }
};

struct MaterialsFixture {
  RecordedViews* views = nullptr;
  std::optional<Materials> materials;
  explicit MaterialsFixture(Mode mode = Mode::standard) {
    auto owned = std::make_unique<RecordedViews>();
    views = owned.get();
    materials.emplace(std::move(owned), mode);
  }
  std::size_t shown() const {
    return static_cast<std::size_t>(std::ranges::count_if(materials->slots(), [](const Slot& s) { return s.shown; }));
  }
  std::uint64_t view_of(std::uint64_t id) const {
    for (const Slot& s : materials->slots()) {
      if (s.shown && s.id == id) return s.view;
    }
    return 0;
  }
};

MaterialDraw region(std::uint64_t id, float x = 0, bool classic = false) {
  return MaterialDraw{x, 0, 50, 40, id, 8, 1.0F, classic, false};
}

TEST(SystemMaterials, RegionsKeepTheirViewsByIdAndAtMostFourShow) {
  MaterialsFixture m;
  const std::vector five{region(1), region(2), region(3), region(4), region(5)};
  m.materials->sync(five, 1.0F);
  EXPECT_EQ(m.shown(), 4U);
  EXPECT_EQ(m.view_of(5), 0U);
  const std::uint64_t first = m.view_of(1);
  const std::uint64_t second = m.view_of(2);

  // Moving keeps the view; swapping ids swaps views.
  m.materials->sync(std::vector{region(1, 30), region(2)}, 1.0F);
  EXPECT_EQ(m.view_of(1), first);
  EXPECT_EQ(m.views->views.at(first).frame.x, 30.0);
  m.materials->sync(std::vector{region(2), region(1)}, 1.0F);
  EXPECT_EQ(m.view_of(1), first);
  EXPECT_EQ(m.view_of(2), second);
  EXPECT_EQ(m.views->created, 4);
  // The two views no longer used were hidden; one spare of the kind stays.
  EXPECT_EQ(m.materials->slots().size(), 3U);
}

TEST(SystemMaterials, AVanishedRegionsViewIsHiddenAndReusedByTheNextOfItsKind) {
  MaterialsFixture m;
  m.materials->sync(std::vector{region(1), region(2, 0, true)}, 1.0F);
  const std::uint64_t glass = m.view_of(1);
  m.materials->sync(std::vector{region(2, 0, true)}, 1.0F);
  EXPECT_EQ(m.views->views.at(glass).alpha, 0.0);
  EXPECT_EQ(m.shown(), 1U);
  m.materials->sync(std::vector{region(7), region(2, 0, true)}, 1.0F);
  EXPECT_EQ(m.view_of(7), glass);
  EXPECT_EQ(m.views->created, 2);

  // Three hidden glass views trim to one; the hidden classic one stays beside it.
  m.materials->sync(std::vector{region(7), region(8), region(9), region(2, 0, true)}, 1.0F);
  m.materials->sync(std::vector<MaterialDraw>{region(10)}, 1.0F);
  m.materials->sync(std::vector<MaterialDraw>{}, 1.0F);
  std::size_t glass_left = 0;
  std::size_t classic_left = 0;
  for (const Slot& s : m.materials->slots()) (s.kind == Kind::Glass ? glass_left : classic_left) += 1;
  EXPECT_EQ(glass_left, 1U);
  EXPECT_EQ(classic_left, 1U);
}

TEST(SystemMaterials, FramesAreInPointsAndLegacyModeUsesTheClassicView) {
  MaterialsFixture m;
  m.materials->sync(std::vector{MaterialDraw{20, 40, 200, 100, 1, 24, 1.0F, false, true}}, 2.0F);
  const auto& view = m.views->views.at(m.view_of(1));
  EXPECT_EQ(view.frame, (Frame{10, 20, 100, 50}));
  EXPECT_EQ(view.radius, 12.0);
  EXPECT_TRUE(view.continuous);
  EXPECT_EQ(view.kind, Kind::Glass);

  MaterialsFixture legacy(Mode::legacy);
  legacy.materials->sync(std::vector{region(1)}, 1.0F);
  EXPECT_EQ(legacy.views->views.at(legacy.view_of(1)).kind, Kind::Classic);
  MaterialsFixture old;
  old.views->glass = false;
  old.materials->sync(std::vector{region(1)}, 1.0F);
  EXPECT_EQ(old.views->views.at(old.view_of(1)).kind, Kind::Classic);
}

TEST(SystemMaterials, ActivationFollowsTheFramesRegionsAndTheMode) {
  MaterialsFixture m;
  EXPECT_FALSE(m.materials->update(false, true));  // the window does not allow them
  EXPECT_TRUE(m.materials->update(true, true));
  EXPECT_FALSE(m.materials->update(true, true));  // already active
  EXPECT_FALSE(m.materials->presents_plainly());
  EXPECT_FALSE(m.materials->update(true, false));
  EXPECT_TRUE(m.materials->presents_plainly());

  MaterialsFixture off(Mode::off);
  EXPECT_FALSE(off.materials->update(true, true));
  // Without the platform's views (Linux) they never activate and every frame presents plainly.
  Materials none(platform_views(), Mode::standard);
  EXPECT_FALSE(none.update(true, true));
  none.sync(std::vector{region(1)}, 1.0F);
  EXPECT_TRUE(none.presents_plainly());
  EXPECT_TRUE(none.slots().empty());
}

}  // namespace
}  // namespace kivra::system_material
