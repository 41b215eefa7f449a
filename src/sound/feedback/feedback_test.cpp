#include "feedback/feedback.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "base/log.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::feedback {
namespace {

using namespace std::chrono_literals;
using app_settings::SoundSet;
using Clock = Worker::Clock;

TEST(FeedbackSounds, BuiltInSetsHaveTheirLayout) {
  struct Row {
    SoundSet set;
    unsigned channels;
    unsigned rate;
    std::array<std::size_t, kSlots> sizes;
  };
  const Row rows[] = {
      {SoundSet::signature, 1, 48000, {11180, 22124, 21644, 31724, 26924}},
      {SoundSet::classic, 2, 44100, {48020, 75504, 365060, 0, 0}},
      {SoundSet::click, 1, 48000, {9418, 6618, 12828, 11370, 20004}},
      {SoundSet::soft, 1, 48000, {11084, 20684, 22124, 29804, 22020}},
      {SoundSet::wood, 1, 48000, {11180, 21644, 15404, 31724, 24044}},
      {SoundSet::analog, 1, 48000, {11180, 22124, 21164, 31436, 25004}},
      {SoundSet::thock, 1, 48000, {10796, 5804, 11564, 0, 22508}},
  };
  const auto sets = decode_builtin().value();
  ASSERT_EQ(sets.size(), 7u);
  for (const auto& row : rows) {
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
      SCOPED_TRACE(std::to_string(static_cast<int>(row.set)) + " slot " + std::to_string(slot));
      const auto wav = builtin_wav(row.set, slot);
      const auto& sound = sets[static_cast<std::size_t>(row.set)].slots[slot];
      if (row.sizes[slot] == 0) {
        EXPECT_FALSE(wav.has_value());
        EXPECT_EQ(sound, nullptr);
        continue;
      }
      ASSERT_TRUE(wav.has_value());
      EXPECT_EQ(wav->size(), row.sizes[slot]);
      ASSERT_NE(sound, nullptr);
      EXPECT_EQ(sound->channels, row.channels);
      EXPECT_EQ(sound->rate, row.rate);
      EXPECT_EQ(sound->frames(), (row.sizes[slot] - 44) / (2 * row.channels));
      const auto peak = std::ranges::max(sound->samples, {}, [](float s) { return std::fabs(s); });
      EXPECT_GT(std::fabs(peak), 0.1F);  // audible
      EXPECT_LE(std::fabs(peak), 1.0F);
    }
  }
  // The classic cancel sound lasts about 2 s, the others are short.
  EXPECT_NEAR(sets[1].slots[2]->seconds(), 2.07, 0.01);
  EXPECT_LT(sets[0].slots[0]->seconds(), 0.35);
}

TEST(FeedbackSounds, DamagedWavFails) {
  const std::vector<unsigned char> garbage{'R', 'I', 'F', 'F', 1, 2, 3};
  const auto decoded = decode_wav(garbage);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error().message(), "could not decode feedback audio");
}

// Records what the worker opens and plays; can be told to fail.
struct FakeSink {
  std::mutex mutex;
  int opens = 0;
  int closes = 0;
  bool fail = false;
  std::vector<Voice> voices;
};

class FakeOutput final : public Output {
 public:
  explicit FakeOutput(std::shared_ptr<FakeSink> sink) : sink_(std::move(sink)) {}
  ~FakeOutput() override {
    std::lock_guard lock(sink_->mutex);
    ++sink_->closes;
  }
  void add(Voice voice) override {
    std::lock_guard lock(sink_->mutex);
    sink_->voices.push_back(std::move(voice));
  }

 private:
  std::shared_ptr<FakeSink> sink_;
};

class FakeDevice final : public OutputDevice {
 public:
  explicit FakeDevice(std::shared_ptr<FakeSink> sink) : sink_(std::move(sink)) {}
  base::Result<std::unique_ptr<Output>> open() override {
    std::lock_guard lock(sink_->mutex);
    if (sink_->fail) return std::unexpected(base::Report("no output device"));
    ++sink_->opens;
    return std::unique_ptr<Output>(new FakeOutput(sink_));
  }

 private:
  std::shared_ptr<FakeSink> sink_;
};

class FeedbackWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    publish_settings(true, 0.5F, SoundSet::signature);
    sets_ = decode_builtin().value();
  }
  void TearDown() override { publish_settings(true, 0.5F, SoundSet::classic); }

  std::unique_ptr<Worker> make_worker() {
    WorkerConfig config;
    config.device = std::make_shared<FakeDevice>(sink_);
    config.device_generation = [this] { return generation_.load(); };
    return std::make_unique<Worker>(sets_, std::move(config));
  }
  // The (set, slot) of each voice played, in order.
  std::vector<std::pair<std::size_t, std::size_t>> played() {
    std::lock_guard lock(sink_->mutex);
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const auto& voice : sink_->voices) {
      for (std::size_t set = 0; set < sets_.size(); ++set) {
        for (std::size_t slot = 0; slot < kSlots; ++slot) {
          if (sets_[set].slots[slot] == voice.sound) out.emplace_back(set, slot);
        }
      }
    }
    return out;
  }
  static FeedbackMessage cue(FeedbackCue c) { return {MessageKind::Cue, static_cast<std::uint8_t>(c), 0}; }

  std::shared_ptr<FakeSink> sink_ = std::make_shared<FakeSink>();
  std::atomic<std::uint64_t> generation_{0};
  std::vector<SoundSetData> sets_;
  Clock::time_point now_ = Clock::time_point{} + 1000s;
};

TEST_F(FeedbackWorker, CuesPlayTheirSlots) {
  struct Case {
    SoundSet set;
    FeedbackCue cue;
    std::optional<std::size_t> slot;
  };
  const Case cases[] = {
      {SoundSet::signature, FeedbackCue::Start, 0}, {SoundSet::signature, FeedbackCue::Stop, 1},
      {SoundSet::signature, FeedbackCue::Cancel, 2}, {SoundSet::signature, FeedbackCue::Done, 3},
      {SoundSet::signature, FeedbackCue::Error, 4}, {SoundSet::classic, FeedbackCue::Done, std::nullopt},
      {SoundSet::thock, FeedbackCue::Done, std::nullopt}, {SoundSet::thock, FeedbackCue::Error, 4},
      {SoundSet::classic, FeedbackCue::Cancel, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.set)) + "/" + std::to_string(static_cast<int>(c.cue)));
    sink_->voices.clear();
    publish_settings(true, 0.75F, c.set);
    auto worker = make_worker();
    worker->step(cue(c.cue), now_);
    const auto got = played();
    if (!c.slot) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::make_pair(static_cast<std::size_t>(c.set), *c.slot));
    EXPECT_FLOAT_EQ(sink_->voices[0].gain, 0.75F);
    EXPECT_EQ(sink_->voices[0].delay, 0ns);
  }
}

TEST_F(FeedbackWorker, AClosedPopUpTicksInEverySetAndOnlyWhileSoundsAreOn) {
  for (const auto set : {SoundSet::signature, SoundSet::classic, SoundSet::thock}) {
    SCOPED_TRACE(static_cast<int>(set));
    sink_->voices.clear();
    publish_settings(true, 0.25F, set);
    auto worker = make_worker();
    worker->step(cue(FeedbackCue::PopUpClosed), now_);
    ASSERT_EQ(sink_->voices.size(), 1u);
    EXPECT_TRUE(played().empty()) << "no slot of a set";
    EXPECT_EQ(sink_->voices[0].sound, pop_up_tick());
    EXPECT_FLOAT_EQ(sink_->voices[0].gain, 0.25F);
  }
  const auto& tick = *pop_up_tick();
  EXPECT_EQ(tick.channels, 1u);
  EXPECT_NEAR(tick.seconds(), 0.04, 1e-9);
  EXPECT_GT(std::ranges::max(tick.samples), 0.1F);  // audible

  sink_->voices.clear();
  publish_settings(false, 0.5F, SoundSet::signature);
  auto worker = make_worker();
  worker->step(cue(FeedbackCue::PopUpClosed), now_);
  EXPECT_TRUE(sink_->voices.empty());
}

TEST_F(FeedbackWorker, VolumeZeroClosesTheOutput) {
  auto worker = make_worker();
  worker->step(cue(FeedbackCue::Stop), now_);
  ASSERT_TRUE(worker->output_open());
  publish_settings(true, 0.0F, SoundSet::signature);
  worker->step(cue(FeedbackCue::Start), now_ + 1s);
  EXPECT_FALSE(worker->output_open());
  EXPECT_EQ(played().size(), 1u);
  EXPECT_FALSE(sounds_on());
  publish_settings(false, 1.0F, SoundSet::signature);
  EXPECT_FALSE(sounds_on());
}

