#include <gtest/gtest.h>

#include "kivra/window/window_frame.hpp"

namespace kivra::window::file_drop {
namespace {

using K = FileStep::Kind;

TEST(FileDrop, FilesOfOneKindGatherIntoOneStepAndACancelSeparatesThem) {
  FileDrop all;
  for (const char* p : {"/a", "/b", "/c"}) all.file(p, false);
  for (const char* p : {"/a", "/b", "/c"}) all.file(p, true);
  EXPECT_EQ(all.take(), (std::vector<FileStep>{{K::hover, {"/a", "/b", "/c"}}, {K::drop, {"/a", "/b", "/c"}}}));
  EXPECT_TRUE(all.steps.empty());

  FileDrop cancelled;
  cancelled.file("/a", false);
  cancelled.cancel();
  cancelled.file("/b", false);
  EXPECT_EQ(cancelled.take(), (std::vector<FileStep>{{K::hover, {"/a"}}, {K::cancelled, {}}, {K::hover, {"/b"}}}));
}

}  // namespace
}  // namespace kivra::window::file_drop
