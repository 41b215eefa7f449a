#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "base/log.hpp"
#include "durable/durable.hpp"
#include "net/plain_client_test.hpp"
#include "support/http_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"
#include "desktop/i18n.hpp"
#include "vision/download.hpp"

namespace tavrin::vision {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(VisionDownload, LogsTheOutcomeAndClearsRunning) {
  struct Row {
    const char* name;
    std::function<base::Result<void>()> download;
    const char* message;
    base::log::Level level;
  };
  const Row rows[] = {
      {"success", [] { return base::Result<void>{}; }, "downloaded local vision speaker ID models",
       base::log::Level::info},
      {"failure", [] { return base::Result<void>(std::unexpected(base::Report("disk full"))); },
       "could not download local vision models", base::log::Level::warn},
  };
  for (const Row& row : rows) {
    base::log::Capture log;
    download::RUNNING.store(true);
    download::run_download(row.download);
    EXPECT_FALSE(download::RUNNING.load()) << row.name;
    const auto found = log.find(row.message);
    ASSERT_EQ(found.size(), 1U) << row.name;
    EXPECT_EQ(found[0].level, row.level) << row.name;
    EXPECT_EQ(found[0].target, "tavrin::vision::download") << row.name;
  }
  base::log::Capture log;
  download::RUNNING.store(true);
  EXPECT_ANY_THROW(download::run_download([]() -> base::Result<void> { throw std::runtime_error("boom"); }));
  EXPECT_FALSE(download::RUNNING.load());
}

// Seven small files of our own, with their digests, in place of the real table's, served from
// loopback into a temporary model folder. "yunet.onnx" is the real one's size, so that a cut after
// 100,000 bytes and a 300,000-byte partial mean what they mean for it.
class VisionModelFiles : public ::testing::Test {
 protected:
  VisionModelFiles() {
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < download::MODEL_COUNT; ++i) {
      const std::size_t size = i == 0 ? 232'589 : 1'000 + 517 * i;
      std::string bytes(size, '\0');
      for (char& c : bytes) {
        seed = seed * 1103515245U + 12345U;
        c = static_cast<char>(seed >> 24);
      }
      const std::string name(download::MODELS[i].name);
      support::write_file(dir_ / ("reference-" + name), bytes);
      digests_.push_back(*durable::sha256_file(dir_ / ("reference-" + name)));
      files_[std::string(download::MODELS[i].upstream_file)] = bytes;
      contents_.push_back(std::move(bytes));
    }
  }

  download::Source source() {
    download::Source source;
    source.host = server_.url("");
    for (std::size_t i = 0; i < download::MODEL_COUNT; ++i) {
      source.models[i].sha256 = digests_[i];
      source.models[i].size = contents_[i].size();
    }
    source.folder = [folder = folder()]() -> base::Result<fs::path> { return folder; };
    source.attempts = net::download::Attempts{net::testing::plain_client, 1ms};
    return source;
  }
  fs::path folder() const { return dir_ / "models" / "vision"; }
  fs::path file(std::size_t i) const { return folder() / std::string(download::MODELS[i].name); }
  fs::path partial(std::size_t i) const { return folder() / (std::string(download::MODELS[i].name) + ".partial"); }
  void place(std::size_t i, const std::string& bytes) const {
    fs::create_directories(folder());
    support::write_file(file(i), bytes);
  }
  void place_all() const {
    for (std::size_t i = 0; i < download::MODEL_COUNT; ++i) place(i, contents_[i]);
  }
  std::string path_of(std::size_t i) const {
    const auto& model = download::MODELS[i];
    return "/" + std::string(model.repository) + "/resolve/" + std::string(model.revision) + "/" +
           std::string(model.upstream_file);
  }
  std::size_t requests_for(std::size_t i) const {
    std::size_t n = 0;
    for (const auto& seen : server_.seen()) n += seen.path == path_of(i) ? 1 : 0;
    return n;
  }

