#include "local_api/discovery/discovery.hpp"
#include "base/loopback.hpp"
#include "support/temp_dir.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace tavrin::local_api::discovery {
namespace {

namespace fs = std::filesystem;

// A private app data folder for one test, named by TAVRIN_APPLICATION_SUPPORT_DIR.
class DiscoveryFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavrin-discovery-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    if (const char* old = std::getenv("TAVRIN_APPLICATION_SUPPORT_DIR")) old_ = old;
    ::setenv("TAVRIN_APPLICATION_SUPPORT_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (old_) {
      ::setenv("TAVRIN_APPLICATION_SUPPORT_DIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TAVRIN_APPLICATION_SUPPORT_DIR");
    }
    fs::remove_all(dir_);
  }
  fs::path file() const { return dir_ / FILE_NAME; }
  void store(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }

  fs::path dir_;
  std::optional<std::string> old_;
};

// A loopback listener on a port the system picks, so that the liveness probe has something to
// connect to.
struct Listener {
  base::loopback::Listener held = base::loopback::listen({.backlog = 4}).value();
  std::uint16_t port = held.port;
};

// A process id that no longer names a process: a child that has exited and been reaped.
std::uint32_t dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return static_cast<std::uint32_t>(child);
}

// A port that refuses connections: bound once, then closed.
std::uint16_t closed_port() {
  Listener listener;
  return listener.port;
}

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }

std::string valid_token() { return "tavrin_" + std::string(64, 'a'); }

TEST(DiscoveryToken, IsPrefixAndSixtyFourLowerHexDigitsFromTheRandomSource) {
  // ^tavrin_[0-9a-f]{64}$, spelled out (std::regex drags warnings out of libstdc++).
  auto has_form = [](const std::string& token) {
    const std::string_view digits = std::string_view(token).substr(std::min<std::size_t>(7, token.size()));
    return token.starts_with("tavrin_") && digits.size() == 64 &&
           std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
  };
  auto first = generate_token();
  auto second = generate_token();
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(has_form(*first)) << *first;
  EXPECT_TRUE(has_form(*second)) << *second;
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(is_valid_token(*first));
}

TEST(DiscoveryToken, ValidityAndConstantTimeComparison) {
  struct Case {
    const char* name;
    std::string token;
    bool valid;
  };
  const Case cases[] = {
      {"well formed", valid_token(), true},
      {"upper-case digits", "tavrin_" + std::string(64, 'A'), false},
      {"one digit short", "tavrin_" + std::string(63, 'a'), false},
      {"one digit long", "tavrin_" + std::string(65, 'a'), false},
      {"other prefix", "Tavrin_" + std::string(64, 'a'), false},
      {"not hexadecimal", "tavrin_" + std::string(63, 'a') + "g", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_token(c.token), c.valid) << c.name;

  const std::string token = valid_token();
  EXPECT_TRUE(tokens_equal(token, token));
  EXPECT_FALSE(tokens_equal(token, "tavrin_" + std::string(63, 'a') + "b"));
  EXPECT_FALSE(tokens_equal(token, token.substr(1)));
  EXPECT_TRUE(bearer_matches("Bearer " + token, token));
  EXPECT_FALSE(bearer_matches("bearer " + token, token));   // the scheme is case-sensitive
  EXPECT_FALSE(bearer_matches("Bearer  " + token, token));  // exactly one space
  EXPECT_FALSE(bearer_matches(token, token));
  EXPECT_FALSE(bearer_matches(std::nullopt, token));
}

TEST(DiscoveryDocumentText, ReadsOnlyWellFormedDocuments) {
  struct Case {
    const char* name;
    std::string text;
    bool reads;
  };
  const std::string t = "\"" + valid_token() + "\"";
  const Case cases[] = {
      {"written form", R"({"port":4242,"token":)" + t + R"(,"apiVersion":"2","pid":7})", true},
      {"an extra key", R"({"url":"x","port":4242,"token":)" + t + R"(,"apiVersion":"2","pid":7})", true},
      {"an array of the four values", "[4242," + t + ",\"2\",7]", true},
      {"trailing white space", R"({"port":1,"token":)" + t + R"(,"apiVersion":"2","pid":7})" + " \r\n\t", true},
      {"without pid", R"({"port":4242,"token":)" + t + R"(,"apiVersion":"2"})", false},
      {"port twice", R"({"port":1,"port":1,"token":)" + t + R"(,"apiVersion":"2","pid":7})", false},
      {"trailing text", R"({"port":1,"token":)" + t + R"(,"apiVersion":"2","pid":7}x)", false},
      {"port of 70000", R"({"port":70000,"token":)" + t + R"(,"apiVersion":"2","pid":7})", false},
      {"negative pid", R"({"port":1,"token":)" + t + R"(,"apiVersion":"2","pid":-1})", false},
      {"numeric apiVersion", R"({"port":1,"token":)" + t + R"(,"apiVersion":2,"pid":7})", false},
      {"an array of three", "[4242," + t + ",\"2\"]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text).has_value(), c.reads) << c.name;

  const DiscoveryDocument document{4242, valid_token(), "2", 7};
  EXPECT_EQ(to_text(document), R"({"port":4242,"token":)" + t + R"(,"apiVersion":"2","pid":7})" + "\n");
  EXPECT_EQ(parse(to_text(document)), document);
}

TEST_F(DiscoveryFolder, WrittenPrivateWhateverTheUmask) {
  for (mode_t mask : {mode_t{0000}, mode_t{0077}}) {
    const mode_t old = ::umask(mask);
    auto written = write(file(), {4242, valid_token(), "2", own_pid()});
    ::umask(old);
    ASSERT_TRUE(written) << written.error().alternate();
    struct stat info{};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "umask " << mask;
    EXPECT_TRUE(support::read_file(file()).ends_with("}\n"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary sibling remains";
  }
}

TEST_F(DiscoveryFolder, ReaderFindsOnlyALiveValidServer) {
  Listener live;
  const std::uint32_t dead = dead_pid();
  const std::uint16_t refused = closed_port();
  struct Case {
    const char* name;
    DiscoveryDocument document;
    bool found;
  };
  const Case cases[] = {
      {"live process and port", {live.port, valid_token(), "2", own_pid()}, true},
      {"a stale pid", {live.port, valid_token(), "2", dead}, false},
      {"a port that refuses connections", {refused, valid_token(), "2", own_pid()}, false},
      {"pid 0", {live.port, valid_token(), "2", 0}, false},
      {"port 0", {0, valid_token(), "2", own_pid()}, false},
      {"API version 1", {live.port, valid_token(), "1", own_pid()}, false},
      {"upper-case token", {live.port, "tavrin_" + std::string(64, 'A'), "2", own_pid()}, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(write(file(), c.document));
    auto got = read();
    if (c.found) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().alternate();
      EXPECT_EQ(*got, c.document) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().alternate(), "Tavrin is not running") << c.name;
    }
  }
}

TEST_F(DiscoveryFolder, ReaderFailures) {
  auto missing = read();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().alternate(), "Tavrin is not running");

  store(R"({"port":1,"token":"x","apiVersion":"2"})");
  auto invalid = read();
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message(), "Tavrin's local API discovery file is invalid");
  ASSERT_EQ(invalid.error().causes().size(), 1u);
  EXPECT_TRUE(invalid.error().causes()[0].starts_with("missing field `pid`")) << invalid.error().causes()[0];

  store("[]");
  ASSERT_FALSE(read());
  fs::remove(file());
  fs::create_directory(file());  // not a file: reading fails otherwise than "missing"
  auto unreadable = read();
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "could not read " + file().string());
}

TEST_F(DiscoveryFolder, SecondServiceIsRefusedOnlyWhileTheFirstLives) {
  Listener live;
  const fs::path nested = dir_ / "a" / "b" / std::string(FILE_NAME);
  EXPECT_TRUE(ensure_no_other_service(nested));  // creates the folders, no file yet
  EXPECT_TRUE(fs::is_directory(nested.parent_path()));

  ASSERT_TRUE(write(file(), {live.port, valid_token(), "2", own_pid()}));
  auto refused = ensure_no_other_service(file());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().alternate(), "another local API service appears to be running");

  ASSERT_TRUE(write(file(), {live.port, valid_token(), "2", dead_pid()}));
  EXPECT_TRUE(ensure_no_other_service(file()));
  store("not json");
  EXPECT_TRUE(ensure_no_other_service(file()));

  auto no_parent = ensure_no_other_service("/");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().alternate(), "local API discovery path has no parent");
  EXPECT_EQ(write("/", {}).error().alternate(), "local API discovery path has no parent");
}

