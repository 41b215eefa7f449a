#include "kivra/rewind/rewind.hpp"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

namespace kivra::rewind::tape {
namespace {

NodeId id(std::uint64_t n) { return NodeId{n}; }
auto named(std::string name) {
  return [name] { return name; };
}

std::vector<std::uint32_t> words(const Tape& tape) { return {tape.changes.begin(), tape.changes.end()}; }

TEST(RewindTape, QuantizeRoundsHalvesAwayAndSaturates) {
  EXPECT_EQ(quantize({10.25F, -3.125F, 0, 0}, 0.5F), (Shot{1025, -313, 0, 0, 500}));
  EXPECT_EQ(quantize({NAN, 1e12F, -1e12F, 0.125F}, NAN), (Shot{0, 2147483647, -2147483647 - 1, 13, 0}));
}

TEST(RewindTape, ChangeWordsAndMarks) {
  Tape tape(1000, 1 << 30);
  const Shot still{100, 200, 300, 400, 1000};
  // Frame 1: a full record of the element at rest; frame 2: nothing.
  for (int f = 0; f < 2; ++f) {
    tape.begin(f, 10, 10);
    tape.record(id(7), still, named("card"));
    tape.record(id(7), Shot{1, 1, 1, 1, 1}, named("card"));  // a second record in the frame is ignored
    tape.end();
  }
  EXPECT_EQ(words(tape), (std::vector<std::uint32_t>{31, 100, 200, 300, 400, 1000}));
  ASSERT_EQ(tape.marks.size(), 2U);
  EXPECT_EQ(tape.marks[0].words, 6U);
  EXPECT_EQ(tape.marks[1].words, 0U);
  EXPECT_EQ(tape.slot_names, std::vector<std::string>{"card"});
  // Frame 3: only the width changes; frame 4: it is missing; frame 5: it is back.
  tape.begin(2, 10, 10);
  tape.record(id(7), Shot{100, 200, 350, 400, 1000}, named("card"));
  tape.end();
  tape.begin(3, 10, 10);
  tape.end();
  tape.begin(4, 10, 10);
  tape.record(id(7), still, named("card"));
  tape.end();
  EXPECT_EQ(words(tape), (std::vector<std::uint32_t>{31, 100, 200, 300, 400, 1000, 4, 350, 0, 31, 100, 200, 300, 400,
                                                     1000}));
}

TEST(RewindTape, TheFrameCounterWrapsToOne) {
  Tape tape(1000, 1 << 30);
  tape.frame = 0xFFFF'FFFEU;
  const Shot s{1, 2, 3, 4, 5};
  tape.begin(0, 1, 1);
  tape.record(id(1), s, named("a"));
  tape.end();
  EXPECT_EQ(tape.frame, 0xFFFF'FFFFU);
  tape.begin(1, 1, 1);
  tape.record(id(1), s, named("a"));
  tape.end();
  EXPECT_EQ(tape.frame, 1U);
  EXPECT_EQ(tape.marks.back().words, 6U) << "a full record after the wrap";
}

TEST(RewindTape, TrimmingByTimeAndByBudget) {
  Tape timed(1.0, 1 << 30);
  for (int f = 0; f <= 30; ++f) {
    timed.begin(f / 10.0, 1, 1);
    timed.record(id(1), Shot{f, 0, 0, 0, 0}, named("a"));
    timed.end();
  }
  EXPECT_EQ(timed.marks.front().time, 2.0) << "marks older than the window are folded";
  EXPECT_EQ(timed.base[0], (Shot{19, 0, 0, 0, 0}));
  Tape lone(1.0, 1 << 30);
  lone.begin(0, 1, 1);
  lone.end();
  lone.begin(100, 1, 1);
  lone.end();
  EXPECT_EQ(lone.marks.size(), 1U) << "the newest mark is never trimmed";
  Tape small(1000, 1);
  for (int f = 0; f < 5; ++f) {
    small.begin(f, 1, 1);
    small.record(id(1), Shot{f, 0, 0, 0, 0}, named("a"));
    small.end();
  }
  EXPECT_EQ(small.marks.size(), 1U);
  EXPECT_EQ(small.base[0], (Shot{3, 0, 0, 0, 0}));
}

TEST(RewindTape, ReplayReconstructsEveryRetainedFrame) {
  Tape tape(0.5, 1 << 30);
  std::mt19937 random(90);
  std::vector<std::vector<std::optional<Shot>>> truth;
  for (int f = 0; f < 100; ++f) {
    tape.begin(f / 60.0, 100, 100);
    std::vector<std::optional<Shot>> frame(20);
    for (std::uint64_t e = 0; e < 20; ++e) {
      if (random() % 5 == 0) continue;  // off screen this frame
      Shot shot{static_cast<std::int32_t>(random() % 3), 5, static_cast<std::int32_t>(e), 9,
                static_cast<std::int32_t>(random() % 2)};
      tape.record(id(100 + e), shot, named("e" + std::to_string(e)));
      frame[tape.slots.at(id(100 + e))] = shot;
    }
    tape.end();
    frame.resize(tape.slot_names.size());
    truth.push_back(frame);
  }
  const auto replayed = tape.replay();
  ASSERT_TRUE(replayed) << replayed.error();
  ASSERT_EQ(replayed->size(), tape.marks.size());
  ASSERT_LT(tape.marks.size(), 100U) << "the window trimmed some";
  const std::size_t first = truth.size() - replayed->size();
  for (std::size_t i = 0; i < replayed->size(); ++i) EXPECT_EQ((*replayed)[i], truth[first + i]) << "frame " << first + i;
  Tape broken = tape;
  broken.changes.push_back((999U << 5) | 31);
  ++broken.marks.back().words;
  EXPECT_FALSE(broken.replay());
  Tape overclaimed = tape;
  overclaimed.marks.back().words += 40;
  EXPECT_FALSE(overclaimed.replay());
}

TEST(RewindTape, AGuardReleasedWhileUnwindingPoisonsTheRewind) {
  Rewind rewind(Settings{});
  try {
    auto guard = rewind.lock();
    throw std::runtime_error("a fault while recording");
  } catch (const std::runtime_error&) {
  }
  auto guard = rewind.lock();
  EXPECT_TRUE(guard.poisoned());
  guard.tape().begin(0, 1, 1);
  guard.tape().record(id(1), Shot{}, named("a"));
  guard.tape().end();
  EXPECT_EQ(guard.tape().marks.size(), 1U) << "a poisoned rewind still records";
}

}  // namespace
}  // namespace kivra::rewind::tape
