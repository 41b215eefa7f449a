#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "desktop/activity/activity.hpp"
#include "meeting/playback.hpp"
#include "meeting/record.hpp"
#include "meeting/tracks.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::meeting::playback {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_track(const fs::path& path, std::uint32_t rate, const std::vector<std::int16_t>& samples) {
  auto writer = WavWriter::create(path, rate).value();
  for (const auto s : samples) ASSERT_TRUE(writer.write(s).has_value());
  ASSERT_TRUE(writer.finish().has_value());
}

// A WAV of any shape: `format` 1 integers, 3 floats.
void write_raw_wav(const fs::path& path, std::uint16_t format, std::uint16_t channels, std::uint16_t bits,
                   std::uint32_t rate, std::size_t data_bytes) {
  std::string h = "RIFF";
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) h += static_cast<char>(v >> (8 * i)); };
  auto u16 = [&](std::uint16_t v) { h += static_cast<char>(v); h += static_cast<char>(v >> 8); };
  u32(static_cast<std::uint32_t>(36 + data_bytes));
  h += "WAVEfmt ";
  u32(16);
  u16(format);
  u16(channels);
  u32(rate);
  u32(rate * channels * bits / 8);
  u16(static_cast<std::uint16_t>(channels * bits / 8));
  u16(bits);
  h += "data";
  u32(static_cast<std::uint32_t>(data_bytes));
  h += std::string(data_bytes, '\0');
  support::write_file(path, h);
}

struct Source {
  std::shared_ptr<std::atomic<std::uint64_t>> counter = std::make_shared<std::atomic<std::uint64_t>>(1);
  std::shared_ptr<PlaybackProgress> progress = [] {
    auto p = std::make_shared<PlaybackProgress>();
    p->position = std::make_shared<std::atomic<std::uint64_t>>(0);
    return p;
  }();
  std::optional<TrackSource> open(const fs::path& path, std::uint64_t offset, std::uint64_t position) {
    return open_track({path, offset}, position, 1, progress, counter);
  }
};

TEST(TrackSource, FadesLeadInAndPosition) {
  support::TempDir temp;
  write_track(temp / "a.wav", 48000, std::vector<std::int16_t>(48000, 32767));
  Source s;
  auto source = s.open(temp / "a.wav", 0, 0);
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(s.progress->active.load(), 1);
  float last = 0;
  for (int i = 1; i <= 384; ++i) last = source->next().value();
  EXPECT_FLOAT_EQ(last, 1.0f);  // full gain after 8 ms
  EXPECT_EQ(s.progress->position->load(), 8u);
  s.counter->store(2);  // paused: fades out within 8 ms, position frozen
  int fading = 0;
  while (source->next()) ++fading;
  EXPECT_LE(fading, 384);
  EXPECT_EQ(s.progress->position->load(), 8u);
  EXPECT_EQ(s.progress->active.load(), 0);

  write_track(temp / "b.wav", 16000, std::vector<std::int16_t>(16000, 100));
  Source lead;
  auto late = lead.open(temp / "b.wav", 2000, 500);
  ASSERT_TRUE(late.has_value());
  EXPECT_FLOAT_EQ(late->step(), 1.0f / 128.0f);
  for (int i = 0; i < 24000; ++i) ASSERT_EQ(late->next().value(), 0.0f) << i;
  EXPECT_GT(late->next().value(), 0.0f);
  EXPECT_EQ(lead.progress->position->load(), 500u + 24001u * 1000u / 16000u);

  write_track(temp / "c.wav", 100, std::vector<std::int16_t>{-32768, 32767});
  Source tiny;
  auto slow = tiny.open(temp / "c.wav", 0, 0);
  ASSERT_TRUE(slow.has_value());
  EXPECT_FLOAT_EQ(slow->step(), 1.0f);
  EXPECT_NEAR(slow->next().value(), -1.00003f, 1e-5);
  EXPECT_FLOAT_EQ(slow->next().value(), 1.0f);
  EXPECT_FALSE(slow->next().has_value());
}