  // Answers from the files by their upstream path; `tamper` may change the answer first.
  support::Reply serve(const support::Seen& seen, std::size_t index) {
    const std::string upstream = seen.path.substr(seen.path.find("/resolve/") + 9 + 41);
    std::lock_guard lock(mutex_);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
    const auto found = files_.find(upstream);
    if (found == files_.end()) return support::Reply{404, {}, "", {}};
    support::Reply reply = support::ranged(found->second, seen.range);
    if (tamper_) tamper_(upstream, index, reply);
    return reply;
  }

  support::TempDir dir_;
  std::vector<std::string> contents_;
  std::vector<std::string> digests_;
  std::map<std::string, std::string> files_;
  std::mutex mutex_;
  int delay_ms_ = 0;
  std::function<void(const std::string&, std::size_t, support::Reply&)> tamper_;
  const std::atomic<bool> never_{false};
  support::LoopbackServer server_{[this](const support::Seen& seen, std::size_t index) { return serve(seen, index); }};
};

// What the window shows: the bytes present of files and partial files, the last failure with its
// error in English (the log's language) whatever the interface's, then ready.
TEST_F(VisionModelFiles, TheStatusCountsWhatArrivedAndKeepsTheFailureInEnglish) {
  const download::Source from = source();
  std::uint64_t total = 0;
  for (const auto& text : contents_) total += text.size();
  place(0, contents_[0]);
  support::write_file(partial(1), contents_[1].substr(0, 500));
  auto status = download::model_status(from);
  EXPECT_EQ(status.phase, download::ModelStatus::Phase::missing);
  EXPECT_EQ(status.done, contents_[0].size() + 500);
  EXPECT_EQ(status.total, total);

  const support::UiLanguageGuard language;
  desktop::i18n::set_language("et");
  tamper_ = [](const std::string&, std::size_t, support::Reply& reply) { reply = support::Reply{403, {}, "", {}}; };
  base::log::Capture log;
  const auto fetch = [&from] {
    const std::atomic<bool> never{false};
    auto fetched = download::fetch_models(from, never);
    return fetched ? base::Result<void>() : base::Result<void>(std::unexpected(std::move(fetched.error())));
  };
  download::RUNNING.store(true);
  download::run_download(fetch);
  status = download::model_status(from);
  EXPECT_EQ(status.phase, download::ModelStatus::Phase::failed);
  EXPECT_NE(status.error.find("the server answered HTTP 403"), std::string::npos) << status.error;
  const auto logged = log.find("could not download local vision models");
  ASSERT_EQ(logged.size(), 1U);
  ASSERT_EQ(logged[0].fields.size(), 1U);
  EXPECT_NE(logged[0].fields[0].value.find("the server answered HTTP 403"), std::string::npos) << logged[0].fields[0].value;

  tamper_ = nullptr;
  download::RUNNING.store(true);
  download::run_download(fetch);
  status = download::model_status(from);
  EXPECT_EQ(status.phase, download::ModelStatus::Phase::ready);
  EXPECT_EQ(status.done, total);
  EXPECT_TRUE(status.error.empty());
}

TEST_F(VisionModelFiles, FetchesEveryFileInTableOrderFromItsRepositoryAndRevision) {
  auto paths = download::fetch_models(source(), never_);
  ASSERT_TRUE(paths) << paths.error().alternate();
  EXPECT_EQ(*paths, download::model_paths(folder()));
  EXPECT_EQ(paths->face_detector, folder() / "yunet.onnx");
  EXPECT_EQ(paths->eslav_dictionary, folder() / "ocr_rec_eslav_dict.txt");
  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), download::MODEL_COUNT);
  for (std::size_t i = 0; i < download::MODEL_COUNT; ++i) {
    EXPECT_EQ(seen[i].path, path_of(i));
    EXPECT_EQ(seen[i].user_agent, "tavrin/1.0.4");
    EXPECT_EQ(support::read_file(file(i)), contents_[i]) << i;
    EXPECT_FALSE(fs::exists(partial(i))) << i;
  }
  EXPECT_EQ(path_of(2), "/monkt/paddleocr-onnx/resolve/7b02d0a30a07ba2b92ad1ff5a8941ae2c633de65/detection/v3/det.onnx");

  // Everything verified: a second fetch asks nothing.
  ASSERT_TRUE(download::fetch_models(source(), never_));
  EXPECT_EQ(server_.seen().size(), download::MODEL_COUNT);
}

