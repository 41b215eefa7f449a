#include "base/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "base/thread.hpp"

namespace fs = std::filesystem;
using base::file::ErrorKind;

namespace {

class File : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "base-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path put(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }

  fs::path dir_;
};

std::string pattern_of(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

bool closes_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

TEST_F(File, ReadFileUnderALimit) {
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t limit;
    bool fits;
  };
  const std::size_t chunk = 64 * 1024;
  const Case cases[] = {{"empty", 0, 0, true},
                        {"empty under no limit", 0, base::file::NO_LIMIT, true},
                        {"at the limit", 10, 10, true},
                        {"one byte over", 11, 10, false},
                        {"one byte over a zero limit", 1, 0, false},
                        {"a chunk and a byte", chunk + 1, base::file::NO_LIMIT, true},
                        {"over by a chunk", 3 * chunk, 2 * chunk, false},
                        {"large", 5 * chunk + 17, 5 * chunk + 17, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = pattern_of(c.size);
    const fs::path path = put("file", bytes);
    auto read = base::file::read_file(path, c.limit);
    if (c.fits) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(*read, bytes);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().kind(), ErrorKind::too_large);
      EXPECT_EQ(read.error().message(), "could not read " + path.string() + ": File too large");
    }
  }
}

TEST_F(File, ReadFileFailuresSayWhichStepFailed) {
  const fs::path missing = dir_ / "missing";
  auto gone = base::file::read_file(missing);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), ErrorKind::not_found);
  EXPECT_EQ(gone.error().message(), "could not open " + missing.string() + ": No such file or directory");
  const base::Report report = gone.error();
  EXPECT_EQ(report.alternate(), gone.error().message());

  auto folder = base::file::read_file(dir_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), ErrorKind::io);
  EXPECT_EQ(folder.error().message(), "could not read " + dir_.string() + ": Is a directory");

  auto below_a_file = base::file::read_file(put("plain", "x") / "inside");
  ASSERT_FALSE(below_a_file);
  EXPECT_EQ(below_a_file.error().kind(), ErrorKind::io);
  EXPECT_EQ(below_a_file.error().code(), std::errc::not_a_directory);
}

TEST_F(File, ReadRegularFileRefusesAPipeUnread) {
  EXPECT_EQ(base::file::read_regular_file(put("plain", "text")).value_or("?"), "text");
  // A pipe with no writer would block a plain read for ever.
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto writer = base::file::open(fifo, O_RDWR | O_NONBLOCK);
  ASSERT_TRUE(writer);
  auto refused = base::file::read_regular_file(fifo);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "could not read " + fifo.string() + ": Is a directory");
  auto folder = base::file::read_regular_file(dir_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code(), std::errc::is_a_directory);
}

TEST_F(File, ReadsFilesThatReportNoSizeAndStopsEndlessOnesAtTheLimit) {
  // /proc files report a size of 0 and still have content.
  auto status = base::file::read_file("/proc/self/status");
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_NE(status->find("Pid:"), std::string::npos);
  // An endless file under a limit fails, rather than reading for ever.
  auto zeros = base::file::read_file("/dev/zero", 1000);
  ASSERT_FALSE(zeros);
  EXPECT_EQ(zeros.error().kind(), ErrorKind::too_large);
}

TEST_F(File, OpensEverythingCloseOnExec) {
  auto opened = base::file::open(put("plain", "x"), O_RDONLY);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(closes_on_exec(opened->get()));
  auto pipe = base::file::pipe();
  ASSERT_TRUE(pipe);
  EXPECT_TRUE(closes_on_exec(pipe->read.get()));
  EXPECT_TRUE(closes_on_exec(pipe->write.get()));
  auto refused = base::file::open(dir_ / "missing", O_RDONLY);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::not_found);
}

