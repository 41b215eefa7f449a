#include "tavrin/speech/speech.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>

#include "base/file.hpp"
#include "base/log.hpp"
#include "desktop/process_exit.hpp"
#include "support/pattern.hpp"
#include "tavrin/cloud_test_support.hpp"
#include "tavrin/scheduler.hpp"
#include "tavrin/usage.hpp"

namespace tavrin::tavrin::speech {
namespace {

using testing::CloudTest;
using testing::ScopedEnv;
using testing::test_account;
using nlohmann::json;

constexpr const char* kPath = "/api/v1/speech-to-text";

std::vector<float> audio(std::size_t n = 16'000) {
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) samples[i] = 0.25f * std::sin(0.05f * static_cast<float>(i));
  return samples;
}

std::string hex_of(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

TEST(SpeechWav, HeaderAndSamples) {
  const std::vector<float> samples{1.5f, -1.5f, 0.5f, NAN, INFINITY, -INFINITY, -0.5f, 0.0f};
  const std::string wav = wav_file(samples);
  ASSERT_EQ(wav.size(), 44u + 16u);
  EXPECT_EQ(hex_of(wav.substr(0, 44)),
            "52494646" "34000000" "57415645666d7420" "10000000" "0100" "0100" "803e0000" "007d0000"
            "0200" "1000" "64617461" "10000000");
  std::vector<std::int16_t> pcm(8);
  std::memcpy(pcm.data(), wav.data() + 44, 16);
  EXPECT_EQ(pcm, (std::vector<std::int16_t>{32767, -32767, 16384, 0, 0, 0, -16384, 0}));
  EXPECT_EQ(wav_file(audio(1600)).size(), 3244u);
}

class SpeechToTextTest : public CloudTest {
 protected:
  void SetUp() override { sign_in_as(test_account()); }
  std::vector<json> posts() const { return standin.requests("POST", kPath); }
};

std::vector<std::pair<std::string, std::string>> form_of(const json& record) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const json& field : record["multipart"]) {
    if (field["name"] == "file") continue;
    out.emplace_back(field["name"], field["text"]);
  }
  return out;
}

TEST_F(SpeechToTextTest, OneSecondWithWordTimesIsOneMultipartRequest) {
  base::log::Capture log;
  SpeechOptions options;
  options.language = "  de ";
  options.word_times = true;
  auto [got, tally] = usage::measure([&] { return speech_to_text(audio(), options); });
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->text, "Hello world.");
  EXPECT_EQ(got->words, (std::vector<TimedText>{{"Hello", 100, 400}, {"world.", 450, 900}}));
  EXPECT_EQ(got->utterances, (std::vector<TimedText>{{"Hello world.", 100, 900}}));

  const auto sent = posts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(standin.requests().size(), 1u);  // no dictionary traffic without a vocabulary
  EXPECT_EQ(support::header(sent[0], "Authorization"), "Bearer access-0");
  const std::string type = support::header(sent[0], "Content-Type").value();
  EXPECT_TRUE(support::matches(type, "multipart/form-data; boundary=----TavrinDesktop[0-9a-f]{16}")) << type;
  const std::vector<std::pair<std::string, std::string>> fields{
      {"model_id", "tavrin"}, {"language_code", "de"}, {"timestamps_granularity", "word"},
      {"retain", "false"}, {"dictionary_id", "none"}, {"tag_audio_events", "false"}};
  EXPECT_EQ(form_of(sent[0]), fields);
  const json& file = sent[0]["multipart"].back();
  EXPECT_EQ(file["name"], "file");
  EXPECT_EQ(file["filename"], "audio.wav");
  EXPECT_EQ(file["content_type"], "audio/wav");
  EXPECT_EQ(file["size"], 32'044);
  EXPECT_EQ(file["head_hex"].get<std::string>().substr(0, 88), hex_of(wav_file(audio()).substr(0, 44)));
  const std::string body_size = std::to_string(sent[0]["body_size"].get<std::size_t>());

  const auto lines = log.find("tavrin speech-to-text");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field("attempts"), "1");
  EXPECT_EQ(lines[0].field("audio_ms"), "1000");
  EXPECT_EQ(lines[0].field("bytes"), body_size);
  EXPECT_EQ(lines[0].field("language"), "de");
  EXPECT_EQ(lines[0].field("word_times"), "true");
  EXPECT_EQ(tally, (usage::CloudUsage{1000, sent[0]["body_size"].get<std::uint64_t>(), 1, 0}));
}

