// The frame pass writes a handed-over rewind tape: keyed elements only, once per frame.

#include <gtest/gtest.h>

#include "kivra/rewind/rewind.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime {
namespace {

struct Empty {};

TEST(RewindPass, KeyedElementsAreRecordedEveryFrame) {
  testing::Harness<Empty> h(Empty{}, [](Empty&) {
    return el::group().children({el::group().key("card").size(40, 20), el::group().size(10, 10)});
  });
  auto rewind = std::make_shared<rewind::Rewind>();
  h.runtime().rewind_tape = rewind;
  for (int i = 0; i < 3; ++i) h.advance(1.0 / 60);
  auto guard = rewind->lock();
  const auto& tape = guard.tape();
  EXPECT_EQ(tape.slot_names, std::vector<std::string>{"card"}) << "unkeyed elements are left out";
  ASSERT_EQ(tape.marks.size(), 3U);
  EXPECT_EQ(tape.marks[0].words, 6U) << "a full record in its first frame";
  EXPECT_EQ(tape.marks[2].words, 0U) << "nothing while it rests";
  EXPECT_EQ(tape.last[0][2], 4000) << "40 points wide";
  EXPECT_EQ(tape.last[0][4], 1000) << "opaque";
}

}  // namespace
}  // namespace kivra::runtime
