// A meeting recorded by the desktop app as a user asks for it: `tavrin app --hidden` under an X
// server and a sound server of the test's own (a pipe microphone: the app never takes a monitor
// for one), `tavrin meetings record` and `tavrin meetings
// stop`, then the meeting folder on disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "app_with_sound.hpp"
#include "support/keyring_session.hpp"
#include "support/meeting_audio.hpp"
#include "support/tree_paths.hpp"
#include "support/pattern.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The microphone's pipe fed in real time, 100 ms a block: silence, then `speech` from sample
// `from` on, then silence until stopped. What the pipe has no room for is counted in `refused`.
std::jthread speak_into(const std::filesystem::path& fifo, const std::vector<float>& speech, std::size_t from,
                        std::atomic<std::size_t>& refused) {
  return std::jthread([&speech, &refused, fifo, from](std::stop_token token) {
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    std::size_t at = 0;
    auto next = std::chrono::steady_clock::now();
    while (!token.stop_requested()) {
      std::vector<float> block(1600, 0.0f);
      for (auto& sample : block) {
        if (at >= from && at - from < speech.size()) sample = speech[at - from];
        ++at;
      }
      const ssize_t wrote = ::write(fd, block.data(), block.size() * sizeof(float));
      refused += block.size() * sizeof(float) - static_cast<std::size_t>(std::max<ssize_t>(wrote, 0));
      next += std::chrono::milliseconds(100);
      std::this_thread::sleep_until(next);
    }
    ::close(fd);
  });
}

// The app's surroundings, with settings that leave the spoken language alone. The stand-in
// scripts no transcription: the final transcript fails at once with its reason.
class MeetingsInTheApp : public AppWithSound {
 protected:
  void SetUp() override {
    AppWithSound::SetUp();
    if (IsSkipped()) return;
    write_settings_without_language_detection(data.path());
  }
};

