#include "support/otlp_collector.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <google/protobuf/util/json_util.h>

#include <regex>

#include "opentelemetry/proto/collector/trace/v1/trace_service.pb.h"
#include "support/nlohmann_json.hpp"

namespace support {

namespace {

// OTLP's JSON writes ids as hexadecimal where protobuf's JSON reads bytes as base64: the id of
// `digits` lower-case hexadecimal digits, not all zero, as base64; none for anything else.
std::optional<std::string> hex_id_as_base64(const nlohmann::json& value, std::size_t digits) {
  if (!value.is_string()) return std::nullopt;
  const std::string hex = value.get<std::string>();
  if (hex.size() != digits) return std::nullopt;
  std::string bytes;
  bool zero = true;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int byte = 0;
    for (const char c : {hex[i], hex[i + 1]}) {
      int v = 0;
      if (c >= '0' && c <= '9') {
        v = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        v = c - 'a' + 10;
      } else {
        return std::nullopt;
      }
      byte = byte * 16 + v;
    }
    zero = zero && byte == 0;
    bytes.push_back(static_cast<char>(byte));
  }
  if (zero) return std::nullopt;
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[n >> 18 & 63]);
    out.push_back(kAlphabet[n >> 12 & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[n >> 6 & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kAlphabet[n & 63] : '=');
  }
  return out;
}

}  // namespace

std::optional<std::string> otlp_decode_failure(const std::string& body) {
  nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return "not a JSON object";
  const auto each = [](nlohmann::json& parent, const char* key, const auto& visit) -> std::optional<std::string> {
    if (!parent.is_object() || !parent.contains(key)) return std::nullopt;
    if (!parent[key].is_array()) return std::string(key) + " is no list";
    for (auto& item : parent[key]) {
      if (auto why = visit(item)) return why;
    }
    return std::nullopt;
  };
  const auto id = [](nlohmann::json& holder, const char* key, std::size_t digits, bool required) -> std::optional<std::string> {
    if (!holder.contains(key)) {
      if (required) return std::string("no ") + key;
      return std::nullopt;
    }
    const auto converted = hex_id_as_base64(holder[key], digits);
    if (!converted) return std::string(key) + " " + holder[key].dump() + " is not " + std::to_string(digits) + " lower-case hexadecimal digits, not all 0";
    holder[key] = *converted;
    return std::nullopt;
  };
  const std::optional<std::string> ids = each(document, "resourceSpans", [&](nlohmann::json& resource) {
    return each(resource, "scopeSpans", [&](nlohmann::json& scope) {
      return each(scope, "spans", [&](nlohmann::json& span) -> std::optional<std::string> {
        if (auto why = id(span, "traceId", 32, true)) return why;
        if (auto why = id(span, "spanId", 16, true)) return why;
        if (auto why = id(span, "parentSpanId", 16, false)) return why;
        return each(span, "links", [&](nlohmann::json& link) -> std::optional<std::string> {
          if (auto why = id(link, "traceId", 32, true)) return why;
          return id(link, "spanId", 16, true);
        });
      });
    });
  });
  if (ids) return ids;
  opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest request;
  google::protobuf::util::JsonParseOptions options;
  options.ignore_unknown_fields = false;
  const auto status = google::protobuf::util::JsonStringToMessage(document.dump(), &request, options);
  if (!status.ok()) return status.ToString();
  return std::nullopt;
}

OtlpCollector::OtlpCollector() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&at), size) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
    return;
  }
  port_ = ntohs(at.sin_port);
  thread_ = std::thread([this] { serve(); });
}

OtlpCollector::~OtlpCollector() {
  if (listener_ >= 0) {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
  }
  if (thread_.joinable()) thread_.join();
}

std::vector<std::pair<std::string, std::string>> OtlpCollector::requests() {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> OtlpCollector::undecoded() {
  const std::lock_guard lock(mutex_);
  return undecoded_;
}

void OtlpCollector::serve() {
  const std::regex length_of("Content-Length: ([0-9]+)");
  for (;;) {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::string text;
    char buffer[4096];
    std::size_t want = std::string::npos;
    while (want == std::string::npos || text.size() < want) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
      const auto end = text.find("\r\n\r\n");
      if (end != std::string::npos && want == std::string::npos) {
        std::smatch length;
        const std::string head = text.substr(0, end);
        want = std::regex_search(head, length, length_of) ? end + 4 + std::stoul(length[1]) : end + 4;
      }
    }
    const auto end = text.find("\r\n\r\n");
    std::string body = end == std::string::npos ? std::string() : text.substr(end + 4);
    std::optional<std::string> failure = otlp_decode_failure(body);
    {
      const std::lock_guard lock(mutex_);
      requests_.emplace_back(end == std::string::npos ? text : text.substr(0, end + 4), body);
      if (failure) undecoded_.push_back(std::move(*failure) + ": " + body);
    }
    static constexpr char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)::send(client, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
    ::close(client);
  }
}

}  // namespace support