TEST_F(SpeechToTextTest, FormFieldsFollowTheOptions) {
  SpeechOptions options;
  options.language = "   ";
  options.diarize = true;
  ASSERT_TRUE(speech_to_text(audio(1600), options));
  const auto fields = form_of(posts().at(0));
  ASSERT_EQ(fields.size(), 7u);
  EXPECT_EQ(fields[1], (std::pair<std::string, std::string>{"language_code", "auto"}));
  EXPECT_EQ(fields[2], (std::pair<std::string, std::string>{"timestamps_granularity", "none"}));
  EXPECT_EQ(fields[6], (std::pair<std::string, std::string>{"diarize", "true"}));
  EXPECT_EQ(posts().at(0)["multipart"].back()["size"], 3244);
}

TEST_F(SpeechToTextTest, TooLittleAudioSendsNothing) {
  base::log::Capture log;
  auto [got, tally] = usage::measure([] { return speech_to_text(audio(1599), {}); });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, "");
  EXPECT_TRUE(got->words.empty());
  EXPECT_TRUE(standin.requests().empty());
  EXPECT_TRUE(log.find("tavrin speech-to-text").empty());
  EXPECT_EQ(tally, usage::CloudUsage{});
}

TEST_F(SpeechToTextTest, FailuresGiveTheirSentences) {
  struct Case {
    const char* name;
    std::vector<json> replies;
    std::string error;  // the start of the failure's text
    std::size_t posts;
  };
  const Case cases[] = {
      {"out of credits", {{{"status", 402}}},
       "Your Tavrin account is out of credits. Top up at " + standin.url() + "/app", 1},
      {"busy three times", std::vector<json>(3, {{"status", 503}, {"json", {{"message", "overloaded"}}}}),
       "Tavrin couldn't transcribe (HTTP 503): overloaded", 3},
      {"not the transcript", {{{"status", 200}, {"body", "<html>"}}}, "Tavrin's transcript was not understood", 1},
      {"a 200 of the wrong shape", {{{"status", 200}, {"json", {{"text", nullptr}}}}},
       "Tavrin's transcript was not understood", 1},
  };
  for (const Case& c : cases) {
    standin.reset();
    standin.script("POST", kPath, c.replies);
    base::log::Capture log;
    auto [got, tally] = usage::measure([] { return speech_to_text(audio(), {}); });
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().text().starts_with(c.error)) << c.name << ": " << got.error().text();
    EXPECT_EQ(posts().size(), c.posts) << c.name;
    const auto warned = log.find("tavrin speech-to-text failed");
    ASSERT_EQ(warned.size(), 1u) << c.name;
    EXPECT_EQ(warned[0].field("attempts"), std::to_string(c.posts)) << c.name;
    EXPECT_TRUE(warned[0].field("status").has_value()) << c.name;
    EXPECT_EQ(tally.failures, 1u) << c.name;
    EXPECT_EQ(tally.bytes_sent, posts().at(0)["body_size"].get<std::uint64_t>() * c.posts) << c.name;
  }
  EXPECT_EQ(std::string(speech_to_text(audio(), {}).value().text), "Hello world.");
}

