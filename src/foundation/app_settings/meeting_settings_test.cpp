#include "app_settings/meeting_settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin::app_settings {
namespace {

using base::json::parse;
using base::json::read_text;
using base::json::read_value;
using base::json::Style;
using base::json::write_text;

std::string compact(const MeetingSettings& m) { return write_text(m, Style::compact).value(); }

TEST(MeetingSettings, DefaultsAreWrittenInTheFixedOrder) {
  EXPECT_EQ(write_text(MeetingSettings{}).value(),
            "{\n"
            "  \"enabled\": true,\n"
            "  \"live_transcript\": false,\n"
            "  \"live_transcript_microphone\": true,\n"
            "  \"live_transcript_system\": true,\n"
            "  \"speaker_recognition\": true,\n"
            "  \"visual_speaker_id\": true,\n"
            "  \"webcam_speaker_id\": false,\n"
            "  \"output_folder\": null,\n"
            "  \"summaries\": \"tavrin\",\n"
            "  \"show_recording_indicator\": true,\n"
            "  \"recording_indicator_corner\": \"top_right\",\n"
            "  \"providers\": [],\n"
            "  \"calendar\": {\n"
            "    \"connected\": false,\n"
            "    \"excluded_calendars\": [],\n"
            "    \"remind\": true,\n"
            "    \"lead_minutes\": 1\n"
            "  }\n"
            "}");
}

TEST(MeetingSettings, EveryFieldWrittenWhenSet) {
  MeetingSettings m;
  m.output_folder = "/home/me/Notes";
  m.summaries = MeetingSummaries::agent;
  m.summarize_with_apple_intelligence = false;  // retired: never written
  m.summarize_with_rozodedu = true;
  m.recording_indicator_corner = MeetingIndicatorCorner::bottom_left;
  m.providers = {{"zoom", "Zoom", MeetingPolicy::always_record}};
  m.calendar = {true, {"a", "a"}, false, 255};
  m.agent = Agent::cursor;
  m.agent_model = "";
  m.agent_effort = "high";
  m.your_name = "";
  EXPECT_EQ(compact(m),
            R"({"enabled":true,"live_transcript":false,"live_transcript_microphone":true,)"
            R"("live_transcript_system":true,"speaker_recognition":true,"visual_speaker_id":true,)"
            R"("webcam_speaker_id":false,"output_folder":"/home/me/Notes","summaries":"agent",)"
            R"("show_recording_indicator":true,"recording_indicator_corner":"bottom_left",)"
            R"("providers":[{"key":"zoom","label":"Zoom","policy":"always_record"}],)"
            R"("calendar":{"connected":true,"excluded_calendars":["a","a"],"remind":false,"lead_minutes":255},)"
            R"("agent":"cursor","agent_model":"","agent_effort":"high","your_name":""})");

  // Both write routes give the same keys in the same order.
  EXPECT_EQ(base::json::to_text(base::json::write_value(m).value(), Style::compact), compact(m));
  auto back = read_text<MeetingSettings>(compact(m));
  ASSERT_TRUE(back.has_value());
  m.summarize_with_apple_intelligence.reset();
  m.summarize_with_rozodedu.reset();
  EXPECT_EQ(*back, m);
}

TEST(MeetingSettings, OlderFormsAndValueForms) {
  const struct {
    const char* name;
    const char* json;
    const char* written;  // the compact JSON of the fields that differ from the defaults
  } cases[] = {
      {"empty object is the default record", "{}", ""},
      {"unknown keys skipped at every level",
       R"({"x": [1, {}], "calendar": {"y": null}, "providers": [{"key": "k", "label": "L", "z": 1}]})",
       R"("providers":[{"key":"k","label":"L","policy":"never_offer"}])"},
      {"rozodedu is the agent choice", R"({"summaries": "rozodedu"})", R"("summaries":"agent")"},
      {"word as a one-key object", R"({"summaries": {"mac": null}})", R"("summaries":"mac")"},
      {"providers under their older name",
       R"({"never_offer": [{"key": "meet.google.com", "label": "Google Meet"}]})",
       R"("providers":[{"key":"meet.google.com","label":"Google Meet","policy":"never_offer"}])"},
      {"provider as an array of key and label", R"({"providers": [["k", "L"]]})",
       R"("providers":[{"key":"k","label":"L","policy":"never_offer"}])"},
      {"provider as a full array", R"({"providers": [["k", "L", "ask"]]})",
       R"("providers":[{"key":"k","label":"L","policy":"ask"}])"},
      {"lead minutes at both ends", R"({"calendar": {"lead_minutes": 0}})",
       R"("calendar":{"connected":false,"excluded_calendars":[],"remind":true,"lead_minutes":0})"},
      {"calendar as an array", R"({"calendar": [true, ["c"]]})",
       R"("calendar":{"connected":true,"excluded_calendars":["c"],"remind":true,"lead_minutes":1})"},
      {"an empty name is a name", R"({"your_name": ""})", R"("your_name":"")"},
      {"null name is none", R"({"your_name": null, "agent": null, "agent_model": null})", ""},
      {"null output folder", R"({"output_folder": null})", ""},
      {"agent as a one-key object", R"({"agent": {"claude": null}})", R"("agent":"claude")"},
      {"retired switches read, never written",
       R"({"summarize_with_apple_intelligence": false, "summarize_with_rozodedu": null})", ""},
  };
  const std::string defaults = compact(MeetingSettings{});
  for (const auto& c : cases) {
    for (bool from_text : {true, false}) {
      auto got = from_text ? read_text<MeetingSettings>(c.json)
                           : read_value<MeetingSettings>(parse(c.json).value());
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
      std::string written = compact(*got);
      // Each case changes at most one default, so it is found in place of it.
      if (std::string(c.written).empty()) {
        EXPECT_EQ(written, defaults) << c.name;
      } else {
        EXPECT_NE(written.find(c.written), std::string::npos) << c.name << ": " << written;
      }
    }
  }

  auto retired = read_text<MeetingSettings>(
      R"({"summarize_with_apple_intelligence": false, "summarize_with_rozodedu": true})");
  ASSERT_TRUE(retired.has_value());
  EXPECT_EQ(retired->summarize_with_apple_intelligence, false);
  EXPECT_EQ(retired->summarize_with_rozodedu, true);

  auto full = read_text<MeetingSettings>(
      R"([false, true, false, false, false, false, true, "/m", "off", true, false, false,
          "top_left", [], {}, "codex", "m", "e", "Me"])");
  ASSERT_TRUE(full.has_value()) << full.error().text();
  EXPECT_FALSE(full->enabled);
  EXPECT_EQ(full->summaries, MeetingSummaries::off);
  EXPECT_EQ(full->summarize_with_apple_intelligence, true);
  EXPECT_EQ(full->summarize_with_rozodedu, false);
  EXPECT_FALSE(full->show_recording_indicator);
  EXPECT_EQ(full->recording_indicator_corner, MeetingIndicatorCorner::top_left);
  EXPECT_EQ(full->agent, Agent::codex);
  EXPECT_EQ(full->your_name, "Me");
}