TEST_F(FeedbackWorker, ArmedStartPlaysAfter40msUnlessWithdrawn) {
  auto worker = make_worker();
  worker->step(FeedbackMessage{MessageKind::ArmStart}, now_);
  EXPECT_TRUE(worker->output_open());  // warm before the sound
  EXPECT_EQ(worker->wait_limit(now_ + 10ms), 30ms);
  worker->step(FeedbackMessage{MessageKind::Withdraw}, now_ + 30ms);
  worker->step(std::nullopt, now_ + 50ms);
  EXPECT_TRUE(played().empty());

  worker->step(FeedbackMessage{MessageKind::ArmStart}, now_ + 100ms);
  worker->step(std::nullopt, now_ + 139ms);
  EXPECT_TRUE(played().empty());
  worker->step(std::nullopt, now_ + 140ms);
  ASSERT_EQ(played().size(), 1u);
  EXPECT_EQ(played()[0].second, 0u);
  const auto flag = sink_->voices[0].withdrawn;
  EXPECT_FALSE(flag->load());
  worker->step(FeedbackMessage{MessageKind::Withdraw}, now_ + 200ms);
  EXPECT_TRUE(flag->load());  // the playing start sound fades out
}

TEST_F(FeedbackWorker, OpensAreSpacedUnlessTheDeviceChanged) {
  base::log::Capture capture;
  sink_->fail = true;
  auto worker = make_worker();
  worker->step(cue(FeedbackCue::Stop), now_);
  worker->step(cue(FeedbackCue::Stop), now_ + 1s);  // within 2 s: no new attempt
  EXPECT_EQ(capture.find("recording audio output unavailable; retrying").size(), 1u);
  EXPECT_EQ(capture.find("recording audio output unavailable; retrying")[0].field("error"),
            "could not open the audio output: no output device");
  sink_->fail = false;
  worker->step(cue(FeedbackCue::Stop), now_ + 1500ms);
  EXPECT_EQ(sink_->opens, 0);
  worker->step(cue(FeedbackCue::Stop), now_ + 2s);
  EXPECT_EQ(sink_->opens, 1);
  EXPECT_EQ(played().size(), 1u);

  generation_ = 1;  // the default output changed: reopen at once, without the spacing
  worker->step(cue(FeedbackCue::Cancel), now_ + 2100ms);
  EXPECT_EQ(sink_->opens, 2);
  EXPECT_EQ(sink_->closes, 1);
  EXPECT_EQ(played().size(), 2u);
}

TEST_F(FeedbackWorker, OutputReleasedAfter300sOfSilence) {
  auto worker = make_worker();
  worker->step(cue(FeedbackCue::Stop), now_);
  const auto ends = now_ + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(sets_[0].slots[1]->seconds()));
  worker->step(std::nullopt, ends + 299s);
  EXPECT_TRUE(worker->output_open());
  worker->step(std::nullopt, ends + 300s);
  EXPECT_FALSE(worker->output_open());
  worker->step(cue(FeedbackCue::Stop), ends + 301s);  // opens again at once
  EXPECT_EQ(sink_->opens, 2);
}

// An idle worker sleeps until a message; one that holds an output keeps its periodic wait, so
// that the idle release and sounds turned off are seen without a message.
TEST_F(FeedbackWorker, WaitsWithoutALimitOnlyWhileItHoldsNothing) {
  auto worker = make_worker();
  EXPECT_EQ(worker->wait_limit(now_), std::nullopt);
  worker->step(cue(FeedbackCue::Stop), now_);
  EXPECT_EQ(worker->wait_limit(now_), 250ms);
  worker->step(std::nullopt, now_ + 400s);
  ASSERT_FALSE(worker->output_open());
  EXPECT_EQ(worker->wait_limit(now_ + 400s), std::nullopt);
  worker->step(FeedbackMessage{MessageKind::ArmStart}, now_ + 401s);
  EXPECT_EQ(worker->wait_limit(now_ + 401s), 40ms);
}

// A stand-in for paplay that writes its arguments to a file and sleeps.
std::string stub_player(const support::TempDir& temp) {
  const auto path = temp / "paplay";
  support::write_file(path, "#!/bin/sh\necho \"$@\" > " + (temp / "args").string() + "\nexec sleep 30\n");
  ::chmod(path.c_str(), 0755);
  return path.string();
}

