#include "control/transcript_cli/subtitles.hpp"

#include <gtest/gtest.h>

namespace tavrin::control::transcript_cli {
namespace {

using meeting::MeetingSource;
using meeting::TranscriptEntry;

TranscriptEntry line(MeetingSource source, std::uint64_t start, std::uint64_t end, std::string text,
                     std::optional<std::string> name = std::nullopt) {
  TranscriptEntry e;
  e.source = source;
  e.start_ms = start;
  e.end_ms = end;
  e.text = std::move(text);
  e.name = std::move(name);
  return e;
}

TranscriptEntry diarized(MeetingSource source, std::string text) {
  TranscriptEntry e = line(source, 0, 1, std::move(text));
  e.speaker = "A";
  return e;
}

TEST(Subtitles, CuesInBothFormats) {
  const std::vector<TranscriptEntry> two{line(MeetingSource::microphone, 1'500, 4'000, "Hello"),
                                         line(MeetingSource::system, 4'200, 6'000, "Hi there")};
  struct Case {
    std::vector<TranscriptEntry> lines;
    bool vtt;
    std::string out;
  };
  const Case cases[] = {
      {two, false, "1\n00:00:01,500 --> 00:00:04,000\nYou: Hello\n\n2\n00:00:04,200 --> 00:00:06,000\nThem: Hi there\n\n"},
      {two, true, "WEBVTT\n\n00:00:01.500 --> 00:00:04.000\n<v You>Hello\n\n00:00:04.200 --> 00:00:06.000\n<v Them>Hi there\n\n"},
      // a blank line takes no number; the next cue follows without a gap
      {{line(MeetingSource::system, 0, 1, " \n\t"), line(MeetingSource::system, 0, 1, "x")}, false,
       "1\n00:00:00,000 --> 00:00:00,001\nThem: x\n\n"},
      // an end before the start ends where it starts; hours are not wrapped
      {{line(MeetingSource::system, 3'725'004, 10, "late"), line(MeetingSource::system, 360'000'000, 360'000'000, "y")},
       false, "1\n01:02:05,004 --> 01:02:05,004\nThem: late\n\n2\n100:00:00,000 --> 100:00:00,000\nThem: y\n\n"},
      {{line(MeetingSource::system, 0, 1, "a --> b\n  second  \n\n")}, false,
       "1\n00:00:00,000 --> 00:00:00,001\nThem: a -> b\nsecond\n\n"},
      {{line(MeetingSource::system, 0, 1, "a < b & c", "R&D")}, true,
       "WEBVTT\n\n00:00:00.000 --> 00:00:00.001\n<v R&amp;D>a &lt; b &amp; c\n\n"},
      {{line(MeetingSource::system, 0, 1, "a < b & c", "R&D")}, false, "1\n00:00:00,000 --> 00:00:00,001\nR&D: a < b & c\n\n"},
      {{}, false, ""},
      {{}, true, "WEBVTT\n\n"},
      // one diarized id on each track: two speakers, each named with its track
      {{diarized(MeetingSource::system, "Hi"), diarized(MeetingSource::microphone, "Hello")}, true,
       "WEBVTT\n\n00:00:00.000 --> 00:00:00.001\n<v Speaker A (system audio)>Hi\n\n"
       "00:00:00.000 --> 00:00:00.001\n<v Speaker A (microphone)>Hello\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(subtitles::write_cues(c.lines, c.vtt), c.out);
}

TEST(Subtitles, CueTextKeepsTheCueFormat) {
  struct Case {
    const char* text;
    const char* cue;
  };
  const Case cases[] = {
      {"a --> b", "a -> b"},
      {"--->", "-->"},
      {"-->-->", "->->"},
      {" \t \u00A0\n ", ""},
      {"  one  \r\n\r\n \r\n  two \r\n", "one\ntwo"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(subtitles::clean_cue_text(c.text), c.cue) << c.text;
}

TEST(Subtitles, EscapesAndTimeRanges) {
  EXPECT_EQ(subtitles::escape_markup("<&>"), "&lt;&amp;&gt;");
  EXPECT_EQ(subtitles::escape_markup("&lt;"), "&amp;lt;");
  struct Case {
    std::uint64_t start, end;
    std::string label;
  };
  for (const Case& c : {Case{61'000, 3'725'000, "01:01\u201362:05"}, Case{0, 59'999, "00:00\u201300:59"}}) {
    EXPECT_EQ(format_time_range(c.start, c.end), c.label);
  }
}

}  // namespace
}  // namespace tavrin::control::transcript_cli