TEST_F(File, CopyMakesANewFileWithTheSameBytesAndPermissions) {
  const std::string bytes = pattern_of(3 * 65536 + 5);
  const fs::path from = put("from", bytes);
  ASSERT_EQ(::chmod(from.c_str(), 0640), 0);
  ASSERT_TRUE(base::file::copy(from, dir_ / "to"));
  EXPECT_EQ(base::file::read_file(dir_ / "to").value(), bytes);
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "to").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // The target must be new: an existing file is never overwritten.
  const auto again = base::file::copy(from, dir_ / "to");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().step(), "could not create " + (dir_ / "to").string());
  EXPECT_EQ(base::file::copy(dir_ / "missing", dir_ / "other").error().kind(), ErrorKind::not_found);
}

TEST_F(File, WriteAllSurvivesShortWritesThroughAPipe) {
  // Four times what a pipe holds: the writes come back short, and the reader takes the rest.
  const std::string bytes = pattern_of(4 * 65536 + 3);
  auto pipe = base::file::pipe();
  ASSERT_TRUE(pipe);
  std::string received;
  std::jthread reader = base::spawn("reader", [&] {
    auto all = base::file::read_all(pipe->read.get());
    if (all) received = std::move(*all);
  });
  EXPECT_TRUE(base::file::write_all(pipe->write.get(), bytes));
  pipe->write.reset();
  reader.join();
  EXPECT_EQ(received, bytes);
}

TEST_F(File, WriteAllAtLeavesThePositionAlone) {
  const fs::path path = put("file", "abcdef");
  auto fd = base::file::open(path, O_RDWR);
  ASSERT_TRUE(fd);
  const std::string_view patch = "XY";
  ASSERT_TRUE(base::file::write_all_at(fd->get(), {reinterpret_cast<const unsigned char*>(patch.data()), patch.size()}, 2));
  EXPECT_EQ(::lseek(fd->get(), 0, SEEK_CUR), 0);
  ASSERT_TRUE(base::file::write_all(fd->get(), std::string_view("1")));
  EXPECT_EQ(base::file::read_file(path).value(), "1bXYef");

  auto read_only = base::file::open(path, O_RDONLY);
  auto refused = base::file::write_all(read_only->get(), std::string_view("x"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "could not write: Bad file descriptor");
}

TEST_F(File, ReadsGoOnAfterASignalInterruptsThem) {
  // A handler installed without SA_RESTART makes a blocked read fail with EINTR.
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  auto pipe = base::file::pipe();
  ASSERT_TRUE(pipe);
  std::atomic<bool> started{false};
  base::file::Result<std::size_t> got = 0;
  char buffer[8];
  std::jthread reader = base::spawn("reader", [&] {
    started = true;
    got = base::file::read_some(pipe->read.get(), buffer);
  });
  while (!started) std::this_thread::yield();
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::pthread_kill(reader.native_handle(), SIGUSR1);
  }
  ASSERT_TRUE(base::file::write_all(pipe->write.get(), std::string_view("late")));
  reader.join();
  ::sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(std::string_view(buffer, *got), "late");
}

// poll returns EINTR even under SA_RESTART, as the UI thread's watchdog signal finds it: the
// restarting wait sleeps its whole timeout through the signals, and one without a limit still
// sees the byte that comes after them.
TEST_F(File, PollGoesOnAfterASignalInterruptsIt) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = [](int) {};
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  auto pipe = base::file::pipe();
  ASSERT_TRUE(pipe);
  for (const int timeout : {300, -1}) {
    SCOPED_TRACE(timeout);
    std::atomic<bool> started{false};
    int got = -2;
    std::chrono::steady_clock::duration waited{};
    std::jthread waiter = base::spawn("waiter", [&] {
      pollfd ready{pipe->read.get(), POLLIN, 0};
      started = true;
      const auto start = std::chrono::steady_clock::now();
      got = base::file::poll_restarting(std::span(&ready, 1), timeout);
      waited = std::chrono::steady_clock::now() - start;
    });
    while (!started) std::this_thread::yield();
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ::pthread_kill(waiter.native_handle(), SIGUSR1);
    }
    if (timeout < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_TRUE(base::file::write_all(pipe->write.get(), std::string_view("x")));
    }
    waiter.join();
    EXPECT_EQ(got, timeout < 0 ? 1 : 0);
    if (timeout > 0) EXPECT_GE(waited, std::chrono::milliseconds(timeout));
  }
  ::sigaction(SIGUSR1, &previous, nullptr);
}

