#include "speaker_id/vault.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::speaker_id::vault {
namespace {

namespace fs = std::filesystem;

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

Key key_of(unsigned char first) {
  std::array<unsigned char, keystore::KEY_BYTES> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(first + i);
  return Key(bytes);
}

std::string message_chain(const base::Report& report) { return report.alternate(); }

// AEAD_XChaCha20_Poly1305 of draft-irtf-cfrg-xchacha, appendix A.3.1.
TEST(SealedFile, GivesTheDraftsTestVectorAndOpensIt) {
  const std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";
  const std::string aad = from_hex("50515253c0c1c2c3c4c5c6c7");
  const std::string nonce_text = from_hex("404142434445464748494a4b4c4d4e4f5051525354555657");
  std::array<unsigned char, NONCE_BYTES> nonce{};
  std::copy(nonce_text.begin(), nonce_text.end(), nonce.begin());
  const std::string expected =
      from_hex("bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
               "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
               "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
               "21f9664c97637da9768812f615c68b13b52e"
               "c0875924c1c7987947deafd8780acf49");
  const Key key = key_of(0x80);
  auto image = seal_image(key, nonce, aad, plaintext);
  ASSERT_TRUE(image) << image.error().alternate();
  EXPECT_EQ(*image, std::string(MAGIC) + nonce_text + expected);

  support::TempDir dir;
  support::write_file(dir / "vector.sealed", *image);
  auto opened = open(dir / "vector.sealed", key, aad);
  ASSERT_TRUE(opened && *opened);
  EXPECT_EQ((*opened)->view(), plaintext);
}

TEST(SealedFile, LayoutModeFreshNonceAndNoTemporaryFile) {
  support::TempDir dir;
  const fs::path path = dir / "speakers.sealed";
  const Key key = key_of(1);
  const std::string plaintext = R"({"version":2,"speakers":[]})";
  ASSERT_TRUE(seal(path, key, "speakers", plaintext));
  const std::string first = support::read_file(path);
  EXPECT_EQ(first.size(), OVERHEAD_BYTES + plaintext.size());
  EXPECT_EQ(first.substr(0, 4), "QSV1");
  EXPECT_FALSE(fs::exists(dir / "speakers.sealed.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(seal(dir / "again.sealed", key, "speakers", plaintext));
  const std::string second = support::read_file(dir / "again.sealed");
  EXPECT_NE(first, second);
  for (const char* name : {"speakers.sealed", "again.sealed"}) {
    auto opened = open(dir / name, key, "speakers");
    ASSERT_TRUE(opened && *opened) << name;
    EXPECT_EQ((*opened)->view(), plaintext);
  }

  ASSERT_TRUE(seal(dir / "empty.sealed", key, "speakers", ""));
  EXPECT_EQ(fs::file_size(dir / "empty.sealed"), OVERHEAD_BYTES);
  auto empty = open(dir / "empty.sealed", key, "speakers");
  ASSERT_TRUE(empty && *empty);
  EXPECT_TRUE((*empty)->empty());
}

TEST(SealedFile, EveryChangeAnotherLabelOrKeyAndShortFilesFail) {
  support::TempDir dir;
  const fs::path path = dir / "voiceprints.sealed";
  const Key key = key_of(7);
  ASSERT_TRUE(seal(path, key, "meeting:m1", R"({"system":null})"));
  const std::string good = support::read_file(path);
  const std::string other_key = "The file was sealed with another key, or was changed since";
  const std::string not_sealed = "The file is not a sealed Tavrin file";
  auto expect_failure = [&](const std::string& bytes, std::string_view label, const Key& with, const std::string& cause,
                            const std::string& what) {
    support::write_file(dir / "case.sealed", bytes);
    auto opened = open(dir / "case.sealed", with, label);
    ASSERT_FALSE(opened) << what;
    EXPECT_EQ(opened.error().message(), "could not open " + (dir / "case.sealed").string()) << what;
    ASSERT_EQ(opened.error().causes().size(), 1u) << what;
    EXPECT_EQ(opened.error().causes()[0], cause) << what;
  };
  for (std::size_t at = 4; at < good.size(); ++at) {
    std::string flipped = good;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
    expect_failure(flipped, "meeting:m1", key, other_key, "byte " + std::to_string(at));
  }
  expect_failure(good, "meeting:other", key, other_key, "another meeting's label");
  expect_failure(good, "meeting:m1", key_of(8), other_key, "another key");
  expect_failure(good.substr(0, 27), "meeting:m1", key, not_sealed, "27 bytes");
  expect_failure("QSV2" + good.substr(4), "meeting:m1", key, not_sealed, "another magic");
  expect_failure(good.substr(0, 28), "meeting:m1", key, other_key, "magic and nonce only");
  expect_failure(good.substr(0, 43), "meeting:m1", key, other_key, "a cut tag");

  auto missing = open(dir / "none.sealed", key, "meeting:m1");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  fs::create_directory(dir / "folder.sealed");
  auto folder = open(dir / "folder.sealed", key, "meeting:m1");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "could not read " + (dir / "folder.sealed").string());
}

TEST(SealedFile, AFailedWriteLeavesThePreviousFile) {
  support::TempDir dir;
  const fs::path path = dir / "speakers.sealed";
  const Key key = key_of(3);
  ASSERT_TRUE(seal(path, key, "speakers", "first"));
  const std::string before = support::read_file(path);
  fs::create_directory(dir / "speakers.sealed.tmp");  // the temporary file cannot be made
  fs::create_directory(dir / "speakers.sealed.tmp" / "x");
  auto sealed = seal(path, key, "speakers", "second");
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().message(), "could not write " + path.string());
  EXPECT_EQ(support::read_file(path), before);
}

TEST(SecretText, WipesItsWholeAllocation) {
  std::string text(100, 'x');
  text.resize(10);
  const char* data = text.data();
  const std::size_t capacity = text.capacity();
  wipe(text);
  EXPECT_TRUE(text.empty());
  for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(data[i], '\0') << i;
}

TEST(SecretText, TheJsonValueIsWipedOnceItsTextIsMade) {
  base::json::Value value = base::json::Value::parse(R"({"name":"Ilo Varm","embedding":[0.5,-1],"at":7})");
  const SecretText text = compact_text(value);
  EXPECT_EQ(text.view(), R"({"name":"Ilo Varm","embedding":[0.5,-1],"at":7})");
  EXPECT_EQ(value["name"], "");
  EXPECT_EQ(value["embedding"][0], 0.0);
  EXPECT_EQ(value["embedding"][1], 0);
  EXPECT_EQ(value["at"], 0);
}

// --- Keys, against the in-memory keyring ----------------------------------------------------------

class VaultKeys : public ::testing::Test {
 protected:
  void SetUp() override { keystore::install_store_for_tests(store_); }
  void TearDown() override { keystore::install_store_for_tests(nullptr); }

