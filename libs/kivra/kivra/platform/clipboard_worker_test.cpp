#include "kivra/platform/clipboard_worker.hpp"

#include <gtest/gtest.h>

#include "kivra/platform/clipboard_x11.hpp"

namespace kivra::clipboard::native {
namespace {

using namespace std::chrono_literals;
using Kind = WriteState::Kind;

// A scripted system clipboard: what the worker wrote, what another program puts there, and a
// count the tests read.
struct FakeBoard {
  std::mutex mutex;
  std::optional<ClipboardContent> content;
  bool concealed = false;
  std::uint64_t count = 1;
  int opens = 0;
  bool can_open = true;
  std::optional<std::string> refuse;

  void copy_from_outside(std::string_view text) {
    std::lock_guard lock(mutex);
    content = ClipboardContent::from_text(text);
    concealed = false;
    ++count;
  }
  std::string text() {
    std::lock_guard lock(mutex);
    return content ? std::string(content->text.view()) : "<none>";
  }
};

class FakeSystem final : public System {
 public:
  explicit FakeSystem(std::shared_ptr<FakeBoard> board) : board_(std::move(board)) {}
  std::uint64_t change_count() override {
    std::lock_guard lock(board_->mutex);
    return board_->count;
  }
  std::optional<SecretString> read_text() override {
    std::lock_guard lock(board_->mutex);
    if (!board_->content || board_->content->text.empty()) return std::nullopt;
    return board_->content->text;
  }
  std::optional<ClipboardContent> read_content(bool include_rich) override {
    std::lock_guard lock(board_->mutex);
    if (!board_->content) return std::nullopt;
    ClipboardContent c = *board_->content;
    if (!include_rich) c.image.reset(), c.files.clear();
    if (c.text.empty() && !c.html && !c.rtf && !c.image && c.files.empty()) return std::nullopt;
    return c;
  }
  std::optional<std::string> write(const ClipboardContent& content, bool concealed) override {
    std::lock_guard lock(board_->mutex);
    if (board_->refuse) return board_->refuse;
    board_->content = content;
    board_->concealed = concealed;
    ++board_->count;
    return std::nullopt;
  }
  void clear() override {
    std::lock_guard lock(board_->mutex);
    board_->content.reset();
    ++board_->count;
  }

 private:
  std::shared_ptr<FakeBoard> board_;
};

struct WorkerFixture : ::testing::Test {
  std::shared_ptr<FakeBoard> board = std::make_shared<FakeBoard>();
  std::shared_ptr<base::ManualClock> clock = std::make_shared<base::ManualClock>();
  Worker* worker = Worker::spawn(
      [board = board]() -> std::unique_ptr<System> {
        std::lock_guard lock(board->mutex);
        ++board->opens;
        if (!board->can_open) return nullptr;
        return std::make_unique<FakeSystem>(board);
      },
      clock);
  Client client;
  std::atomic<int> wakes{0};

  void SetUp() override { client.connect([this] { ++wakes; }); }
  // Stopped within the limit, the thread is joined and the worker may go.
  void TearDown() override {
    worker->stop(30s);
    delete worker;
  }

