#include "base/durable.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "base/file.hpp"

namespace fs = std::filesystem;
using Step = base::durable::Error::Step;

namespace {

class StreamedWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "base-durable-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

TEST_F(StreamedWrite, WriterFillsAPrivateTemporaryFileUnderTheNameGiven) {
  const fs::path target = dir_ / "7.wav";
  std::vector<std::string> seen_while_writing;
  mode_t mode_while_writing = 0;
  auto written = base::durable::write_atomic(
      target,
      [&](int fd) -> base::Result<void> {
        seen_while_writing = names();
        struct stat info {};
        ::fstat(fd, &info);
        mode_while_writing = info.st_mode & 0777;
        // Pieces written and one rewritten through the position, as a header fixed up at the end.
        BASE_TRY(base::file::write_all(fd, std::string_view("head")));
        BASE_TRY(base::file::write_all(fd, std::string_view("-body")));
        if (::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(base::errno_report("seek"));
        BASE_TRY(base::file::write_all(fd, std::string_view("HEAD")));
        return {};
      },
      {.mode = 0600, .temp_name = "7.wav.tmp"});
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(seen_while_writing, std::vector<std::string>{"7.wav.tmp"});
  EXPECT_EQ(mode_while_writing, 0600U);
  EXPECT_EQ(base::file::read_file(target).value(), "HEAD-body");
  EXPECT_EQ(names(), std::vector<std::string>{"7.wav"});
}

TEST_F(StreamedWrite, AFailedWriterKeepsTheOldFileAndItsOwnReport) {
  const fs::path target = dir_ / "kept";
  ASSERT_TRUE(base::durable::write_atomic(target, std::string_view("old")));
  auto failed = base::durable::write_atomic(target, [](int fd) -> base::Result<void> {
    (void)base::file::write_all(fd, std::string_view("half"));
    return std::unexpected(base::Report("could not encode").caused_by("bad sample"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().step(), Step::write);
  EXPECT_EQ(failed.error().message(), "could not encode: bad sample");
  const base::Report report = failed.error();
  EXPECT_EQ(report.message(), "could not encode");
  EXPECT_EQ(report.causes(), std::vector<std::string>{"bad sample"});
  EXPECT_EQ(base::file::read_file(target).value(), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"kept"});
}

TEST_F(StreamedWrite, FailuresNameTheirStep) {
  const auto nothing = [](int) -> base::Result<void> { return {}; };
  auto no_folder = base::durable::write_atomic(dir_ / "missing" / "file", nothing);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().step(), Step::create);
  EXPECT_EQ(no_folder.error().code(), std::errc::no_such_file_or_directory);

  // The final name taken by a folder: the rename fails after the temporary file was written.
  fs::create_directories(dir_ / "taken" / "inside");
  auto taken = base::durable::write_atomic(dir_ / "taken", nothing, {.temp_name = "taken.tmp"});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().step(), Step::rename);
  EXPECT_EQ(taken.error().message().rfind("could not rename " + (dir_ / "taken.tmp").string() + " to ", 0), 0U)
      << taken.error().message();
  EXPECT_FALSE(fs::exists(dir_ / "taken.tmp"));
}

// The temporary file's name is known, so anyone who may write the folder can plant a link there:
// the write must go to a file of its own, never through the link, and a leftover of a crash at
// that name must not lend the new file its permissions.
TEST_F(StreamedWrite, ALinkOrLeftoverAtTheTemporaryNameIsNeverWrittenThrough) {
  const fs::path victim = dir_ / "victim";
  ASSERT_TRUE(base::durable::write_atomic(victim, std::string_view("mine")));
  fs::create_symlink(victim, dir_ / "notes.md.tmp");
  auto through_link = base::durable::write_atomic(dir_ / "notes.md", std::string_view("new"), {.temp_name = "notes.md.tmp"});
  ASSERT_TRUE(through_link) << through_link.error().message();
  EXPECT_EQ(base::file::read_file(victim).value(), "mine");
  EXPECT_EQ(base::file::read_file(dir_ / "notes.md").value(), "new");
  EXPECT_FALSE(fs::is_symlink(dir_ / "notes.md"));
  EXPECT_EQ(names(), (std::vector<std::string>{"notes.md", "victim"}));

  ASSERT_TRUE(base::durable::write_atomic(dir_ / "notes.md.tmp", std::string_view("left"), {.mode = 0666}));
  ASSERT_EQ(::chmod((dir_ / "notes.md.tmp").c_str(), 0666), 0);
  ASSERT_TRUE(base::durable::write_atomic(dir_ / "notes.md", std::string_view("again"), {.mode = 0600, .temp_name = "notes.md.tmp"}));
  struct stat info {};
  ASSERT_EQ(::stat((dir_ / "notes.md").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  EXPECT_EQ(base::file::read_file(dir_ / "notes.md").value(), "again");
}

}  // namespace