TEST(TrackSource, RefusesWhatIsNotAMeetingTrack) {
  support::TempDir temp;
  write_track(temp / "short.wav", 16000, std::vector<std::int16_t>(16000));
  write_raw_wav(temp / "stereo.wav", 1, 2, 16, 16000, 64);
  write_raw_wav(temp / "8bit.wav", 1, 1, 8, 16000, 64);
  write_raw_wav(temp / "24bit.wav", 1, 1, 24, 16000, 66);
  write_raw_wav(temp / "double.wav", 3, 1, 64, 16000, 64);
  write_raw_wav(temp / "float.wav", 3, 1, 32, 16000, 64);
  support::write_file(temp / "text.wav", "not a wav");
  Source s;
  EXPECT_FALSE(s.open(temp / "short.wav", 0, 1000).has_value());  // nothing left past its end
  EXPECT_EQ(s.progress->active.load(), 0);
  for (const char* name : {"stereo.wav", "8bit.wav", "24bit.wav", "double.wav", "text.wav", "missing.wav"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(s.open(temp / name, 0, 0).has_value());
  }
  EXPECT_TRUE(s.open(temp / "float.wav", 0, 0).has_value());
}

// The output the player opens: frames pulled by the test.
struct FakeOutputs {
  std::mutex mutex;
  Render render;
  int opened = 0;
  int closed = 0;
  bool fail = false;
  std::vector<float> pull(std::size_t frames) {
    std::vector<float> out(frames);
    Render r;
    {
      std::lock_guard lock(mutex);
      r = render;
    }
    if (r) r(out);
    return out;
  }
};

class FakeOutput final : public Output {
 public:
  explicit FakeOutput(std::shared_ptr<FakeOutputs> outputs) : outputs_(std::move(outputs)) {}
  ~FakeOutput() override {
    std::lock_guard lock(outputs_->mutex);
    ++outputs_->closed;
    outputs_->render = nullptr;
  }

 private:
  std::shared_ptr<FakeOutputs> outputs_;
};

template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 600; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

class Playback : public ::testing::Test {
 protected:
  void SetUp() override { (void)take_error(); }
  void TearDown() override { stop(); }
  // The output the tests' plays open: the fake, scripted through `outputs_`.
  OutputFactory output_ = [outputs = outputs_](std::uint32_t, Render render) -> base::Result<std::unique_ptr<Output>> {
    std::lock_guard lock(outputs->mutex);
    if (outputs->fail) return std::unexpected(base::Report("Connection refused"));
    ++outputs->opened;
    outputs->render = std::move(render);
    return std::unique_ptr<Output>(std::make_unique<FakeOutput>(outputs));
  };
  // A meeting with a system track of 1.0 s and a microphone track whose audio came 100 ms later.
  void add_meeting(const std::string& id, bool with_audio = true) {
    const fs::path folder = meetings_ / id;
    fs::create_directories(folder);
    MeetingManifest m;
    m.id = id;
    m.title = "T";
    m.status = MeetingStatus::complete;
    if (with_audio) {
      write_track(folder / "system.wav", MIX_RATE, std::vector<std::int16_t>(MIX_RATE, 3277));
      write_track(folder / "microphone.wav", MIX_RATE, std::vector<std::int16_t>(MIX_RATE / 2, 16384));
      m.system.samples = MIX_RATE;
      m.system.first_arrival_us = 5'000'000;
      m.microphone.samples = MIX_RATE / 2;
      m.microphone.first_arrival_us = 5'100'000;
    }
    ASSERT_TRUE(write_manifest(folder, m).has_value());
  }
  // One for the whole process: the player keeps an output open a second after a test's playback.
  static inline std::shared_ptr<FakeOutputs> outputs_ = std::make_shared<FakeOutputs>();
  bool all_closed() {
    std::lock_guard lock(outputs_->mutex);
    return outputs_->closed == outputs_->opened;
  }
  support::TempDir temp_;
  fs::path meetings_ = temp_ / "meetings";
};

TEST_F(Playback, PlaysTheMixFromZeroAndReleasesTheOutputAfterASecond) {
  add_meeting("m1");
  ASSERT_TRUE(play_in(meetings_, "m1", 0, output_).has_value());
  EXPECT_TRUE(player_exists());
  const auto loaded = desktop::activity::snapshot();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->length, 1000u);
  EXPECT_TRUE(loaded->playing);
  // From the first frame that sounds (the system track at 0.1), the microphone (0.5) comes in
  // 100 ms later.
  std::vector<float> mix;
  ASSERT_TRUE(eventually([&] {
    for (const float v : outputs_->pull(480)) {
      if (v != 0.0f || !mix.empty()) mix.push_back(v);
    }
    return !mix.empty();
  }));
  const auto rest = outputs_->pull(MIX_RATE / 2);
  mix.insert(mix.end(), rest.begin(), rest.end());
  EXPECT_NEAR(mix[MIX_RATE / 20], 0.1, 0.01);
  const std::size_t first = std::find_if(mix.begin(), mix.end(), [](float v) { return v > 0.35f; }) - mix.begin();
  EXPECT_NEAR(static_cast<double>(first), MIX_RATE / 10.0, MIX_RATE / 100.0);
  EXPECT_NEAR(mix[first + MIX_RATE / 20], 0.6, 0.01);
  (void)outputs_->pull(MIX_RATE);  // past the end of both
  ASSERT_TRUE(eventually([] { return !desktop::activity::snapshot()->playing; }));
  EXPECT_EQ(desktop::activity::snapshot()->position, 1000u);
  ASSERT_TRUE(eventually([&] { return all_closed(); }));
}

