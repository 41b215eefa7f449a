#include "kivra_ui/history/transcribe.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/ui_language.hpp"
#include "tavrin/cloud_test_support.hpp"

namespace tavrin::kivra_ui::history {
namespace {

constexpr const char* kSpeechPath = "/api/v1/speech-to-text";

void put16(std::string& out, std::uint16_t v) { out += {char(v & 0xFF), char(v >> 8)}; }
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

// A PCM WAV file of the given form holding `samples` 16-bit values of 0.25 scale; `data_bytes`
// overrides the data chunk's declared size.
std::string wav(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits, std::size_t samples,
                std::optional<std::uint32_t> data_bytes = std::nullopt) {
  std::string body;
  for (std::size_t i = 0; i < samples; ++i) put16(body, static_cast<std::uint16_t>(i % 2 ? 8192 : -8192));
  std::string out = "RIFF";
  put32(out, static_cast<std::uint32_t>(36 + body.size()));
  out += "WAVEfmt ";
  put32(out, 16);
  put16(out, 1);
  put16(out, channels);
  put32(out, rate);
  put32(out, rate * channels * bits / 8);
  put16(out, static_cast<std::uint16_t>(channels * bits / 8));
  put16(out, bits);
  out += "data";
  put32(out, data_bytes.value_or(static_cast<std::uint32_t>(body.size())));
  return out + body;
}

class TranscribeRecording : public ::tavrin::tavrin::testing::CloudTest {
 protected:
  void SetUp() override {
    desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
    sign_in_as(::tavrin::tavrin::testing::test_account());
  }
  support::UiLanguageGuard language;  // the service's texts in English, whatever an earlier test left
  std::filesystem::path recording(const std::string& bytes) {
    const auto path = dir / "history-audio-1.wav";
    support::write_file(path, bytes);
    return path;
  }
};

TEST_F(TranscribeRecording, RecordingsItCannotUseFailWithoutARequest) {
  const struct {
    const char* name;
    std::optional<std::string> bytes;  // none: no file
    const char* error;
  } cases[] = {
      {"deleted by the retention", std::nullopt, "The recording is gone."},
      {"not a WAV file", std::string("ID3\x03 an mp3 file"), "The recording could not be read."},
      {"48 kHz", wav(48'000, 1, 16, 4800), "The recording could not be read."},
      {"stereo", wav(16'000, 2, 16, 3200), "The recording could not be read."},
      {"8-bit", wav(16'000, 1, 8, 3200), "The recording could not be read."},
      {"data ending inside a sample", wav(16'000, 1, 16, 3200, 6401), "The recording could not be read."},
      {"a file shorter than its data", wav(16'000, 1, 16, 3200, 8000), "The recording could not be read."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = c.bytes ? recording(*c.bytes) : dir / "missing.wav";
    const auto got = transcribe_recording(path, "en");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
  }
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(TranscribeRecording, TheTextComesBackTrimmedAndTheFileStaysAsItWas) {
  const std::string bytes = wav(16'000, 1, 16, 16'000);
  const auto path = recording(bytes);
  standin.script("POST", kSpeechPath, {{{"json", {{"text", "  See you tomorrow.\n"}}}}});
  const auto got = transcribe_recording(path, " et \n");
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, "See you tomorrow.");
  const auto posts = standin.requests("POST", kSpeechPath);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_NE(posts[0].dump().find("\"et\""), std::string::npos) << posts[0].dump();
  EXPECT_EQ(support::read_file(path), bytes);
}

TEST_F(TranscribeRecording, ARefusedRequestGivesItsWholeErrorText) {
  const auto path = recording(wav(16'000, 1, 16, 16'000));
  standin.script("POST", kSpeechPath, {{{"status", 402}}});
  const auto got = transcribe_recording(path, "auto");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "Your Tavrin account is out of credits. Top up at " + standin.url() + "/app");
}

}  // namespace
}  // namespace tavrin::kivra_ui::history
