#include "kivra/states.hpp"

#include <gtest/gtest.h>

namespace kivra::states {
namespace {

struct Scene {
  int value = 0;
};

TEST(States, ACopiedHandleReachesTheSameState) {
  Scene scene{4};
  States handle(scene);
  States copy = handle;
  const States& kept = copy;
  States again(kept);
  again.get<Scene>().value = 9;
  EXPECT_EQ(scene.value, 9);
}

}  // namespace
}  // namespace kivra::states