TEST_F(SpeechToTextTest, ARenewedSignInGoesOnAndAnExpiredOneEnds) {
  standin.script("POST", kPath, {{{"status", 401}}});
  ASSERT_TRUE(speech_to_text(audio(), {}));
  EXPECT_EQ(posts().size(), 2u);

  standin.reset();
  standin.script("POST", kPath, {{{"status", 401}}, {{"status", 401}}});
  auto expired = speech_to_text(audio(), {});
  ASSERT_FALSE(expired);
  EXPECT_TRUE(expired.error().text().starts_with("Your Tavrin sign-in expired.")) << expired.error().text();
  EXPECT_FALSE(account::is_signed_in());
  EXPECT_FALSE(std::filesystem::exists(data_file("tavrin-account.json")));
  EXPECT_EQ(posts().size(), 2u);

  base::log::Capture log;
  auto signed_out = speech_to_text(audio(), {});
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().kind, Failure::Kind::not_signed_in);
  const auto warned = log.find("tavrin speech-to-text failed");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].field("attempts"), "0");
  EXPECT_FALSE(warned[0].field("status"));
}

TEST_F(SpeechToTextTest, AServiceThatIsGone) {
  standin.stop();
  auto got = speech_to_text(audio(), {});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("Couldn't reach 127.0.0.1: the connection failed")) << got.error().text();
  EXPECT_TRUE(account::is_signed_in());
}

TEST_F(SpeechToTextTest, QuittingBackgroundRequestSendsNothing) {
  desktop::process_exit::QUITTING.store(true);
  base::log::Capture log;
  auto got = transcript_only(audio(), "auto", true);
  desktop::process_exit::QUITTING.store(false);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "Tavrin is quitting");
  EXPECT_TRUE(standin.requests().empty());
  EXPECT_TRUE(log.find("tavrin speech-to-text failed").empty());

  auto text = transcript_only(audio(), "et", true);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "Hello world.");
  EXPECT_FALSE(scheduler::GATE.busy);  // the turn was given back
}

TEST_F(SpeechToTextTest, ARefusedDictionaryIsSyncedAgainOnceThenLeftOut) {
  const json not_found = {{"status", 404}, {"json", {{"detail", {{"status", "dictionary_not_found"}}}}}};
  standin.script("POST", kPath, {not_found, not_found, not_found});
  SpeechOptions options;
  options.vocabulary = std::vector<app_settings::vocabulary::VocabularyTerm>{{"Kubernetes", {"cue bernetes"}}};
  auto got = speech_to_text(audio(), options);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("Tavrin couldn't transcribe (HTTP 404)")) << got.error().text();

  const auto sent = posts();
  ASSERT_EQ(sent.size(), 3u);
  auto id_of = [](const json& record) {
    for (const auto& [name, value] : form_of(record)) {
      if (name == "dictionary_id") return value;
    }
    return std::string();
  };
  EXPECT_EQ(id_of(sent[0]), "dictionary-1");
  EXPECT_EQ(id_of(sent[1]), "dictionary-2");  // synced afresh
  EXPECT_EQ(id_of(sent[2]), "none");
  EXPECT_EQ(standin.requests("POST", "/api/v1/recognition/dictionaries").size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(data_file("tavrin-dictionary.json")));
}

flac::ByteReader memory_reader(std::string bytes) {
  auto at = std::make_shared<std::size_t>(0);
  return [bytes = std::move(bytes), at](std::span<char> buffer) -> base::Result<std::size_t> {
    const std::size_t n = std::min(buffer.size(), bytes.size() - *at);
    std::memcpy(buffer.data(), bytes.data() + *at, n);
    *at += n;
    return n;
  };
}

class SpeechUploadTest : public CloudTest {
 protected:
  SpeechUploadTest() : tmp_env("TMPDIR", (dir / "tmp").string()) { std::filesystem::create_directories(dir / "tmp"); }
  void SetUp() override { sign_in_as(test_account()); }
  bool no_temporary_files() const { return std::filesystem::is_empty(dir / "tmp"); }
  std::vector<json> job_starts() const { return standin.requests("POST", "/api/v1/recognition/uploads"); }
  ScopedEnv tmp_env;
};