// Every line a reader hands out, as "text" or "<too long>", then the rest after "|" when there
// was one.
std::vector<std::string> lines_of(base::file::LineReader& reader) {
  std::vector<std::string> out;
  for (;;) {
    auto line = reader.next();
    if (!line) {
      out.push_back("error: " + line.error().message());
      return out;
    }
    if (!*line) break;
    out.push_back((*line)->too_long ? "<too long>" : (*line)->text);
  }
  if (auto rest = reader.take_rest()) out.push_back("|" + (rest->too_long ? std::string("<too long>") : rest->text));
  return out;
}

TEST(LineReader, SplitsLinesSkipsLongOnesAndKeepsTheRest) {
  const std::string chunk_spanning(40'000, 'x');  // longer than one read
  struct Row {
    const char* name;
    std::string input;
    std::size_t limit;
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"nothing", "", 10, {}},
      {"an empty line", "\n", 10, {""}},
      {"lines in order, a carriage return kept", "a\nb\r\n\nc\n", 10, {"a", "b\r", "", "c"}},
      {"an unended last line is the rest", "a\nbc", 10, {"a", "|bc"}},
      {"exactly the limit, its line feed not counted", "12345\n123456\n", 5, {"12345", "<too long>"}},
      {"a long line skipped, the next one read", "123456789\nok\n", 5, {"<too long>", "ok"}},
      {"a long unended rest", "ok\n123456789", 5, {"ok", "|<too long>"}},
      {"a line across reads", chunk_spanning + "\nend\n", base::file::NO_LIMIT, {chunk_spanning, "end"}},
      {"a line across reads over the limit", chunk_spanning + "\nend\n", 39'999, {"<too long>", "end"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto pipe = base::file::pipe();
    ASSERT_TRUE(pipe);
    ASSERT_TRUE(base::file::write_all(pipe->write.get(), row.input));
    pipe->write.reset();
    base::file::LineReader reader(pipe->read.get(), row.limit);
    EXPECT_EQ(lines_of(reader), row.lines);
    EXPECT_EQ(reader.consumed(), row.input.size());
  }
}

TEST_F(File, LineReaderFollowsAGrowingFileUpToTheSizeGiven) {
  const fs::path path = put("log", "one\ntw");
  base::file::LineReader reader(-1, 100);
  std::vector<std::string> lines;
  const auto read_lines = [&] {
    while (auto line = reader.next()) {
      if (!*line) return;
      lines.push_back((*line)->text);
    }
    FAIL() << "a read failed";
  };
  auto first = base::file::open(path, O_RDONLY);
  ASSERT_TRUE(first);
  reader.read_on(first->get(), 6);
  read_lines();
  std::ofstream(path, std::ios::binary | std::ios::app) << "o\nthree\nfour";
  // The unended line carries over to the file opened again, and nothing past the size given is
  // read.
  auto again = base::file::open(path, O_RDONLY);
  ASSERT_TRUE(again);
  ASSERT_EQ(::lseek(again->get(), 6, SEEK_SET), 6);
  reader.read_on(again->get(), 8);
  read_lines();
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(reader.consumed(), 14U);
  EXPECT_FALSE(reader.take_rest());
}

TEST(LineReader, ADeadlineEndsTheWaitForASilentWriter) {
  auto pipe = base::file::pipe();
  ASSERT_TRUE(pipe);
  ASSERT_TRUE(base::file::write_all(pipe->write.get(), std::string_view("half")));
  base::file::LineReader reader(pipe->read.get(), 100);
  auto line = reader.next(std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().code(), std::errc::timed_out);
  ASSERT_TRUE(base::file::write_all(pipe->write.get(), std::string_view("way\n")));
  line = reader.next(std::chrono::steady_clock::now() + std::chrono::seconds(30));
  ASSERT_TRUE(line && *line);
  EXPECT_EQ((*line)->text, "halfway");
}

}  // namespace