  std::shared_ptr<keystore::MemoryStore> store_ = std::make_shared<keystore::MemoryStore>();
  support::TempDir data_;
};

TEST_F(VaultKeys, ReadersNeverCreateAndWritersCreateOnce) {
  const fs::path folder = data_ / "a";
  fs::create_directories(folder);
  auto none = existing_key(folder);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(store_->stores(), 0);
  EXPECT_FALSE(store_->raw(folder));

  auto made = key_or_create(folder);
  ASSERT_TRUE(made) << made.error().alternate();
  EXPECT_EQ(store_->stores(), 1);
  ASSERT_TRUE(store_->raw(folder));
  EXPECT_EQ(*store_->raw(folder), std::string(reinterpret_cast<const char*>((*made)->data()), 32));

  const int reads = store_->reads();
  auto again = key_or_create(folder);
  auto read = existing_key(folder);
  ASSERT_TRUE(again && read && *read);
  EXPECT_EQ(**again, **made);
  EXPECT_EQ(***read, **made);
  EXPECT_EQ(store_->reads(), reads);  // from the cache
  EXPECT_EQ(store_->stores(), 1);

  const fs::path other = data_ / "b";
  fs::create_directories(other);
  auto second = key_or_create(other);
  ASSERT_TRUE(second);
  EXPECT_NE(**second, **made);
}

TEST_F(VaultKeys, AnItemOfAnotherLengthIsRefused) {
  for (std::size_t length : {31u, 33u}) {
    const fs::path folder = data_ / ("len" + std::to_string(length));
    store_->put_raw(folder, std::string(length, '\x05'));
    auto read = existing_key(folder);
    auto written = key_or_create(folder);
    for (const base::Report* error : {read ? nullptr : &read.error(), written ? nullptr : &written.error()}) {
      ASSERT_NE(error, nullptr) << length;
      EXPECT_EQ(error->message(), "The system keyring could not be read");
      EXPECT_EQ(message_chain(*error), "The system keyring could not be read: the kept voiceprint key is not 32 bytes");
    }
    EXPECT_EQ(store_->raw(folder)->size(), length);  // never replaced
  }
}

TEST_F(VaultKeys, AKeyTheKeyringDidNotKeepIsNotUsed) {
  const fs::path folder = data_ / "refusing";
  store_->refuse_store(true);
  auto made = key_or_create(folder);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message(),
            "Voiceprints are saved only with their key in the system keyring, which is not available");
  auto none = existing_key(folder);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);  // nothing was cached
  store_->refuse_store(false);
  EXPECT_TRUE(key_or_create(folder));
}

