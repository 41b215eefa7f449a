#include <gtest/gtest.h>

#include "base/log.hpp"
#include "tavrin/cloud_test_support.hpp"
#include "tavrin/stream/stream.hpp"

namespace tavrin::tavrin::stream {
namespace {

struct FrameCase {
  const char* name;
  const char* text;
  std::optional<StreamEvent> event;
};

TEST(StreamFrames, TextFramesBecomeEvents) {
  const std::vector<FrameCase> cases = {
      {"lines and padded buffer", R"({"lines":[{"text":" Hello "},{"text":"world"}],"buffer_transcription":"  next \n"})",
       Transcript{{" Hello ", "world"}, "next"}},
      {"lines only, empty", R"({"lines":[]})", Transcript{{}, ""}},
      {"buffer only", R"({"buffer_transcription":"  word  "})", Transcript{{}, "word"}},
      {"line without text", R"({"lines":[{"speaker":1}]})", Transcript{{""}, ""}},
      {"line as an array", R"({"lines":[["one"],[]]})", Transcript{{"one", ""}, ""}},
      {"frame as an array", R"([null,null,null,false,false,null,[{"text":"a"}],"b"])", Transcript{{"a"}, "b"}},
      {"unknown keys skipped", R"({"lines":[{"text":"a","start":1}],"extra":true})", Transcript{{"a"}, ""}},
      {"capitalised control type is a transcript", R"({"type":"ASR_CONTROL","lines":[{"text":"x"}]})",
       Transcript{{"x"}, ""}},
      {"other type is a transcript", R"({"type":"asr","buffer_transcription":"x"})", Transcript{{}, "x"}},
      {"route changed", R"({"type":"asr_control","route":"eu","route_changed":true,"upstream_reset":true})",
       RouteChanged{}},
      {"upstream reset", R"({"type":"asr_control","upstream_reset":true})", UpstreamReset{}},
      {"control without either", R"({"type":"asr_control","lines":[{"text":"x"}]})", std::nullopt},
      {"only an error", R"({"error":"oops"})", std::nullopt},
      {"lines and buffer null", R"({"lines":null,"buffer_transcription":null})", std::nullopt},
      {"route_changed null drops the frame", R"({"route_changed":null,"lines":[]})", std::nullopt},
      {"text as a number drops the frame", R"({"lines":[{"text":5}]})", std::nullopt},
      {"key given twice", R"({"lines":[],"lines":[]})", std::nullopt},
      {"not JSON", "garbage", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(event_for_text(c.text), c.event) << c.name;
  }
}

TEST(StreamFrames, ControlFrameIsLoggedEvenWithoutAnEvent) {
  base::log::Capture capture;
  EXPECT_EQ(event_for_text(R"({"type":"asr_control","route":"eu-1","route_locked":true,"error":"slow"})"), std::nullopt);
  const auto lines = capture.find("live streaming control frame");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].target, "tavrin::tavrin::stream");
  EXPECT_EQ(lines[0].field("route"), "eu-1");
  EXPECT_EQ(lines[0].field("route_locked"), "true");
  EXPECT_EQ(lines[0].field("route_changed"), "false");
  EXPECT_EQ(lines[0].field("error"), "slow");
}

TEST(StreamFrames, CloseCodes) {
  testing::ScopedEnv url("TAVRIN_URL", "https://service.example");
  struct Case {
    const char* name;
    std::optional<std::uint16_t> code;
    const char* reason;
    Closed closed;
  };
  const std::vector<Case> cases = {
      {"no payload", std::nullopt, "", {CloseKind::Retry, "connection closed"}},
      {"normal with a reason", 1000, "bye", {CloseKind::Normal, ""}},
      {"going away", 1001, "", {CloseKind::Normal, ""}},
      {"abnormal, reported locally", 1006, "", {CloseKind::Retry, "WebSocket closed (1006)"}},
      {"internal error with a reason", 1011, "overloaded", {CloseKind::Retry, "overloaded"}},
      {"4003 without a reason", 4003, "", {CloseKind::Retry, "WebSocket closed (4003)"}},
      {"busy", 4004, "ignored", {CloseKind::Retry, "Tavrin is busy (too many requests); try again in a moment"}},
      {"out of credits, reason unused", 4002, "no money",
       {CloseKind::Fatal, "Your Tavrin account is out of credits. Top up at https://service.example/app"}},
      {"sign-in expired", 4005, "",
       {CloseKind::Fatal,
        "Your Tavrin sign-in expired. Sign in to your Tavrin account to transcribe (General settings › Tavrin account)"}},
      {"4999 without a reason", 4999, "", {CloseKind::Fatal, "Tavrin closed live transcription (4999)"}},
      {"policy with a reason", 1008, "not allowed", {CloseKind::Fatal, "not allowed"}},
      {"forbidden 1005", 1005, "", {CloseKind::Fatal, "Protocol violation"}},
      {"forbidden 2000", 2000, "", {CloseKind::Fatal, "Protocol violation"}},
      {"forbidden 5000", 5000, "", {CloseKind::Fatal, "Protocol violation"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(event_for_close(c.code, c.reason), c.closed) << c.name;
  }
}

}  // namespace
}  // namespace tavrin::tavrin::stream
