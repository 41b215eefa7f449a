#include "base/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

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

}  // namespace