TEST_F(MeetingsInTheApp, RecordAndStopLeaveBothTracksAndTheManifest) {
  support::Child app(launch({"app", "--hidden"}));
  ASSERT_TRUE(support::eventually([&] { return app_ready(data.path()); }, 60s)) << app.err_so_far();

  // The remote side says words, which the speech detector tells from noise as a person's voice:
  // noise alone it hears as speech in some runs only, and the final transcript then had nothing
  // to send.
  fs::create_directories(data / "speech");
  const auto remote = support::spoken_words(data / "speech", "Hello world, this is the remote side of the meeting");
  ASSERT_GT(remote.size(), 16000u) << "espeak-ng and sox make the remote speech; scripts/setup installs them";
  const auto other = support::meeting_noise(99, 3 * 16000);
  const fs::path remote_raw = support::write_raw_floats(data / "remote.raw", remote);
  const fs::path other_raw = support::write_raw_floats(data / "other.raw", other);

  const auto record = support::run(launch({"meetings", "record", "--title", "Standup"}));
  ASSERT_EQ(record.status, 0) << record.out << record.err << app.err_so_far();
  EXPECT_EQ(record.out, "Recording “Standup”; `tavrin meetings stop` stops and transcribes it\n");
  ASSERT_TRUE(support::eventually([&] { return app.out_so_far().find("Recording 'Standup' (Ctrl-C to stop)") != std::string::npos; }))
      << app.out_so_far();
  // The recording shows its pill, "Tavrin meeting recording", 640 × 48.
  const bool xdotool = x11test::have("xdotool");
  const auto geometry = [](const char* name) {
    std::string out;
    if (x11test::run({"xdotool", "search", "--onlyvisible", "--name", name, "getwindowgeometry"}, &out) != 0) return std::string();
    return out;
  };
  if (xdotool) {
    std::string pill;
    EXPECT_TRUE(support::eventually([&] { return !(pill = geometry("^Tavrin meeting recording$")).empty(); }))
        << app.err_so_far();
    EXPECT_NE(pill.find("Geometry: 640x48"), std::string::npos) << pill;
  }
  const fs::path meetings = data / "meetings";
  ASSERT_EQ(std::distance(fs::directory_iterator(meetings), fs::directory_iterator()), 1);
  const fs::path folder = fs::directory_iterator(meetings)->path();
  EXPECT_EQ(nlohmann::json::parse(support::read_file(folder / "manifest.json"))["status"], "recording");

  // The microphone speaks the other fixture in real time once the remote side has finished, then
  // keeps to silence: sound on both sides at once would be what the bleed gate takes for the
  // speakers heard by the microphone. What the pipe has no room for is lost, as a microphone
  // nobody listens to loses it.
  const std::size_t microphone_from = 16000 + remote.size() + 16000;
  std::atomic<std::size_t> refused{0};  // bytes the pipe had no room for
  std::jthread speaker = speak_into(fifo, other, microphone_from, refused);
  std::this_thread::sleep_for(1s);
  {
    support::Child remote_play(support::paplay_raw("speakers", remote_raw));
    remote_play.wait();
  }
  std::this_thread::sleep_for(8s);

  const auto stop = support::run(launch({"meetings", "stop"}));
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(stop.out, "Stopped recording; transcribing the meeting\n");
  nlohmann::json manifest;
  ASSERT_TRUE(support::eventually(
      [&] {
        manifest = nlohmann::json::parse(support::read_file(folder / "manifest.json"));
        return manifest["status"] == "complete" || manifest["status"] == "failed";
      },
      60s))
      << manifest.dump() << app.err_so_far();
  // Until the final transcript is made, the meeting fails with its reason and keeps its tracks.
  if (manifest["status"] == "failed") {
    EXPECT_FALSE(manifest["error"].get<std::string>().empty());
  }
  EXPECT_EQ(manifest["title"], "Standup");
  // The pill goes with the recording; the finished meeting announces itself on "Tavrin meeting".
  if (xdotool) EXPECT_TRUE(support::eventually([&] { return geometry("^Tavrin meeting recording$").empty(); }));
  if (xdotool && manifest["status"] == "complete") {
    std::string finished;
    EXPECT_TRUE(support::eventually([&] { return !(finished = geometry("^Tavrin meeting$")).empty(); }));
    EXPECT_NE(finished.find("Geometry: 420x64"), std::string::npos) << finished;
  }

  const double duration = manifest["duration_ms"].get<double>() * 16.0;
  EXPECT_GT(duration, 11 * 16000.0);
  for (const char* track : {"system", "microphone"}) {
    SCOPED_TRACE(track);
    const auto& entry = manifest[track];
    const auto wav = support::read_track_wav(folder / entry["file"].get<std::string>());
    EXPECT_EQ(wav.rate, 16000u);
    EXPECT_EQ(wav.channels, 1u);
    EXPECT_EQ(wav.samples.size(), entry["samples"].get<std::size_t>());
    EXPECT_EQ(entry["dropped_packets"], 0);
    // The track runs from its first arrival to the end of the recording.
    const double first = entry["first_arrival_us"].is_null() ? 0.0 : entry["first_arrival_us"].get<double>() * 0.016;
    EXPECT_NEAR(static_cast<double>(wav.samples.size()) + first, duration, 0.03 * duration)
        << "the microphone's pipe had no room for " << refused.load() / sizeof(float) << " samples";
  }
  // Each track heard its own side alone.
  const auto system = support::read_track_wav(folder / "system.wav");
  EXPECT_GT(support::peak_correlation(system.samples, remote), 0.8);
  EXPECT_LT(support::peak_correlation(system.samples, other), 0.3);
  const auto microphone = support::read_track_wav(folder / "microphone.wav");
  EXPECT_GT(support::peak_correlation(microphone.samples, other), 0.8);
  EXPECT_LT(support::peak_correlation(microphone.samples, remote), 0.3);

  // `tavrin meetings copy-last` puts the finished meeting's Markdown on the desktop clipboard.
  if (x11test::have("xclip")) {
    const auto copied = support::run(launch({"meetings", "copy-last"}));
    EXPECT_EQ(copied.status, 0) << copied.err;
    EXPECT_EQ(copied.out, "Copied the last meeting transcript\n") << copied.err;
    std::string clipboard;
    EXPECT_EQ(x11test::run({"xclip", "-o", "-selection", "clipboard", "-t", "UTF8_STRING"}, &clipboard, {}, 3000ms), 0);
    // The stand-in heard "Hello world." in the meeting's speech; the Markdown names each turn's
    // speaker and its time, which moves with when the player got going.
    // When the microphone's noise was sent too, the stand-in's "A" of each track is told apart by
    // its track.
    EXPECT_TRUE(support::contains_match(clipboard, R"(^\*\*Speaker A(?: \(system audio\))?\*\* · 00:0\d\nHello world\.)"))
        << clipboard;
  }

  if (HasFailure()) std::cerr << support::read_file(data / "logs" / "process.log");
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(30s).status, 0);
  // The quit after a meeting records the local API's stop and flushes the shared event log.
  const auto log = support::read_file(data / "logs" / "process.log");
  EXPECT_EQ(log.find("could not record local API shutdown"), std::string::npos) << log;
  EXPECT_EQ(log.find("could not flush the event log before quitting"), std::string::npos) << log;
  EXPECT_NE(support::read_file(data / "logs" / "live.ndjson").find(R"("kind":"api_server_stopped")"), std::string::npos);
}

