// The interaction trace export: its spans and document as a loopback collector of the test's own
// receives them, and a post that finds no collector.

#include "kivra/tooling/export.hpp"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_tree.hpp"
#include "support/otlp_collector.hpp"
#include "support/scoped_env.hpp"

namespace kivra::tooling::interaction::export_ {
namespace {

// The test's collector, as the export addresses it.
struct Collector {
  support::OtlpCollector server;
  gate::Address address() const { return gate::Address{false, {127, 0, 0, 1}, server.port()}; }
  std::vector<std::pair<std::string, std::string>> requests() { return server.requests(); }
};

// The spans of a document, after checking its frame and ids and that it decodes as OTLP's
// export request.
std::vector<nlohmann::json> spans_of(const std::string& body) {
  EXPECT_EQ(support::otlp_decode_failure(body), std::nullopt) << body;
  EXPECT_EQ(body.find('\n'), std::string::npos) << "compact";
  EXPECT_EQ(body.find("\": "), std::string::npos) << "compact";
  EXPECT_EQ(body.find(", \""), std::string::npos) << "compact";
  EXPECT_TRUE(body.starts_with(R"({"resourceSpans":[{"resource":{"attributes":[)")) << "keys in order";
  const auto doc = nlohmann::json::parse(body);
  const auto& scope = doc.at("resourceSpans").at(0).at("scopeSpans").at(0);
  EXPECT_EQ(scope.at("scope").at("name"), "kivra.interaction");
  const auto& resource = doc.at("resourceSpans").at(0).at("resource").at("attributes");
  EXPECT_EQ(resource.at(0).at("key"), "service.name");
  EXPECT_EQ(resource.at(2).at("value").at("stringValue"), "0.0.1");
  std::vector<nlohmann::json> out;
  for (const auto& span : scope.at("spans")) {
    EXPECT_TRUE(std::regex_match(span.at("spanId").get<std::string>(), std::regex("[0-9a-f]{16}"))) << span;
    EXPECT_TRUE(std::regex_match(span.at("traceId").get<std::string>(), std::regex("[0-9a-f]{32}"))) << span;
    EXPECT_NE(span.at("spanId"), "0000000000000000");
    EXPECT_EQ(span.at("kind"), 1);
    out.push_back(span);
  }
  return out;
}

// The value object of the span's attribute `key`; null when it has none.
nlohmann::json attribute(const nlohmann::json& span, const std::string& key) {
  for (const auto& a : span.at("attributes")) {
    if (a.at("key") == key) return a.at("value");
  }
  return nullptr;
}

const Instant t0 = std::chrono::steady_clock::now();
Instant at_ms(double ms) {
  return t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

TEST(InteractionExport, AFramesSpanReachesTheCollectorWithItsHeadAndAttributes) {
  Collector collector;
  FrameRecord plain{watchdog::Stacks{0.5, {{"spin()", 3}}, {"spin()", "main"}, 4, 1}, at_ms(0), at_ms(30.0004), 42, 0,
                    Cause::cpu};
  FrameRecord why = plain;
  why.commit_why = 0b1010;
  std::vector<base::json::Value> spans = frame_span(plain);
  for (auto& s : frame_span(why)) spans.push_back(std::move(s));
  const std::string body = document(std::move(spans));
  post(collector.address(), body);
  const auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].first, "POST /v1/traces HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(collector.address().port) +
                                   "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                   "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(requests[0].second, body);
  EXPECT_EQ(collector.server.undecoded(), std::vector<std::string>{});
  const auto got = spans_of(requests[0].second);
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0].at("name"), "ui.frame");
  EXPECT_NE(got[0].at("traceId"), got[1].at("traceId")) << "each frame its own trace";
  EXPECT_EQ(attribute(got[0], "kivra.work_ms"), nlohmann::json::parse(R"({"doubleValue":30.0})"));
  EXPECT_EQ(attribute(got[0], "kivra.nodes"), nlohmann::json::parse(R"({"intValue":"42"})"));
  EXPECT_EQ(attribute(got[0], "kivra.cause"), nlohmann::json::parse(R"({"stringValue":"cpu"})"));
  EXPECT_TRUE(attribute(got[0], "kivra.commit_why").is_null()) << "no reasons";
  EXPECT_EQ(attribute(got[1], "kivra.commit_why"), nlohmann::json::parse(R"({"stringValue":"input,read"})"));
  EXPECT_EQ(attribute(got[0], "kivra.samples"), nlohmann::json::parse(R"({"intValue":"4"})"));
  EXPECT_EQ(attribute(got[0], "kivra.hot.0"), nlohmann::json::parse(R"j({"stringValue":"spin() (3/4)"})j"));
  EXPECT_EQ(attribute(got[0], "kivra.stack"), nlohmann::json::parse(R"j({"stringValue":"spin()\nmain"})j"));
}

