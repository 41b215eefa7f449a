#include "transcription/language_id.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>

#include "base/log.hpp"
#include "desktop/i18n.hpp"
#include "durable/durable.hpp"
#include "net/plain_client_test.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "transcription/language_id/early.hpp"
#include "transcription/language_id/tiny_model_test.hpp"

namespace tavrin::transcription::language_id {
namespace {

namespace fs = std::filesystem;
using support::LoopbackServer;
using support::Reply;
using support::Seen;

// Waits up to 20 s for `done`; the download threads run on their own.
template <class F>
bool eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A tiny model served from loopback into a temporary "models" folder.
class LanguageModelFiles : public ::testing::Test {
 protected:
  LanguageModelFiles() {
    support::write_file(dir_ / "reference", model_);
    sha_ = *durable::sha256_file(dir_ / "reference");
  }

  ModelSource source() {
    ModelSource source;
    source.file = ModelFile{"ambernet.onnx", "3b7b3fbfcc51753745f1d9abd107c9530c391d5b", "owner/langid", sha_,
                            model_.size()};
    source.host = server_.url("/");
    source.models_dir = [folder = dir_ / "models"]() -> base::Result<fs::path> { return folder; };
    source.attempts = net::download::Attempts{net::testing::plain_client, std::chrono::milliseconds(1)};
    return source;
  }
  fs::path target() const { return dir_ / "models" / "ambernet.onnx"; }
  fs::path partial() const { return dir_ / "models" / "ambernet.onnx.partial"; }
  void write_models(const fs::path& path, const std::string& bytes) const {
    fs::create_directories(dir_ / "models");
    support::write_file(path, bytes);
  }

  Reply serve(const Seen& seen) {
    {
      std::unique_lock lock(gate_mutex_);
      gate_changed_.wait(lock, [&] { return open_; });
    }
    EXPECT_EQ(seen.path, "/owner/langid/resolve/3b7b3fbfcc51753745f1d9abd107c9530c391d5b/ambernet.onnx");
    return support::ranged(served_, seen.range);
  }
  void hold_answers() {
    std::lock_guard lock(gate_mutex_);
    open_ = false;
  }
  void release_answers() {
    {
      std::lock_guard lock(gate_mutex_);
      open_ = true;
    }
    gate_changed_.notify_all();
  }

  support::TempDir dir_;
  std::string model_ = testing::tiny_model();
  std::string served_ = model_;
  std::string sha_;
  std::mutex gate_mutex_;
  std::condition_variable gate_changed_;
  bool open_ = true;
  const std::atomic<bool> never_{false};
  LoopbackServer server_{[this](const Seen& seen, std::size_t) { return serve(seen); }};
};

TEST_F(LanguageModelFiles, HalfPartialResumesFromItsLengthAndMovesIntoPlace) {
  write_models(partial(), model_.substr(0, model_.size() / 2));
  auto path = download_model(source(), MODEL_LABEL, never_);
  ASSERT_TRUE(path) << path.error().alternate();
  EXPECT_EQ(*path, target());
  EXPECT_EQ(support::read_file(target()), model_);
  EXPECT_FALSE(fs::exists(partial()));
  const auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].range.starts_with("bytes=" + std::to_string(model_.size() / 2) + "-")) << seen[0].range;
  EXPECT_EQ(seen[0].user_agent, "tavrin/1.0.4");
}

TEST_F(LanguageModelFiles, OversizedPartialIsDeletedAndTheDownloadStartsFromZero) {
  write_models(partial(), model_ + "x");
  ASSERT_TRUE(download_model(source(), MODEL_LABEL, never_));
  ASSERT_EQ(server_.seen().size(), 1u);
  EXPECT_TRUE(server_.seen()[0].range.starts_with("bytes=0-"));
  EXPECT_EQ(support::read_file(target()), model_);
}

TEST_F(LanguageModelFiles, VerifiedTargetIsReturnedWithoutAsking) {
  write_models(target(), model_);
  ASSERT_TRUE(download_model(source(), MODEL_LABEL, never_));
  EXPECT_TRUE(server_.seen().empty());
}

