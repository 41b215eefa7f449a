#include "net/download.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "durable/durable.hpp"
#include "net/plain_client_test.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::net::download {
namespace {

namespace fs = std::filesystem;
using support::LoopbackServer;
using support::Reply;
using support::Seen;
using support::ranged;
using testing::plain_client;

std::string generated(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2463534242u;
  for (auto& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<char>(state);
  }
  return bytes;
}


const Attempts kQuick{plain_client, std::chrono::milliseconds(1)};

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("tavrin-download-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    partial_ = folder_ / "model.onnx.partial";
  }
  void TearDown() override { fs::remove_all(folder_); }

  void write_partial(std::string_view bytes) const {
    std::ofstream(partial_, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string read_partial() const { return support::read_file(partial_); }
  DownloadRequest request_for(const LoopbackServer& server, std::optional<std::uint64_t> size,
                              std::string_view path = "/model.onnx") const {
    return DownloadRequest{size, server.url(path), "tavrin/1.0.4", nullptr};
  }

  fs::path folder_;
  fs::path partial_;
};

TEST_F(Download, HalfPartialResumesWithARange) {
  const std::string file = generated(1 << 20);
  LoopbackServer server([&](const Seen& seen, std::size_t) { return ranged(file, seen.range); });
  write_partial(std::string_view(file).substr(0, file.size() / 2));

  ASSERT_TRUE(download_resumable(request_for(server, file.size()), partial_, kQuick));
  EXPECT_EQ(read_partial(), file);
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].range, "bytes=524288-1048575");
  EXPECT_EQ(seen[0].user_agent, "tavrin/1.0.4");
}

TEST_F(Download, DroppedConnectionResumesFromWhatWasWritten) {
  base::log::Capture capture;
  const std::string file = generated(700'000);
  LoopbackServer server([&](const Seen& seen, std::size_t index) {
    Reply reply = ranged(file, seen.range);
    if (index == 0) reply.cut_after = 300'000;
    return reply;
  });

  ASSERT_TRUE(download_resumable(request_for(server, file.size()), partial_, kQuick));
  EXPECT_EQ(read_partial(), file);
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].range, "bytes=0-699999");
  EXPECT_EQ(seen[1].range, "bytes=300000-699999");
  const auto warnings = capture.find("download piece failed");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("failures"), "1");
  EXPECT_EQ(warnings[0].field("host"), "127.0.0.1");
}

TEST_F(Download, WholeFileInPiecesOfAtMost8MiB) {
  const std::string file = generated(20 * 1024 * 1024);
  const fs::path source = folder_ / "source.bin";
  std::ofstream(source, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
  LoopbackServer server([&](const Seen& seen, std::size_t) { return ranged(file, seen.range); });

  ASSERT_TRUE(download_resumable(request_for(server, file.size()), partial_, kQuick));
  EXPECT_EQ(*durable::sha256_file(partial_), *durable::sha256_file(source));
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  const char* ranges[] = {"bytes=0-8388607", "bytes=8388608-16777215", "bytes=16777216-20971519"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].method, "GET");
    EXPECT_EQ(seen[i].range, ranges[i]);
    EXPECT_EQ(seen[i].user_agent, "tavrin/1.0.4");
  }
}

TEST_F(Download, DropAfter5MiBResumesAtThatByte) {
  const std::string file = generated(6 * 1024 * 1024);
  LoopbackServer server([&](const Seen& seen, std::size_t index) {
    Reply reply = ranged(file, seen.range);
    if (index == 0) reply.cut_after = 5 * 1024 * 1024;
    return reply;
  });
  ASSERT_TRUE(download_resumable(request_for(server, file.size()), partial_, kQuick));
  EXPECT_EQ(read_partial(), file);
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].range, "bytes=5242880-6291455");
}

