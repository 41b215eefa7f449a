#include "durable/durable.hpp"

#include "base/file.hpp"
#include "support/temp_dir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using tavrin::durable::WriteOptions;

namespace {

class Durable : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "durable-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& path) { return support::read_file(path); }
  static void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

std::string pseudo_random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(engine());
  return bytes;
}

std::string one_shot_sha256(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return tavrin::durable::base16_lower(digest);
}

}  // namespace

TEST(Base16Lower, WritesTwoLowerCaseDigitsPerByte) {
  const unsigned char bytes[] = {0x00, 0x0F, 0xA0, 0xFF};
  EXPECT_EQ(tavrin::durable::base16_lower(bytes), "000fa0ff");
  EXPECT_EQ(tavrin::durable::base16_lower({}), "");
}

TEST_F(Durable, Sha256MatchesOneShotDigestAroundTheChunkSize) {
  struct Case {
    const char* name;
    std::size_t size;
  };
  const Case cases[] = {{"empty", 0}, {"one byte", 1}, {"exactly one chunk", 1 << 20}, {"one chunk and a byte", (1 << 20) + 1},
                        {"three chunks and a half", (7 << 20) / 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = pseudo_random_bytes(c.size, static_cast<unsigned>(c.size));
    write(dir_ / "file", bytes);
    auto digest = tavrin::durable::sha256_file(dir_ / "file");
    ASSERT_TRUE(digest) << digest.error().message();
    EXPECT_EQ(*digest, one_shot_sha256(bytes));
  }
  write(dir_ / "empty", "");
  EXPECT_EQ(tavrin::durable::sha256_file(dir_ / "empty").value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(Durable, Sha256CanceledBeforeTheCallReadsNothing) {
  const fs::path big = dir_ / "sparse";
  {
    auto fd = base::file::open(big, O_CREAT | O_WRONLY, 0600);
    ASSERT_TRUE(fd);
    ASSERT_EQ(::ftruncate(fd->get(), off_t{1} << 30), 0);
  }

  std::atomic<bool> cancel{true};
  const auto start = std::chrono::steady_clock::now();
  auto digest = tavrin::durable::sha256_file(big, &cancel);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(digest);
  EXPECT_TRUE(digest.error().canceled());
  EXPECT_EQ(digest.error().code(), std::errc::interrupted);
  EXPECT_EQ(digest.error().message(), "canceled");
  // Hashing a whole GiB takes seconds; a cancel that is honoured at once takes microseconds.
  EXPECT_LT(elapsed, std::chrono::milliseconds(500));

  std::atomic<bool> go_on{false};
  write(dir_ / "small", "abc");
  EXPECT_EQ(tavrin::durable::sha256_file(dir_ / "small", &go_on).value(), one_shot_sha256("abc"));
}

TEST_F(Durable, Sha256OfAMissingFileIsThePlatformError) {
  auto digest = tavrin::durable::sha256_file(dir_ / "missing");
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().code(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(digest.error().message(), "could not open " + (dir_ / "missing").string() + ": No such file or directory");
  const base::Report report = digest.error();
  EXPECT_EQ(report.alternate(), digest.error().message());
}

TEST_F(Durable, SyncPath) {
  EXPECT_TRUE(tavrin::durable::sync_path(dir_));
  write(dir_ / "file", "x");
  EXPECT_TRUE(tavrin::durable::sync_path(dir_ / "file"));
  auto missing = tavrin::durable::sync_path(dir_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), std::errc::no_such_file_or_directory);
  EXPECT_NE(missing.error().message().find("could not open"), std::string::npos);
}

TEST_F(Durable, WriteAtomicCreatesAndReplacesLeavingNoTemporaryFile) {
  const fs::path target = dir_ / "settings.json";
  ASSERT_TRUE(tavrin::durable::write_atomic(target, std::string_view("first")));
  EXPECT_EQ(read(target), "first");
  ASSERT_TRUE(tavrin::durable::write_atomic(target, std::string_view("second, longer")));
  EXPECT_EQ(read(target), "second, longer");
  ASSERT_TRUE(tavrin::durable::write_atomic(target, std::string_view("")));
  EXPECT_EQ(read(target), "");
  EXPECT_EQ(names(), std::vector<std::string>{"settings.json"});
}

TEST_F(Durable, WriteAtomicPermissions) {
  const mode_t old_mask = ::umask(022);
  ASSERT_TRUE(tavrin::durable::write_atomic(dir_ / "plain", std::string_view("x")));
  ::umask(077);
  ASSERT_TRUE(tavrin::durable::write_atomic(dir_ / "private", std::string_view("x"), WriteOptions{.mode = 0600}));
  // A private mode holds exactly even when the mask would have cleared more, and replaces a
  // readable file's bits.
  ::umask(0);
  write(dir_ / "was-open", "old");
  ::chmod((dir_ / "was-open").c_str(), 0644);
  ASSERT_TRUE(tavrin::durable::write_atomic(dir_ / "was-open", std::string_view("x"), WriteOptions{.mode = 0600}));
  ::umask(old_mask);

  auto mode = [&](const char* name) {
    struct stat info {};
    ::stat((dir_ / name).c_str(), &info);
    return info.st_mode & 07777;
  };
  EXPECT_EQ(mode("plain"), 0644u);
  EXPECT_EQ(mode("private"), 0600u);
  EXPECT_EQ(mode("was-open"), 0600u);
}

TEST_F(Durable, WriteAtomicFollowsSymbolicLinks) {
  fs::create_directory(dir_ / "real");
  write(dir_ / "real" / "target", "old");
  // A relative link resolves against the link's own folder, not the working directory.
  fs::create_symlink("real/target", dir_ / "hop");
  fs::create_symlink(dir_ / "hop", dir_ / "link");

  ASSERT_TRUE(tavrin::durable::write_atomic(dir_ / "link", std::string_view("new")));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "hop"));
  EXPECT_EQ(read(dir_ / "real" / "target"), "new");
  EXPECT_EQ(names(), (std::vector<std::string>{"hop", "link", "real"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "real"), {}), 1);

  // A dangling link: the file is created where it points.
  fs::create_symlink("real/later", dir_ / "dangling");
  ASSERT_TRUE(tavrin::durable::write_atomic(dir_ / "dangling", std::string_view("made")));
  EXPECT_EQ(read(dir_ / "real" / "later"), "made");
}

TEST_F(Durable, WriteAtomicAllowsFortyLinksAndNoMore) {
  struct Case {
    int links;
    bool ok;
  };
  for (const Case c : {Case{40, true}, Case{41, false}}) {
    SCOPED_TRACE(c.links);
    const fs::path chain = dir_ / ("chain" + std::to_string(c.links));
    fs::create_directory(chain);
    write(chain / "file", "old");
    for (int i = 0; i < c.links; ++i)
      fs::create_symlink(i + 1 == c.links ? "file" : "l" + std::to_string(i + 1), chain / ("l" + std::to_string(i)));
    auto written = tavrin::durable::write_atomic(chain / "l0", std::string_view("new"));
    EXPECT_EQ(written.has_value(), c.ok);
    EXPECT_EQ(read(chain / "file"), c.ok ? "new" : "old");
  }
}

TEST_F(Durable, WriteAtomicSymlinkLoopIsAnError) {
  fs::create_symlink("b", dir_ / "a");
  fs::create_symlink("a", dir_ / "b");
  auto written = tavrin::durable::write_atomic(dir_ / "a", std::string_view("x"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "more than 40 symlinks lead to " + (dir_ / "a").string());
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(Durable, WriteAtomicFailuresLeaveNothingBehind) {
  // Renaming a file over a folder that holds something fails after the bytes were written.
  fs::create_directories(dir_ / "occupied" / "inside");
  auto over_folder = tavrin::durable::write_atomic(dir_ / "occupied", std::string_view("x"));
  ASSERT_FALSE(over_folder);
  EXPECT_NE(over_folder.error().message().find("could not rename"), std::string::npos);
  EXPECT_EQ(names(), std::vector<std::string>{"occupied"});

  auto no_folder = tavrin::durable::write_atomic(dir_ / "missing" / "file", std::string_view("x"));
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().code(), std::errc::no_such_file_or_directory);
  EXPECT_NE(no_folder.error().message().find("could not create " + (dir_ / "missing" / "file.").string()),
            std::string::npos);
  const base::Report report = no_folder.error();
  EXPECT_EQ(report.causes(), std::vector<std::string>{"No such file or directory"});
}

TEST_F(Durable, WriteAtomicNamesTheTemporaryFileAfterTargetPidAndCounter) {
  // A folder where files can be created but not renamed into place shows the temporary name in
  // the error before it is removed.
  fs::create_directories(dir_ / "occupied" / "inside");
  auto first = tavrin::durable::write_atomic(dir_ / "occupied", std::string_view("x"));
  auto second = tavrin::durable::write_atomic(dir_ / "occupied", std::string_view("x"));
  ASSERT_FALSE(first);
  ASSERT_FALSE(second);
  const std::string prefix = "could not rename " + (dir_ / "occupied").string() + "." + std::to_string(::getpid()) + ".";
  auto counter = [&](const std::string& message) {
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    const std::size_t end = message.find(".tmp to ", prefix.size());
    EXPECT_NE(end, std::string::npos) << message;
    return std::stoull(message.substr(prefix.size(), end - prefix.size()));
  };
  EXPECT_EQ(counter(second.error().message()), counter(first.error().message()) + 1);
}

// A writer killed at any moment leaves the file holding one whole version, never a mix.
TEST_F(Durable, WriteAtomicIsNeverTornByACrash) {
  const std::string a(4 << 20, 'A');
  std::string b = pseudo_random_bytes(4 << 20, 7);
  const fs::path target = dir_ / "file";
  ASSERT_TRUE(tavrin::durable::write_atomic(target, a));

  std::mt19937 engine(std::random_device{}());
  std::uniform_int_distribution<int> delay_ms(1, 60);
  for (int round = 0; round < 8; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (unsigned i = 0;; ++i) {
        if (!tavrin::durable::write_atomic(target, i % 2 == 0 ? std::string_view(b) : std::string_view(a))) ::_exit(3);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(engine)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own with " << status;

    const std::string content = read(target);
    EXPECT_TRUE(content == a || content == b) << "round " << round << ": " << content.size() << " bytes, torn";
  }
}
