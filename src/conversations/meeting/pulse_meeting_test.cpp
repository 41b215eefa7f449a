// Meetings recorded on a private PulseAudio server: what is played into the default output
// becomes the system track, a pipe source is the microphone.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iostream>
#include <span>
#include <thread>
#include <utility>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "meeting/os/system_tap.hpp"
#include "meeting/run.hpp"
#include "tavrin/account/account.hpp"
#include "transcription/speech_clips_test.hpp"
#include "support/meeting_audio.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::meeting {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using support::meeting_noise;
using support::peak_correlation;
using support::read_track_wav;
using support::write_raw_floats;
using Wav = support::TrackWav;

support::Launch paplay(const std::string& sink, const fs::path& raw) { return support::paplay_raw(sink, raw); }

RecordingEnvironment test_environment(const fs::path& meetings) {
  RecordingEnvironment env = app_environment();
  env.meetings = [meetings]() -> base::Result<fs::path> { return meetings; };
  env.language = [] { return std::string("en"); };
  env.check_language = [](const std::string&) -> base::Result<void> { return {}; };
  env.signed_in = [] { return true; };
  return env;
}

// The desk microphone, a 48 kHz float pipe source, made the server's default; returns its FIFO.
fs::path add_desk_microphone(support::PulseServer& server) {
  const fs::path fifo = server.add_pipe_source("desk_mic", "Desk microphone", "", "float32le", 48000, 1);
  server.set_default_source("desk_mic");
  return fifo;
}

// Feeds a 440 Hz tone into a pipe microphone in real time. A server that is merely late to read
// gets every block once the pipe has room; what a reader gone for longer has no room for is
// lost, as a microphone nobody listens to loses it, and counted. The test pauses it while the
// server is gone and then has it open the new pipe.
class Speaker {
 public:
  // `block` frames at 48 kHz are written at a time: a pipe source hands each block on as soon as
  // it is written, so a block runs that much ahead of real time.
  explicit Speaker(fs::path fifo, std::size_t block_frames = 4800)
      : thread_([this, fifo, block_frames](std::stop_token stop) {
          std::size_t at = 0;
          while (!stop.stop_requested()) {
            const int generation = generation_.load();
            // Read-write keeps the open from waiting for the server's reading end.
            const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            std::vector<float> block(block_frames);
            const auto period = std::chrono::microseconds(block_frames * 1'000'000 / 48000);
            auto next = std::chrono::steady_clock::now();
            while (!stop.stop_requested() && generation == generation_.load()) {
              if (paused_.load() || fd < 0) {
                std::this_thread::sleep_for(10ms);
                next = std::chrono::steady_clock::now();
                continue;
              }
              for (auto& sample : block) {
                sample = 0.3f * static_cast<float>(std::sin(2 * M_PI * 440.0 * static_cast<double>(at++) / 48000));
              }
              write_block(fd, std::as_bytes(std::span(block)));
              next += period;
              std::this_thread::sleep_until(next);
            }
            if (fd >= 0) ::close(fd);
          }
        }) {}
  void pause() { paused_.store(true); }
  // The bytes that found no room in the pipe since the last call.
  std::uint64_t take_lost_bytes() { return lost_.exchange(0); }
  void resume_on_new_pipe() {
    generation_.fetch_add(1);
    paused_.store(false);
  }

 private:
  // How long a block waits for room: a server that falls this far behind is not listening.
  static constexpr auto kPatience = 500ms;

  void write_block(int fd, std::span<const std::byte> bytes) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd, bytes.data(), bytes.size());
      if (written > 0) {
        bytes = bytes.subspan(static_cast<std::size_t>(written));
        continue;
      }
      if (written < 0 && errno == EINTR) continue;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
      if ((written < 0 && errno != EAGAIN) || left.count() <= 0) break;
      pollfd room{fd, POLLOUT, 0};
      (void)::poll(&room, 1, static_cast<int>(left.count()));
    }
    lost_.fetch_add(bytes.size());
  }

  std::atomic<std::uint64_t> lost_{0};
  std::atomic<bool> paused_{false};
  std::atomic<int> generation_{0};
  std::jthread thread_;  // last: it stops before the flags go
};

