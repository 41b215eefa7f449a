// The held element's handing over: a move passes the element itself, a copy makes its own, and
// a node left behind reads as an empty element without making one.

#include <gtest/gtest.h>

#include <utility>

#include "kivra/runtime/nodes/held_element.hpp"

namespace kivra::runtime {
namespace {

TEST(HeldElement, AMoveHandsOverTheElementItselfAndLeavesAnEmptyOne) {
  HeldElement from(el::group().key("row"));
  const el::El* place = &from.get();
  HeldElement to(std::move(from));
  EXPECT_EQ(&to.get(), place) << "the element stays where it was";
  EXPECT_EQ(to.get().key_text, "row");
  EXPECT_FALSE(from.get().key_text) << "what is left reads as an empty element";
  EXPECT_FALSE(from.held()) << "and reading it makes none";

  HeldElement other(el::group().key("other"));
  other = std::move(to);
  EXPECT_EQ(&other.get(), place) << "an assignment lets its own element go and takes the other";
  EXPECT_FALSE(to.held());
  other = std::move(other);
  EXPECT_EQ(&other.get(), place) << "a move into itself keeps it";

  from.writable().key_text = "again";
  EXPECT_TRUE(from.held()) << "writing to what was left makes a fresh element";
  EXPECT_EQ(from.get().key_text, "again");
}

TEST(HeldElement, ACopyMakesItsOwnElement) {
  const HeldElement original(el::group().key("row"));
  HeldElement copy(original);
  EXPECT_NE(&copy.get(), &original.get());
  copy.writable().key_text = "changed";
  EXPECT_EQ(original.get().key_text, "row") << "the copy is its own";
  copy = original;
  EXPECT_EQ(copy.get().key_text, "row");
  copy = copy;
  EXPECT_EQ(copy.get().key_text, "row") << "a copy into itself keeps it";
  EXPECT_FALSE(HeldElement(HeldElement()).held()) << "a copy of nothing holds nothing";

  // The blocks come from the thread's shelf: one let go is the next one taken.
  const el::El* place = &copy.get();
  copy = HeldElement();
  const HeldElement next(el::group());
  EXPECT_EQ(&next.get(), place);
}

}  // namespace
}  // namespace kivra::runtime
