#pragma once
// The interaction gate: decided once per process from KIVRA_PERF and OTEL_EXPORTER_OTLP_ENDPOINT,
// it says whether interaction tracing runs and where its traces go. Every call into the
// interaction tracker is guarded by it.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kivra/gpu/process_state.hpp"

namespace kivra::tooling::interaction::gate {

// Whether tracing is on is `STATE` (kivra/gpu/process_state.hpp): 0 undecided, 1 off, 2 on.

// A collector's socket address on the loopback interface.
struct Address {
  bool v6 = false;
  std::array<std::uint8_t, 16> ip{};  // the first 4 bytes for IPv4
  std::uint16_t port = 0;
  // "127.0.0.1:4318", "[::1]:4318".
  std::string to_string() const;
  friend bool operator==(const Address&, const Address&) = default;
};

// Decides from the environment, stores STATE and, when on, the collector address unless one was
// stored before; returns whether tracing is on.
bool decide(bool headless);
// The decision of a headless or desktop tooling run.
bool headless();
// The collector address stored by the first decision that chose one.
std::optional<Address> collector();
// An endpoint text as OTEL_EXPORTER_OTLP_ENDPOINT gives it: "http://" or no scheme, a loopback
// host and a port, anything after the first "/" ignored.
std::optional<Address> endpoint(std::string_view text);

}  // namespace kivra::tooling::interaction::gate
