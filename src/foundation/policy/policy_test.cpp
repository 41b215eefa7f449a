#include "policy/policy.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "base/log.hpp"

namespace fs = std::filesystem;
using namespace tavrin::policy;

namespace {

// Values an administrator forced, and values the user set on their own.
class FakeSource : public PolicySource {
 public:
  std::map<std::string, bool, std::less<>> forced;
  std::map<std::string, bool, std::less<>> user;

  bool is_forced(std::string_view key) const override { return forced.contains(key); }
  bool boolean_value(std::string_view key) const override {
    if (auto found = forced.find(key); found != forced.end()) return found->second;
    auto found = user.find(key);
    return found != user.end() && found->second;
  }
};

}  // namespace

TEST(Policy, ReadsOnlyForcedTrueKeys) {
  struct Case {
    const char* name;
    std::map<std::string, bool, std::less<>> forced;
    std::map<std::string, bool, std::less<>> user;
    std::uint8_t bits;
  };
  const Case cases[] = {
      {"nothing managed", {}, {}, 0},
      {"labs forced on", {{"DisableLabs", true}}, {}, 8},
      {"annotate forced off", {{"DisableAnnotate", false}}, {}, 0},
      {"set by the user only", {}, {{"DisableMeetings", true}}, 0},
      {"all four", {{"DisableMeetings", true}, {"DisableAnnotate", true}, {"DisableAgentProcessing", true}, {"DisableLabs", true}}, {}, 15},
      {"meetings and agents", {{"DisableMeetings", true}, {"DisableAgentProcessing", true}, {"DisableLabs", false}}, {}, 5},
      {"unknown keys", {{"DisableEverything", true}, {"disablelabs", true}}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSource source;
    source.forced = c.forced;
    source.user = c.user;
    EXPECT_EQ(read_managed(source).bits, c.bits);
  }
}

TEST(Policy, CellReadsOnceAndLogsTheLocksInBitOrder) {
  base::log::Capture capture;
  FakeSource source;
  source.forced = {{"DisableLabs", true}, {"DisableMeetings", true}};
  ManagedCell cell;
  int reads = 0;
  auto read = [&] {
    ++reads;
    return read_managed(source);
  };
  EXPECT_EQ(cell.get(read).bits, 9);
  source.forced["DisableAnnotate"] = true;  // a change while running waits for the next start
  EXPECT_EQ(cell.get(read).bits, 9);
  EXPECT_EQ(reads, 1);

  const auto events = capture.find("features managed by your organization");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, base::log::Level::info);
  EXPECT_EQ(events[0].target, "tavrin::policy");
  EXPECT_EQ(events[0].field("locks"), R"(["DisableMeetings", "DisableLabs"])");
}

TEST(Policy, CellLogsAllFourInTableOrderAndNothingWhenUnmanaged) {
  base::log::Capture capture;
  FakeSource all;
  all.forced = {{"DisableLabs", true}, {"DisableAgentProcessing", true}, {"DisableAnnotate", true}, {"DisableMeetings", true}};
  ManagedCell managed_cell;
  EXPECT_EQ(managed_cell.get([&] { return read_managed(all); }).bits, 15);
  ManagedCell unmanaged_cell;
  EXPECT_EQ(unmanaged_cell.get([] { return PolicyFlags{}; }).bits, 0);

  const auto events = capture.find("features managed by your organization");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("locks"), R"(["DisableMeetings", "DisableAnnotate", "DisableAgentProcessing", "DisableLabs"])");
}

TEST(Policy, ConcurrentFirstCallersShareOneRead) {
  ManagedCell cell;
  std::atomic<int> reads{0};
  std::vector<std::jthread> threads;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto flags = cell.get([&] {
        ++reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return DISABLE_ANNOTATE;
      });
      if (flags != DISABLE_ANNOTATE) ++wrong;
    });
  }
  threads.clear();
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(wrong, 0);
}

class PolicyFile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to root and to others";
    std::string pattern = (fs::temp_directory_path() / "policy-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = dir_ / "policy.json";
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void install(const std::string& text, uid_t owner, mode_t mode) {
    std::ofstream(file_) << text;
    ASSERT_EQ(::chown(file_.c_str(), owner, 0), 0);
    ASSERT_EQ(::chmod(file_.c_str(), mode), 0);
  }

  fs::path dir_;
  fs::path file_;
};

TEST_F(PolicyFile, ARootOwnedFileForcesItsBooleanKeys) {
  install(R"({"DisableLabs": true, "DisableMeetings": false, "DisableAnnotate": "true",
              "DisableAgentProcessing": 1, "DisableUpdates": true})",
          0, 0644);
  FilePolicySource source(file_);
  EXPECT_TRUE(source.is_forced("DisableLabs"));
  EXPECT_TRUE(source.is_forced("DisableMeetings"));
  EXPECT_FALSE(source.boolean_value("DisableMeetings"));
  // Values that are not booleans are not a policy.
  EXPECT_FALSE(source.is_forced("DisableAnnotate"));
  EXPECT_FALSE(source.is_forced("DisableAgentProcessing"));
  EXPECT_EQ(read_managed(source), DISABLE_LABS);
  EXPECT_TRUE(updates_disabled(source));
}