// One person speaks on each track, and the stand-in diarizes each upload alone: both come back as
// "A". The transcript file and the summary request still name two speakers, each by its track.
TEST_F(MeetingsInTheApp, OneSpeakerOnEachTrackStaysTwoSpeakers) {
  support::write_file(data / "settings.json",
                      R"({"language_detection": false, "meetings": {"enabled": true, "summaries": "tavrin"}})");
  support::Child app(launch({"app", "--hidden"}));
  ASSERT_TRUE(support::eventually([&] { return app_ready(data.path()); }, 60s)) << app.err_so_far();
  fs::create_directories(data / "speech");
  const auto remote = support::spoken_words(data / "speech", "Hello world, this is the remote side of the meeting");
  ASSERT_GT(remote.size(), 16000u) << "espeak-ng and sox make the speech; scripts/setup installs them";
  fs::create_directories(data / "near");
  const auto near = support::spoken_words(data / "near", "Thank you, and this is the near side answering");
  ASSERT_GT(near.size(), 16000u);
  const fs::path remote_raw = support::write_raw_floats(data / "remote.raw", remote);

  const auto record = support::run(launch({"meetings", "record", "--title", "Two sides"}));
  ASSERT_EQ(record.status, 0) << record.out << record.err << app.err_so_far();
  ASSERT_TRUE(support::eventually([&] { return app.out_so_far().find("Recording 'Two sides'") != std::string::npos; }))
      << app.out_so_far();
  const fs::path folder = fs::directory_iterator(data / "meetings")->path();
  // The microphone speaks once the remote side has finished, so that neither is the other's echo.
  const std::size_t microphone_from = 16000 + remote.size() + 16000;
  std::atomic<std::size_t> refused{0};
  std::jthread speaker = speak_into(fifo, near, microphone_from, refused);
  std::this_thread::sleep_for(1s);
  {
    support::Child remote_play(support::paplay_raw("speakers", remote_raw));
    remote_play.wait();
  }
  std::this_thread::sleep_for(1s + std::chrono::milliseconds(near.size() / 16) + 3s);
  ASSERT_EQ(support::run(launch({"meetings", "stop"})).status, 0);

  nlohmann::json manifest;
  ASSERT_TRUE(support::eventually(
      [&] {
        manifest = nlohmann::json::parse(support::read_file(folder / "manifest.json"));
        return manifest["status"] == "failed" ||
               (manifest["status"] == "complete" && manifest.contains("notes") && manifest["notes"].is_object());
      },
      120s))
      << manifest.dump() << app.err_so_far();
  ASSERT_EQ(manifest["status"], "complete") << manifest.dump();
  const std::string markdown = support::read_file(folder / "transcript.md");
  EXPECT_TRUE(support::contains_match(markdown, R"(\*\*\d\d:\d\d Speaker A \(system audio\)\*\*  Hello world\.\n)")) << markdown;
  EXPECT_TRUE(support::contains_match(markdown, R"(\*\*\d\d:\d\d Speaker A \(microphone\)\*\*  Hello world\.\n)")) << markdown;
  const auto summaries = standin.requests("POST", "/api/v1/summarize");
  ASSERT_EQ(summaries.size(), 1u);
  const std::string sent = summaries[0].dump();
  EXPECT_NE(sent.find("Speaker A (system audio): Hello world."), std::string::npos) << sent;
  EXPECT_NE(sent.find("Speaker A (microphone): Hello world."), std::string::npos) << sent;

  if (HasFailure()) std::cerr << support::read_file(data / "logs" / "process.log");
  speaker.request_stop();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(30s).status, 0);
}

