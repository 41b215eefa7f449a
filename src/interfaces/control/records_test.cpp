#include <gtest/gtest.h>

#include <string>

#include "control/reports.hpp"
#include "control/request.hpp"
#include "control/response.hpp"

namespace tavrin::control {
namespace {

namespace json = base::json;

// Each runner reads the text and answers with what was understood: the record written back as
// compact JSON, or "error: " and the reader's message.
using Runner = std::string (*)(std::string_view);

std::string request(std::string_view text) {
  const ControlBody body = read_control_body(text);
  if (const auto* mismatch = std::get_if<VersionMismatch>(&body)) {
    return "version-mismatch " + std::to_string(mismatch->version);
  }
  if (std::holds_alternative<InvalidRequest>(body)) return "invalid-control-command";
  return to_json(std::get<ControlRequest>(body));
}

std::string response(std::string_view text) {
  auto reply = read_response(text);
  if (!reply) return "error: " + reply.error().text();
  auto written = to_json(*reply);
  return written ? *written : "write error: " + written.error().text();
}

template <class T>
std::string report(std::string_view text) {
  auto record = json::read_text<T>(text);
  if (!record) return "error: " + record.error().text();
  auto written = json::write_text(*record, json::Style::compact);
  return written ? *written : "write error: " + written.error().text();
}

struct Case {
  const char* name;
  Runner run;
  std::string text;
  std::string expected;  // an error is matched by its beginning, without the position
};

const std::string STATUS_BODY =
    R"("app_version":"1.0","pid":7,"listener":{"running":true,"status":"Ready"},)"
    R"("capture":{"state":"idle","pending_jobs":0},"meeting":{"state":"idle"},)"
    R"("model":{"id":"tavrin","name":"Tavrin","language":"auto","installed":true},)"
    R"("features":{"meetings":true,"release_microphone_while_idle":false,"history_retention":"forever"},)"
    R"("permissions":{"ready":true,"microphone":"ready","accessibility":"ready","transcription_model":true},)"
    R"("window":{"open":false})";
const std::string STATUS_WRITTEN =
    R"({"version":5,"status":"status","app_version":"1.0","pid":7,"memory_footprint_bytes":null,)"
    R"("listener":{"running":true,"status":"Ready"},"capture":{"state":"idle","recording":null,"pending_jobs":0},)"
    R"("meeting":{"state":"idle","title":null,"elapsed_seconds":null},)"
    R"("model":{"id":"tavrin","name":"Tavrin","language":"auto","installed":true,"error":null},)"
    R"("speech_detector":"",)"
    R"("features":{"meetings":true,"release_microphone_while_idle":false,"history_retention":"forever"},)"
    R"("permissions":{"ready":true,"microphone":"ready","accessibility":"ready","transcription_model":true},)"
    R"("window":{"open":false,"pane":null},"update":"up to date","labs":[],"capabilities":{}})";

std::string nested_values(int arrays) {
  return R"({"version":5,"command":"settings-apply","values":{"a":)" + std::string(arrays, '[') +
         std::string(arrays, ']') + "}}";
}

TEST(ControlRecords, ReadAndWriteBack) {
  const Case cases[] = {
      // Requests.
      {"status", request, R"({"version":5,"command":"status"})", R"({"version":5,"command":"status"})"},
      {"keys in any order, unknown keys ignored", request, R"({"command":"status","version":5,"extra":[1,2]})",
       R"({"version":5,"command":"status"})"},
      {"numeric tag 3 is dictation", request, R"({"version":5,"command":3,"action":"stop"})",
       R"({"version":5,"command":"dictation","action":"stop"})"},
      {"numeric tag 29", request, R"({"version":5,"command":29})", "invalid-control-command"},
      {"negative numeric tag", request, R"({"version":5,"command":-1})", "invalid-control-command"},
      {"a wire name with a capital", request, R"({"version":5,"command":"Status"})", "invalid-control-command"},
      {"tag twice", request, R"({"version":5,"command":"status","command":"quit"})", "invalid-control-command"},
      {"tag of another type", request, R"({"version":5,"command":true})", "invalid-control-command"},
      {"missing action", request, R"({"version":5,"command":"dictation"})", "invalid-control-command"},
      {"field twice", request, R"({"version":5,"command":"dictation","action":"start","action":"stop"})",
       "invalid-control-command"},
      {"action with a capital", request, R"({"version":5,"command":"dictation","action":"Start"})",
       "invalid-control-command"},
      {"action as a one-key object", request, R"({"version":5,"command":"dictation","action":{"start":null}})",
       R"({"version":5,"command":"dictation","action":"start"})"},
      {"print written only when true", request, R"({"version":5,"command":"dictation","action":"stop","print":true})",
       R"({"version":5,"command":"dictation","action":"stop","print":true})"},
      {"kebab-case field key is unknown", request, R"({"version":5,"command":"meeting-record","in-person":true})",
       R"({"version":5,"command":"meeting-record","title":null})"},
      {"force must be a boolean", request, R"({"version":5,"command":"quit","force":"yes"})",
       "invalid-control-command"},
      {"force defaults to false and is written", request, R"({"version":5,"command":"quit"})",
       R"({"version":5,"command":"quit","force":false})"},
      {"launch-at-login without enabled", request, R"({"version":5,"command":"launch-at-login"})",
       R"({"version":5,"command":"launch-at-login","enabled":null})"},
      {"launch-at-login with enabled null", request, R"({"version":5,"command":"launch-at-login","enabled":null})",
       R"({"version":5,"command":"launch-at-login","enabled":null})"},
      {"sounds_like must be an array", request,
       R"({"version":5,"command":"vocabulary-add","term":"capuchin","sounds_like":"cap a chino"})",
       "invalid-control-command"},
      {"sounds_like defaults to empty and is written", request,
       R"({"version":5,"command":"vocabulary-add","term":"capuchin"})",
       R"({"version":5,"command":"vocabulary-add","term":"capuchin","sounds_like":[]})"},
      {"settings-apply keeps the last value, in key order", request,
       R"({"version":5,"command":"settings-apply","values":{"b":1,"a":true,"b":2}})",
       R"({"version":5,"command":"settings-apply","values":{"a":true,"b":2}})"},
      {"negative limit", request, R"({"version":5,"command":"marvex-capture-list","limit":-1})",
       "invalid-control-command"},
      {"null limit", request, R"({"version":5,"command":"marvex-capture-list","limit":null})",
       R"({"version":5,"command":"marvex-capture-list","limit":null})"},
      {"capture actions keep their own order", request, R"({"version":5,"command":26,"action":"cancel"})",
       R"({"version":5,"command":"marvex-capture","action":"cancel"})"},
      {"window pane", request, R"({"version":5,"command":"window-show","pane":"guide"})",
       R"({"version":5,"command":"window-show","pane":"guide"})"},
      {"window-story defaults", request, R"({"version":5,"command":"window-story","story":"x"})",
       R"({"version":5,"command":"window-story","story":"x","variant":null,"play":false})"},
      {"no version", request, R"({"command":"status"})", "invalid-control-command"},
      {"version twice", request, R"({"version":5,"version":5,"command":"status"})", "invalid-control-command"},
      {"not an object", request, R"([5,"status"])", "invalid-control-command"},
      {"not JSON", request, "status", "invalid-control-command"},
      {"trailing text", request, R"({"version":5,"command":"status"} x)", "invalid-control-command"},
      {"surrounding white space", request, " \t\r\n{\"version\":5,\"command\":\"status\"}\n",
       R"({"version":5,"command":"status"})"},
      {"an older version", request, R"({"version":4,"command":"status"})", "version-mismatch 4"},
      {"an older version with an unknown command", request, R"({"version":4,"command":"version"})",
       "version-mismatch 4"},
      {"an unknown command of this version", request, R"({"version":5,"command":"version"})",
       "invalid-control-command"},
      {"a version beyond 32 bits", request, R"({"version":4294967296,"command":"status"})",
       "version-mismatch 4294967296"},
      {"a negative version", request, R"({"version":-4,"command":"status"})", "invalid-control-command"},
      {"nesting of 127 levels", request, nested_values(125),
       R"({"version":5,"command":"settings-apply","values":{"a":)" + std::string(125, '[') + std::string(125, ']') +
           "}}"},
      {"nesting of 128 levels", request, nested_values(126), "invalid-control-command"},

      // Replies.
      {"done", response, R"({"version":5,"status":"done","message":"Closed the window","changed":false})",
       R"({"version":5,"status":"done","message":"Closed the window","changed":false})"},
      {"done without changed", response, R"({"version":5,"status":"done","message":"x"})",
       "error: missing field `changed`"},
      {"status by index 9", response, R"({"version":5,"status":9,"code":"busy","message":"m"})",
       R"({"version":5,"status":"error","code":"busy","message":"m"})"},
      {"status index 10", response, R"({"version":5,"status":10,"code":"busy","message":"m"})",
       "error: invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {"variant with a capital", response, R"({"version":5,"status":"Done","message":"x","changed":true})",
       "error: unknown variant `Done`, expected one of `done`, `status`, `settings`"},
      {"another version is read", response, R"({"version":6,"status":"transcript","text":"hi"})",
       R"({"version":6,"status":"transcript","text":"hi"})"},
      {"tag first, unknown keys anywhere", response,
       R"({"status":"error","x":1,"message":"m","version":4,"code":"c"})",
       R"({"version":4,"status":"error","code":"c","message":"m"})"},
      {"no version", response, R"({"status":"done","message":"x","changed":true})", "error: missing field `version`"},
      {"version twice", response, R"({"version":5,"version":5,"status":"done","message":"x","changed":true})",
       "error: duplicate field `version`"},
      {"negative version", response, R"({"version":-1,"status":"done","message":"x","changed":true})",
       "error: invalid value: integer `-1`, expected u32"},
      {"no status", response, R"({"version":5,"message":"x","changed":true})", "error: missing field `status`"},
      {"status twice", response, R"({"version":5,"status":"done","status":"done","message":"x","changed":true})",
       "error: duplicate field `status`"},
      {"status reply with the optional keys left out", response,
       R"({"version":5,"status":"status",)" + STATUS_BODY + R"(,"update":"up to date","memory_footprint_bytes":null})",
       STATUS_WRITTEN},
      {"status reply without update", response, R"({"version":5,"status":"status",)" + STATUS_BODY + "}",
       "error: missing field `update`"},
      {"capabilities in byte order", response,
       R"({"version":5,"status":"status",)" + STATUS_BODY +
           R"(,"update":"u","capabilities":{"terminal_paste":true,"browser_call_sites":false,"meetings":true}})",
       STATUS_WRITTEN.substr(0, STATUS_WRITTEN.find(R"("update")")) +
           R"("update":"u","labs":[],"capabilities":{"browser_call_sites":false,"meetings":true,"terminal_paste":true}})"},
      {"vocabulary entries in both forms", response,
       R"({"version":5,"status":"vocabulary","entries":["cap",{"term":"t","sounds_like":[]},{"term":"u","sounds_like":["v"],"x":1}]})",
       R"({"version":5,"status":"vocabulary","entries":[{"term":"cap"},{"term":"t"},{"term":"u","sounds_like":["v"]}]})"},
      {"vocabulary entry without term", response,
       R"({"version":5,"status":"vocabulary","entries":[{"sounds_like":["x"]}]})",
       "error: data did not match any variant of untagged enum SavedEntry"},
      {"vocabulary entry as an array", response, R"({"version":5,"status":"vocabulary","entries":[["t",[]]]})",
       "error: data did not match any variant of untagged enum SavedEntry"},
      {"empty vocabulary", response, R"({"version":5,"status":"vocabulary","entries":[]})",
       R"({"version":5,"status":"vocabulary","entries":[]})"},
      {"vocabulary without entries", response, R"({"version":5,"status":"vocabulary"})",
       "error: missing field `entries`"},
      {"replacements in both forms", response,
       R"({"version":5,"status":"replacements","replacements":[["a","b"],{"matched_phrase":"c"}]})",
       R"({"version":5,"status":"replacements","replacements":[{"matched_phrase":"a","output":"b"},{"matched_phrase":"c","output":""}]})"},
      {"capture reply with only changed and state", response,
       R"({"version":5,"status":"marvex-capture","changed":false,"state":"idle"})",
       R"({"version":5,"status":"marvex-capture","changed":false,"state":"idle","bundle":null,"elapsed_ms":null,"finishing":[],"last":null})"},
      {"capture state by index", response, R"({"version":5,"status":5,"changed":true,"state":1,"elapsed_ms":12})",
       R"({"version":5,"status":"marvex-capture","changed":true,"state":"recording","bundle":null,"elapsed_ms":12,"finishing":[],"last":null})"},
      {"capture state as a one-key object", response,
       R"({"version":5,"status":"marvex-capture","changed":true,"state":{"recording":{}}})",
       R"({"version":5,"status":"marvex-capture","changed":true,"state":"recording","bundle":null,"elapsed_ms":null,"finishing":[],"last":null})"},
      {"capture state with a capital", response,
       R"({"version":5,"status":"marvex-capture","changed":false,"state":"Idle"})",
       "error: unknown variant `Idle`, expected `idle` or `recording`"},
      {"capture reply with its last outcome", response,
       R"({"version":5,"status":"marvex-capture","changed":false,"state":"idle","finishing":["/b"],"last":{"bundle":"/a","stage":"done"}})",
       R"({"version":5,"status":"marvex-capture","changed":false,"state":"idle","bundle":null,"elapsed_ms":null,"finishing":["/b"],"last":{"bundle":"/a","stage":"done","words":null,"gaps":null,"missing_transcript":null}})"},
      {"capture detail, optional keys left out", response,
       R"({"version":5,"status":"marvex-capture-detail","id":"c","bundle":"/c.marvex","created_at_ms":1,"duration_ms":2,"mode":"screen","words":3,"transcript":"t","marks":0,"keyframes":4})",
       R"({"version":5,"status":"marvex-capture-detail","id":"c","bundle":"/c.marvex","created_at_ms":1,"duration_ms":2,"mode":"screen","app":null,"words":3,"interrupted":null,"window_title":null,"transcript":"t","note":null,"missing_transcript":null,"marks":0,"keyframes":4,"video":null,"audio":null,"contact_sheet":null})"},
      {"capture detail without marks", response,
       R"({"version":5,"status":"marvex-capture-detail","id":"c","bundle":"/c","created_at_ms":1,"duration_ms":2,"mode":"m","words":3,"transcript":"t","keyframes":4})",
       "error: missing field `marks`"},
      {"capture detail without its summary's words", response,
       R"({"version":5,"status":"marvex-capture-detail","id":"c","bundle":"/c","created_at_ms":1,"duration_ms":2,"mode":"m","transcript":"t","marks":0,"keyframes":4})",
       "error: missing field `words`"},
      {"settings in object and array form", response,
       R"({"version":5,"status":"settings","settings":[{"key":"a","value":null,"kind":"bool","writable":true,"about":"x"},["b",5,"choice",["5"],false,"y"]]})",
       R"({"version":5,"status":"settings","settings":[{"key":"a","value":null,"kind":"bool","writable":true,"about":"x","available":true},{"key":"b","value":5,"kind":"choice","choices":["5"],"writable":false,"about":"y","available":true}]})"},
      {"setting array too short", response,
       R"({"version":5,"status":"settings","settings":[["b",5,"choice",[],false]]})",
       "error: invalid length 5, expected struct SettingValue with 7 elements"},

      // Reports.
      {"listener without shortcuts", report<ListenerReport>, R"({"running":true,"status":"x"})",
       R"({"running":true,"status":"x"})"},
      {"listener in array form without shortcuts", report<ListenerReport>, R"([false,"No microphone"])",
       R"({"running":false,"status":"No microphone"})"},
      {"listener with shortcuts", report<ListenerReport>,
       R"({"running":true,"status":"x","shortcuts":[{"name":"dictation"}]})",
       R"({"running":true,"status":"x","shortcuts":[{"name":"dictation","trigger":null}]})"},
      {"listener without running", report<ListenerReport>, R"({"status":"x"})", "error: missing field `running`"},
      {"capture state paused", report<CaptureReport>, R"({"state":"paused","pending_jobs":0})",
       "error: unknown variant `paused`"},
      {"capture recording for a service", report<CaptureReport>,
       R"({"state":"recording","recording":"service","pending_jobs":0})",
       R"({"state":"recording","recording":"service","pending_jobs":0})"},
      {"capture recording words are exact", report<CaptureReport>,
       R"({"state":"recording","recording":"Service","pending_jobs":0})",
       "error: unknown variant `Service`, expected `dictation` or `service`"},
      {"capture without recording", report<CaptureReport>, R"({"state":"transcribing","pending_jobs":2})",
       R"({"state":"transcribing","recording":null,"pending_jobs":2})"},
      {"model without error", report<ModelReport>,
       R"({"id":"tavrin","name":"Tavrin","language":"de","installed":false})",
       R"({"id":"tavrin","name":"Tavrin","language":"de","installed":false,"error":null})"},
      {"idle meeting", report<MeetingReport>, R"({"state":"idle"})",
       R"({"state":"idle","title":null,"elapsed_seconds":null})"},
      {"summary as seven values", report<MarvexCaptureSummary>, R"(["c","/c",1,2,"screen",null,3])",
       R"({"id":"c","bundle":"/c","created_at_ms":1,"duration_ms":2,"mode":"screen","app":null,"words":3,"interrupted":null})"},
      {"summary as six values", report<MarvexCaptureSummary>, R"(["c","/c",1,2,"screen",null])",
       "error: invalid length 6, expected struct MarvexCaptureSummary with 8 elements"},
      {"summary with a wrong type names the record", report<MarvexCaptureSummary>, "5",
       "error: invalid type: integer `5`, expected struct MarvexCaptureSummary"},
  };
  for (const auto& c : cases) {
    const std::string got = c.run(c.text);
    if (c.expected.starts_with("error: ")) {
      EXPECT_TRUE(got.starts_with(c.expected)) << c.name << "\n  got: " << got;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

TEST(ControlRecords, VersionMismatchNamesBothVersions) {
  const ControlResponse reply = version_mismatch_reply(4294967296);
  EXPECT_EQ(*to_json(reply),
            R"({"version":5,"status":"error","code":"version-mismatch","message":"this tavrin speaks control )"
            R"(version 4294967296, but the running Tavrin speaks 5; use the tavrin inside the running app or )"
            R"(restart Tavrin"})");
}

TEST(ControlRecords, PathsThatAreNotUtf8CannotBeWritten) {
  MarvexCaptureDetail detail;
  detail.summary.bundle = "/captures/\xff.marvex";
  auto written = to_json(ControlResponse{CONTROL_VERSION, detail});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "path contains invalid UTF-8 characters");

  MarvexCaptureStatus status;
  status.finishing = {"/ok", "/\xc3"};
  EXPECT_FALSE(to_json(ControlResponse{CONTROL_VERSION, status}));
}

TEST(ControlRecords, PrettyReplyForPeople) {
  const ControlResponse reply{CONTROL_VERSION, payload::Done{"Opened the window", true}};
  EXPECT_EQ(*to_json(reply, json::Style::pretty),
            "{\n  \"version\": 5,\n  \"status\": \"done\",\n  \"message\": \"Opened the window\",\n  \"changed\": true\n}");
}

TEST(ControlRecords, ReadinessAndExitStatus) {
  EXPECT_FALSE(permission_report("needs-request", "ready", true).ready);
  EXPECT_FALSE(permission_report("ready", "ready", false).ready);
  EXPECT_TRUE(permission_report("ready", "ready", true).ready);

  EXPECT_EQ(exit_status(error_reply("no-speech", "")), 4);
  EXPECT_EQ(exit_status(error_reply("not-running", "")), 3);
  EXPECT_EQ(exit_status(error_reply("busy", "")), 1);
  EXPECT_EQ(exit_status(ControlResponse{CONTROL_VERSION, payload::Transcript{"hi"}}), 0);

  ControlRequest printing{CONTROL_VERSION, command::Dictation{DictationAction::stop, true}};
  EXPECT_TRUE(waits_for_transcript(printing));
  EXPECT_FALSE(waits_for_transcript(ControlRequest{CONTROL_VERSION, command::Status{}}));
}

}  // namespace
}  // namespace tavrin::control