// The real pauses: two of 2 s between the three attempts of one piece. They pass on a clock the
// test moves a quarter second at a time while the download waits on it.
TEST_F(Download, WrongContentRangeIsTriedThreeTimesWithTwoSecondPauses) {
  const std::string file = generated(1000);
  base::ManualClock clock;
  std::vector<base::Clock::time_point> arrivals;
  std::mutex mutex;
  LoopbackServer server([&](const Seen&, std::size_t) {
    std::lock_guard lock(mutex);
    arrivals.push_back(clock.now());
    return Reply{206, {{"Content-Range", "bytes 7-999/1000"}}, file.substr(7), {}};
  });
  Attempts attempts{plain_client};
  attempts.clock = &clock;
  auto running = std::async(std::launch::async, [&] {
    return download_resumable(request_for(server, file.size()), partial_, attempts);
  });
  while (running.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (clock.wait_for_waiters(1, std::chrono::milliseconds(20))) clock.advance(std::chrono::milliseconds(250));
  }
  const auto result = running.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "the server sent a different part of the file than asked for");
  std::lock_guard lock(mutex);
  ASSERT_EQ(arrivals.size(), 3u);
  for (std::size_t i = 1; i < 3; ++i) {
    const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[i] - arrivals[i - 1]);
    EXPECT_GE(pause.count(), 2000);
    EXPECT_LT(pause.count(), 3500);
  }
  EXPECT_FALSE(fs::exists(partial_) && fs::file_size(partial_) > 0);
}

TEST_F(Download, ServerIgnoringRangesStartsOver) {
  const std::string file = generated(200'000);
  LoopbackServer server([&](const Seen&, std::size_t) { return Reply{200, {}, file, {}}; });
  write_partial(std::string(50'000, 'x'));

  ASSERT_TRUE(download_resumable(request_for(server, file.size()), partial_, kQuick));
  EXPECT_EQ(read_partial(), file);
  EXPECT_EQ(server.seen().size(), 1u);

  // A whole body shorter than the expected size still ends the download; the caller's size
  // check catches it.
  fs::remove(partial_);
  ASSERT_TRUE(download_resumable(request_for(server, file.size() + 10), partial_, kQuick));
  EXPECT_EQ(read_partial(), file);
}

TEST_F(Download, PiecesFollowTheRedirectTargetUntilAFailure) {
  const std::string file = generated(8 * 1024 * 1024 + 1000);
  LoopbackServer server([&](const Seen& seen, std::size_t) {
    if (seen.path == "/moved") return Reply{302, {{"Location", "/model.onnx"}}, "", {}};
    return ranged(file, seen.range);
  });

  ASSERT_TRUE(download_resumable(request_for(server, file.size(), "/moved"), partial_, kQuick));
  EXPECT_EQ(read_partial(), file);
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].path, "/moved");
  EXPECT_EQ(seen[1].path, "/model.onnx");
  EXPECT_EQ(seen[1].range, "bytes=0-8388607");
  EXPECT_EQ(seen[2].path, "/model.onnx");  // the second piece goes straight to the target
  EXPECT_EQ(seen[2].range, "bytes=8388608-8389607");
}

TEST_F(Download, UnknownSize) {
  const std::string file = generated(100'000);
  LoopbackServer server([&](const Seen& seen, std::size_t) { return ranged(file, seen.range); });

  // A short piece is the end of the file.
  ASSERT_TRUE(download_resumable(request_for(server, std::nullopt), partial_, kQuick));
  EXPECT_EQ(read_partial(), file);
  // Asked again, the server has nothing beyond the end: 416 after byte 0 means complete.
  ASSERT_TRUE(download_resumable(request_for(server, std::nullopt), partial_, kQuick));
  EXPECT_EQ(server.seen().back().range, "bytes=100000-8488607");
  EXPECT_EQ(read_partial(), file);
}

TEST_F(Download, FailuresEndTheDownloadOnTheThirdInARow) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> size;
    std::function<Reply(const Seen&)> answer;
    std::string expected;
    std::size_t partial_bytes = 0;  // what the partial file holds before the call
  };
  const std::string file = generated(1000);
  const Case cases[] = {
      {"416 at byte 0 with an unknown size", std::nullopt, [](const Seen&) { return Reply{416, {}, "", {}}; },
       "Couldn't reach 127.0.0.1: the server answered HTTP 416"},
      {"a part that starts elsewhere", file.size(),
       [&](const Seen&) { return Reply{206, {{"Content-Range", "bytes 0-999/1000"}}, file, {}}; },
       "the server sent a different part of the file than asked for", 100},
      {"a 206 without a content range", file.size(), [&](const Seen&) { return Reply{206, {}, file, {}}; },
       "the server sent a different part of the file than asked for"},
      {"more than the file's size", 600, [&](const Seen&) { return Reply{200, {}, file, {}}; },
       "the server sent more than the file's size"},
      {"a status that is neither 200 nor 206", file.size(), [](const Seen&) { return Reply{204, {}, "", {}}; },
       "Couldn't reach 127.0.0.1: the server answered HTTP 204"},
      {"a server error", file.size(), [](const Seen&) { return Reply{503, {}, "busy", {}}; },
       "Couldn't reach 127.0.0.1: the server answered HTTP 503"},
      {"an empty part every time", file.size(),
       [](const Seen&) { return Reply{206, {{"Content-Range", "bytes 100-999/1000"}}, "", {}}; },
       "Couldn't reach 127.0.0.1: the connection failed (the server sent an empty part of the file)", 100},
  };
  for (const auto& c : cases) {
    base::log::Capture capture;
    fs::remove(partial_);
    if (c.partial_bytes > 0) write_partial(file.substr(0, c.partial_bytes));
    LoopbackServer server([&](const Seen& seen, std::size_t) { return c.answer(seen); });
    const auto result = download_resumable(request_for(server, c.size), partial_, kQuick);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message(), c.expected) << c.name;
    EXPECT_EQ(server.seen().size(), 3u) << c.name;
    const auto warnings = capture.find("download piece failed");
    ASSERT_EQ(warnings.size(), 3u) << c.name;
    EXPECT_EQ(warnings[2].field("failures"), "3") << c.name;
    // Nothing beyond the expected size is written: the chunk that passes it is kept out.
    if (c.size && fs::exists(partial_)) {
      EXPECT_LE(fs::file_size(partial_), *c.size) << c.name;
    }
  }
}

