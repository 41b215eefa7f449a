// What the commit decision checks besides the marks handlers set: images whose producers changed
// their shape.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kivra/pixels/pixels.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime {
namespace {

struct Picture {
  Rc<pixels::Pixels> image = pixels::Pixels::new_();
  bool fixed_height = false;
  pixels::FitMode fit = pixels::FitMode::Stretch;
};

el::El picture_view(Picture& s) {
  el::El img = el::group().key("img").w(100).pixels_fit(s.image, s.fit);
  if (s.fixed_height) img = std::move(img).h(40);
  return el::group().column().child(std::move(img));
}

void fill(pixels::Pixels& image, std::uint32_t w, std::uint32_t h) {
  image.set(w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 255));
}

// A producer that changes an image's shape lays its box out again, without running the view.
TEST(CommitChecks, AnImageThatChangesShapeLaysItsBoxOutAgain) {
  struct Case {
    const char* name;
    bool fixed_height;
    pixels::FitMode fit;
    std::uint32_t w, h;
    float height;
    bool view_rests;  // the box is laid out again without running the view
  };
  const Case cases[] = {
      {"the height follows a taller image", false, pixels::FitMode::Stretch, 50, 100, 200.0F, true},
      {"and a wider one", false, pixels::FitMode::Stretch, 400, 100, 25.0F, true},
      {"a contained image, fitted by the commit, follows as well", false, pixels::FitMode::Contain, 50, 100, 200.0F, false},
      {"an emptied image leaves no ratio", false, pixels::FitMode::Stretch, 0, 0, 0.0F, true},
      {"a box with both sides set keeps them", true, pixels::FitMode::Stretch, 50, 100, 40.0F, true},
  };
  for (const Case& c : cases) {
    Picture picture;
    picture.fixed_height = c.fixed_height;
    picture.fit = c.fit;
    fill(*picture.image, 100, 50);
    const Rc<pixels::Pixels> image = picture.image;
    testing::Harness<Picture> h(std::move(picture), picture_view);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    r.reset_live_wake([] {});
    h.advance(0.016);
    const auto height = [&] { return r.arena().nodes.at(r.find_path("img").value()).box.height(); };
    ASSERT_FLOAT_EQ(height(), c.fixed_height ? 40.0F : 50.0F) << c.name;
    const std::uint64_t views = r.commit().view_runs;
    fill(*image, c.w, c.h);
    for (int frame = 0; frame < 3; ++frame) h.advance(0.016);
    EXPECT_FLOAT_EQ(height(), c.height) << c.name;
    if (c.view_rests) EXPECT_EQ(r.commit().view_runs, views) << c.name << ": the view did not run again";
  }
}

}  // namespace
}  // namespace kivra::runtime
