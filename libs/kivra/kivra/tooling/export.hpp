#pragma once
// The interaction trace export: what the interaction tracker measured, sent as OTLP traces (JSON
// over HTTP, "POST /v1/traces") to a collector on this machine's loopback interface. The thread
// "kivra-interactions" takes records off an unbounded channel, batches what arrives within
// 100 ms into one document of spans and posts it; a lost batch is never reported or retried.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "base/json_value.hpp"
#include "kivra/tooling/gate.hpp"
#include "kivra/tooling/interaction.hpp"

namespace kivra::tooling::interaction::export_ {

// A reported interaction as the export sends it.
struct InteractionRecord {
  std::optional<double> cpu_ms;
  std::optional<watchdog::Stacks> samples;
  std::vector<std::pair<std::string, std::size_t>> rebuilt;  // at most three, most first
  Instant input;
  Instant start;
  Instant built;
  Instant end;
  Instant present;
  names::Name route;
  names::Name control;
  std::string_view action;
  double handler_ms = 0.0;
  std::array<double, 6> phases{};
  std::uint64_t nodes = 0;
  std::uint64_t reused_nodes = 0;
  std::uint32_t commits = 0;
  std::uint32_t shaped = 0;
  std::uint16_t commit_why = 0;
  Cause cause = Cause::cpu;
};

// The spans of one message; ids are new every time.
std::vector<base::json::Value> frame_span(const FrameRecord& record);
std::vector<base::json::Value> interaction_spans(const InteractionRecord& record);
std::vector<base::json::Value> rollup_spans(const rollup::Rollup& rollup);
// The 50th (q 0.5) or 98th (q 0.98) percentile of a roll's histogram, in ms.
double percentile(const rollup::Roll& roll, double q);
// "service.name", "process.pid" and "kivra.version".
base::json::Value resource();
// The document of a batch, as compact text with its keys in order.
std::string document(std::vector<base::json::Value> spans);
// Posts a document to the collector; every failure is silent.
void post(const gate::Address& collector, const std::string& document);
// The request head of a document of `length` bytes.
std::string head(const gate::Address& collector, std::size_t length);

// Posts a message to the export thread (made with the first); false when export is off.
bool post_message(InteractionRecord record);
bool post_message(FrameRecord record);
bool post_message(rollup::Rollup rollup);
// Waits (up to `timeout`) until everything posted before was sent; at once when nothing was.
void flush_and_wait(std::chrono::nanoseconds timeout);

}  // namespace kivra::tooling::interaction::export_