TEST_F(SpeechUploadTest, AMeetingTrackGoesUpAsFlacWithItsSpeakers) {
  const auto samples = audio(16'000);
  SpeechOptions options;
  options.diarize = true;
  options.word_times = true;
  auto [got, tally] = usage::measure(
      [&] { return transcribe_meeting_track(memory_reader(wav_file(samples)), samples.size(), options); });
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(tally.audio_ms, 1000u);
  EXPECT_EQ(tally.requests, 1u);
  EXPECT_GT(tally.bytes_sent, 0u);
  EXPECT_EQ(got->transcript.text, "Hello world.");
  EXPECT_EQ(got->transcript.words, (std::vector<TimedText>{{"Hello", 100, 400}, {"world.", 450, 900}}));
  EXPECT_EQ(got->word_speakers, (std::vector<std::optional<std::string>>{"A", "A"}));
  EXPECT_FALSE(got->speaker_data);
  EXPECT_EQ(job_starts().size(), 1u);
  EXPECT_TRUE(no_temporary_files());

  EXPECT_TRUE(transcribe_meeting_track(memory_reader(""), 1'599, options)->transcript.words.empty());
  EXPECT_EQ(job_starts().size(), 1u);

  std::string short_wav = wav_file(samples);
  short_wav.resize(short_wav.size() - 10);
  auto short_stream = transcribe_meeting_track(memory_reader(short_wav), samples.size(), options);
  ASSERT_FALSE(short_stream);
  EXPECT_EQ(short_stream.error().text(), "WAV stream ended after 31990 of 32000 PCM bytes");
  EXPECT_TRUE(no_temporary_files());
}

TEST_F(SpeechUploadTest, SpeakerDataIsKeptOnlyWhenAskedFor) {
  const json result = {{"state", "succeeded"}, {"is_complete", true}, {"result", {{"text", "Hi."}, {"speaker_embeddings", {{"dimension", 2}}},
      {"segments", {{{"speaker_id", "s1"}, {"words", {{{"word", "Hi."}, {"start", 0}, {"end", 0.2}}}}}}}}}};
  standin.script("GET", "/api/v1/recognition/jobs/", {{{"status", 200}, {"json", result}}, {{"status", 200}, {"json", result}}},
                 true);
  const auto samples = audio(3'200);
  SpeechOptions options;
  options.keep_speaker_data = true;
  auto kept = transcribe_meeting_track(memory_reader(wav_file(samples)), samples.size(), options);
  ASSERT_TRUE(kept) << kept.error().text();
  ASSERT_TRUE(kept->speaker_data);
  EXPECT_EQ((*kept->speaker_data)["dimension"], 2);
  options.keep_speaker_data = false;
  auto dropped = transcribe_meeting_track(memory_reader(wav_file(samples)), samples.size(), options);
  ASSERT_TRUE(dropped) << dropped.error().text();
  EXPECT_FALSE(dropped->speaker_data);
  EXPECT_EQ(dropped->word_speakers, (std::vector<std::optional<std::string>>{"s1"}));
}

TEST_F(SpeechUploadTest, ALongRecordingTakesTheUploadRoad) {
  auto got = detail::large_recording(audio(32'000), SpeechOptions{});
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->text, "Hello world.");
  EXPECT_EQ(job_starts().size(), 1u);
  EXPECT_TRUE(standin.requests("POST", "/api/v1/speech-to-text").empty());
  EXPECT_TRUE(no_temporary_files());
}

TEST_F(SpeechUploadTest, AVoiceSampleCountsWordsPerSpeaker) {
  const std::string wav = wav_file(audio(8'000));
  support::write_file(dir / "sample.wav", wav);
  auto fd = base::file::open(dir / "sample.wav", O_RDONLY);
  ASSERT_TRUE(fd);
  auto got = transcribe_voice_sample(fd->get(), FileKind{"wav", "audio/wav", wav.size()});
  fd->reset();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->words_per_speaker, (std::map<std::string, std::uint64_t>{{"A", 2}}));
  EXPECT_FALSE(got->speaker_data);
}

}  // namespace
}  // namespace tavrin::tavrin::speech
