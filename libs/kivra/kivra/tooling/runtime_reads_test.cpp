// The tooling's listing over a real runtime: the element records, then the regions of texts'
// parts, and the snapshot's form of a link region.

#include "kivra/tooling/reads.hpp"

#include <gtest/gtest.h>

#include "base/json_value.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/tooling/snapshot.hpp"

namespace kivra::tooling::reads {
namespace {

using testing::Recording;

el::El linked_text(Recording&) {
  el::El t = el::text("see docs or mail").key("t").size(200, 20);
  std::move(t).link(text::span::Link{4, 8, "docs"}).link(text::span::Link{12, 16, "mail"});
  return el::group().size(400, 300).child(std::move(t));
}

TEST(ToolingListing, AFocusedLinksRegionFollowsTheElementsAndCarriesItsFocus) {
  runtime::Runtime<Recording> r(Recording{}, kivra::testing::text_config(), linked_text);
  kivra::testing::HarnessCore h(r);
  h.advance(0.0);
  r.focused_path = "t";
  r.focused_link = 1;
  r.focus_visible = true;
  const std::vector<ElementRecord> listing = of(r)->listing();
  ASSERT_EQ(listing.size(), r.nodes.size() + 2) << "two link regions after the elements";
  const std::uint32_t t = *r.find_path("t");
  EXPECT_FALSE(listing[t].focused) << "the link region holds the text's focus";
  const ElementRecord& docs = listing[r.nodes.size()];
  const ElementRecord& mail = listing[r.nodes.size() + 1];
  EXPECT_EQ(docs.path, "t#link-0");
  EXPECT_EQ(docs.parent, t);
  EXPECT_EQ(docs.name, "docs");
  EXPECT_FALSE(docs.focused);
  EXPECT_EQ(mail.path, "t#link-1");
  EXPECT_TRUE(mail.focused);
  EXPECT_TRUE(mail.focus_visible);
  EXPECT_EQ(mail.role, "link");
  const base::json::Value json = trace::element_json(mail, nullptr);
  EXPECT_EQ(json["path"], "t#link-1");
  EXPECT_EQ(json["name"], "mail");
  EXPECT_EQ(json["text"], "mail");
}

}  // namespace
}  // namespace kivra::tooling::reads