TEST_F(LanguageModelFiles, WrongChecksumDeletesThePartialAndTheNextAttemptStartsAgain) {
  served_[served_.size() / 3] ^= 0x5a;
  base::log::Capture log;
  ModelStore store(source());
  store.start_download();
  ASSERT_TRUE(eventually([&] { return !store.download_started(); }));
  EXPECT_FALSE(fs::exists(partial()));
  EXPECT_FALSE(fs::exists(target()));
  const auto warnings = log.find("could not download the language detector");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].field("error"), "checksum mismatch for the language detector");
  EXPECT_EQ(log.find("downloading the language detector").size(), 1u);

  served_ = model_;
  store.start_download();
  ASSERT_TRUE(eventually([&] { return store.in_place(); }));
  EXPECT_TRUE(eventually([&] { return log.find("downloaded the language detector").size() == 1; }));
  EXPECT_TRUE(server_.seen().back().range.starts_with("bytes=0-"));
  // Once one has succeeded, a later start does nothing until the process starts again.
  const std::size_t asked = server_.seen().size();
  store.start_download();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(store.download_started());
  EXPECT_EQ(server_.seen().size(), asked);
  EXPECT_EQ(log.find("downloading the language detector").size(), 2u);
}

// What the Dictation page shows: missing until asked for, downloading with the bytes so far,
// failed with the download's error, then in place; the listener hears each step.
TEST_F(LanguageModelFiles, TheStateFollowsTheDownload) {
  using Phase = ModelState::Phase;
  served_[served_.size() / 3] ^= 0x5a;
  ModelStore store(source());
  std::atomic<int> told{0};
  store.set_listener([&] { ++told; });
  EXPECT_EQ(store.state(), (ModelState{Phase::missing, 0, model_.size(), ""}));

  hold_answers();
  store.start_download();
  EXPECT_EQ(store.state().phase, Phase::downloading);
  EXPECT_EQ(store.state().received, 0U);
  release_answers();
  ASSERT_TRUE(eventually([&] { return store.state().phase == Phase::failed; }));
  EXPECT_EQ(store.state().failure, "checksum mismatch for the language detector");
  EXPECT_GE(told.load(), 3) << "the start, some progress and the end";

  served_ = model_;
  store.start_download();
  ASSERT_TRUE(eventually([&] { return store.state().phase == Phase::ready; }));
  EXPECT_EQ(store.state(), (ModelState{Phase::ready, model_.size(), model_.size(), ""}));
}

// The failure is kept, and logged, in English whatever the interface language: the Dictation
// page translates it where it shows it.
TEST_F(LanguageModelFiles, AFailedDownloadIsKeptInEnglishUnderAnotherInterfaceLanguage) {
  desktop::i18n::set_language("et");
  ModelSource unreachable = source();
  unreachable.host = "http://127.0.0.1:1/";
  ModelStore store(unreachable);
  store.start_download();
  const bool failed = eventually([&] { return store.state().phase == ModelState::Phase::failed; });
  desktop::i18n::set_language("en");
  ASSERT_TRUE(failed);
  EXPECT_TRUE(store.state().failure.starts_with("Couldn't reach 127.0.0.1")) << store.state().failure;
}

TEST_F(LanguageModelFiles, WrongSizeIsNamed) {
  write_models(target(), model_.substr(1));
  const auto verified = verify_model_file(target(), source().file, MODEL_LABEL, nullptr);
  ASSERT_FALSE(verified);
  EXPECT_EQ(verified.error().message(), "downloaded " + std::to_string(model_.size() - 1) +
                                            " bytes for the language detector, expected " +
                                            std::to_string(model_.size()));
}

TEST_F(LanguageModelFiles, ConcurrentStartsMakeOneDownload) {
  hold_answers();
  ModelStore store(source());
  std::vector<std::jthread> starters;
  for (int i = 0; i < 4; ++i) starters.emplace_back([&] { store.start_download(); });
  starters.clear();
  release_answers();
  ASSERT_TRUE(eventually([&] { return store.in_place(); }));
  EXPECT_EQ(server_.seen().size(), 1u);
}