TEST(MeetingOnPulse, RecordsWhatTheComputerPlaysAndTheMicrophoneAsTwoTracks) {
  if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
  base::log::Capture logs("tavrin=debug");
  support::TempDir temp;
  support::PulseServer server;
  server.add_null_sink("room", "Room");  // the server's own output is "speakers"
  server.set_default_sink("speakers");
  const fs::path fifo = add_desk_microphone(server);

  // The computer plays noise, then speech: the track is compared with the noise (its first half
  // second), and the speech gives the final transcript the system track to send, which fails
  // without an account. Noise alone may or may not sound like speech to the detector, and a
  // meeting whose system track holds none completes with the microphone's failure noted.
  namespace clips = ::tavrin::transcription::testing;
  if (!clips::have_speech_tools()) GTEST_SKIP() << "espeak-ng or sox is not installed; scripts/setup installs them";
  const auto spoken = clips::speak(temp.path(), "remote", "en", 160, "Please send the report to the whole team");
  ASSERT_TRUE(spoken && !spoken->empty());
  std::vector<float> remote = meeting_noise(7, 2 * 16000);
  remote.insert(remote.end(), spoken->begin(), spoken->end());
  const auto other = meeting_noise(99, 2 * 16000);
  const fs::path remote_raw = write_raw_floats(temp / "remote.raw", remote);
  const fs::path other_raw = write_raw_floats(temp / "other.raw", other);

  StartRequest request;
  request.title = "Standup";
  auto speaker = std::make_unique<Speaker>(fifo);
  // When the recording was asked to stop: what comes after it (saving, the final transcript's
  // attempt) is not recorded, and a busy machine can make it take seconds.
  std::atomic<std::chrono::steady_clock::rep> stopped_at{0};
  std::jthread player([&, stop = request.stop] {
    std::this_thread::sleep_for(1s);
    support::Child remote_play(paplay("speakers", remote_raw));
    support::Child other_play(paplay("room", other_raw));
    remote_play.wait();
    other_play.wait();
    std::this_thread::sleep_for(1s);
    stopped_at.store(std::chrono::steady_clock::now().time_since_epoch().count());
    stop->store(true);
  });

  const RecordingEnvironment env = test_environment(temp / "meetings");
  testing::internal::CaptureStdout();
  const auto begun = std::chrono::steady_clock::now();
  const auto recorded = record_meeting(request, env);
  const std::string out = testing::internal::GetCapturedStdout();
  speaker.reset();
  player.join();
  const double seconds = std::chrono::duration<double>(
      std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(stopped_at.load())) - begun).count();

  // Nobody is signed in here, so the final transcript cannot be made: the meeting fails with the
  // sign-in sentence and keeps both tracks.
  ASSERT_FALSE(recorded.has_value());
  EXPECT_EQ(recorded.error().message(), ::tavrin::tavrin::account::not_signed_in().text());
  EXPECT_NE(out.find("Recording 'Standup' (Ctrl-C to stop)"), std::string::npos) << out;
  const auto meetings = temp / "meetings";
  ASSERT_EQ(std::distance(fs::directory_iterator(meetings), fs::directory_iterator()), 1);
  const fs::path folder = fs::directory_iterator(meetings)->path();
  const auto manifest = read_manifest(folder).value();
  EXPECT_EQ(manifest.status, MeetingStatus::failed);
  EXPECT_EQ(manifest.system.dropped_packets, 0u);
  EXPECT_EQ(manifest.microphone.dropped_packets, 0u);

  const Wav system = read_track_wav(folder / "system.wav");
  const Wav mic = read_track_wav(folder / "microphone.wav");
  for (const auto& [wav, track] : {std::pair{&system, &manifest.system}, std::pair{&mic, &manifest.microphone}}) {
    EXPECT_EQ(wav->rate, 16000u);
    EXPECT_EQ(wav->channels, 1u);
    // The whole recording, within what its start and end take.
    EXPECT_NEAR(static_cast<double>(wav->samples.size()), seconds * 16000, 0.15 * seconds * 16000)
        << track->file << ": first sound after " << static_cast<double>(track->first_arrival_us.value_or(0)) / 1e6
        << " s of " << seconds << " s";
  }
  EXPECT_GT(peak_correlation(system.samples, remote), 0.8);
  if (HasFailure()) {
    for (const auto& event : logs.events()) std::cerr << base::log::format_line(event, false) << "\n";
  }
  EXPECT_LT(peak_correlation(system.samples, other), 0.3);
  double mic_energy = 0;
  for (float s : mic.samples) mic_energy += s * s;
  EXPECT_GT(mic_energy / static_cast<double>(mic.samples.size()), 0.01);  // the 0.3 sine, about 0.045
}