TEST(MeetingSettings, UnreadableValuesNameTheirPath) {
  const struct {
    const char* name;
    const char* json;
    const char* error;
    const char* path;
  } cases[] = {
      {"not a record", "true", "invalid type: boolean `true`, expected struct MeetingSettings at line 1 column 4", "."},
      {"null enabled", R"({"enabled": null})", "invalid type: null, expected a boolean at line 1 column 16", "enabled"},
      {"two words in one object", R"({"summaries": {"mac": null, "off": null}})",
       "expected value at line 1 column 26", "summaries"},
      {"empty object for a word", R"({"summaries": {}})", "expected value at line 1 column 16", "summaries"},
      {"unknown summaries word", R"({"summaries": "apple"})",
       "unknown variant `apple`, expected one of `off`, `mac`, `agent`, `rozodedu`, `tavrin` at line 1 column 21",
       "summaries"},
      {"no off corner", R"({"recording_indicator_corner": "off"})",
       "unknown variant `off`, expected one of `top_right`, `top_left`, `bottom_right`, `bottom_left` at line 1 column 36",
       "recording_indicator_corner"},
      {"providers under both names", R"({"never_offer": [], "providers": []})",
       "duplicate field `providers` at line 1 column 31", "."},
      {"provider without label", R"({"providers": [{"key": "k"}]})",
       "missing field `label` at line 1 column 27", "providers[0]"},
      {"provider without either", R"({"providers": [{"policy": "ask"}]})",
       "missing field `key` at line 1 column 32", "providers[0]"},
      {"provider array too short", R"({"providers": [["k"]]})",
       "invalid length 1, expected struct MeetingProviderChoice with 3 elements at line 1 column 20", "providers[0]"},
      {"provider array too long", R"({"providers": [["k", "L", "ask", 1]]})",
       "trailing characters at line 1 column 34", "providers[0]"},
      {"unknown policy", R"({"providers": [{"key": "k", "label": "L", "policy": "always"}]})",
       "unknown variant `always`, expected one of `ask`, `always_record`, `never_offer` at line 1 column 60",
       "providers[0].policy"},
      {"lead minutes above a byte", R"({"calendar": {"lead_minutes": 256}})",
       "invalid value: integer `256`, expected u8 at line 1 column 33", "calendar.lead_minutes"},
      {"negative lead minutes", R"({"calendar": {"lead_minutes": -1}})",
       "invalid value: integer `-1`, expected u8 at line 1 column 32", "calendar.lead_minutes"},
      {"lead minutes with a fraction", R"({"calendar": {"lead_minutes": 5.0}})",
       "invalid type: floating point `5.0`, expected u8 at line 1 column 33", "calendar.lead_minutes"},
      {"calendar not a record", R"({"calendar": 1})",
       "invalid type: integer `1`, expected struct CalendarSettings at line 1 column 14", "calendar"},
      {"agent named in capitals", R"({"agent": "Claude"})",
       "unknown variant `Claude`, expected one of `claude`, `codex`, `rozodedu`, `copilot`, `cursor` at line 1 column 18",
       "agent"},
      {"too long an array", "[true, true, true, true, true, true, true, null, \"off\", null, null, true, "
                            "\"top_left\", [], {}, null, null, null, null, 1]",
       "trailing characters at line 1 column 119", "."},
  };
  for (const auto& c : cases) {
    auto got = read_text<MeetingSettings>(c.json);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().text(), c.error) << c.name;
    EXPECT_EQ(got.error().path_text(), c.path) << c.name;
  }
}

