#include "kivra/el/shelf.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/visual.hpp"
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

// The members of an aggregate, reached by a structured binding: their number is the most
// initialisers the type takes in braces.
struct AnyMember {
  template <class U>
  operator U&() const;  // only ever named in unevaluated probes
};
template <std::size_t>
using AnyMemberAt = AnyMember;

template <class T, std::size_t... I>
constexpr bool takes(std::index_sequence<I...>) {
  return requires { T{AnyMemberAt<I>{}...}; };
}

template <class T, std::size_t N = 0>
constexpr std::size_t member_count() {
  if constexpr (takes<T>(std::make_index_sequence<N + 1>{})) {
    return member_count<T, N + 1>();
  } else {
    return N;
  }
}

#define KIVRA_TIE_MEMBERS(...)       \
  {                                  \
    const auto& [__VA_ARGS__] = part; \
    return std::tie(__VA_ARGS__);    \
  }

template <class T>
auto members(const T& part) {
  constexpr std::size_t n = member_count<T>();
  static_assert(n <= 32, "a part with more members needs more names below");
  if constexpr (n == 0) {
    return std::tuple<>();
  } else if constexpr (n == 1) KIVRA_TIE_MEMBERS(a)
  else if constexpr (n == 2) KIVRA_TIE_MEMBERS(a, b)
  else if constexpr (n == 3) KIVRA_TIE_MEMBERS(a, b, c)
  else if constexpr (n == 4) KIVRA_TIE_MEMBERS(a, b, c, d)
  else if constexpr (n == 5) KIVRA_TIE_MEMBERS(a, b, c, d, e)
  else if constexpr (n == 6) KIVRA_TIE_MEMBERS(a, b, c, d, e, f)
  else if constexpr (n == 7) KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g)
  else if constexpr (n == 8) KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g, h)
  else if constexpr (n == 9) KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g, h, i)
  else if constexpr (n == 10) KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g, h, i, j)
  else if constexpr (n == 11) KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g, h, i, j, k)
  else if constexpr (n == 12) KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g, h, i, j, k, l)
  else if constexpr (n == 13) KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g, h, i, j, k, l, m)
  else if constexpr (n == 14) KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g, h, i, j, k, l, m, o)
  else if constexpr (n == 15) KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p)
  else if constexpr (n == 16) KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q)
  else if constexpr (n == 17) KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r)
  else if constexpr (n == 18) KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s)
  else if constexpr (n == 19) KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t)
  else if constexpr (n == 20) KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u)
  else if constexpr (n == 21) KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u, v)
  else if constexpr (n == 22) KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u, v, w)
  else if constexpr (n == 23)
    KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u, v, w, x)
  else if constexpr (n == 24)
    KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u, v, w, x, y)
  else if constexpr (n == 25)
    KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u, v, w, x, y, z)
  else if constexpr (n == 26)
    KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u, v, w, x, y, z, A)
  else if constexpr (n == 27)
    KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u, v, w, x, y, z, A, B)
  else if constexpr (n == 28)
    KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u, v, w, x, y, z, A, B, C)
  else if constexpr (n == 29)
    KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u, v, w, x, y, z, A, B, C, D)
  else if constexpr (n == 30)
    KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u, v, w, x, y, z, A, B, C, D, E)
  else if constexpr (n == 31)
    KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u, v, w, x, y, z, A, B, C, D, E, F)
  else
    KIVRA_TIE_MEMBERS(a, b, c, d, e, f, g, h, i, j, k, l, m, o, p, q, r, s, t, u, v, w, x, y, z, A, B, C, D, E, F, G)
}
#undef KIVRA_TIE_MEMBERS

