#include "kivra/runtime/motion/motion_props.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "kivra_motion/scene.hpp"

namespace kivra::runtime {
namespace {

using kivra_motion::props::NodeId;
using kivra_motion::props::PropId;

TEST(MotionProps, PropertiesAreNamedForTooling) {
  struct Case {
    std::uint16_t id;
    std::string_view name;
  };
  const Case cases[] = {{0, "opacity"},      {11, "travel"},      {12, "custom"},         {64, "fill-color"},
                        {70, "shadow-color"}, {73, "hover"},      {76, "gradient-color"}, {84, "radial-color"},
                        {88, "icon-turn"},    {89, "scale"},      {92, "shadow"},         {95, "trim"},
                        {96, "own-opacity"},  {97, "custom"},     {1000, "custom"}};
  for (const Case& c : cases) EXPECT_EQ(props::property_name(c.id), c.name) << c.id;
}

TEST(MotionProps, PoseSpringingAndTheListingOfChangedTracks) {
  kivra_motion::store::AnimationStore store;
  const NodeId icon{3};
  const NodeId plain{4};
  store.set(icon, PropId{88}, 2, 0.0F);
  EXPECT_FALSE(props::paint_pose_springing(store, icon)) << "at rest";
  store.animate(icon, PropId{88}, 2, 1.5F, kivra_motion::scene::spring_spec(0.3F, 0.0F));
  store.set(plain, PropId{0}, 3, 1.0F);
  store.animate(plain, PropId{0}, 3, 0.5F, kivra_motion::scene::spring_spec(0.3F, 0.0F));
  EXPECT_TRUE(props::paint_pose_springing(store, icon));
  EXPECT_FALSE(props::paint_pose_springing(store, plain)) << "opacity is no pose";
  store.set_time(0.05);
  store.tick();
  std::vector<elements::AnimatedTrack> seen;
  elements::AnimatedTracks tracks(store, [&](NodeId id) -> std::optional<std::string> {
    if (id == icon) return "spinner";
    return std::nullopt;
  });
  while (auto t = tracks.next()) seen.push_back(*t);
  EXPECT_NE(std::ranges::find(seen, elements::AnimatedTrack{"spinner", "icon-turn", true}), seen.end());
  EXPECT_NE(std::ranges::find(seen, elements::AnimatedTrack{"4", "opacity", true}), seen.end()) << "nameless: its id";
}

}  // namespace
}  // namespace kivra::runtime