TEST_F(Playback, PauseKeepsTheMeetingLoadedWhereItStandsAndStopUnloadsIt) {
  add_meeting("m3");
  ASSERT_TRUE(play_in(meetings_, "m3", 400, output_).has_value());
  auto playing = status();
  ASSERT_TRUE(playing);
  EXPECT_EQ(playing->id, "m3");
  EXPECT_EQ(playing->length_ms, 1000U);
  EXPECT_TRUE(playing->playing);
  pause();
  const auto paused = status();
  ASSERT_TRUE(paused);
  EXPECT_FALSE(paused->playing);
  EXPECT_GE(paused->position_ms, 400U);
  EXPECT_LE(paused->position_ms, paused->length_ms);
  stop();
  EXPECT_FALSE(status());
}

TEST_F(Playback, PositionBeyondTheLengthEndsAtOnce) {
  add_meeting("m2");
  ASSERT_TRUE(play_in(meetings_, "m2", 5000, output_).has_value());
  EXPECT_EQ(desktop::activity::snapshot()->position, 1000u);
  ASSERT_TRUE(eventually([] { return !desktop::activity::snapshot()->playing; }));
}

TEST_F(Playback, Refusals) {
  add_meeting("empty", false);
  auto refused = play_in(meetings_, "empty", 0, output_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "This meeting has no recorded audio");

  add_meeting("m3");
  RECORDINGS_IN_PROGRESS.fetch_add(1);
  refused = play_in(meetings_, "m3", 0, output_);
  RECORDINGS_IN_PROGRESS.fetch_sub(1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Playback waits until the recording stops");

  const std::string lock_path = (meetings_ / "m3" / "active.lock").string();
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  refused = play_in(meetings_, "m3", 0, output_);
  ::close(fd);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Playback waits until the recording stops");

  for (const std::string& id : {std::string(""), std::string(".."), std::string("../x"), std::string("a/b")}) {
    refused = play(id, 0);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message().rfind("No meeting with id ", 0), 0u);
  }
}

TEST_F(Playback, NoSoundServer) {
  add_meeting("m4");
  ASSERT_TRUE(eventually([&] { return all_closed(); }));
  {
    std::lock_guard lock(outputs_->mutex);
    outputs_->fail = true;
  }
  ASSERT_TRUE(play_in(meetings_, "m4", 0, output_).has_value());
  std::optional<std::string> error;
  ASSERT_TRUE(eventually([&] { return (error = take_error()).has_value(); }));
  EXPECT_EQ(*error, "The audio output is unavailable: Connection refused");
  EXPECT_FALSE(desktop::activity::snapshot().has_value());  // unloaded
  std::lock_guard lock(outputs_->mutex);
  outputs_->fail = false;
}

TEST_F(Playback, PlaysIntoTheDefaultSink) {
  if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
  ASSERT_TRUE(eventually([&] { return all_closed(); }));
  support::PulseServer server;
  server.add_null_sink("tavrin_null", "Test sink");
  server.set_default_sink("tavrin_null");

  const fs::path folder = meetings_ / "tone";
  fs::create_directories(folder);
  std::vector<std::int16_t> tone(2 * MIX_RATE);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<std::int16_t>(16000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / MIX_RATE));
  }
  write_track(folder / "system.wav", MIX_RATE, tone);
  MeetingManifest m;
  m.id = "tone";
  m.title = "T";
  m.status = MeetingStatus::complete;
  m.system.samples = tone.size();
  ASSERT_TRUE(write_manifest(folder, m).has_value());

  const fs::path recording = temp_ / "monitor.raw";
  support::Launch parec;
  parec.program = "/usr/bin/parec";
  parec.args = {"--device=tavrin_null.monitor", "--raw", "--format=s16le", "--channels=1", "--rate=48000",
                recording.string()};
  support::Child recorder(parec);
  ASSERT_TRUE(play_in(meetings_, "tone", 0, pulse_output()).has_value());
  double energy = 0;
  ASSERT_TRUE(eventually([&] {
    const std::string bytes = fs::exists(recording) ? support::read_file(recording) : std::string();
    double sum = 0;
    const std::size_t n = bytes.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
      std::int16_t v = 0;
      std::memcpy(&v, bytes.data() + 2 * i, sizeof v);
      sum += (v / 32768.0) * (v / 32768.0);
    }
    if (n > 4800) energy = std::max(energy, std::sqrt(sum / static_cast<double>(n)));
    return energy > 0.05;
  })) << "energy " << energy;
  recorder.signal(SIGTERM);
  (void)recorder.wait();
  ASSERT_TRUE(eventually([] { return !desktop::activity::snapshot()->playing; }));
  stop();
}

}  // namespace
}  // namespace tavrin::meeting::playback
