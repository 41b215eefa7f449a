#include "support/cloud_standin.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <stdexcept>

#include "base/file.hpp"
#include "base/json_tree.hpp"
#include "base/loopback.hpp"
#include "base/unicode_text.hpp"
#include "support/raw_http.hpp"
#include "support/tree_paths.hpp"

namespace support {

namespace {

std::optional<std::string> pair_value(const nlohmann::json& pairs, std::string_view name, bool any_case) {
  if (!pairs.is_array()) return std::nullopt;
  for (const auto& pair : pairs) {
    const auto key = pair.at(0).get<std::string>();
    if (any_case ? base::unicode::equals_ignoring_ascii_case(key, name) : key == name) return pair.at(1).get<std::string>();
  }
  return std::nullopt;
}

// One HTTP/1.0 exchange with the control listener; the answer's body.
std::string exchange(std::uint16_t port, std::string_view method, std::string_view path, const std::string& body) {
  const base::Fd socket = connect_loopback(port);
  if (!socket) throw std::runtime_error("the stand-in's control listener is not there");
  std::ostringstream request;
  request << method << ' ' << path << " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
          << "Content-Length: " << body.size() << "\r\n\r\n"
          << body;
  (void)base::loopback::write_all(socket.get(), request.str(), base::loopback::NEVER);
  const std::string answer = base::file::read_all(socket.get()).value_or(std::string());
  const auto split = answer.find("\r\n\r\n");
  return split == std::string::npos ? std::string() : answer.substr(split + 4);
}

}  // namespace

CloudStandIn::CloudStandIn(StandInOptions options) : record_(dir_ / "requests.ndjson"), tls_(options.tls_cert.has_value()) {
  Launch launch;
  launch.program = "/usr/bin/python3";
  launch.args = {in_tree("tests/support/cloud_standin.py").string(), "--record", record_.string()};
  if (options.proxy) launch.args.push_back("--proxy");
  if (options.tls_cert) {
    launch.args.insert(launch.args.end(), {"--tls-cert", options.tls_cert->string(), "--tls-key",
                                           options.tls_key.value_or(*options.tls_cert).string()});
  }
  launch.timeout = std::chrono::hours(1);
  child_ = std::make_unique<Child>(launch);
  const bool ready = eventually([&] { return child_->out_so_far().find("READY\n") != std::string::npos || !child_->running(); },
                                kReadyWait);
  const std::string out = child_->out_so_far();
  if (!ready || out.find("READY\n") == std::string::npos) {
    throw std::runtime_error("the cloud stand-in did not start: " + child_->err_so_far());
  }
  std::istringstream lines(out);
  std::string word;
  unsigned value = 0;
  while (lines >> word) {
    if (word == "READY") break;
    lines >> value;
    if (word == "PORT") port_ = static_cast<std::uint16_t>(value);
    if (word == "CONTROL") control_port_ = static_cast<std::uint16_t>(value);
    if (word == "PROXY") proxy_port_ = static_cast<std::uint16_t>(value);
  }
}

CloudStandIn::~CloudStandIn() = default;

std::string CloudStandIn::url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

nlohmann::json CloudStandIn::control(std::string_view method, std::string_view path, const std::string& body) const {
  auto parsed = base::json::parse(exchange(control_port_, method, path, body));
  if (!parsed) throw std::runtime_error("the stand-in's control answer is not JSON: " + parsed.error().text());
  return nlohmann::json(*parsed);
}

void CloudStandIn::script(std::string_view method, std::string_view path, const std::vector<nlohmann::json>& replies,
                          bool prefix) {
  nlohmann::json entry = {{"method", method}, {"path", path}, {"prefix", prefix}, {"replies", replies}};
  control("POST", "/__standin/script", base::json::to_text(base::json::Value(entry), base::json::Style::compact));
}

void CloudStandIn::reset() { control("POST", "/__standin/reset", "{}"); }

void CloudStandIn::stop() { child_.reset(); }

std::vector<nlohmann::json> CloudStandIn::requests() const {
  return control("GET", "/__standin/requests", "").get<std::vector<nlohmann::json>>();
}

std::vector<nlohmann::json> CloudStandIn::requests(std::string_view method, std::string_view path) const {
  std::vector<nlohmann::json> out;
  for (auto& r : requests()) {
    if (r.value("method", "") == method && r.value("path", "") == path) out.push_back(std::move(r));
  }
  return out;
}

std::optional<std::string> header(const nlohmann::json& record, std::string_view name) {
  return pair_value(record.value("headers", nlohmann::json::array()), name, true);
}

std::optional<std::string> query_value(const nlohmann::json& record, std::string_view name) {
  return pair_value(record.value("query", nlohmann::json::array()), name, false);
}

std::optional<std::string> form_value(const nlohmann::json& record, std::string_view name) {
  return pair_value(record.value("form", nlohmann::json::array()), name, false);
}

bool make_test_certificate(const std::filesystem::path& cert, const std::filesystem::path& key) {
  Launch launch;
  launch.program = "/usr/bin/openssl";
  launch.args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                 "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", key.string(), "-out",
                 cert.string()};
  return run(launch).status == 0;
}

}  // namespace support
