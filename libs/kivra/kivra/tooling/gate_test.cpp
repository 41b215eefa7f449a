#include "kivra/tooling/gate.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kivra::tooling::interaction::gate {
namespace {

struct Case {
  const char* name;
  const char* perf;      // KIVRA_PERF, unset when null
  const char* endpoint;  // OTEL_EXPORTER_OTLP_ENDPOINT, unset when null
  bool headless;
  std::string outcome;  // "off", or "on" and the collector
};

// The gate is decided once per process, so each case decides in a child of its own and reports
// on standard error.
void decide_in_child(const Case& c) {
  if (c.perf) setenv("KIVRA_PERF", c.perf, 1); else unsetenv("KIVRA_PERF");
  if (c.endpoint) setenv("OTEL_EXPORTER_OTLP_ENDPOINT", c.endpoint, 1); else unsetenv("OTEL_EXPORTER_OTLP_ENDPOINT");
  const bool on = c.headless ? headless() : decide(false);
  const bool stored = STATE.load() == (on ? 2 : 1);
  std::fprintf(stderr, "%s%s%s", on ? "on " : "off", on && collector() ? collector()->to_string().c_str() : "",
               stored ? "" : " (state not stored)");
  std::fflush(stderr);
  std::_Exit(0);
}

// What a refused endpoint prints before the decision.
const std::string kRefused = "kivra: OTEL_EXPORTER_OTLP_ENDPOINT=[^\n]*; nothing is sent there\n";

TEST(InteractionGate, TheEnvironmentDecidesOncePerProcess) {
  const Case cases[] = {
      {"perf 1 with spaces", " 1 ", nullptr, false, "on 127.0.0.1:27686"},
      {"perf 10 is as absent", "10", nullptr, false, "off"},
      {"perf 0", "0", "http://127.0.0.1:4318", false, "off"},
      {"nothing set", nullptr, nullptr, false, "off"},
      {"endpoint only", nullptr, "http://localhost:4318/v1/traces", false, "on 127.0.0.1:4318"},
      {"endpoint only, headless", nullptr, "http://localhost:4318/v1/traces", true, "off"},
      {"https endpoint", nullptr, "https://127.0.0.1:4318", false, kRefused + "off"},
      {"https endpoint, perf 1", "1", "https://127.0.0.1:4318", false, kRefused + "on 127.0.0.1:27686"},
      {"remote endpoint", nullptr, "http://10.0.0.1:4318", false,
       "kivra: OTEL_EXPORTER_OTLP_ENDPOINT=http://10\\.0\\.0\\.1:4318: only a collector on this machine's loopback "
       "interface is used .*; nothing is sent there\noff"},
      {"remote endpoint, perf 1", "1", "http://example.com:4318", false, kRefused + "on 127.0.0.1:27686"},
      {"a blank endpoint is none", nullptr, "  ", false, "off"},
      {"loopback v6", nullptr, "[::1]:4318", false, "on \\[::1\\]:4318"},
      {"other v6", nullptr, "[::2]:4318", false, kRefused + "off"},
      {"headless, perf 1 and endpoint", "1", "http://127.0.0.1:9999", true, "on 127.0.0.1:9999"},
      {"any 127 address", nullptr, " 127.1.2.3:80 ", false, "on 127.1.2.3:80"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(decide_in_child(c), ::testing::ExitedWithCode(0), std::string("^") + c.outcome + "$") << c.name;
  }
}

TEST(InteractionGate, EndpointsThatAreNotLoopbackAddresses) {
  for (const char* text : {"", "http://", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:-1", "[::1]",
                           "[::1]4318", "http://0.0.0.0:1", "ftp://127.0.0.1:1"}) {
    EXPECT_FALSE(endpoint(text)) << text;
  }
  EXPECT_EQ(endpoint("127.0.0.1:4318/a:b")->to_string(), "127.0.0.1:4318");
}

}  // namespace
}  // namespace kivra::tooling::interaction::gate
