// What the service's messages on the live stream mean: its JSON text frames and its close
// codes, as stream events.

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/json_record.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "tavrin/account/account.hpp"
#include "tavrin/client.hpp"
#include "tavrin/stream/stream.hpp"

namespace tavrin::tavrin::stream {

namespace {

constexpr std::string_view kTarget = "tavrin::tavrin::stream";

struct ServerLine {
  std::string text;
};
const base::json::Record<ServerLine>& json_record(base::json::For<ServerLine>) {
  using base::json::field;
  static const auto record = base::json::record<ServerLine>("ServerLine", field("text", &ServerLine::text));
  return record;
}

struct ServerFrame {
  std::optional<std::string> type;
  std::optional<std::string> route;
  std::optional<bool> route_locked;
  bool route_changed = false;
  bool upstream_reset = false;
  std::optional<std::string> error;
  std::optional<std::vector<ServerLine>> lines;
  std::optional<std::string> buffer_transcription;
};
const base::json::Record<ServerFrame>& json_record(base::json::For<ServerFrame>) {
  using base::json::field;
  static const auto record = base::json::record<ServerFrame>(
      "ServerFrame", field("type", &ServerFrame::type), field("route", &ServerFrame::route),
      field("route_locked", &ServerFrame::route_locked), field("route_changed", &ServerFrame::route_changed),
      field("upstream_reset", &ServerFrame::upstream_reset), field("error", &ServerFrame::error),
      field("lines", &ServerFrame::lines), field("buffer_transcription", &ServerFrame::buffer_transcription));
  return record;
}

std::string translated(std::string_view english) { return std::string(desktop::i18n::translate(english)); }

// Codes RFC 6455 forbids on the wire. The WebSocket client refuses most of them itself; 5000
// and above it lets through, so they are judged here the same way.
bool forbidden_on_the_wire(std::uint16_t code) {
  switch (code) {
    case 1004:
    case 1005:
    case 1006:
    case 1014:
    case 1015:
      return true;
    default:
      return code < 1000 || (code >= 1016 && code <= 2999) || code >= 5000;
  }
}

std::string reason_or(std::string_view reason, std::string_view pattern, std::uint16_t code) {
  if (!reason.empty()) return std::string(reason);
  std::string out(pattern);
  out.replace(out.find("{}"), 2, std::to_string(code));
  return out;
}

}  // namespace

std::optional<StreamEvent> event_for_text(std::string_view text) {
  auto frame = base::json::read_text<ServerFrame>(text);
  if (!frame) return std::nullopt;
  if (frame->type && *frame->type == "asr_control") {
    std::vector<base::log::Field> fields{{"route", frame->route.value_or("")},
                                         {"route_changed", frame->route_changed},
                                         {"upstream_reset", frame->upstream_reset}};
    if (frame->route_locked) fields.emplace_back("route_locked", *frame->route_locked);
    if (frame->error) fields.emplace_back("error", *frame->error);
    base::log::emit(base::log::Level::info, kTarget, "live streaming control frame", std::move(fields));
    if (frame->route_changed) return RouteChanged{};
    if (frame->upstream_reset) return UpstreamReset{};
    return std::nullopt;
  }
  if (!frame->lines && !frame->buffer_transcription) return std::nullopt;
  Transcript transcript;
  if (frame->lines) {
    for (auto& line : *frame->lines) transcript.lines.push_back(std::move(line.text));
  }
  if (frame->buffer_transcription) transcript.buffer = std::string(base::unicode::trim(*frame->buffer_transcription));
  return transcript;
}

Closed event_for_close(std::optional<std::uint16_t> code, std::string_view reason) {
  if (!code) return {CloseKind::Retry, "connection closed"};
  const std::uint16_t c = *code;
  // The client answers a forbidden code as a protocol violation (1002) and reports it so.
  if (c != 1006 && forbidden_on_the_wire(c)) return {CloseKind::Fatal, "Protocol violation"};
  switch (c) {
    case 1000:
    case 1001:
      return {CloseKind::Normal, {}};
    case 1006:  // only ever reported locally: no close frame arrived
    case 1011:
    case 1012:
    case 1013:
    case 4003:
      return {CloseKind::Retry, reason_or(reason, "WebSocket closed ({})", c)};
    case 4004:
      return {CloseKind::Retry, translated("Tavrin is busy (too many requests); try again in a moment")};
    case 4002:
      return {CloseKind::Fatal,
              desktop::i18n::translate_with("Your Tavrin account is out of credits. Top up at {}", client::join_url("app"))};
    case 4005:
      return {CloseKind::Fatal, account::expired_error().text()};
    default:
      return {CloseKind::Fatal, reason_or(reason, "Tavrin closed live transcription ({})", c)};
  }
}

}  // namespace tavrin::tavrin::stream