// Every scalar `fresh` holds, in itself and through its aggregate and array members, has the
// bytes it has in `zeroed`; a member of another class type sets itself up in its constructor.
template <class T>
void expect_same_scalars(const T& fresh, const T& zeroed, const std::string& path) {
  if constexpr (std::is_scalar_v<T>) {
    EXPECT_EQ(std::memcmp(&fresh, &zeroed, sizeof(T)), 0) << path << " has no default of its own";
  } else if constexpr (std::is_array_v<T>) {
    for (std::size_t i = 0; i < std::extent_v<T>; ++i) {
      expect_same_scalars(fresh[i], zeroed[i], path + "[" + std::to_string(i) + "]");
    }
  } else if constexpr (std::is_aggregate_v<T>) {
    const auto fresh_members = members(fresh);
    const auto zeroed_members = members(zeroed);
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      (expect_same_scalars(std::get<I>(fresh_members), std::get<I>(zeroed_members), path + "." + std::to_string(I)),
       ...);
    }(std::make_index_sequence<std::tuple_size_v<decltype(fresh_members)>>{});
  } else {
    static_assert(!std::is_trivially_default_constructible_v<T>, "a member of a class type that starts unset");
  }
}

// A part built as `make_fresh` builds it, over a block of 0xAB bytes, next to one zeroed first as
// `make_shared` builds it; a difference names the member by its place (`TextSpec.2.4`).
template <class T>
void expect_fresh_as_zeroed(const char* name) {
  struct alignas(T) Block {
    std::array<unsigned char, sizeof(T)> bytes;
  };
  Block fresh_block;
  Block zeroed_block;
  fresh_block.bytes.fill(0xAB);
  zeroed_block.bytes.fill(0xAB);
  T* fresh = ::new (static_cast<void*>(fresh_block.bytes.data())) T;
  T* zeroed = ::new (static_cast<void*>(zeroed_block.bytes.data())) T();
  expect_same_scalars(*fresh, *zeroed, name);
  std::destroy_at(fresh);
  std::destroy_at(zeroed);
}

// `make_fresh` leaves out the zeroing, so every type it builds has a default for each field.
TEST(Shelf, APartBuiltFreshHoldsWhatAZeroedOneHolds) {
  expect_fresh_as_zeroed<text_spec::TextSpec>("TextSpec");
  expect_fresh_as_zeroed<focus::FocusSpec>("FocusSpec");
  expect_fresh_as_zeroed<visual::VisualCold>("VisualCold");
  expect_fresh_as_zeroed<handler_set::Handlers>("Handlers");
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

// A list made for a known number of items takes the latest kept buffer with room for them,
// passing over shorter ones (which stay kept), and makes its own when none of the last few kept
// has the room.
TEST(ListShelf, AReservedListTakesTheLatestKeptBufferWithRoomAndLeavesTheShorterOnes) {
  std::vector<ShelvedItem> four(4);
  std::vector<ShelvedItem> one(1);
  std::vector<ShelvedItem> other(1);
  const ShelvedItem* four_buffer = four.data();
  const ShelvedItem* one_buffer = one.data();
  const ShelvedItem* other_buffer = other.data();
  TestLists::keep(four);
  TestLists::keep(one);
  TestLists::keep(other);

  std::vector<ShelvedItem> three;
  TestLists::reserve(three, 3);
  EXPECT_EQ(three.data(), four_buffer);
  EXPECT_EQ(three.capacity(), 4U);
  ASSERT_EQ(TestLists::kept(), 2U);

  std::vector<ShelvedItem> five;
  TestLists::reserve(five, 5);
  EXPECT_GE(five.capacity(), 5U);
  EXPECT_EQ(TestLists::kept(), 2U) << "no kept buffer has the room";

  std::vector<ShelvedItem> first;
  std::vector<ShelvedItem> second;
  TestLists::take(first);
  TestLists::take(second);
  EXPECT_TRUE((first.data() == one_buffer && second.data() == other_buffer) ||
              (first.data() == other_buffer && second.data() == one_buffer))
      << "the short ones stay kept";
  EXPECT_EQ(TestLists::kept(), 0U);
}

// An element let go without being flattened shelves its child list for the next build's.
TEST(ListShelf, AnElementLetGoLendsItsChildListToTheNextBuild) {
  const El* buffer = nullptr;
  {
    El dropped = group().child(text("first")).child(text("second"));
    buffer = dropped.kids.data();
  }
  El next = group();
  ListShelf<El>::reserve(next.kids, 2);
  EXPECT_EQ(next.kids.data(), buffer);
}

}  // namespace
}  // namespace kivra::el::shelf
