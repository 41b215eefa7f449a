// The listing's notes of each node's scene slot and newest track: they hold until the scene or
// the store changes under them, and the listing then looks the node up as it did without them;
// the first listing after a commit or a sweep notes them afresh, and a commit nobody lists notes
// nothing.

#include <gtest/gtest.h>

#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Recording;

el::El noted_boxes(Recording&) {
  return el::group()
      .column()
      .size(300, 200)
      .child(el::group().key("a").size(100, 20).bg({1, 0, 0, 1}))
      .child(el::group().key("b").size(100, 20).bg({0, 1, 0, 1}))
      .child(el::group().key("c").size(100, 20).bg({0, 0, 1, 1}));
}

const elements::ElementInfo* noted_entry(const elements::ElementListing& listing, std::string_view path) {
  for (const auto& e : listing) {
    if (e.path == path) return &e;
  }
  return nullptr;
}

TEST(ElementListingNotes, ATrackStartedOrANodeRemovedSinceTheCommitIsListedAsTheSceneHasItNow) {
  Runtime<Recording> r(Recording{}, kivra::testing::text_config(), noted_boxes);
  kivra::testing::HarnessCore h(r);
  h.advance(0.0);
  h.advance(1.0 / 60);
  EXPECT_TRUE(r.listing().listed_records.empty()) << "a commit that nobody lists notes nothing";
  const auto b = r.find_path("b");
  const auto c = r.find_path("c");
  ASSERT_TRUE(b && c);
  const types::NodeId b_id = r.arena().nodes[*b].id;
  const types::NodeId c_id = r.arena().nodes[*c].id;
  {
    const auto listing = r.elements();
    ASSERT_EQ(r.listing().listed_records.size(), r.arena().nodes.size()) << "the listing notes every node";
    ASSERT_NE(noted_entry(listing, "b"), nullptr);
    EXPECT_EQ(noted_entry(listing, "b")->hover, 0.0F);
    ASSERT_NE(noted_entry(listing, "c"), nullptr);
  }

  // A hover track started after the commit: the note of b's newest track is out of date.
  test_access(r).motion().scene.set(b_id, kivra_motion::props::PropId{73}, 3, 1.0F);
  // c leaves the scene at once and a node of its own takes the freed slot: c's note names a
  // slot that holds another node.
  const auto c_slot = r.motion().scene.slot(c_id);
  ASSERT_TRUE(c_slot);
  test_access(r).motion().scene.remove_now(*c_slot);
  const types::NodeId stranger{0x7fff'ffffULL};
  test_access(r).motion().scene.insert(stranger, kivra_motion::scene::InsertSpec{}, false);
  ASSERT_EQ(r.motion().scene.slot(stranger), c_slot) << "the fixture reuses c's slot";

  const auto listing = r.elements();
  const auto* listed_b = noted_entry(listing, "b");
  ASSERT_NE(listed_b, nullptr);
  EXPECT_EQ(listed_b->hover, 1.0F) << "the track started after the commit shows";
  EXPECT_EQ(noted_entry(listing, "c"), nullptr) << "a node the scene no longer holds is left out";
  ASSERT_NE(noted_entry(listing, "a"), nullptr);

  // The next frame sweeps c out of the arena, and the notes follow the arena's new positions.
  const std::size_t before = r.arena().nodes.size();
  h.advance(2.0 / 60);
  ASSERT_EQ(r.arena().nodes.size() + 1, before) << "the sweep takes c out";
  const auto swept = r.elements();
  EXPECT_NE(noted_entry(swept, "a"), nullptr);
  EXPECT_EQ(noted_entry(swept, "c"), nullptr);
  ASSERT_EQ(r.listing().listed_records.size(), r.arena().nodes.size());
  for (std::size_t i = 0; i < r.arena().nodes.size(); ++i) EXPECT_EQ(r.listing().listed_records[i].id, r.arena().nodes[i].id) << i;
  EXPECT_EQ(r.listing().listed_links, r.motion().scene.store.links());
}

}  // namespace
}  // namespace kivra::runtime
