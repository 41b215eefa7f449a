#include "kivra/tooling/gate.hpp"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <mutex>

#include "base/unicode_text.hpp"

namespace kivra::tooling::interaction::gate {

std::atomic<std::uint8_t> STATE{0};

namespace {

std::mutex address_mutex;
std::optional<Address> address_cell;  // under address_mutex; set at most once

// A variable's value; none when it is unset or not valid UTF-8.
std::optional<std::string_view> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !base::unicode::is_valid_utf8(value)) return std::nullopt;
  return std::string_view(value);
}

std::optional<std::uint16_t> port_of(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

}  // namespace

std::string Address::to_string() const {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, ip.data(), text, sizeof text);
  return (v6 ? "[" + std::string(text) + "]" : std::string(text)) + ":" + std::to_string(port);
}

std::optional<Address> endpoint(std::string_view given) {
  std::string_view text = base::unicode::trim(given);
  if (text.size() > 6 && text.starts_with("http://")) text.remove_prefix(7);
  text = text.substr(0, text.find('/'));
  std::string host_port(text);
  for (std::size_t at = host_port.find("localhost"); at != std::string::npos; at = host_port.find("localhost", at)) {
    host_port.replace(at, 9, "127.0.0.1");
  }
  Address address;
  std::string host;
  std::string_view rest;
  if (host_port.starts_with('[')) {
    const auto close = host_port.find(']');
    if (close == std::string::npos || close + 1 >= host_port.size() || host_port[close + 1] != ':') return std::nullopt;
    host = host_port.substr(1, close - 1);
    rest = std::string_view(host_port).substr(close + 2);
    address.v6 = true;
  } else {
    const auto colon = host_port.find(':');
    if (colon == std::string::npos) return std::nullopt;
    host = host_port.substr(0, colon);
    rest = std::string_view(host_port).substr(colon + 1);
  }
  const auto port = port_of(rest);
  if (!port || inet_pton(address.v6 ? AF_INET6 : AF_INET, host.c_str(), address.ip.data()) != 1) return std::nullopt;
  address.port = *port;
  static constexpr std::array<std::uint8_t, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const bool loopback = address.v6 ? address.ip == kLoopback6 : address.ip[0] == 127;
  if (!loopback) return std::nullopt;
  return address;
}

bool decide(bool headless) {
  const auto perf = variable("KIVRA_PERF");
  const auto otlp = variable("OTEL_EXPORTER_OTLP_ENDPOINT");
  std::optional<Address> from_endpoint = otlp ? endpoint(*otlp) : std::nullopt;
  // Traces go to this machine alone: any other endpoint is refused, and said so once.
  if (otlp && !from_endpoint && !base::unicode::trim(*otlp).empty()) {
    static std::once_flag told;
    std::call_once(told, [&] {
      std::fprintf(stderr,
                   "kivra: OTEL_EXPORTER_OTLP_ENDPOINT=%.*s: only a collector on this machine's loopback interface is "
                   "used (http://127.0.0.1:PORT, http://[::1]:PORT or http://localhost:PORT); nothing is sent there\n",
                   static_cast<int>(otlp->size()), otlp->data());
    });
  }
  const std::string_view p = perf ? base::unicode::trim(*perf) : std::string_view();
  bool on = false;
  std::optional<Address> address;
  if (p == "1") {
    on = true;
    address = from_endpoint ? *from_endpoint : Address{false, {127, 0, 0, 1}, 27686};
  } else if (p != "0" && !headless && from_endpoint) {
    on = true;
    address = from_endpoint;
  }
  if (on) {
    std::lock_guard lock(address_mutex);
    if (!address_cell) address_cell = address;
  }
  STATE.store(on ? 2 : 1, std::memory_order_release);
  return on;
}

bool headless() { return decide(true); }

std::optional<Address> collector() {
  std::lock_guard lock(address_mutex);
  return address_cell;
}

}  // namespace kivra::tooling::interaction::gate