TEST(InteractionExport, AnInteractionIsARootAndTheChildrenItsTimesHave) {
  names::Names names;
  InteractionRecord r;
  r.route = names.route("home", std::nullopt);
  r.control = names.control("go");
  r.action = "on_press";
  r.input = at_ms(0);
  r.start = at_ms(5);
  r.built = at_ms(5);  // no update
  r.end = at_ms(9);
  r.present = at_ms(9);  // no present wait
  r.handler_ms = 1.23456;
  r.cpu_ms = std::numeric_limits<double>::quiet_NaN();
  r.cause = Cause::queued;
  auto spans = spans_of(document(interaction_spans(r)));
  ASSERT_EQ(spans.size(), 3U);
  EXPECT_EQ(spans[0].at("name"), "ui.interaction");
  EXPECT_FALSE(spans[0].contains("parentSpanId"));
  EXPECT_EQ(attribute(spans[0], "kivra.signature"), nlohmann::json::parse(R"({"stringValue":"home go on_press"})"));
  EXPECT_EQ(attribute(spans[0], "kivra.cpu_ms"), nlohmann::json::parse(R"({"stringValue":"null"})")) << "not a number";
  EXPECT_EQ(spans[1].at("name"), "queue_wait");
  EXPECT_EQ(spans[2].at("name"), "encode");
  for (std::size_t i = 1; i < spans.size(); ++i) {
    EXPECT_EQ(spans[i].at("parentSpanId"), spans[0].at("spanId"));
    EXPECT_EQ(spans[i].at("traceId"), spans[0].at("traceId"));
  }

  r.built = at_ms(7);
  r.present = at_ms(12);
  spans = spans_of(document(interaction_spans(r)));
  ASSERT_EQ(spans.size(), 5U);
  EXPECT_EQ(spans[2].at("name"), "update");
  EXPECT_EQ(spans[2].at("attributes"), nlohmann::json::parse(R"([{"key":"kivra.handler_ms","value":{"doubleValue":1.235}}])"))
      << "with every phase at 0, the handlers' time alone";
  EXPECT_EQ(spans[4].at("name"), "present_wait");
}

TEST(InteractionExport, RollupsReadTheirPercentilesFromTheHistogram) {
  names::Names names;
  rollup::Roll roll;
  roll.route = names.route(std::nullopt, std::nullopt);
  roll.control = names.control("go");
  roll.action = "key";
  roll.count = 1;
  roll.max = 5.0;
  ++roll.buckets[rollup::bucket(5.0)];
  EXPECT_EQ(percentile(roll, 0.5), 5.0);
  EXPECT_EQ(percentile(roll, 0.98), 5.0);
  rollup::Roll huge = roll;
  huge.max = 5000.0;
  huge.buckets = {};
  ++huge.buckets[rollup::bucket(5000.0)];
  const auto spans = spans_of(document(rollup_spans(rollup::Rollup{{roll, huge}, at_ms(0), at_ms(60000)})));
  ASSERT_EQ(spans.size(), 2U);
  EXPECT_EQ(spans[0].at("name"), "ui.rollup");
  EXPECT_EQ(attribute(spans[0], "kivra.p98_ms"), nlohmann::json::parse(R"({"doubleValue":5.0})"));
  EXPECT_EQ(attribute(spans[0], "kivra.count"), nlohmann::json::parse(R"({"intValue":"1"})"));
  EXPECT_EQ(attribute(spans[1], "kivra.p50_ms"), nlohmann::json::parse(R"({"doubleValue":666.751})"));
  EXPECT_EQ(attribute(spans[1], "kivra.p98_ms"), nlohmann::json::parse(R"({"doubleValue":666.751})"));
  EXPECT_EQ(attribute(spans[1], "kivra.max_ms"), nlohmann::json::parse(R"({"doubleValue":5000.0})"));
}