// The monitor as the server lists it refused, the next road, the server's own default monitor,
// records what the computer plays.
TEST(MeetingOnPulse, TheDefaultMonitorRecordsWhenTheListedMonitorIsRefused) {
  if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
  base::log::Capture logs("tavrin=info");
  support::TempDir temp;
  support::PulseServer server;
  const fs::path raw = write_raw_floats(temp / "played.raw", meeting_noise(3, 3 * 16000));
  const os::SystemAudioRoad roads[] = {
      {"monitor", [](const capture::CaptureOutput&) -> base::Result<capture::SourcePtr> {
         return std::unexpected(base::Report("the monitor stream was refused"));
       }},
      os::system_audio_roads()[1]};
  auto [sender, receiver] = base::channel<AudioChunk>(256);
  capture::CaptureOutput output{sender, base::steady_clock().now(), std::make_shared<std::atomic<std::uint64_t>>(0),
                                MeetingSource::system, &base::steady_clock()};
  auto source = os::open_first_road(roads, output);
  ASSERT_TRUE(source.has_value()) << source.error().alternate();
  EXPECT_EQ(logs.find("system audio recorded on a fallback").size(), 1U);
  support::Child player(paplay("speakers", raw));
  double energy = 0;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (energy < 1.0 && std::chrono::steady_clock::now() < until) {
    if (auto reason = (*source)->run(output)) FAIL() << *reason;
    while (auto chunk = receiver.try_recv()) {
      for (const float sample : chunk->samples) energy += static_cast<double>(sample) * sample;
    }
  }
  (void)player.wait();
  EXPECT_GE(energy, 1.0) << "what was played reached the track";
}

// A sound server with no output has no monitor to record: every road to the system track fails,
// the meeting records the microphone, and its manifest says, while it records and at the end,
// that the system track is missing and why.
TEST(MeetingOnPulse, WithNoMonitorTheSystemTrackIsMarkedMissing) {
  if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
  base::log::Capture logs("tavrin=info");
  support::TempDir temp;
  support::PulseServer server;
  const fs::path fifo = add_desk_microphone(server);
  (void)server.pactl({"unload-module", "module-null-sink"});  // the only output, and its monitor
  auto speaker = std::make_unique<Speaker>(fifo);

  StartRequest request;
  request.title = "No output";
  const fs::path meetings = temp / "meetings";
  std::optional<std::string> while_recording;
  std::jthread watcher([&, stop = request.stop] {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!while_recording && std::chrono::steady_clock::now() < until) {
      std::error_code error;
      if (fs::exists(meetings, error)) {
        for (const auto& entry : fs::directory_iterator(meetings, error)) {
          if (auto manifest = read_manifest(entry.path())) while_recording = manifest->system.missing;
        }
      }
      std::this_thread::sleep_for(100ms);
    }
    std::this_thread::sleep_for(1s);
    stop->store(true);
  });
  testing::internal::CaptureStdout();
  const auto recorded = record_meeting(request, test_environment(meetings));
  (void)testing::internal::GetCapturedStdout();
  watcher.join();
  speaker.reset();

  ASSERT_TRUE(while_recording.has_value()) << "the recording manifest says the track is missing";
  EXPECT_NE(while_recording->find("no system audio source could be opened"), std::string::npos) << *while_recording;
  for (const char* road : {"monitor: ", "default monitor: ", "screen capture: "}) {
    EXPECT_NE(while_recording->find(road), std::string::npos) << *while_recording;
  }
  ASSERT_FALSE(recorded.has_value());  // nobody is signed in for the final transcript
  ASSERT_EQ(std::distance(fs::directory_iterator(meetings), fs::directory_iterator()), 1);
  const auto manifest = read_manifest(fs::directory_iterator(meetings)->path()).value();
  EXPECT_EQ(manifest.system.samples, 0U);
  EXPECT_EQ(manifest.system.missing, while_recording);
  EXPECT_GT(manifest.microphone.samples, 0U);
  EXPECT_EQ(manifest.microphone.missing, std::nullopt);
  EXPECT_EQ(logs.find("a meeting track is not being recorded").size(), 1U);
}

