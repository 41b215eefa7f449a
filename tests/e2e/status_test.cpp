// `tavrin status` against a stand-in for the running app's local API: the reply as indented
// JSON, with the members that are absent written as null and a listener's empty shortcut list
// left out.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "tavrin_launch.hpp"

namespace {

const std::string kStatusToken = "tavrin_" + std::string(64, 'c');

const std::string kIdleStatus =
    R"({"version":5,"status":"status","app_version":"1.0.4","pid":4242,"memory_footprint_bytes":null,)"
    R"("listener":{"running":true,"status":"Listening","shortcuts":[]},)"
    R"("capture":{"state":"unknown","recording":null,"pending_jobs":0},)"
    R"("meeting":{"state":"idle","title":null,"elapsed_seconds":null},)"
    R"("model":{"id":"tavrin","name":"Tavrin","language":"et","installed":true,"error":null},)"
    R"("speech_detector":"ready",)"
    R"("features":{"meetings":true,"release_microphone_while_idle":false,"history_retention":"forever"},)"
    R"("permissions":{"ready":false,"microphone":"needs-settings","accessibility":"ready","transcription_model":true},)"
    R"("window":{"open":false,"pane":null},"update":"current","labs":["copy-only"],)"
    R"("capabilities":{"browser_call_sites":false,"terminal_paste":true}})";

TEST(StatusSubcommand, PrintsTheRunningAppsReplyAsIndentedJson) {
  support::TempDir data;
  support::LoopbackServer server([](const support::Seen&, std::size_t) { return support::Reply{200, {}, kIdleStatus, {}}; });
  const std::string url = server.url("");
  const std::string port = url.substr(url.rfind(':') + 1);
  support::write_file(data.path() / "local-api.json", "{\"port\":" + port + ",\"token\":\"" + kStatusToken +
                                                          "\",\"apiVersion\":\"2\",\"pid\":" +
                                                          std::to_string(::getpid()) + "}\n");
  const auto status = support::run(tavrin_launch(data.path(), {"status", "--json"}));
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out,
            "{\n"
            "  \"version\": 5,\n"
            "  \"status\": \"status\",\n"
            "  \"app_version\": \"1.0.4\",\n"
            "  \"pid\": 4242,\n"
            "  \"memory_footprint_bytes\": null,\n"
            "  \"listener\": {\n"
            "    \"running\": true,\n"
            "    \"status\": \"Listening\"\n"
            "  },\n"
            "  \"capture\": {\n"
            "    \"state\": \"unknown\",\n"
            "    \"recording\": null,\n"
            "    \"pending_jobs\": 0\n"
            "  },\n"
            "  \"meeting\": {\n"
            "    \"state\": \"idle\",\n"
            "    \"title\": null,\n"
            "    \"elapsed_seconds\": null\n"
            "  },\n"
            "  \"model\": {\n"
            "    \"id\": \"tavrin\",\n"
            "    \"name\": \"Tavrin\",\n"
            "    \"language\": \"et\",\n"
            "    \"installed\": true,\n"
            "    \"error\": null\n"
            "  },\n"
            "  \"speech_detector\": \"ready\",\n"
            "  \"features\": {\n"
            "    \"meetings\": true,\n"
            "    \"release_microphone_while_idle\": false,\n"
            "    \"history_retention\": \"forever\"\n"
            "  },\n"
            "  \"permissions\": {\n"
            "    \"ready\": false,\n"
            "    \"microphone\": \"needs-settings\",\n"
            "    \"accessibility\": \"ready\",\n"
            "    \"transcription_model\": true\n"
            "  },\n"
            "  \"window\": {\n"
            "    \"open\": false,\n"
            "    \"pane\": null\n"
            "  },\n"
            "  \"update\": \"current\",\n"
            "  \"labs\": [\n"
            "    \"copy-only\"\n"
            "  ],\n"
            "  \"capabilities\": {\n"
            "    \"browser_call_sites\": false,\n"
            "    \"terminal_paste\": true\n"
            "  }\n"
            "}\n");
  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].authorization, "Bearer " + kStatusToken);
  EXPECT_NE(seen[0].body.find(R"("command":"status")"), std::string::npos) << seen[0].body;
}

}  // namespace