TEST_F(DiscoveryFolder, RemovesOnlyItsOwnDocument) {
  const DiscoveryDocument mine{4242, valid_token(), "2", own_pid()};
  DiscoveryDocument other = mine;
  other.port = 4243;
  ASSERT_TRUE(write(file(), other));
  remove_discovery_file(file(), mine);
  EXPECT_TRUE(fs::exists(file()));
  ASSERT_TRUE(write(file(), mine));
  remove_discovery_file(file(), mine);
  EXPECT_FALSE(fs::exists(file()));
  remove_discovery_file(file(), mine);  // missing: nothing to do
}

TEST(DiscoveryLiveness, PidsOutsideTheProcessRangeAreNeverAlive) {
  Listener live;
  EXPECT_TRUE(is_alive(own_pid(), live.port));
  // kill() would take these as process groups (-1: every process we may signal).
  EXPECT_FALSE(is_alive(4294967295u, live.port));
  EXPECT_FALSE(is_alive(static_cast<std::uint32_t>(INT_MAX) + 2u, live.port));
  EXPECT_FALSE(is_alive(0, live.port));
  EXPECT_FALSE(is_alive(own_pid(), 0));
}

// A busy app takes connections late: its backlog full, the kernel drops the handshake and
// retries it about a second later. That app is running; only a refused connection says not.
TEST(DiscoveryLiveness, ASlowConnectionIsWaitedForAndOnlyARefusalMeansNotRunning) {
  base::loopback::Listener busy = base::loopback::listen({.backlog = 1}).value();
  std::vector<base::Fd> queued;
  for (int i = 0; i < 8; ++i) {
    auto pending = base::loopback::connect(busy.port, base::loopback::Clock::now() + std::chrono::milliseconds(100));
    if (!pending) break;  // the backlog is full: the next handshake waits
    queued.push_back(std::move(*pending));
  }
  ASSERT_FALSE(queued.empty());
  std::jthread accepting([&busy] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    std::vector<base::Fd> taken;
    while (auto got = base::loopback::accept(busy.socket.get(), base::loopback::Clock::now() + std::chrono::seconds(3))) {
      taken.push_back(std::move(*got));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(is_alive(own_pid(), busy.port));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));

  std::uint16_t closed = 0;
  {
    Listener gone;
    closed = gone.port;
  }
  EXPECT_FALSE(is_alive(own_pid(), closed));  // refused
}

}  // namespace
}  // namespace tavrin::local_api::discovery