TEST(MeetingOnPulse, ASoundServerThatComesBackResumesBothTracks) {
  if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
  base::log::Capture logs("tavrin=info");
  support::TempDir temp;
  support::PulseServer server;
  server.set_default_sink("speakers");
  const fs::path fifo = add_desk_microphone(server);
  Speaker speaker(fifo);

  StartRequest request;
  std::jthread outage([&, stop = request.stop] {
    std::this_thread::sleep_for(2s);
    speaker.pause();
    server.kill();
    std::this_thread::sleep_for(2s);
    server.start();
    server.set_default_sink("speakers");
    fs::remove(fifo);  // left behind by the killed server
    add_desk_microphone(server);
    // A pipe keeps what nobody reads yet, which no microphone does: speak once it listens again.
    support::eventually([&] { return logs.find("meeting microphone opened").size() >= 2; }, 30s);
    speaker.resume_on_new_pipe();
    std::this_thread::sleep_for(3s);
    stop->store(true);
  });
  const auto recorded = record_meeting(request, test_environment(temp / "meetings"));
  outage.join();
  // The final transcript now runs for real: without an account it fails when the detector hears
  // speech in the resumed tracks and completes empty when it hears none. Either way the folder
  // and both tracks are there; this test is about the resumption.
  (void)recorded;
  const fs::path folder = fs::directory_iterator(temp / "meetings")->path();
  const auto manifest = read_manifest(folder).value();

  for (const char* source : {"system", "microphone"}) {
    SCOPED_TRACE(source);
    const auto of_source = [&](std::string_view message) {
      std::vector<base::log::Event> out;
      for (auto& event : logs.find(message)) {
        if (event.field("source") == source) out.push_back(event);
      }
      return out;
    };
    const auto stops = of_source("meeting capture source stopped; keeping the other source and retrying");
    // The audio layer notices the restart on its own watch; a microphone stream opened on the new
    // server before that notice is ended by it once more.
    EXPECT_GE(stops.size(), 1u);
    EXPECT_LE(stops.size(), std::string_view(source) == "system" ? 1u : 2u);
    const auto failures = of_source("could not open meeting capture source; retrying");
    EXPECT_GE(failures.size(), 1u);
    for (std::size_t i = 1; i < failures.size(); ++i) EXPECT_NE(failures[i].field("error"), failures[i - 1].field("error"));
    const auto started = of_source("meeting capture source started");
    ASSERT_GE(started.size(), 2u);
    EXPECT_EQ(started.back().field("resumed"), "true");
  }
  std::uint64_t gap_ms = 0;
  for (const auto& gap : manifest.system.gaps) gap_ms += gap.duration_ms;
  // The 2 s outage, plus the server's start and the reopening pause at most.
  EXPECT_GE(gap_ms, 1500u);
  EXPECT_LE(gap_ms, 6000u);
  // The system track kept to real time through the outage; the microphone track lost none of it
  // (a pipe microphone can hand over a burst it held when it resumes, so it may run longer).
  const double duration = static_cast<double>(manifest.duration_ms.value_or(0)) * 16.0;
  const auto track_end = [](const TrackManifest& track) {
    return static_cast<double>(track.samples) + static_cast<double>(track.first_arrival_us.value_or(0)) * 0.016;
  };
  EXPECT_NEAR(track_end(manifest.system), duration, 0.1 * duration);
  EXPECT_GE(track_end(manifest.microphone), 0.9 * duration);
  if (HasFailure()) {
    for (const auto* track : {&manifest.system, &manifest.microphone}) {
      std::cerr << manifest.duration_ms.value_or(0) << " ms; " << track->file << ": first arrival " << track->first_arrival_us.value_or(0) << " us, " << track->samples
                << " samples, gaps";
      for (const auto& gap : track->gaps) std::cerr << " " << gap.start_ms << "+" << gap.duration_ms;
      std::cerr << "\n";
    }
    for (const auto& event : logs.events()) std::cerr << base::log::format_line(event, false) << "\n";
  }
}