TEST_F(FeedbackWorker, PreviewsPlayTheirPatterns) {
  auto worker = make_worker();
  worker->step(FeedbackMessage{MessageKind::Preview, static_cast<std::uint8_t>(PreviewPattern::Sequence),
                               static_cast<std::uint8_t>(SoundSet::classic)},
               now_);
  ASSERT_EQ(played().size(), 2u);  // classic has no done sound
  EXPECT_EQ(played()[0], std::make_pair(std::size_t{1}, std::size_t{0}));
  EXPECT_EQ(played()[1], std::make_pair(std::size_t{1}, std::size_t{1}));
  EXPECT_EQ(sink_->voices[1].delay, 1400ms);
  const auto first = sink_->voices[0].withdrawn;
  worker->step(FeedbackMessage{MessageKind::Preview, static_cast<std::uint8_t>(PreviewPattern::Silence), 0}, now_ + 1s);
  EXPECT_TRUE(first->load());
  EXPECT_TRUE(sink_->voices[1].withdrawn->load());

  support::TempDir temp;
  set_system_sound({stub_player(temp), "/sounds/dialog-error.oga"});
  worker->step(FeedbackMessage{MessageKind::Preview, static_cast<std::uint8_t>(PreviewPattern::Error),
                               static_cast<std::uint8_t>(SoundSet::classic)},
               now_ + 2s);
  EXPECT_EQ(played().size(), 2u);
  ASSERT_TRUE(support::eventually([&] { return std::filesystem::exists(temp / "args"); }));
  ASSERT_TRUE(support::eventually([&] { return support::read_file(temp / "args").size() > 1; }));
  EXPECT_EQ(support::read_file(temp / "args"), "--volume=32768 /sounds/dialog-error.oga\n");
  worker->step(FeedbackMessage{MessageKind::StopPreview}, now_ + 3s);  // kills and reaps the player
  set_system_sound({});
}

TEST(FeedbackMixer, MixesConvertsAndFades) {
  auto mono = std::make_shared<Sound>(Sound{std::vector<float>(4800, 0.5F), 1, 48000});
  Mixer mixer(2, 48000);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  mixer.add(Voice{mono, 0.5F, 0ns, flag});
  std::vector<float> out(2 * 480);
  mixer.render(out);
  EXPECT_FLOAT_EQ(out[0], 0.25F);
  EXPECT_FLOAT_EQ(out[1], 0.25F);  // mono on both channels
  flag->store(true);
  mixer.render(out);  // 10 ms of the 20 ms fade
  EXPECT_LT(out.back(), 0.25F);
  EXPECT_GT(out.back(), 0.0F);
  mixer.render(out);
  mixer.render(out);  // the fade has ended well before the sound's own end (100 ms)
  EXPECT_EQ(mixer.playing(), 0u);
  EXPECT_EQ(std::ranges::max(out), 0.0F);

  // Withdrawn while still waiting for its delay: never heard.
  auto later = std::make_shared<std::atomic<bool>>(false);
  mixer.add(Voice{mono, 1.0F, 40ms, later});
  mixer.render(out);
  later->store(true);
  mixer.render(out);
  EXPECT_EQ(mixer.playing(), 0u);
  EXPECT_EQ(std::ranges::max(out), 0.0F);

  // 44.1 kHz stereo into 48 kHz: the length follows the rate.
  auto stereo = std::make_shared<Sound>(Sound{std::vector<float>(2 * 4410, 0.1F), 2, 44100});
  Mixer resampled(2, 48000);
  resampled.add(Voice{stereo, 1.0F, 0ns, std::make_shared<std::atomic<bool>>(false)});
  std::vector<float> long_out(2 * 4799);
  resampled.render(long_out);
  EXPECT_EQ(resampled.playing(), 1u);
  std::vector<float> tail(2 * 10);
  resampled.render(tail);
  EXPECT_EQ(resampled.playing(), 0u);
}

class FeedbackStart : public ::testing::Test {
 protected:
  void SetUp() override { publish_settings(true, 0.5F, SoundSet::signature); }
  void TearDown() override {
    shutdown();
    EXPECT_TRUE(support::eventually([] { return start_is_free(); }));
    publish_settings(true, 0.5F, SoundSet::classic);
    PENDING_STOP_CUES = 0;
  }
  // The worker has ended and a new start would start a new one.
  static bool start_is_free() {
    WorkerConfig failing;
    failing.load = [] { return base::Result<std::vector<SoundSetData>>(std::unexpected(base::Report("probe"))); };
    const auto result = start(std::move(failing));
    return !result.has_value() && result.error().message() == "probe";
  }
  // The built-in sounds, decoded once on the test's thread: a start then waits for its worker to
  // come up, not for a decoding that a busy machine stretched past the start's 2 s.
  WorkerConfig config() {
    static const base::Result<std::vector<SoundSetData>> decoded = decode_builtin();
    WorkerConfig c;
    c.device = std::make_shared<FakeDevice>(sink_);
    c.load = [] { return decoded; };
    return c;
  }
  std::size_t voices() {
    std::lock_guard lock(sink_->mutex);
    return sink_->voices.size();
  }
  std::shared_ptr<FakeSink> sink_ = std::make_shared<FakeSink>();
};