// The tests' collector takes only what a real one decodes: OTLP's JSON with hexadecimal ids of
// their lengths and no field the protocol does not define.
TEST(InteractionExport, TheCollectorRefusesBodiesThatAreNoExportRequest) {
  const auto body = [](const std::string& span) {
    return R"({"resourceSpans":[{"scopeSpans":[{"scope":{"name":"kivra.interaction"},"spans":[)" + span + "]}]}]}";
  };
  const std::string trace = "0123456789abcdef0123456789abcdef";
  const auto span = [&](const std::string& trace_id, const std::string& span_id, const std::string& more = "") {
    return R"({"traceId":")" + trace_id + R"(","spanId":")" + span_id + R"(","name":"ui.frame","kind":1,"startTimeUnixNano":"1")" + more + "}";
  };
  EXPECT_EQ(support::otlp_decode_failure(body(span(trace, "00000000000000a1"))), std::nullopt);
  EXPECT_EQ(support::otlp_decode_failure(body(span(trace, "00000000000000a1", R"(,"parentSpanId":"00000000000000b2")"))),
            std::nullopt);
  struct Case {
    const char* what;
    std::string body;
  };
  const Case refused[] = {
      {"upper-case digits", body(span(trace, "00000000000000A1"))},
      {"a short span id", body(span(trace, "a1"))},
      {"a short trace id", body(span("0123456789abcdef", "00000000000000a1"))},
      {"an id of zeros", body(span(trace, "0000000000000000"))},
      {"no span id", body(R"({"traceId":")" + trace + R"(","name":"x"})")},
      {"an unknown field", body(span(trace, "00000000000000a1", R"(,"colour":"red")"))},
      {"a string for a number", body(span(trace, "00000000000000a1", R"(,"droppedEventsCount":"many")"))},
      {"not JSON", "{"},
  };
  for (const Case& c : refused) EXPECT_NE(support::otlp_decode_failure(c.body), std::nullopt) << c.what;
}

// The service is named as OTEL_SERVICE_NAME gives it, spaces and all; a blank one names the
// executable.
TEST(InteractionExport, TheServiceNameIsTheVariablesAsGivenOrTheExecutables) {
  const auto service = [] {
    const std::string text = base::json::to_text(resource(), base::json::Style::compact, base::json::KeyOrder::sorted);
    return nlohmann::json::parse(text)["attributes"][0]["value"]["stringValue"].get<std::string>();
  };
  {
    const support::ScopedEnv named("OTEL_SERVICE_NAME", "  app  ");
    EXPECT_EQ(service(), "  app  ");
  }
  const support::ScopedEnv blank("OTEL_SERVICE_NAME", "   ");
  EXPECT_EQ(service(), "kivra_app_test");
}

// A collector that takes the connection and never answers costs its batch after 2 s; the next
// batch goes to a collector that answers.
TEST(InteractionExport, ACollectorThatNeverAnswersLosesItsBatchAndTheNextIsPosted) {
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&at), size), 0);
  ASSERT_EQ(::listen(silent, 4), 0);  // the kernel completes the connection; nobody reads it
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&at), &size), 0);
  const gate::Address mute{false, {127, 0, 0, 1}, ntohs(at.sin_port)};
  const auto began = std::chrono::steady_clock::now();
  post(mute, document({}));
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_GE(waited, std::chrono::milliseconds(1900)) << "the reply is waited for 2 s";
  EXPECT_LT(waited, std::chrono::seconds(30));
  ::close(silent);
  Collector collector;
  const std::string next = document({});
  post(collector.address(), next);
  const auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].second, next);
}

// How many of the process's threads the kernel names `name` (its first 15 bytes).
std::size_t threads_named(const std::string& name) {
  std::size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm == name.substr(0, 15)) ++count;
  }
  return count;
}

TEST(InteractionExport, APostThatFindsNoCollectorEndsQuietly) {
  const std::size_t exporters = threads_named("kivra-interactions");
  gate::Address nobody;
  {
    Collector closed;  // a port that was just free
    nobody = closed.address();
  }
  const auto began = std::chrono::steady_clock::now();
  post(nobody, "{}");
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
  const auto flushed = std::chrono::steady_clock::now();
  flush_and_wait(std::chrono::seconds(5));
  EXPECT_LT(std::chrono::steady_clock::now() - flushed, std::chrono::seconds(4)) << "nothing was ever posted";
  EXPECT_EQ(threads_named("kivra-interactions"), exporters) << "a flush starts no exporting thread";
}

}  // namespace
}  // namespace kivra::tooling::interaction::export_
