#pragma once
// The cloud service's stand-in (tests/support/cloud_standin.py) run beside a test: it listens on
// 127.0.0.1 at a port of its own choosing, answers from the replies the test scripts for each
// method and path (the service's defaults otherwise), and records every request it received.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace support {

struct StandInOptions {
  bool proxy = false;  // also run the HTTP CONNECT proxy listener
  // TLS with this certificate and key (PEM); none: plain HTTP.
  std::optional<std::filesystem::path> tls_cert;
  std::optional<std::filesystem::path> tls_key;
};

class CloudStandIn {
 public:
  explicit CloudStandIn(StandInOptions options = {});
  ~CloudStandIn();
  CloudStandIn(const CloudStandIn&) = delete;
  CloudStandIn& operator=(const CloudStandIn&) = delete;

  std::uint16_t port() const { return port_; }
  std::uint16_t proxy_port() const { return proxy_port_; }
  // "http://127.0.0.1:P", or "https://..." with TLS: the value for TAVRIN_URL.
  std::string url() const;

  // Queues `replies` (objects in the stand-in's reply form: "status", "json" or "body",
  // "headers", "delay_ms", "drop", "ws") for requests with this method and path.
  void script(std::string_view method, std::string_view path, const std::vector<nlohmann::json>& replies,
              bool prefix = false);
  // Forgets scripts, records and issued tokens.
  void reset();
  // Ends the stand-in: its port then refuses connections (a service that is gone). Scripts and
  // records are no longer reachable.
  void stop();
  // The requests received so far, in order; with a method and path, only those.
  std::vector<nlohmann::json> requests() const;
  std::vector<nlohmann::json> requests(std::string_view method, std::string_view path) const;
  // The NDJSON file of every request received.
  const std::filesystem::path& record_file() const { return record_; }

 private:
  nlohmann::json control(std::string_view method, std::string_view path, const std::string& body) const;

  TempDir dir_;
  std::filesystem::path record_;
  std::unique_ptr<Child> child_;
  bool tls_ = false;
  std::uint16_t port_ = 0;
  std::uint16_t control_port_ = 0;
  std::uint16_t proxy_port_ = 0;
};

// The value of the record's first header named `name` (ASCII case-insensitive).
std::optional<std::string> header(const nlohmann::json& record, std::string_view name);
// The value of the record's first query pair (or form pair) named `name`.
std::optional<std::string> query_value(const nlohmann::json& record, std::string_view name);
std::optional<std::string> form_value(const nlohmann::json& record, std::string_view name);

// A self-signed certificate for 127.0.0.1 and "localhost" made with the openssl program; false
// when it could not be made.
bool make_test_certificate(const std::filesystem::path& cert, const std::filesystem::path& key);

}  // namespace support