TEST(MeetingSettings, AgentWords) {
  EXPECT_EQ(read_text<Agent>(R"("claude")").value(), Agent::claude);
  EXPECT_EQ(read_text<Agent>(R"({"claude": null})").value(), Agent::claude);
  EXPECT_EQ(read_value<Agent>(parse("5").value()).error().text(),
            "invalid type: integer `5`, expected string or map");
  EXPECT_EQ(write_text(Agent::rozodedu).value(), "\"rozodedu\"");
  EXPECT_EQ(read_value<MeetingProviderChoice>(parse("true").value()).error().text(),
            "invalid type: boolean `true`, expected struct MeetingProviderChoice");
}

TEST(MeetingSettings, OutputFolderThatIsNotUtf8CannotBeSaved) {
  MeetingSettings m;
  m.output_folder = std::string("/home/me/\xff\xfe");
  auto written = write_text(m);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "path contains invalid UTF-8 characters");
  m.output_folder = "/home/me/Réunions";
  EXPECT_TRUE(write_text(m).has_value());
}

TEST(MeetingSettings, SummariesChoiceMigration) {
  using S = MeetingSummaries;
  const struct {
    std::optional<bool> apple;
    std::optional<bool> rozodedu;
    S becomes;
  } cases[] = {
      {std::nullopt, std::nullopt, S::mac}, {std::nullopt, true, S::mac}, {true, false, S::mac},
      {true, true, S::mac},                 {false, std::nullopt, S::off}, {false, false, S::off},
      {false, true, S::agent},
  };
  for (const auto& c : cases) {
    MeetingSettings m;
    m.summaries = S::tavrin;
    m.summarize_with_apple_intelligence = c.apple;
    m.summarize_with_rozodedu = c.rozodedu;
    std::vector<std::string> migrations{"history-keep-forever"};
    migrate_meeting_summaries_choice(m, migrations);
    EXPECT_EQ(m.summaries, c.becomes) << c.apple.value_or(2) << "," << c.rozodedu.value_or(2);
    EXPECT_FALSE(m.summarize_with_apple_intelligence.has_value());
    EXPECT_FALSE(m.summarize_with_rozodedu.has_value());
    EXPECT_EQ(migrations, (std::vector<std::string>{"history-keep-forever", "meeting-summaries-choice"}));
  }

  // Already done: the switches are only cleared and the stored choice stays.
  MeetingSettings m;
  m.summaries = S::tavrin;
  m.summarize_with_apple_intelligence = false;
  m.summarize_with_rozodedu = true;
  std::vector<std::string> migrations{"meeting-summaries-choice"};
  migrate_meeting_summaries_choice(m, migrations);
  EXPECT_EQ(m.summaries, S::tavrin);
  EXPECT_FALSE(m.summarize_with_rozodedu.has_value());
  EXPECT_EQ(migrations.size(), 1u);
}

TEST(MeetingSettings, ProviderChoiceIndentedAndCompact) {
  const MeetingProviderChoice choice{"meet.google.com", "Google \"Meet\"", MeetingPolicy::never_offer};
  EXPECT_EQ(write_text(choice).value(),
            "{\n"
            "  \"key\": \"meet.google.com\",\n"
            "  \"label\": \"Google \\\"Meet\\\"\",\n"
            "  \"policy\": \"never_offer\"\n"
            "}");
  EXPECT_EQ(write_text(choice, Style::compact).value(),
            R"({"key":"meet.google.com","label":"Google \"Meet\"","policy":"never_offer"})");
  // Nested, each line is indented one level deeper and the closing brace sits at the outer level.
  const std::vector<MeetingProviderChoice> list{{"zoom", "Zoom", MeetingPolicy::ask}};
  EXPECT_EQ(write_text(list).value(),
            "[\n  {\n    \"key\": \"zoom\",\n    \"label\": \"Zoom\",\n    \"policy\": \"ask\"\n  }\n]");
}

}  // namespace
}  // namespace tavrin::app_settings