TEST_F(Download, SuccessBetweenFailuresResetsTheCount) {
  const std::string file = generated(8 * 1024 * 1024 + 500);
  // Two failures on the first piece, a good first piece, two failures on the second, then good.
  LoopbackServer server([&](const Seen& seen, std::size_t index) {
    if (index == 0 || index == 1 || index == 3 || index == 4) return Reply{500, {}, "", {}};
    return ranged(file, seen.range);
  });
  ASSERT_TRUE(download_resumable(request_for(server, file.size()), partial_, kQuick));
  EXPECT_EQ(read_partial(), file);
  EXPECT_EQ(server.seen().size(), 6u);
}

TEST_F(Download, CompleteOrCanceledMakesNoRequest) {
  const std::string file = generated(1000);
  LoopbackServer server([&](const Seen& seen, std::size_t) { return ranged(file, seen.range); });
  write_partial(file);
  ASSERT_TRUE(download_resumable(request_for(server, file.size()), partial_, kQuick));
  ASSERT_TRUE(download_resumable(request_for(server, file.size() - 1), partial_, kQuick));

  fs::remove(partial_);
  std::atomic<bool> cancel{true};
  auto request = request_for(server, file.size());
  request.cancel = &cancel;
  const auto result = download_resumable(request, partial_, kQuick);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "download canceled");
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(Download, CancelDuringTheBodyStopsAtOnce) {
  const std::string file = generated(4 << 20);
  std::atomic<bool> cancel{false};
  LoopbackServer server([&](const Seen& seen, std::size_t) {
    cancel = true;  // set while the answer is on its way
    return ranged(file, seen.range);
  });
  auto request = request_for(server, file.size());
  request.cancel = &cancel;
  const auto result = download_resumable(request, partial_, kQuick);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "download canceled");
  EXPECT_EQ(server.seen().size(), 1u);
}

TEST_F(Download, PlainHttpNeverReachesTheNetwork) {
  base::log::Capture capture;
  LoopbackServer server([](const Seen&, std::size_t) { return Reply{}; });
  const auto url = server.url("/model.onnx");
  const auto result = download_resumable(DownloadRequest{1000, url, "tavrin/1.0.4", nullptr}, partial_,
                                         Attempts{download_client, std::chrono::milliseconds(1)});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Couldn't reach 127.0.0.1: configured for https only: " + url);
  EXPECT_TRUE(server.seen().empty());
  EXPECT_EQ(capture.find("download piece failed").size(), 3u);
}

}  // namespace
}  // namespace tavrin::net::download
