// The element listing's trace facts and the entries it leaves out or marks: trace names, empty
// boxes of rows the selection holds, nodes the scene does not present, and a focus highlight.

#include <gtest/gtest.h>

#include <string_view>

#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/listing/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;

// Two rows of a list, each with an empty spacer and a filled swatch, and a named field with a
// focus highlight beside them.
el::El traced_rows(Recording&) {
  el::El list = el::group().key("list").column();
  for (const char* row : {"r1", "r2"}) {
    list = std::move(list).child(el::group()
                                     .key(row)
                                     .row()
                                     .child(el::group().key("pad").size(20, 20))
                                     .child(el::group().key("swatch").size(20, 20).bg({1, 0, 0, 1})));
  }
  el::El field = el::group().key("field").name("field").size(100, 20).focusable().focus_highlight({0, 0, 1, 1});
  return el::group().column().size(300, 200).child(std::move(list)).child(std::move(field));
}

const elements::ElementInfo* traced_entry(const elements::ElementListing& listing, std::string_view path) {
  for (const auto& e : listing) {
    if (e.path == path) return &e;
  }
  return nullptr;
}

TEST(ElementTraces, EmptyBoxesOfARowTheSelectionHoldsAreHiddenInTraces) {
  Harness<Recording> h(Recording{}, traced_rows);
  h.advance(1.0 / 60);
  RuntimeCore& r = h.runtime();
  EXPECT_FALSE(traced_entry(r.elements(), "list/r1/pad")->hidden_in_traces) << "no row is held";
  el::virtual_list::VirtualList held;
  held.selection_rows = {"r1"};
  test_access(r).virtual_rows().virtual_lists.emplace_back("list", std::move(held));
  const auto listing = r.elements();
  struct Row {
    const char* path;
    bool hidden;
  };
  for (const Row row : {Row{"list/r1", true}, Row{"list/r1/pad", true}, Row{"list/r1/swatch", false},
                        Row{"list/r2/pad", false}, Row{"list", false}}) {
    const auto* e = traced_entry(listing, row.path);
    ASSERT_NE(e, nullptr) << row.path;
    EXPECT_EQ(e->hidden_in_traces, row.hidden) << row.path;
  }
  EXPECT_FALSE(ListingSteps::held_by_selection_row(r, "list/r10/pad")) << "a row key is a whole segment";
}

TEST(ElementTraces, TheListingNamesTracesLeavesOutUnpresentedNodesAndShowsAHighlightAsHover) {
  Harness<Recording> h(Recording{}, traced_rows);
  h.advance(1.0 / 60);
  RuntimeCore& r = h.runtime();
  const auto named = r.elements();
  const auto* field = traced_entry(named, "field");
  ASSERT_NE(field, nullptr);
  ASSERT_NE(field->trace_name, nullptr);
  EXPECT_EQ(std::string_view(field->trace_name), "field");
  EXPECT_FALSE(field->trace_namespace);
  EXPECT_EQ(traced_entry(named, "list")->trace_name, nullptr);

  // Focused with the ring showing, the highlight lists as a full hover; without the ring, none.
  const auto hover_of = [&](std::string_view path) { return traced_entry(r.elements(), path)->hover; };
  test_access(r).focus().focused_path = "field";
  EXPECT_EQ(hover_of("field"), 0.0F);
  test_access(r).focus().focus_visible = true;
  EXPECT_EQ(hover_of("field"), 1.0F);
  EXPECT_EQ(hover_of("list/r1"), 0.0F);

  test_access(r).motion().scene.unmount(test_access(r).arena().nodes[*r.find_path("list/r2/swatch")].id);
  const auto listing = r.elements();
  EXPECT_EQ(traced_entry(listing, "list/r2/swatch"), nullptr) << "the scene no longer presents it";
  EXPECT_NE(traced_entry(listing, "list/r2/pad"), nullptr);
}

}  // namespace
}  // namespace kivra::runtime