TEST_F(LanguageModelFiles, ShortModelIsNeverLoadedAndOneDownloadRunsForEveryDetection) {
  write_models(target(), model_.substr(0, model_.size() - 1));
  hold_answers();
  ModelStore store(source());
  Identifier identifier(store);
  const std::vector<float> clip(16'000, 0.25F);
  EXPECT_FALSE(identifier.detect(clip));
  EXPECT_TRUE(store.download_started());
  EXPECT_FALSE(identifier.detect(clip));
  EXPECT_EQ(identifier.state(), Identifier::State::empty);
  release_answers();
  ASSERT_TRUE(eventually([&] { return store.in_place(); }));
  EXPECT_EQ(server_.seen().size(), 1u);

  // The finished file is loaded by the next detection.
  const auto scores = identifier.detect(clip);
  ASSERT_TRUE(scores);
  EXPECT_EQ(scores->size(), LANGUAGE_COUNT);
  EXPECT_FLOAT_EQ((*scores)[1], 16'000.0F);
  EXPECT_EQ(identifier.state(), Identifier::State::loaded);
}

TEST_F(LanguageModelFiles, CorruptModelIsReportedOnceAndNeverRetried) {
  write_models(target(), std::string(model_.size(), 'x'));
  base::log::Capture log;
  ModelStore store(source());
  Identifier identifier(store);
  const std::vector<float> clip(1'000, 0.25F);
  EXPECT_FALSE(identifier.detect(clip));
  write_models(target(), model_);
  EXPECT_FALSE(identifier.detect(clip));
  identifier.preload();
  EXPECT_EQ(identifier.state(), Identifier::State::failed);
  const auto warnings = log.find("could not load the language detector");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].field("error")->starts_with("could not load " + target().string() + ": "));
  EXPECT_FALSE(store.download_started());
}

TEST_F(LanguageModelFiles, IdleDetectorIsReleasedAfterTenMinutes) {
  write_models(target(), model_);
  base::ManualClock clock(std::chrono::steady_clock::time_point{} + std::chrono::hours(1));
  ModelStore store(source());
  Identifier identifier(store, clock);
  identifier.preload();
  ASSERT_EQ(identifier.state(), Identifier::State::loaded);

  base::log::Capture log;
  clock.advance(std::chrono::milliseconds(599'900));
  identifier.release_idle();
  EXPECT_EQ(identifier.state(), Identifier::State::loaded);
  clock.advance(std::chrono::milliseconds(100));
  identifier.release_idle();
  EXPECT_EQ(identifier.state(), Identifier::State::empty);
  EXPECT_EQ(log.find("released the idle language detector").size(), 1u);
  // Loaded again on the next use.
  EXPECT_TRUE(identifier.detect(std::vector<float>(10, 0.1F)));
}

TEST_F(LanguageModelFiles, PreparationStartsTheDownloadOnlyWhenTheSettingsNeedIt) {
  struct Case {
    const char* name;
    LanguageSettings settings;
    bool downloads;
  };
  for (const Case& c : {Case{"fixed language, detection off", {"fi", false}, false},
                        Case{"auto, detection off", {"auto", false}, true},
                        Case{"fixed language, detection on", {"fi", true}, true}}) {
    SCOPED_TRACE(c.name);
    hold_answers();
    ModelStore store(source());
    prepare_if_needed(store, c.settings);
    EXPECT_EQ(store.download_started(), c.downloads);
    release_answers();
    if (c.downloads) {
      ASSERT_TRUE(eventually([&] { return store.in_place(); }));
      fs::remove(target());
    }
  }
}

// The services of the app over a test's own identifier.
class IdentifierServices final : public LanguageServices {
 public:
  explicit IdentifierServices(Identifier& identifier) : identifier_(identifier) {}
  void preload() override { identifier_.preload(); }
  std::optional<Scores> detect(std::span<const float> samples) override { return identifier_.detect(samples); }
  std::optional<std::vector<silero::SpeechSegment>> speech_segments(std::span<const float>) override {
    return std::vector<silero::SpeechSegment>{};
  }

 private:
  Identifier& identifier_;
};

TEST_F(LanguageModelFiles, LoudAutoRecordingIsIdentifiedWhileItRecords) {
  // The tiny model's bias makes Finnish certain; its other scores fall on languages that are no
  // transcription language.
  std::vector<float> bias(LANGUAGE_COUNT, 0.0F);
  bias[static_cast<std::size_t>(std::ranges::find(MODEL_LANGUAGES, "fi") - MODEL_LANGUAGES.begin())] = 9.0F;
  model_ = testing::tiny_model(bias);
  write_models(target(), model_);
  ModelSource finnish = source();
  finnish.file.size = model_.size();
  ModelStore store(finnish);
  Identifier identifier(store);
  auto services = std::make_shared<IdentifierServices>(identifier);

  base::log::Capture log;
  auto detector = early::EarlyDetector::create("auto", store, services);
  ASSERT_TRUE(detector.active());
  std::vector<float> clip(9 * 16'000);
  for (std::size_t i = 0; i < clip.size(); ++i) clip[i] = 0.5F * std::sin(static_cast<float>(i) * 0.09F);
  for (std::size_t fed = 1'600; fed <= clip.size(); fed += 1'600) detector.feed(std::span(clip).first(fed));
  detector.stop(clip, 0, false);

  EXPECT_EQ(language_for_clip(clip, *services), "fi");
  const auto known = log.find("the spoken language was known before the clip was sent");
  ASSERT_EQ(known.size(), 1u);
  EXPECT_LT(std::stoll(*known[0].field("wait_ms")), 2'000);
  EXPECT_EQ(identifier.state(), Identifier::State::loaded);
}

}  // namespace
}  // namespace tavrin::transcription::language_id