// A meeting recorded and stopped in the app names its remote speaker by voice: "Ilo Varm" is
// saved with the print the system track's job result gives speaker A (the system track's job is
// answered first), on an unlocked keyring on the app's own session bus.
TEST_F(MeetingsInTheApp, ARecordedMeetingsSpeakerIsRecognisedByVoice) {
  if (!support::KeyringSession::available()) GTEST_SKIP() << "the keyring comes with scripts/setup";
  support::KeyringSession keyring;
  const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const auto on_bus = [&](std::vector<std::string> args) {
    support::Launch l = launch(std::move(args));
    l.env["DBUS_SESSION_BUS_ADDRESS"] = bus;
    return l;
  };
  support::write_file(data / "settings.json",
                      R"({"language_detection": false, "meetings": {"enabled": true, "speaker_recognition": true}})");
  std::string ilo;
  ASSERT_TRUE(support::eventually([&] {
    support::Launch add;
    add.program = support::built(SPEAKER_VAULT_EXE);
    add.args = {"add", "Ilo Varm", "ilo.wav"};
    add.env["TAVRIN_APPLICATION_SUPPORT_DIR"] = data.path().string();
    add.env["DBUS_SESSION_BUS_ADDRESS"] = bus;
    const auto added = support::run(add);
    ilo = added.out.substr(0, added.out.find('\n'));
    return added.status == 0;
  }, 60s));
  const auto job = [](const char* text, const char* prints) {
    std::string reply = std::string(R"({"status": 200, "json": {"state": "succeeded", "is_complete": true, "result": {"text": ")") +
                        text + R"(", "segments": [{"speaker": "A", "words": [{"word_with_punctuation": ")" + text +
                        R"(", "word": "w", "start": 0.5, "end": 1.5}]}])";
    if (prints) reply += std::string(R"(, "speaker_embeddings": )") + prints;
    return nlohmann::json::parse(reply + "}}}");
  };
  standin.script("GET", "/api/v1/recognition/jobs/",
                 {job("Budget first.", R"({"model_version": "redimnet2-b6-vb2-vox2-lm", "dimension": 3,
                      "speakers": {"A": {"embedding": [1.0, 0.0, 0.0], "speech_seconds": 3.0}}})"),
                  job("Thanks.", nullptr)},
                 true);
  support::Child app(on_bus({"app", "--hidden"}));
  ASSERT_TRUE(support::eventually([&] { return app_ready(data.path()); }, 60s)) << app.err_so_far();
  fs::create_directories(data / "speech");
  const auto remote = support::spoken_words(data / "speech", "Hello world, this is the remote side of the meeting");
  ASSERT_GT(remote.size(), 16000u) << "espeak-ng and sox make the speech; scripts/setup installs them";
  fs::create_directories(data / "near");
  const auto near = support::spoken_words(data / "near", "Thank you, and this is the near side answering");
  const fs::path remote_raw = support::write_raw_floats(data / "remote.raw", remote);

  const auto record = support::run(on_bus({"meetings", "record", "--title", "Budget"}));
  ASSERT_EQ(record.status, 0) << record.out << record.err << app.err_so_far();
  ASSERT_TRUE(support::eventually([&] { return app.out_so_far().find("Recording 'Budget'") != std::string::npos; }))
      << app.out_so_far();
  const fs::path folder = fs::directory_iterator(data / "meetings")->path();
  std::atomic<std::size_t> refused{0};
  std::jthread speaker = speak_into(fifo, near, 16000 + remote.size() + 16000, refused);
  std::this_thread::sleep_for(1s);
  {
    support::Child remote_play(support::paplay_raw("speakers", remote_raw));
    remote_play.wait();
  }
  std::this_thread::sleep_for(1s + std::chrono::milliseconds(near.size() / 16) + 3s);
  ASSERT_EQ(support::run(on_bus({"meetings", "stop"})).status, 0);
  nlohmann::json manifest;
  ASSERT_TRUE(support::eventually(
      [&] {
        manifest = nlohmann::json::parse(support::read_file(folder / "manifest.json"));
        return manifest["status"] == "failed" || manifest["status"] == "complete";
      },
      120s))
      << manifest.dump() << app.err_so_far();
  ASSERT_EQ(manifest["status"], "complete") << manifest.dump();

  const auto shown = support::run(on_bus({"meetings", "show", folder.filename().string()}));
  EXPECT_NE(shown.out.find("**Ilo Varm**"), std::string::npos) << shown.out << shown.err;
  const auto speakers = nlohmann::json::parse(support::read_file(folder / "speakers.json"), nullptr, false);
  nlohmann::json a;
  for (const auto& member : speakers.value("speakers", nlohmann::json::array())) {
    if (member.value("source", "") == "system" && member.value("speaker", "") == "A") a = member;
  }
  ASSERT_TRUE(a.is_object()) << speakers.dump();
  EXPECT_EQ(a["recognized"]["profile"], ilo) << a.dump();
  EXPECT_EQ(a["recognized"]["decision"], "absolute") << a.dump();
  EXPECT_EQ(a["recognized"]["evidence"], "voice") << a.dump();
  EXPECT_TRUE(fs::exists(folder / "voiceprints.sealed"));

  if (HasFailure()) std::cerr << support::read_file(data / "logs" / "process.log");
  speaker.request_stop();
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(30s).status, 0);
}

