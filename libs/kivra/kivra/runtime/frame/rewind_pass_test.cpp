// The frame pass writes a handed-over rewind tape: keyed elements only, once per frame.

#include <gtest/gtest.h>

#include <atomic>

#include "base/thread.hpp"

#include "kivra/rewind/rewind.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

struct Empty {};

TEST(RewindPass, KeyedElementsAreRecordedEveryFrame) {
  testing::Harness<Empty> h(Empty{}, [](Empty&) {
    return el::group().children({el::group().key("card").size(40, 20), el::group().size(10, 10)});
  });
  auto rewind = std::make_shared<rewind::Rewind>();
  test_access(h.runtime()).tooling().rewind_tape = rewind;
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

// Two keyed cards, one sliding a point a frame: after the first frame's whole records,
// a frame holds the sliding card's x alone. A reader on another thread, taking the lock between
// the frames, finds every frame it sees closed and replayable.
TEST(RewindPass, OnlyTheMovedNodeIsRecordedAgainAndAReaderOnAnotherThreadSeesWholeFrames) {
  float x = 0.0F;
  testing::Harness<Empty> h(Empty{}, [&](Empty&) {
    return el::group().row().children({el::group().key("still").size(40, 20), el::group().key("moving").size(40, 20).offset(x, 0)});
  });
  auto rewind = std::make_shared<rewind::Rewind>();
  test_access(h.runtime()).tooling().rewind_tape = rewind;
  const auto slide = [&](float by) {
    x += by;
    h.runtime().request_rebuild();
    h.advance(1.0 / 60);
  };
  slide(0.0F);
  slide(1.0F);
  {
    auto guard = rewind->lock();
    const auto& tape = guard.tape();
    ASSERT_EQ(tape.marks.size(), 2U);
    EXPECT_EQ(tape.marks[0].words, 12U) << "both cards whole in the first frame";
    EXPECT_EQ(tape.marks[1].words, 2U) << "the second holds one change word and the moved x";
    EXPECT_EQ(tape.changes.back(), static_cast<std::uint32_t>(4100)) << "at 41 points, in hundredths";
  }

  std::atomic<bool> done = false;
  std::atomic<int> looks = 0;
  std::jthread reader = base::spawn("rewind-reader", [&] {
    while (!done.load() || looks.load() == 0) {
      auto guard = rewind->lock();
      const auto& tape = guard.tape();
      EXPECT_FALSE(tape.recording) << "a frame is never seen half recorded";
      const auto frames = tape.replay();
      ASSERT_TRUE(frames.has_value()) << frames.error();
      EXPECT_EQ(frames->size(), tape.marks.size());
      looks.fetch_add(1);
    }
  });
  for (int i = 0; i < 40; ++i) slide(1.0F);
  done = true;
  reader.join();
  EXPECT_GT(looks.load(), 0);
}

}  // namespace
}  // namespace kivra::runtime