  std::shared_ptr<Slot> write(std::string_view text, std::optional<std::chrono::steady_clock::duration> clear_after = {}) {
    auto [w, slot] = ClipboardWrite::tracked(ClipboardContent::from_text(text), clear_after);
    w.bind({Destination::Native{worker->sender()}});
    worker->post(WriteRequest{std::move(w), client.notifier()});
    return slot;
  }
  // A read by id: the worker has carried out every request posted before it once it answers.
  Answer sync(std::uint64_t id = 1) {
    worker->post(ReadWork{client.replies, ByIdRead{id}, client.wake});
    auto answer = client.answers.recv_timeout(30s);
    EXPECT_TRUE(answer);
    return answer ? std::move(*answer) : Answer{};
  }
};

TEST_F(WorkerFixture, ExpiringWriteIsClearedOnlyWhileTheClipboardHoldsIt) {
  const auto held = write("secret", 1s);
  sync();
  EXPECT_EQ(held->state().kind, Kind::Written);
  EXPECT_TRUE(board->concealed);
  // The worker waits on the clock until the deadline; moving past it clears the clipboard.
  ASSERT_TRUE(clock->wait_for_waiters(1));
  clock->advance(1s);
  sync();
  EXPECT_EQ(held->state().kind, Kind::Cleared);
  EXPECT_EQ(board->text(), "<none>");

  const auto replaced = write("secret", 1s);
  sync();
  board->copy_from_outside("NEW");
  ASSERT_TRUE(clock->wait_for_waiters(1));
  clock->advance(250ms);
  sync();
  EXPECT_EQ(replaced->state().kind, Kind::Replaced);
  clock->advance(2s);
  sync();
  EXPECT_EQ(board->text(), "NEW");

  // Still held at shutdown: cleared then.
  const auto at_exit = write("secret", 1h);
  sync();
  worker->stop(30s);
  EXPECT_EQ(at_exit->state().kind, Kind::Cleared);
  EXPECT_EQ(board->text(), "<none>");
}

TEST_F(WorkerFixture, ClearsSecondWritesFailuresAndReads) {
  const auto first = write("one", 1h);
  worker->post(ClearRequest{std::make_shared<Slot>()});
  sync();
  EXPECT_EQ(first->state().kind, Kind::Written);
  const auto second = write("two", 1h);
  sync();
  EXPECT_EQ(first->state().kind, Kind::Replaced);
  worker->post(ClearRequest{});
  sync();
  EXPECT_EQ(second->state().kind, Kind::Cleared);

  // An empty clipboard: a read by id gets empty content, a paste read gets nothing.
  EXPECT_EQ(sync(4).content, ClipboardContent{});
  worker->post(ReadWork{client.replies, PasteRead{{}, 2}, client.wake});
  EXPECT_EQ(sync(5).request, ReadRequest(ByIdRead{5}));  // the paste read before it got no answer
  {
    std::lock_guard lock(board->mutex);
    board->content = ClipboardContent::from_text("t").with_html(std::string_view("<i onclick=x>t</i>"));
    ++board->count;
  }
  EXPECT_EQ(sync(6).content.html->view(), "<i>t</i>");

  board->refuse = "the pasteboard refused the text";
  const auto refused = write("x");
  sync();
  EXPECT_EQ(refused->state(), (WriteState{Kind::Failed, "the pasteboard refused the text"}));
  EXPECT_EQ(board->text(), "t");
}

// The worker knows our own last rich copy again while the system clipboard holds it: the answer
// says so and carries the markup we wrote. Once another program copies, even the same text and
// pills, it does not.
TEST_F(WorkerFixture, OurOwnLastRichCopyIsKnownAgainUntilAnotherProgramCopies) {
  const std::string_view markup = "<p>Hi <span data-pill=\"u1\">Ann</span></p>";
  ClipboardWrite w{ClipboardContent::from_text("Hi Ann").with_html(markup), std::nullopt, nullptr};
  w.bind({Destination::Native{worker->sender()}});
  worker->post(WriteRequest{std::move(w), std::nullopt});
  const Answer own = sync(1);
  ASSERT_TRUE(own.content.html);
  EXPECT_TRUE(own.content.own);
  EXPECT_EQ(own.content.html->view(), markup);
  {
    std::lock_guard lock(board->mutex);
    board->content = ClipboardContent::from_text("Hi Ann").with_html(markup);
    ++board->count;
  }
  EXPECT_FALSE(sync(2).content.own) << "another program's copy of the same content";
}

TEST_F(WorkerFixture, WithoutAClipboardTrackedWritesFailAndTheNextRequestOpensAgain) {
  board->can_open = false;
  const auto slot = write("x");
  client.changed->store(false);
  worker->post(ReadWork{client.replies, ByIdRead{1}, client.wake});
  const auto again = write("y");
  for (int i = 0; i < 3000 && again->state().kind == Kind::Pending; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(slot->state(), (WriteState{Kind::Failed, "no clipboard"}));
  EXPECT_EQ(again->state(), (WriteState{Kind::Failed, "no clipboard"}));
  EXPECT_TRUE(client.changed->load());
  EXPECT_FALSE(client.answers.try_recv());
  EXPECT_EQ(board->opens, 3);
  board->can_open = true;
  write("z");
  EXPECT_EQ(sync().content.text.view(), "z");
}

TEST(ClipboardWorker, StopBeforeAnyUseStartsNothing) {
  const auto before = stop_worker_calls();
  const auto start = std::chrono::steady_clock::now();
  stop_worker();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(stop_worker_calls(), before + 1);
}

TEST(ClipboardTargets, WrittenOfferAndReadBack) {
  ClipboardContent rich = ClipboardContent::from_text("caf\xC3\xA9").with_html(std::string_view("<b>x</b>"));
  rich.files.emplace_back("/tmp/a b");
  const auto offer = x11::targets_for(rich, false);
  std::vector<std::string> names;
  for (const auto& [name, data] : offer) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "text/html",
                                             "text/uri-list", "x-special/gnome-copied-files"}));
  EXPECT_EQ(offer[2].second, "caf\xE9");
  EXPECT_EQ(offer[3].second, "<meta charset=\"utf-8\"><b>x</b>");
  EXPECT_EQ(offer[4].second, "file:///tmp/a%20b\r\n");
  EXPECT_EQ(x11::targets_for(ClipboardContent::from_text("").with_html(std::string_view("<meta CharSet=x>")), false)[0].second,
            "<meta CharSet=x>");
  const auto concealed = x11::targets_for(ClipboardContent::from_text("pw"), true);
  EXPECT_EQ(concealed.back(), (std::pair<std::string, std::string>{"x-kde-passwordManagerHint", "secret"}));
  EXPECT_EQ(concealed[concealed.size() - 2].first, "org.nspasteboard.ConcealedType");

  // Files only read as no content without rich parts, as empty text and the files with them.
  std::vector<x11::Target> files_only{{"text/uri-list", "# c\r\nfile:///x\r\n"}};
  EXPECT_FALSE(x11::content_from_targets(files_only, false));
  const auto with_files = x11::content_from_targets(files_only, true);
  ASSERT_TRUE(with_files);
  EXPECT_TRUE(with_files->text.empty());
  EXPECT_EQ(with_files->files, (std::vector<std::filesystem::path>{"/x"}));

  // Too much HTML is ignored while the RTF beside it is converted; too much RTF to convert stays RTF.
  const std::string big_html(4'194'305, 'h');
  const std::string rtf = "{\\rtf1 Hello {\\b bold}}";
  const auto converted = x11::content_from_targets({{"STRING", "Hello bold"}, {"text/html", big_html}, {"text/rtf", rtf}}, false);
  EXPECT_EQ(converted->html->view(), "<p>Hello <b>bold</b></p>");
  EXPECT_EQ(converted->rtf->view(), rtf);
  const std::string big_rtf = "{\\rtf1 " + std::string(1'048'577 - 8, 'r') + "}";
  const auto kept = x11::content_from_targets({{"text/rtf", big_rtf}}, false);
  EXPECT_FALSE(kept->html);
  EXPECT_EQ(kept->rtf->size(), 1'048'577U);
}

}  // namespace
}  // namespace kivra::clipboard::native
