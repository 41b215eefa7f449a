#include "kivra/el/shelf.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/text/text_spec.hpp"

namespace kivra::el::shelf {
namespace {

// A size no element part has, so the cases below own their shelf.
using TestShelf = Shelf<4096>;

TEST(Shelf, ABlockGivenBackIsTheNextTakenAndTheShelfKeepsNoMoreThanItsBytes) {
  void* first = TestShelf::take();
  TestShelf::give(first);
  EXPECT_EQ(TestShelf::kept(), 1U);
  EXPECT_EQ(TestShelf::take(), first);
  EXPECT_EQ(TestShelf::kept(), 0U);

  constexpr std::size_t kMost = TestShelf::kBytes / 4096;
  std::vector<void*> blocks{first};
  while (blocks.size() < kMost + 3) blocks.push_back(TestShelf::take());
  for (void* block : blocks) TestShelf::give(block);
  EXPECT_EQ(TestShelf::kept(), kMost) << "the blocks past the limit go back to the allocator";
  blocks.clear();
  while (TestShelf::kept() > 0) blocks.push_back(TestShelf::take());
  for (void* block : blocks) ::operator delete(block, 4096);
}

// A set written through a copy is the copy's own, wherever its memory came from.
TEST(Shelf, AHandlerSetSharedByTwoElementsIsCopiedOnItsFirstChange) {
  const auto nothing = [](states::States&, tx::Tx&) {};
  const auto one = handler_kinds::handler<void(states::States&, tx::Tx&)>(nothing);
  const auto other = handler_kinds::handler<void(states::States&, tx::Tx&)>(nothing);
  El first = group().on_press(one);
  El second = first;
  ASSERT_EQ(first.handlers, second.handlers);
  second = std::move(second).on_press(other);
  ASSERT_NE(first.handlers, second.handlers);
  EXPECT_EQ(first.handlers->on_press, one);
  EXPECT_EQ(second.handlers->on_press, other);
}

// A text, focus or accessibility part made from last turn's block holds nothing of last turn's
// element: every field is as a fresh part has it.
TEST(Shelf, APartMadeFromAShelvedBlockStartsEmpty) {
  const void* text_block = nullptr;
  const void* more_block = nullptr;
  {
    El last = text("last turn").font(text_spec::TextFont{.size = 30}).color(Color{1, 0, 0, 1}).wrap().focus_group();
    std::move(last).a11y_extra_text("value").a11y_text("description");
    text_block = last.text_part.get();
    more_block = last.a11y.extended.get();
  }
  El next = group();
  next.add_text("next");
  El fresh = std::move(next).focus_group();
  fresh.a11y.more().read_only = true;
  const El& label = fresh.kids.front();
  EXPECT_EQ(label.text_part.get(), text_block) << "the text part comes from the shelf";
  EXPECT_EQ(fresh.a11y.extended.get(), more_block) << "the accessibility record comes from the shelf";
  EXPECT_EQ(label.text_part->text, "next");
  EXPECT_EQ(label.text_part->font, text_spec::TextFont{});
  EXPECT_FALSE(label.text_part->color);
  EXPECT_FALSE(label.text_part->wrap);
  EXPECT_FALSE(fresh.a11y.extended->value_text);
  EXPECT_FALSE(fresh.a11y.extended->description);
  EXPECT_TRUE(fresh.focus_part->focus_group);
  EXPECT_FALSE(fresh.focus_part->focusable);
}

// Parts made on one thread and let go on another that then ends: the ended thread's shelf gives
// its blocks back to the allocator (the leak checker sees any it kept).
TEST(Shelf, PartsLetGoOnAThreadThatEndsGoBackToTheAllocator) {
  std::vector<El> rows;
  for (int i = 0; i < 50; ++i) {
    rows.push_back(group().on_press(handler_kinds::handler<void(states::States&, tx::Tx&)>([i](auto&, auto&) { (void)i; })).help("Row"));
  }
  std::thread worker([moved = std::move(rows)]() mutable { moved.clear(); });
  worker.join();
  SUCCEED();
}

// An item type no element list has, so the cases below own their list shelf.
struct ShelvedItem {
  int value = 0;
};
using TestLists = ListShelf<ShelvedItem>;

// A short list let go is the next empty list's buffer; a long one and a list that has a buffer of
// its own are left alone, and the lists kept on an ending thread go back to the allocator.
TEST(ListShelf, AShortListLetGoLendsItsBufferToTheNextEmptyListAndALongOneIsNotKept) {
  std::vector<ShelvedItem> short_list(3);
  const ShelvedItem* buffer = short_list.data();
  TestLists::keep(short_list);
  EXPECT_TRUE(short_list.empty());
  EXPECT_EQ(short_list.capacity(), 0U) << "the buffer went to the shelf";
  ASSERT_EQ(TestLists::kept(), 1U);

  std::vector<ShelvedItem> own;
  own.reserve(1);
  TestLists::take(own);
  EXPECT_EQ(TestLists::kept(), 1U) << "a list with a buffer takes none";
  std::vector<ShelvedItem> next;
  TestLists::take(next);
  EXPECT_EQ(next.data(), buffer);
  EXPECT_EQ(next.capacity(), 3U);
  EXPECT_EQ(TestLists::kept(), 0U);

  std::vector<ShelvedItem> long_list(TestLists::kMostItems + 1);
  TestLists::keep(long_list);
  EXPECT_TRUE(long_list.empty());
  EXPECT_EQ(long_list.capacity(), TestLists::kMostItems + 1) << "left with its list, which frees it";
  EXPECT_EQ(TestLists::kept(), 0U);

  std::thread worker([] {
    std::vector<ShelvedItem> list(2);
    TestLists::keep(list);
    EXPECT_EQ(TestLists::kept(), 1U);
  });
  worker.join();
  EXPECT_EQ(TestLists::kept(), 0U) << "each thread has its own shelf";
}

}  // namespace
}  // namespace kivra::el::shelf