// A keyring that answers slowly, so that every writer misses the cache and the item at once.
class SlowStore : public keystore::MemoryStore {
 public:
  base::Result<std::optional<keystore::KeyBytes>> read_key(const fs::path& folder) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return MemoryStore::read_key(folder);
  }
};

TEST_F(VaultKeys, WritersStartingTogetherStoreOneKeyPerFolder) {
  auto slow = std::make_shared<SlowStore>();
  keystore::install_store_for_tests(slow);
  const std::vector<fs::path> folders = {data_ / "one", data_ / "two"};
  for (const fs::path& f : folders) fs::create_directories(f);
  constexpr int kPerFolder = 6;
  std::vector<std::vector<KeyHandle>> got(folders.size(), std::vector<KeyHandle>(kPerFolder));
  std::atomic<int> failures{0};
  {
    std::vector<std::jthread> writers;
    for (std::size_t f = 0; f < folders.size(); ++f) {
      for (int i = 0; i < kPerFolder; ++i) {
        writers.emplace_back([&, f, i] {
          auto key = key_or_create(folders[f]);
          if (!key) {
            ++failures;
            return;
          }
          got[f][i] = *key;
          // Every file sealed by any writer opens with the folder's one key.
          const fs::path file = folders[f] / ("w" + std::to_string(i) + ".sealed");
          if (!seal(file, **key, "speakers", "x")) ++failures;
        });
      }
    }
  }
  ASSERT_EQ(failures.load(), 0);
  EXPECT_EQ(slow->stores(), 2);
  for (std::size_t f = 0; f < folders.size(); ++f) {
    auto kept = existing_key(folders[f]);
    ASSERT_TRUE(kept && *kept);
    for (int i = 0; i < kPerFolder; ++i) {
      EXPECT_EQ(*got[f][i], ***kept);
      auto opened = open(folders[f] / ("w" + std::to_string(i) + ".sealed"), ***kept, "speakers");
      EXPECT_TRUE(opened && *opened);
    }
  }
  EXPECT_NE(*got[0][0], *got[1][0]);
}

}  // namespace
}  // namespace tavrin::speaker_id::vault
