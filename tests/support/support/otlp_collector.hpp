#pragma once
// A trace collector of the tests' own on 127.0.0.1 at a free port: it answers every request with
// an empty 200 and keeps its head and body, for tests of the interaction trace export. Each body
// is decoded as OTLP's ExportTraceServiceRequest (its JSON encoding, unknown fields refused, the
// ids as lower-case hexadecimal of their exact lengths); a body that does not decode is kept with
// the reason.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace support {

class OtlpCollector {
 public:
  OtlpCollector();
  ~OtlpCollector();
  OtlpCollector(const OtlpCollector&) = delete;
  OtlpCollector& operator=(const OtlpCollector&) = delete;
  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  // Every request so far: (head with its closing blank line, body).
  std::vector<std::pair<std::string, std::string>> requests();
  // Why each body that did not decode failed; empty while every body decoded.
  std::vector<std::string> undecoded();

 private:
  void serve();
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> requests_;
  std::vector<std::string> undecoded_;
};

// Why a body is no ExportTraceServiceRequest in OTLP's JSON encoding; none when it is one.
std::optional<std::string> otlp_decode_failure(const std::string& body);

}  // namespace support