TEST_F(FeedbackStart, OneWorkerAtATime) {
  std::promise<void> release;
  auto released = release.get_future().share();
  auto slow = config();
  auto loading = std::make_shared<std::atomic<bool>>(false);
  slow.load = [released, loading] {
    *loading = true;
    released.wait();
    return decode_builtin();
  };
  auto first = std::async(std::launch::async, [&] { return start(std::move(slow)); });
  ASSERT_TRUE(support::eventually([&] { return loading->load(); }));  // the first start is loading
  const auto second = start(config());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message(), "feedback audio is still initializing");
  release.set_value();
  ASSERT_TRUE(first.get().has_value());
  EXPECT_TRUE(start(config()).has_value());  // running already
}

TEST_F(FeedbackStart, StopSoundLengthFollowsTheSetAndTheSettings) {
  auto sets = decode_builtin();
  ASSERT_TRUE(sets.has_value());
  const auto& stop = *(*sets)[std::size_t(SoundSet::signature)].slots[1];
  ASSERT_TRUE(start(config()).has_value());
  EXPECT_EQ(stop_sound_length().count(), std::int64_t(stop.frames()) * 1'000'000'000 / stop.rate);
  EXPECT_GT(stop_sound_length(), 0ns);
  publish_settings(true, 0.0F, SoundSet::signature);
  EXPECT_EQ(stop_sound_length(), 0ns);
  publish_settings(false, 0.5F, SoundSet::signature);
  EXPECT_EQ(stop_sound_length(), 0ns);
}

TEST_F(FeedbackStart, LoadFailureReachesTheCaller) {
  auto broken = config();
  broken.load = [] {
    return base::Result<std::vector<SoundSetData>>(std::unexpected(base::Report("feedback audio has no channels")));
  };
  const auto result = start(std::move(broken));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "feedback audio has no channels");
}

TEST_F(FeedbackStart, DoneRightAfterStopOrWhileAStopIsPendingIsSilent) {
  auto clock = std::make_shared<base::ManualClock>();
  auto on_clock = config();
  on_clock.clock = clock;
  ASSERT_TRUE(start(std::move(on_clock)).has_value());
  play(FeedbackCue::Stop);
  play(FeedbackCue::Done);
  play(FeedbackCue::Cancel);
  ASSERT_TRUE(support::eventually([&] { return voices() == 2; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(voices(), 2u);  // stop and cancel, not done
  clock->advance(2s);  // two whole seconds after the stop
  play(FeedbackCue::Done);
  ASSERT_TRUE(support::eventually([&] { return voices() == 3; }));

  PENDING_STOP_CUES = 1;
  play(FeedbackCue::Done);
  publish_settings(false, 0.5F, SoundSet::signature);
  play(FeedbackCue::Start);
  arm_start();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(voices(), 3u);
}

TEST_F(FeedbackStart, NoDeviceWarnsOnceAndNeverHoldsTheCaller) {
  base::log::Capture capture;
  sink_->fail = true;
  ASSERT_TRUE(start(config()).has_value());
  const auto begun = std::chrono::steady_clock::now();
  for (int i = 0; i < 200; ++i) play(i % 2 == 0 ? FeedbackCue::Start : FeedbackCue::Cancel);  // beyond the queue's 32
  arm_start();
  prepare_output();
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 100ms);
  ASSERT_TRUE(support::eventually([&] { return !capture.find("recording audio output unavailable; retrying").empty(); }));
  std::this_thread::sleep_for(500ms);  // the rest of the queue drains within the 2 s spacing
  EXPECT_EQ(capture.find("recording audio output unavailable; retrying").size(), 1u);
  EXPECT_EQ(voices(), 0u);
}

TEST_F(FeedbackStart, ClassicErrorRunsTheSystemPlayer) {
  support::TempDir temp;
  set_system_sound({stub_player(temp), "/sounds/dialog-error.oga"});
  publish_settings(true, 1.0F, SoundSet::classic);
  play(FeedbackCue::Error);  // needs no worker
  ASSERT_TRUE(support::eventually([&] {
    return std::filesystem::exists(temp / "args") && support::read_file(temp / "args").size() > 1;
  }));
  EXPECT_EQ(support::read_file(temp / "args"), "--volume=65536 /sounds/dialog-error.oga\n");
  set_system_sound({(temp / "missing").string(), "x"});
  play(FeedbackCue::Error);  // a missing player plays nothing and reports nothing
  set_system_sound({});
}

}  // namespace
}  // namespace tavrin::feedback
