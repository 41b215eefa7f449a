#include "speaker_id/keystore.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>

#include <chrono>
#include <memory>
#include <thread>

#include "base/fd.hpp"
#include "platform/secret_store.hpp"
#include "speaker_id/vault.hpp"
#include "support/keyring_session.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"

namespace tavrin::speaker_id::keystore {
namespace {

namespace fs = std::filesystem;

// The key in a real keyring: the test's own session bus with an unlocked gnome-keyring on it, one
// for the suite (libsecret keeps its connection to the first bus it met for the process).
class KeyInTheKeyring : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (support::find_program("secret-tool")) keyring_ = support::KeyringSession::shared();
  }

  void SetUp() override {
    if (keyring_ == nullptr) GTEST_SKIP() << "gnome-keyring-daemon, dbus-daemon or secret-tool is not installed";
    tool_ = support::find_program("secret-tool");
    ASSERT_TRUE(support::eventually([&] { return read_key(data_.path()).has_value(); }, std::chrono::seconds(30)));
  }

  support::Outcome secret_tool(std::vector<std::string> args) {
    return support::run({.program = *tool_, .args = std::move(args)});
  }

  // `speaker-vault` in a process of its own, whose key cache starts empty.
  support::Outcome vault_tool(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    env.emplace("TAVRIN_APPLICATION_SUPPORT_DIR", data_.path().string());
    return support::run({.program = support::built(SPEAKER_VAULT_EXE), .args = std::move(args), .env = env});
  }

  static support::KeyringSession* keyring_;
  std::optional<fs::path> tool_;
  support::TempDir data_;
};

support::KeyringSession* KeyInTheKeyring::keyring_ = nullptr;

TEST_F(KeyInTheKeyring, OneItemPerFolderUnderTheBundleService) {
  EXPECT_EQ(service(), "app.tavrin.Tavrin.voiceprints");
  auto key = vault::key_or_create(data_.path());
  ASSERT_TRUE(key) << key.error().alternate();
  auto found = secret_tool({"search", "--all", "service", service(), "account", data_.path().string()});
  const std::string listing = found.out + found.err;
  EXPECT_NE(listing.find("attribute.account = " + data_.path().string()), std::string::npos) << listing;
  EXPECT_EQ(listing.find("attribute.account", listing.find("attribute.account") + 1), std::string::npos) << listing;
  auto read = read_key(data_.path());
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, **key);
}

TEST_F(KeyInTheKeyring, AKeyWithZeroBytesReadsBackWholeAndOtherLengthsFail) {
  std::array<unsigned char, KEY_BYTES> bytes{};
  bytes[5] = 0x42;  // zeros before and after
  bytes[31] = 0x01;
  const fs::path folder = data_ / "zeros";
  ASSERT_TRUE(store_key(folder, KeyBytes(bytes)));
  auto read = read_key(folder);
  ASSERT_TRUE(read && *read) << (read ? "" : read.error().alternate());
  EXPECT_EQ(**read, KeyBytes(bytes));

  for (std::size_t length : {31u, 33u}) {
    const fs::path other = data_ / ("len" + std::to_string(length));
    platform::secret_store::SecretBytes wrong(length);
    ASSERT_TRUE(platform::secret_store::store_binary({service(), account(other)}, "test", wrong));
    auto refused = read_key(other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "the kept voiceprint key is not 32 bytes");
  }
}

TEST_F(KeyInTheKeyring, ReadersCreateNothingAndALostKeyLeavesTheSpeakersUnreadable) {
  // Listing with no library asks no keyring and makes no item.
  auto empty = vault_tool({"list"});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(secret_tool({"search", "--all", "service", service(), "account", data_.path().string()}).out, "");

  auto added = vault_tool({"add", "Ilo Varm", "sha"});
  ASSERT_EQ(added.status, 0) << added.err;
  auto listed = vault_tool({"list"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("\tIlo Varm\n"), std::string::npos);

  auto cleared = secret_tool({"clear", "service", service(), "account", data_.path().string()});
  ASSERT_EQ(cleared.status, 0) << cleared.err;
  auto lost = vault_tool({"list"});
  EXPECT_EQ(lost.status, 1);
  EXPECT_EQ(lost.err, "The saved speakers can't be read: Their key is missing from the system keyring\n");
}

TEST_F(KeyInTheKeyring, WritersStartingTogetherLeaveOneItemPerFolder) {
  const std::vector<fs::path> folders = {data_ / "one", data_ / "two"};
  for (const fs::path& f : folders) fs::create_directories(f);
  std::vector<std::vector<std::optional<vault::KeyHandle>>> got(2, std::vector<std::optional<vault::KeyHandle>>(4));
  {
    std::vector<std::jthread> writers;
    for (std::size_t f = 0; f < folders.size(); ++f) {
      for (std::size_t i = 0; i < 4; ++i) {
        writers.emplace_back([&, f, i] {
          if (auto key = vault::key_or_create(folders[f])) got[f][i] = *key;
        });
      }
    }
  }
  for (std::size_t f = 0; f < folders.size(); ++f) {
    auto found = secret_tool({"search", "--all", "service", service(), "account", folders[f].string()});
    const std::string listing = found.out + found.err;
    const auto first = listing.find("attribute.account");
    ASSERT_NE(first, std::string::npos) << listing;
    EXPECT_EQ(listing.find("attribute.account", first + 1), std::string::npos) << listing;
    auto kept = read_key(folders[f]);
    ASSERT_TRUE(kept && *kept);
    for (const auto& key : got[f]) {
      ASSERT_TRUE(key);
      EXPECT_EQ(**key, **kept);
    }
  }
}

// Another process creating the folder's first key waits for the one that holds the folder's lock,
// and then uses the key that one stored.
TEST_F(KeyInTheKeyring, AnotherProcessWaitsForTheFirstKeysCreation) {
  base::Fd held(::open(data_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(held);
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  support::Child sealing({.program = support::built(SPEAKER_VAULT_EXE),
                          .args = {"seal", (data_ / "p.sealed").string(), "speakers"},
                          .env = {{"TAVRIN_APPLICATION_SUPPORT_DIR", data_.path().string()}},
                          .stdin_text = "plain"});
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(sealing.running());
  EXPECT_FALSE(fs::exists(data_ / "p.sealed"));
  held.reset();
  auto outcome = sealing.wait();
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  auto key = vault::key_or_create(data_.path());  // the one the other process stored
  ASSERT_TRUE(key);
  auto opened = vault::open(data_ / "p.sealed", **key, "speakers");
  ASSERT_TRUE(opened && *opened);
  EXPECT_EQ((*opened)->view(), "plain");
}

TEST(KeyItem, TheAccountIsTheFoldersPathAsText) {
  EXPECT_EQ(account("/home/u/.local/share/Tavrin"), "/home/u/.local/share/Tavrin");
  EXPECT_EQ(account(std::string("/data/\xff\xfe/x")), "/data/\xEF\xBF\xBD\xEF\xBF\xBD/x");
  EXPECT_EQ(account(std::string("/data/\xe2\x82/x")), "/data/\xEF\xBF\xBD/x");
}

TEST_F(KeyInTheKeyring, WithoutASessionBusNothingIsSaved) {
  auto added = vault_tool({"add", "Ilo", "sha"}, {{"DBUS_SESSION_BUS_ADDRESS", "disabled:"}});
  EXPECT_EQ(added.status, 1);
  EXPECT_EQ(added.err.rfind("The system keyring could not be read", 0), 0u) << added.err;
  EXPECT_FALSE(fs::exists(data_ / "speakers.sealed"));
}

}  // namespace
}  // namespace tavrin::speaker_id::keystore