TEST_F(VisionModelFiles, ACutTransferResumesFromItsLengthAndALongerPartialStartsOver) {
  tamper_ = [](const std::string& upstream, std::size_t index, support::Reply& reply) {
    if (index == 0 && upstream == "face_detection_yunet_2023mar.onnx") reply.cut_after = 100'000;
  };
  ASSERT_TRUE(download::fetch_models(source(), never_));
  auto seen = server_.seen();
  ASSERT_GE(seen.size(), 2U);
  EXPECT_TRUE(seen[0].range.starts_with("bytes=0-")) << seen[0].range;
  EXPECT_TRUE(seen[1].range.starts_with("bytes=100000-")) << seen[1].range;
  EXPECT_EQ(support::read_file(file(0)), contents_[0]);

  tamper_ = nullptr;
  fs::remove(file(0));
  support::write_file(partial(0), std::string(300'000, 'x'));
  ASSERT_TRUE(download::fetch_models(source(), never_));
  seen = server_.seen();
  EXPECT_TRUE(seen.back().range.starts_with("bytes=0-")) << seen.back().range;
  EXPECT_EQ(seen.back().path, path_of(0));
  EXPECT_EQ(support::read_file(file(0)), contents_[0]);
}

TEST_F(VisionModelFiles, WrongBytesAreDroppedAndACancelKeepsThePartial) {
  tamper_ = [](const std::string& upstream, std::size_t, support::Reply& reply) {
    if (upstream == "face_detection_yunet_2023mar.onnx") reply.body[reply.body.size() / 2] ^= 0x40;
  };
  auto failed = download::fetch_models(source(), never_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().alternate(), "checksum mismatch for yunet.onnx");
  EXPECT_FALSE(fs::exists(partial(0)));
  EXPECT_FALSE(fs::exists(file(0)));
  EXPECT_EQ(server_.seen().size(), 1U) << "the rows after a failed one are left for the next fetch";

  std::atomic<bool> cancel{false};
  // The first answer is cut; the cancel comes while the rest is being asked for.
  const std::size_t before = server_.seen().size();
  tamper_ = [&cancel, before](const std::string&, std::size_t index, support::Reply& reply) {
    if (index == before) reply.cut_after = 100'000;
    if (index == before + 1) cancel.store(true);
  };
  failed = download::fetch_models(source(), cancel);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().alternate(), "download canceled");
  EXPECT_EQ(fs::file_size(partial(0)), 100'000U);
  EXPECT_FALSE(fs::exists(file(0)));
}

TEST_F(VisionModelFiles, OnlyTheFilesThatFailTheirCheckAreFetched) {
  place_all();
  fs::remove(file(2));                                  // the text detector is missing
  std::string damaged = contents_[4];
  damaged[3] ^= 1;
  place(4, damaged);                                    // the Latin dictionary is damaged
  ASSERT_TRUE(download::fetch_models(source(), never_));
  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[0].path, path_of(2));
  EXPECT_EQ(seen[1].path, path_of(4));
  for (std::size_t i = 0; i < download::MODEL_COUNT; ++i) EXPECT_EQ(support::read_file(file(i)), contents_[i]) << i;
}

TEST_F(VisionModelFiles, TwoFetchesAtOnceNeverShareAPartialFile) {
  delay_ms_ = 20;
  tamper_ = [](const std::string&, std::size_t, support::Reply& reply) {
    // Answers come slowly and a whole file's first one is cut, so the two fetches overlap on
    // every file.
    if (reply.body.size() > 4000 && reply.headers[0].second.starts_with("bytes 0-")) {
      reply.cut_after = reply.body.size() / 2;
    }
  };
  std::vector<base::Result<download::VisionModelPaths>> results(2);
  {
    std::jthread a([&] { results[0] = download::fetch_models(source(), never_); });
    std::jthread b([&] { results[1] = download::fetch_models(source(), never_); });
  }
  for (const auto& result : results) ASSERT_TRUE(result) << result.error().alternate();
  for (std::size_t i = 0; i < download::MODEL_COUNT; ++i) {
    EXPECT_EQ(support::read_file(file(i)), contents_[i]) << i;
    // One chain of requests per file: a first piece and, when it was cut, the rest.
    EXPECT_EQ(requests_for(i), contents_[i].size() > 4000 ? 2U : 1U) << i;
  }
  for (const auto& seen : server_.seen()) EXPECT_EQ(seen.user_agent, "tavrin/1.0.4");
}

TEST_F(VisionModelFiles, ACancelEndsTheWaitForAnotherFetchOfTheFile) {
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  tamper_ = [&](const std::string&, std::size_t index, support::Reply&) {
    if (index != 0) return;
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return release; });
  };
  std::jthread first([&] { EXPECT_TRUE(download::fetch_models(source(), never_)); });
  while (server_.seen().empty()) std::this_thread::sleep_for(5ms);
  // The second fetch waits for the first's "yunet.onnx"; its cancel ends the wait.
  std::atomic<bool> cancel{false};
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancel.store(true);
  });
  auto second = download::fetch_models(source(), cancel);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "download canceled");
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
}

