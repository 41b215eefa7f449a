#include "kivra/clipboard/client.hpp"

#include <gtest/gtest.h>

namespace kivra::clipboard {
namespace {

using namespace std::chrono_literals;
using Kind = WriteState::Kind;

struct MemoryFixture : ::testing::Test {
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  MemoryClipboard memory{clock};
  Client client;
  int wakes = 0;

  void SetUp() override { client.connect([this] { ++wakes; }); }

  // A tracked write posted as a window would; the request keeps the only guard.
  std::shared_ptr<Slot> write(std::string_view text, std::optional<std::chrono::steady_clock::duration> clear_after = {}) {
    auto [w, slot] = ClipboardWrite::tracked(ClipboardContent::from_text(text), clear_after);
    w.bind({Destination::InMemory{memory}});
    memory.handle(WriteRequest{std::move(w), client.notifier()});
    return slot;
  }
  std::string text() const {
    const auto c = memory.content();
    return c ? std::string(c->text.view()) : "<none>";
  }
};

TEST_F(MemoryFixture, ExpiringWriteIsClearedAtItsDeadlineUnlessReplaced) {
  const auto held = write("secret", 1s);
  EXPECT_EQ(held->state().kind, Kind::Written);
  EXPECT_TRUE(client.changed->load());
  clock->advance(999ms);
  EXPECT_EQ(text(), "secret");
  clock->advance(1ms);
  EXPECT_EQ(text(), "<none>");
  EXPECT_EQ(held->state().kind, Kind::Cleared);

  const auto replaced = write("secret", 1s);
  memory.replace_from_outside(ClipboardContent::from_text("NEW"));
  EXPECT_EQ(text(), "NEW");
  EXPECT_EQ(replaced->state().kind, Kind::Replaced);
  clock->advance(2s);
  EXPECT_EQ(text(), "NEW");
  EXPECT_EQ(replaced->state().kind, Kind::Replaced);
}

TEST_F(MemoryFixture, ClearsCancelsAndSecondWrites) {
  // Cancelled before it is carried out: never written, and it ends Cleared.
  {
    auto [w, slot] = ClipboardWrite::tracked(ClipboardContent::from_text("never"), 5s);
    slot->cancelled = true;
    memory.handle(WriteRequest{std::move(w), client.notifier()});
    EXPECT_EQ(text(), "<none>");
    EXPECT_EQ(slot->state().kind, Kind::Cleared);
  }
  const auto first = write("one", 5s);
  memory.handle(ClearRequest{std::make_shared<Slot>()});
  EXPECT_EQ(first->state().kind, Kind::Written);
  EXPECT_EQ(text(), "one");
  const auto second = write("two", 5s);
  EXPECT_EQ(first->state().kind, Kind::Replaced);
  EXPECT_EQ(second->state().kind, Kind::Written);
  memory.handle(ClearRequest{});
  EXPECT_EQ(second->state().kind, Kind::Cleared);
  EXPECT_EQ(text(), "<none>");
  // A plain write's slot leaves Pending when its last guard goes.
  EXPECT_EQ(write("plain")->state().kind, Kind::Replaced);
  EXPECT_EQ(text(), "plain");
}

TEST_F(MemoryFixture, FailingWriteKeepsTheContent) {
  write("kept");
  memory.set_fail("the pasteboard refused the text");
  client.changed->store(false);
  const auto slot = write("lost");
  EXPECT_EQ(slot->state(), (WriteState{Kind::Failed, "the pasteboard refused the text"}));
  EXPECT_TRUE(client.changed->load());
  EXPECT_EQ(text(), "kept");
}

TEST_F(MemoryFixture, ReadsByKindOfReceiver) {
  EXPECT_FALSE(memory.answer(PasteRead{{}, 2}));
  const auto empty = memory.answer(ByIdRead{7});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->content, ClipboardContent{});
  EXPECT_EQ(empty->request, ReadRequest(ByIdRead{7}));

  ClipboardContent image_only;
  std::vector<std::uint8_t> png(24, 0);
  const std::uint8_t head[24] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1, 0, 0, 0, 1};
  std::copy(std::begin(head), std::end(head), png.begin());
  image_only.image = content::ClipboardImage::from_png(png);
  image_only.files.emplace_back("/tmp/f");
  memory.replace_from_outside(image_only);
  EXPECT_FALSE(memory.answer(PasteRead{{}, 0}));
  EXPECT_FALSE(memory.answer(PasteRead{{}, 1}));
  EXPECT_TRUE(memory.answer(PasteRead{{}, 2})->content.image);

  memory.replace_from_outside(ClipboardContent::from_text("t").with_html(std::string_view("<b onclick=x>t</b>")));
  const auto rich = memory.answer(PasteRead{"field", 1});
  EXPECT_EQ(rich->content.html->view(), "<b>t</b>");
  EXPECT_FALSE(memory.answer(PasteRead{{}, 0})->content.html);

  // A read posted as a request answers on the client's channel and wakes it.
  memory.handle(ReadWork{client.replies, ByIdRead{9}, client.wake});
  auto answer = client.answers.try_recv();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->request, ReadRequest(ByIdRead{9}));
  EXPECT_EQ(answer->content.text.view(), "t");
  EXPECT_EQ(wakes, 1);
}

// Our own last rich copy is known again while the clipboard holds it unchanged: its answer keeps
// the pills the sanitizer would drop and says it is ours. A copy from outside with the same text
// and pills, a later plain write, or a pill that differs is not.
TEST_F(MemoryFixture, OurOwnLastRichCopyIsKnownAgainWhileTheClipboardHoldsIt) {
  const std::string_view markup = "<p>Hi <span data-pill=\"u1\">Ann</span></p>";
  const auto copy = [&](std::string_view html) {
    ClipboardWrite w{ClipboardContent::from_text("Hi Ann").with_html(html), std::nullopt, nullptr};
    w.bind({Destination::InMemory{memory}});
    memory.handle(WriteRequest{std::move(w), std::nullopt});
  };
  copy(markup);
  ASSERT_EQ(eligible_pills(markup), (std::vector<Pill>{{3, 6, "u1"}}));
  const auto own = memory.answer(PasteRead{"field", 1});
  ASSERT_TRUE(own && own->content.html);
  EXPECT_TRUE(own->content.own);
  EXPECT_EQ(own->content.html->view(), markup) << "the markup we wrote, pills and all";
  EXPECT_TRUE(memory.answer(PasteRead{"field", 1})->content.own) << "asked again: still ours";

  memory.replace_from_outside(ClipboardContent::from_text("Hi Ann").with_html(markup));
  const auto outside = memory.answer(PasteRead{"field", 1});
  EXPECT_FALSE(outside->content.own) << "the same text and pills from another program";

  copy(markup);
  write("plain");
  EXPECT_FALSE(memory.answer(PasteRead{"field", 1})->content.own) << "a later write forgets the copy";
  copy("<p>Hi Ann</p>");
  EXPECT_FALSE(memory.answer(PasteRead{"field", 1})->content.own) << "a copy without pills is not remembered";
}

}  // namespace
}  // namespace kivra::clipboard
