#include "kivra_ui/capture_capsule/text.hpp"

#include <gtest/gtest.h>

#include "kivra/text/fonts/builtin.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra_theme_rozodedu/kit.hpp"

namespace tavrin::kivra_ui::capture_capsule {
namespace {

TEST(CapsuleText, TheTextSystemHasTheEmbeddedInterAndMonospaceFacesOnly) {
  // Both monospace faces are TrueType files compiled into the program.
  for (const auto face : kivra::text::fonts::builtin_mono_fonts()) {
    ASSERT_GT(face.size(), 100'000U);
    EXPECT_EQ(std::to_integer<int>(face[0]), 0);
    EXPECT_EQ(std::to_integer<int>(face[1]), 1);
  }
  auto& system = text_system();
  auto mono = kivra_theme_rozodedu::kit(true).text_body;
  mono.family = kivra::tok::Family{kivra::tok::Family::Kind::Mono, {}};
  const float narrow = system.measure("iiii", mono, 1).width;
  EXPECT_GT(narrow, 0);
  EXPECT_FLOAT_EQ(system.measure("WWWW", mono, 1).width, narrow) << "every letter of the monospace face is as wide";
  auto bold = mono;
  bold.weight = 700;
  EXPECT_FLOAT_EQ(system.measure("WWWW", bold, 1).width, narrow);
  // Ordinary text stays Inter, whose letters differ in width.
  const auto& body = kivra_theme_rozodedu::kit(true).text_body;
  EXPECT_LT(system.measure("iiii", body, 1).width, system.measure("WWWW", body, 1).width);
  EXPECT_EQ(measure("iiii", surface::Style::body), system.measure("iiii", body, 1).width);
}

}  // namespace
}  // namespace tavrin::kivra_ui::capture_capsule