TEST_F(VisionModelFiles, EnsureStartsOneThreadAndOnlyWhenAFileIsMissingOrOfAnotherLength) {
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  std::atomic<int> fetches{0};
  const auto held_fetch = [&]() -> base::Result<void> {
    ++fetches;
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return release; });
    return {};
  };
  download::RUNNING.store(false);
  download::ensure_models(source(), held_fetch);
  download::ensure_models(source(), held_fetch);
  EXPECT_TRUE(download::RUNNING.load());
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (download::RUNNING.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(download::RUNNING.load());
  EXPECT_EQ(fetches.load(), 1);

  // Every file at its length, one of them damaged: nothing starts (the next fetch finds it).
  place_all();
  std::string damaged = contents_[1];
  damaged[10] ^= 1;
  place(1, damaged);
  download::ensure_models(source(), held_fetch);
  EXPECT_FALSE(download::RUNNING.load());
  // One file a byte short: the download starts.
  place(6, contents_[6].substr(1));
  download::ensure_models(source(), held_fetch);
  while (download::RUNNING.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(fetches.load(), 2);
}

TEST_F(VisionModelFiles, TheTestFileReplacesHostSizesAndDigests) {
  const fs::path json = dir_ / "models.json";
  support::write_file(json, R"({"host": "https://127.0.0.1:1", "certificate": "/tmp/ca.pem",
      "models": {"yunet.onnx": {"size": 10, "sha256": "ab"}, "ocr_rec_eslav_dict.txt": {"size": 3, "sha256": "cd"}}})");
  auto read = download::test_source(json);
  ASSERT_TRUE(read) << read.error().alternate();
  EXPECT_EQ(read->host, "https://127.0.0.1:1");
  EXPECT_EQ(read->models[0].size, 10U);
  EXPECT_EQ(read->models[0].sha256, "ab");
  EXPECT_EQ(read->models[0].upstream_file, "face_detection_yunet_2023mar.onnx");
  EXPECT_EQ(read->models[6].sha256, "cd");
  EXPECT_EQ(read->models[1].size, download::MODELS[1].size) << "a row it leaves out keeps the table's values";

  support::write_file(json, R"({"models": {}})");
  EXPECT_TRUE(download::test_source(json).error().message().starts_with("missing field `host`"));
  EXPECT_FALSE(download::test_source(dir_ / "none.json"));
}

}  // namespace
}  // namespace tavrin::vision