// The sizes a track's header gives, as a reader that trusts it takes them: the RIFF size and the
// data size of the 44-byte header our tracks have.
std::pair<std::uint32_t, std::uint32_t> header_sizes(const fs::path& wav) {
  const std::string bytes = support::read_file(wav);
  if (bytes.size() < 44) return {0, 0};
  const auto le32 = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 16 | std::uint32_t(std::uint8_t(bytes[at + 3])) << 24;
  };
  return {le32(4), le32(40)};
}

TEST_F(MeetingsInTheApp, AMeetingKilledMidRecordingKeepsItsAudioAndIsFinishedAtTheNextStart) {
  std::optional<support::Child> app(std::in_place, launch({"app", "--hidden"}));
  ASSERT_TRUE(support::eventually([&] { return app_ready(data.path()); }, 60s)) << app->err_so_far();
  // The computer plays noise for the whole recording; the microphone speaks in 10 ms blocks.
  const fs::path remote_raw = support::write_raw_floats(data / "remote.raw", support::meeting_noise(7, 20 * 16000));
  support::Child remote_play(support::paplay_raw("speakers", remote_raw));
  const auto other = support::meeting_noise(99, 20 * 16000);
  std::jthread speaker([&](std::stop_token token) {
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    std::size_t at = 0;
    auto next = std::chrono::steady_clock::now();
    while (!token.stop_requested()) {
      std::vector<float> block(160);
      for (auto& sample : block) sample = other[at++ % other.size()];
      (void)!::write(fd, block.data(), block.size() * sizeof(float));
      next += 10ms;
      std::this_thread::sleep_until(next);
    }
    ::close(fd);
  });

  const auto record = support::run(launch({"meetings", "record", "--title", "Killed"}));
  ASSERT_EQ(record.status, 0) << record.out << record.err << app->err_so_far();
  ASSERT_TRUE(support::eventually([&] { return app->out_so_far().find("Recording 'Killed' (Ctrl-C to stop)") != std::string::npos; }))
      << app->out_so_far();
  const fs::path folder = fs::directory_iterator(data / "meetings")->path();
  std::this_thread::sleep_for(10s);
  app->signal(SIGKILL);
  EXPECT_EQ(app->wait(30s).signal, SIGKILL);
  app.reset();

  // Both tracks read as at least 5 s by their headers, and the meeting still says "recording".
  for (const char* track : {"system.wav", "microphone.wav"}) {
    SCOPED_TRACE(track);
    EXPECT_GE(header_sizes(folder / track).second, 5u * 16000 * 2);
  }
  EXPECT_EQ(nlohmann::json::parse(support::read_file(folder / "manifest.json"))["status"], "recording");
  // The command line reads without writing, and tells the length the files hold.
  const auto listed = support::run(launch({"meetings", "list", "--json"}));
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(nlohmann::json::parse(support::read_file(folder / "manifest.json"))["status"], "recording");
  EXPECT_FALSE(fs::exists(folder / "final.pending"));

  // The next start repairs the meeting and finishes it as one cut off by a quit.
  const std::size_t requests_before = standin.requests().size();
  support::Child again(launch({"app", "--hidden"}));
  nlohmann::json manifest;
  ASSERT_TRUE(support::eventually(
      [&] {
        manifest = nlohmann::json::parse(support::read_file(folder / "manifest.json"));
        // The marker goes before the meeting's last manifest is written: the watcher's word that
        // it finished (or could not) comes after both.
        const std::string log = support::read_file(data / "logs" / "process.log");
        return manifest["status"] != "recording" && !fs::exists(folder / "final.pending") &&
               log.find("finishing the transcript of a meeting Tavrin quit while recording") != std::string::npos &&
               (log.find("finished a pending meeting transcript") != std::string::npos ||
                log.find("could not finish a pending meeting transcript") != std::string::npos);
      },
      120s))
      << manifest.dump() << again.err_so_far();
  // The final transcript went to the stand-in: it completes the meeting, or leaves it interrupted
  // with the reason.
  EXPECT_GT(standin.requests().size(), requests_before);
  if (manifest["status"] == "interrupted") {
    EXPECT_FALSE(manifest["error"].is_null());
  } else {
    EXPECT_EQ(manifest["status"], "complete");
  }
  EXPECT_FALSE(manifest["ended_at_ms"].is_null());
  EXPECT_FALSE(manifest["duration_ms"].is_null());
  for (const char* track : {"system", "microphone"}) {
    SCOPED_TRACE(track);
    const fs::path wav = folder / manifest[track]["file"].get<std::string>();
    const auto [riff, data_bytes] = header_sizes(wav);
    const auto size = fs::file_size(wav);
    EXPECT_EQ(riff, size - 8);
    EXPECT_NEAR(static_cast<double>(data_bytes) / 32000, static_cast<double>(size - 44) / 32000, 0.1);
    EXPECT_EQ(manifest[track]["samples"].get<std::uint64_t>(), data_bytes / 2);
    EXPECT_GE(data_bytes, 9u * 16000 * 2);
  }
  if (HasFailure()) std::cerr << support::read_file(data / "logs" / "process.log");
  remote_play.signal(SIGTERM);
  again.signal(SIGTERM);
  EXPECT_EQ(again.wait(30s).status, 0);
}

}  // namespace
