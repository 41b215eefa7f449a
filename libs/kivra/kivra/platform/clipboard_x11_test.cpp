// The clipboard worker on the X11 CLIPBOARD of the test's own server, with xclip as the other
// program.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "kivra/platform/clipboard_worker.hpp"
#include "kivra/platform/clipboard_x11.hpp"
#include "support/process.hpp"
#include "support/xvfb.hpp"

namespace kivra::clipboard::native {
namespace {

using namespace std::chrono_literals;
using Kind = WriteState::Kind;

class ClipboardX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.ok()) GTEST_SKIP() << server_.why();
    if (!x11test::have("xclip")) GTEST_SKIP() << "xclip is not installed";
    worker_ = Worker::spawn(x11::open_system);
  }
  void TearDown() override {
    if (!worker_) return;
    worker_->stop(30s);
    delete worker_;
  }

  std::shared_ptr<Slot> write(ClipboardContent content, std::optional<std::chrono::steady_clock::duration> clear_after) {
    auto [w, slot] = ClipboardWrite::tracked(std::move(content), clear_after);
    worker_->post(WriteRequest{std::move(w), client_.notifier()});
    return slot;
  }
  std::optional<Answer> read(ReadRequest request) {
    worker_->post(ReadWork{client_.replies, std::move(request), client_.wake});
    auto answer = client_.answers.recv_timeout(30s);
    if (!answer) return std::nullopt;
    return std::move(*answer);
  }
  std::string xclip_out(const std::string& target = "UTF8_STRING") {
    std::string out;
    x11test::run({"xclip", "-o", "-selection", "clipboard", "-t", target}, &out, {}, 10000ms);
    return out;
  }
  // xclip in the foreground owns the clipboard until the test ends or another owner comes.
  std::unique_ptr<support::Child> xclip_in(const std::string& target, const std::string& data) {
    support::Launch launch;
    launch.program = x11test::find_program("xclip");
    launch.args = {"-i", "-quiet", "-selection", "clipboard", "-t", target};
    launch.stdin_text = data;
    auto child = std::make_unique<support::Child>(launch);
    EXPECT_TRUE(x11test::eventually([&] { return xclip_out(target) == data; }, 30s));
    return child;
  }

  x11test::Xvfb server_;
  Worker* worker_ = nullptr;
  Client client_;
};

TEST_F(ClipboardX11, ExpiringWriteIsConcealedAndGoneAfterItsDeadlineUnlessReplaced) {
  const auto slot = write(ClipboardContent::from_text("secret"), 1s);
  ASSERT_TRUE(x11test::eventually([&] { return slot->state().kind != Kind::Pending; }, 30s));
  EXPECT_EQ(slot->state().kind, Kind::Written);
  const std::string targets = xclip_out("TARGETS");
  EXPECT_TRUE(x11test::contains(targets, "org.nspasteboard.ConcealedType")) << targets;
  EXPECT_TRUE(x11test::contains(targets, "x-kde-passwordManagerHint")) << targets;
  EXPECT_EQ(xclip_out("x-kde-passwordManagerHint"), "secret");
  EXPECT_EQ(xclip_out(), "secret");
  ASSERT_TRUE(x11test::eventually([&] { return slot->state().kind != Kind::Written; }, 30s));
  EXPECT_EQ(slot->state().kind, Kind::Cleared);
  EXPECT_EQ(xclip_out(), "");

  const auto replaced = write(ClipboardContent::from_text("secret"), 1s);
  ASSERT_TRUE(x11test::eventually([&] { return replaced->state().kind != Kind::Pending; }, 30s));
  auto other = xclip_in("UTF8_STRING", "NEW");
  ASSERT_TRUE(x11test::eventually([&] { return replaced->state().kind != Kind::Written; }, 30s));
  EXPECT_EQ(replaced->state().kind, Kind::Replaced);
  EXPECT_EQ(xclip_out(), "NEW");
}

TEST_F(ClipboardX11, ForeignHtmlIsSanitizedAndLargeImagesGoBothWays) {
  auto other = xclip_in("text/html", "<a href=\"jav&#x61;script:x\" onclick=y>t</a>");
  const auto answer = read(PasteRead{{}, 2});
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->content.html);
  EXPECT_EQ(answer->content.html->view(), "<a>t</a>");
  other.reset();

  // A 1 MiB PNG goes through INCR both ways.
  std::vector<std::uint8_t> png(1 << 20, 7);
  const std::uint8_t head[24] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 1, 0, 0, 0, 0, 64};
  std::copy(std::begin(head), std::end(head), png.begin());
  ClipboardContent picture;
  picture.image = content::ClipboardImage::from_png(png);
  const auto slot = write(std::move(picture), {});
  const auto back = read(ByIdRead{3});
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->content.image);
  EXPECT_EQ(back->content.image->png(), png);
  EXPECT_EQ(back->content.image->width(), 256U);
  EXPECT_EQ(back->content.image->height(), 64U);
  EXPECT_EQ(xclip_out("image/png").size(), png.size());
}

TEST_F(ClipboardX11, ForeignHtmlPastItsCapIsLeftOut) {
  auto other = xclip_in("text/html", std::string(5 << 20, 'h'));
  const auto answer = read(ByIdRead{1});
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->content.html);
  // The next copy still lands.
  other.reset();
  const auto slot = write(ClipboardContent::from_text("after"), 1h);
  ASSERT_TRUE(x11test::eventually([&] { return slot->state().kind != Kind::Pending; }, 30s));
  EXPECT_EQ(xclip_out(), "after");
}

// A paste read waits out an owner that answers late: a busy machine can hold the answer back
// past a second, and a read that gave up would paste nothing. The owner, stopped, answers once
// it goes on.
TEST_F(ClipboardX11, APasteReadWaitsOutAnOwnerThatAnswersLate) {
  auto other = xclip_in("UTF8_STRING", "late words");
  ASSERT_EQ(::kill(other->pid(), SIGSTOP), 0);
  std::jthread resume([pid = other->pid()] {
    std::this_thread::sleep_for(1200ms);
    ::kill(pid, SIGCONT);
  });
  const auto answer = read(PasteRead{{}, 1});
  resume.join();
  ASSERT_TRUE(answer) << "the read gave up on the late owner";
  EXPECT_EQ(answer->content.text.view(), "late words");
}

TEST(ClipboardWithoutDisplay, TrackedWriteFailsAndNothingHangs) {
  const char* old = std::getenv("DISPLAY");
  const std::string saved = old ? old : "";
  unsetenv("DISPLAY");
  Worker* worker = Worker::spawn(x11::open_system);
  auto [w, slot] = ClipboardWrite::tracked(ClipboardContent::from_text("x"), {});
  worker->post(WriteRequest{std::move(w), {}});
  EXPECT_TRUE(x11test::eventually([&] { return slot->state().kind != Kind::Pending; }, 30s));
  EXPECT_EQ(slot->state(), (WriteState{Kind::Failed, "no clipboard"}));
  worker->stop(30s);
  delete worker;
  if (old) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace kivra::clipboard::native