TEST_F(PolicyFile, AnUntrustedOrBrokenFileIsIgnoredWithAWarning) {
  const std::string all_on =
      R"({"DisableMeetings": true, "DisableAnnotate": true, "DisableAgentProcessing": true, "DisableLabs": true, "DisableUpdates": true})";
  struct Case {
    const char* name;
    std::string text;
    uid_t owner;
    mode_t mode;
    const char* reason;
  };
  const Case cases[] = {
      {"owned by another user", all_on, 65534, 0644, "not owned by root"},
      {"writable by everyone", all_on, 0, 0666, "writable by group or others"},
      {"writable by the group", all_on, 0, 0664, "writable by group or others"},
      {"not JSON", "{\"DisableLabs\": tru", 0, 0644, nullptr},
      {"not an object", "[true]", 0, 0644, "not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::log::Capture capture;
    install(c.text, c.owner, c.mode);
    FilePolicySource source(file_);
    EXPECT_EQ(read_managed(source).bits, 0);
    EXPECT_FALSE(updates_disabled(source));
    const auto warnings = capture.find("ignoring the administrator policy file");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, base::log::Level::warn);
    EXPECT_EQ(warnings[0].field("path"), file_.string());
    if (c.reason != nullptr) {
      EXPECT_EQ(warnings[0].field("reason"), c.reason);
    }
  }
}

TEST_F(PolicyFile, AMissingFileIsNoPolicyAndNoWarning) {
  base::log::Capture capture;
  EXPECT_EQ(read_managed(FilePolicySource(dir_ / "absent.json")).bits, 0);
  EXPECT_EQ(read_managed(FilePolicySource(dir_ / "absent" / "policy.json")).bits, 0);
  EXPECT_TRUE(capture.events().empty());
}

TEST_F(PolicyFile, AFolderInPlaceOfTheFileIsIgnored) {
  fs::create_directory(file_);
  base::log::Capture capture;
  EXPECT_EQ(read_managed(FilePolicySource(file_)).bits, 0);
  EXPECT_EQ(capture.find("ignoring the administrator policy file").size(), 1u);
}

TEST(Policy, TheEnvironmentCannotSetOrLiftThePolicy) {
  const PolicyFlags before = read_managed();
  const bool updates_before = updates_disabled(FilePolicySource());

  std::string pattern = (fs::temp_directory_path() / "policy-env-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  fs::create_directories(dir / "tavrin");
  std::ofstream(dir / "tavrin" / "policy.json") << R"({"DisableLabs": true, "DisableMeetings": true, "DisableUpdates": true})";
  std::ofstream(dir / "policy.json") << R"({"DisableLabs": true, "DisableMeetings": true, "DisableUpdates": true})";
  const std::pair<const char*, std::string> variables[] = {
      {"DisableLabs", "true"},
      {"DisableMeetings", "1"},
      {"DisableUpdates", "true"},
      {"TAVRIN_POLICY", (dir / "policy.json").string()},
      {"TAVRIN_POLICY_FILE", (dir / "policy.json").string()},
      {"XDG_CONFIG_HOME", dir.string()},
      {"XDG_CONFIG_DIRS", dir.string()},
      {"TAVRIN_APPLICATION_SUPPORT_DIR", dir.string()},
  };
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const auto& [name, value] : variables) {
    const char* old = std::getenv(name);
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
  const PolicyFlags during = read_managed();
  const bool updates_during = updates_disabled(FilePolicySource());
  for (const auto& [name, old] : saved) old ? ::setenv(name, old->c_str(), 1) : ::unsetenv(name);
  fs::remove_all(dir);

  EXPECT_EQ(during, before);
  EXPECT_EQ(updates_during, updates_before);
}

// The end-to-end tests' policy only adds to the system's: a key the system forces keeps its value.
TEST(Policy, ALaidOverFileAddsKeysButLiftsNone) {
  std::string pattern = (fs::temp_directory_path() / "policy-over-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  struct Case {
    const char* name;
    std::map<std::string, bool, std::less<>> system;
    std::optional<std::string> over;  // none: no file
    std::uint8_t bits;
    bool updates;
  };
  const Case cases[] = {
      {"no file: the system's alone", {{"DisableLabs", true}}, std::nullopt, 8, false},
      {"the file adds keys", {}, R"({"DisableMeetings": true, "DisableUpdates": true, "DisableLabs": "yes"})", 1, true},
      {"a forced false stays", {{"DisableMeetings", false}}, R"({"DisableMeetings": true})", 0, false},
      {"a forced true stays", {{"DisableLabs", true}}, R"({"DisableLabs": false})", 8, false},
      {"not an object adds nothing", {}, R"([true])", 0, false},
      {"broken JSON adds nothing", {{"DisableAnnotate", true}}, R"({"DisableMeetings": tr)", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / "policy.json";
    fs::remove(file);
    if (c.over) std::ofstream(file) << *c.over;
    auto system = std::make_unique<FakeSource>();
    system->forced = c.system;
    const LayeredPolicySource source(std::move(system), file);
    EXPECT_EQ(read_managed(source).bits, c.bits);
    EXPECT_EQ(updates_disabled(source), c.updates);
  }
  fs::remove_all(dir);
}