// A sound server too busy to run for a moment hands over what the computer played late, in a
// burst. The system track keeps it as it was played: silence put in for the wait would split it
// and push everything after it late.
TEST(MeetingOnPulse, AServerThatStallsWhileTheComputerPlaysLeavesNoSilenceInWhatItPlayed) {
  if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
  base::log::Capture logs("tavrin=info");
  support::TempDir temp;
  support::PulseServer server;
  server.set_default_sink("speakers");
  const fs::path fifo = add_desk_microphone(server);
  const std::vector<float> remote = meeting_noise(7, 4 * 16000);
  const fs::path remote_raw = write_raw_floats(temp / "remote.raw", remote);

  StartRequest request;
  auto speaker = std::make_unique<Speaker>(fifo);
  std::jthread player([&, stop = request.stop] {
    std::this_thread::sleep_for(1s);
    support::Child remote_play(paplay("speakers", remote_raw));
    std::this_thread::sleep_for(1500ms);
    server.stall(700ms);
    remote_play.wait();
    std::this_thread::sleep_for(1s);
    stop->store(true);
  });
  (void)record_meeting(request, test_environment(temp / "meetings"));
  speaker.reset();
  player.join();

  const fs::path folder = fs::directory_iterator(temp / "meetings")->path();
  const auto manifest = read_manifest(folder).value();
  const Wav system = read_track_wav(folder / "system.wav");
  // The noise's start, and its fourth second, played after the stall, where the start puts it.
  EXPECT_GT(peak_correlation(system.samples, remote), 0.8);
  EXPECT_GT(peak_correlation(system.samples, remote, 3 * 16000), 0.8);
  const double duration = static_cast<double>(manifest.duration_ms.value_or(0)) * 16.0;
  const double end = static_cast<double>(system.samples.size()) +
                     static_cast<double>(manifest.system.first_arrival_us.value_or(0)) * 0.016;
  EXPECT_NEAR(end, duration, 0.02 * duration) << manifest.duration_ms.value_or(0) << " ms recorded";
  if (HasFailure()) {
    for (const auto& event : logs.events()) std::cerr << base::log::format_line(event, false) << "\n";
  }
}

// Transcript lines are placed by their position in a track; a track that runs long or short of
// the recording moves them. The computer plays, falls idle (its monitor then says nothing), and
// plays again; the microphone speaks throughout.
TEST(MeetingOnPulse, BothTracksKeepTheRecordingsTimeOverAMinute) {
  if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
  base::log::Capture logs("tavrin=info");
  support::TempDir temp;
  support::PulseServer server;
  server.set_default_sink("speakers");
  const fs::path fifo = add_desk_microphone(server);
  const fs::path first_raw = write_raw_floats(temp / "first.raw", meeting_noise(7, 2 * 16000));
  const fs::path second_raw = write_raw_floats(temp / "second.raw", meeting_noise(8, 5 * 16000));

  StartRequest request;
  auto speaker = std::make_unique<Speaker>(fifo, 480);
  std::uint64_t lost_while_recording = 0;
  std::jthread player([&, stop = request.stop] {
    const auto begun = std::chrono::steady_clock::now();
    (void)speaker->take_lost_bytes();  // before the recording nobody listened
    std::this_thread::sleep_until(begun + 1s);
    support::Child(paplay("speakers", first_raw)).wait();
    std::this_thread::sleep_until(begun + 30s);
    support::Child(paplay("speakers", second_raw)).wait();
    std::this_thread::sleep_until(begun + 60s);
    lost_while_recording = speaker->take_lost_bytes();
    stop->store(true);
  });
  // The final transcript may fail (nobody's account is real here); a recording that ended before
  // its minute shows in the duration below, with the log. The player keeps playing to its minute
  // either way, so it is joined before the speaker it feeds goes.
  const auto recorded = record_meeting(request, test_environment(temp / "meetings"));
  player.join();
  speaker.reset();
  const auto dump_log = [&] {
    if (!recorded) std::cerr << "the recording ended with: " << recorded.error().message() << "\n";
    for (const auto& event : logs.events()) std::cerr << base::log::format_line(event, false) << "\n";
  };

  ASSERT_EQ(std::distance(fs::directory_iterator(temp / "meetings"), fs::directory_iterator()), 1);
  const fs::path folder = fs::directory_iterator(temp / "meetings")->path();
  const auto manifest = read_manifest(folder).value();
  const double duration_ms = static_cast<double>(manifest.duration_ms.value_or(0));
  if (duration_ms <= 59'000) dump_log();
  ASSERT_GT(duration_ms, 59'000);
  for (const auto* track : {&manifest.system, &manifest.microphone}) {
    SCOPED_TRACE(track->file);
    // A track starts at its first arrival and runs to the end of the recording.
    const Wav wav = read_track_wav(folder / track->file);
    ASSERT_EQ(wav.rate, 16000u);
    const double end_ms = static_cast<double>(track->first_arrival_us.value_or(0)) / 1000 +
                          static_cast<double>(wav.samples.size()) / 16;
    EXPECT_NEAR(end_ms, duration_ms, 0.002 * duration_ms)
        << "first arrival " << track->first_arrival_us.value_or(0) << " us, " << wav.samples.size() << " samples; "
        << lost_while_recording << " bytes of the microphone found no room in its pipe";
  }
  if (HasFailure()) dump_log();
}

}  // namespace
}  // namespace tavrin::meeting
