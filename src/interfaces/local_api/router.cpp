#include "local_api/router.hpp"

#include <charconv>

#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "base/wall_clock.hpp"
#include "desktop/onboarding.hpp"
#include "procwatch/procwatch.hpp"

namespace tavrin::local_api {

namespace {

constexpr const char* TARGET = "tavrin::local_api";
constexpr std::uint64_t DEVELOPER_BODY_LIMIT = 16384;
constexpr std::uint64_t CONTROL_BODY_LIMIT = 65536;
constexpr auto BODY_ALLOWANCE = std::chrono::seconds(2);

std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

void record_auth_failure(const http::Request& request, Shared& shared) {
  {
    std::lock_guard lock(shared.auth_mutex);
    const auto now = shared.clock->now();
    if (shared.last_auth_failure &&
        std::chrono::duration_cast<std::chrono::seconds>(now - *shared.last_auth_failure).count() <= 4)
      return;
    shared.last_auth_failure = now;
  }
  auto sent = shared.events.send(desktop::events::event::ApiAuthFailed{
      base::unix_time_ms(), request.method, std::string(path_of(request.target))});
  if (!sent) BASE_ERROR(TARGET, "could not record local API authentication failure", {"error", sent.error().alternate()});
}

// "application/json", letters in any case, with or without parameters.
bool is_json(const std::optional<std::string>& content_type) {
  if (!content_type) return false;
  const std::string_view media =
      base::unicode::trim_ascii(std::string_view(*content_type).substr(0, content_type->find(';')), " \t");
  return base::unicode::ascii_lower(media) == "application/json";
}

// The checks every body route makes before its body is read.
std::optional<http::Response> body_preconditions(const http::Request& request, std::uint64_t limit,
                                                 std::string_view too_large) {
  if (!is_json(request.content_type)) return http::error_response(415, "unsupported-content-type");
  if (!request.content_length) return http::error_response(411, "length-required");
  if (*request.content_length > limit) return http::error_response(413, too_large);
  return std::nullopt;
}

// An unsigned decimal that fits 64 bits, one leading "+" allowed.
std::optional<std::uint64_t> parse_id(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return id;
}

// "/dictations/<id>/<action>", or nothing when the path has another shape.
std::optional<std::pair<std::uint64_t, std::string_view>> dictation_route(std::string_view path) {
  constexpr std::string_view prefix = "/dictations/";
  if (!path.starts_with(prefix)) return std::nullopt;
  path.remove_prefix(prefix.size());
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto id = parse_id(path.substr(0, slash));
  const std::string_view action = path.substr(slash + 1);
  if (!id || action.find('/') != std::string_view::npos) return std::nullopt;
  return std::pair{*id, action};
}

std::optional<DictationSessionAction> session_action(std::string_view method, std::string_view action) {
  if (method == "GET" && action == "audio") return DictationSessionAction::Audio;
  if (method == "GET" && action == "levels") return DictationSessionAction::Levels;
  if (method == "POST" && action == "finish") return DictationSessionAction::Finish;
  if (method == "POST" && action == "cancel") return DictationSessionAction::Cancel;
  if (method == "POST" && action == "heartbeat") return DictationSessionAction::Heartbeat;
  return std::nullopt;
}

base::json::Value capabilities_json(const Capabilities& c) {
  base::json::Value value = base::json::Value::object();
  value["audioFormats"] = c.audio_formats;
  value["partialTranscripts"] = c.partial_transcripts;
  value["serviceCapture"] = c.service_capture;
  value["developerControl"] = c.developer_control;
  value["control"] = c.control;
  return value;
}

base::json::Value health_json(const HealthInfo& info) {
  base::json::Value value = base::json::Value::object();
  value["version"] = info.version;
  value["apiVersion"] = info.api_version;
  return value;
}

http::Response profile_vitals() {
  auto snapshot = procwatch::snapshot();
  if (!snapshot) return http::error_response(503, "vitals-unavailable");
  const std::string text = snapshot->to_json();
  return http::Response{200, "OK", "application/json", std::vector<std::uint8_t>(text.begin(), text.end())};
}

void write_answer(int connection, http::Response response, const char* disconnected) {
  if (auto written = http::write_response(connection, std::move(response)); !written)
    BASE_DEBUG(TARGET, disconnected, {"error", written.error().message()});
}

// Reads the rest of a body within the route's limit; the answer to send when that fails.
std::optional<http::Response> read_rest(int connection, std::uint64_t declared, std::vector<std::uint8_t>& body,
                                        std::uint64_t limit, Shared& shared) {
  auto read = http::read_body(connection, declared, body, *shared.shutdown, limit, BODY_ALLOWANCE);
  if (!read) return http::body_error_response(read.error());
  return std::nullopt;
}

http::Response control_answer(const control::ControlResponse& response) {
  auto json = control::to_json(response);
  if (!json) {
    BASE_ERROR(TARGET, "could not serialize local API response", {"error", json.error().text()});
    return http::empty_response(500);
  }
  return http::Response{200, "OK", "application/json", std::vector<std::uint8_t>(json->begin(), json->end())};
}

http::Response relay_control(int connection, action::Control control, Shared& shared) {
  if (auto failed = read_rest(connection, control.declared, control.body, CONTROL_BODY_LIMIT, shared)) return *failed;
  const std::string_view text(reinterpret_cast<const char*>(control.body.data()), control.body.size());
  auto body = control::read_control_body(text);
  if (auto* mismatch = std::get_if<control::VersionMismatch>(&body))
    return control_answer(control::version_mismatch_reply(mismatch->version));
  if (std::holds_alternative<control::InvalidRequest>(body)) return http::error_response(400, "invalid-control-command");
  auto request = std::get<control::ControlRequest>(std::move(body));
  const auto allowance = control_reply_allowance(request);

  if (!shared.handlers.control) return http::error_response(404, "control-unavailable");
  if (shared.handlers.answer_here) {
    if (auto here = shared.handlers.answer_here(request)) return control_answer(*here);
  }
  auto [reply, answer] = base::oneshot<control::ControlResponse>();
  auto offered = shared.handlers.control->try_send(ControlMessage{std::move(request), std::move(reply)});
  if (!offered) return http::error_response(503, offered.error().is_full() ? "control-busy" : "control-unavailable");
  auto response = answer.recv_timeout(allowance);
  if (!response) {
    return response.error() == base::RecvTimeoutError::timeout ? http::error_response(504, "control-timeout")
                                                                : http::error_response(503, "control-unavailable");
  }
  return control_answer(*response);
}

http::Response relay_developer(int connection, action::DeveloperControl developer, Shared& shared) {
  if (auto failed = read_rest(connection, developer.declared, developer.body, DEVELOPER_BODY_LIMIT, shared))
    return *failed;
  const std::string_view text(reinterpret_cast<const char*>(developer.body.data()), developer.body.size());
  auto command = control::developer::read_command(text);
  if (!command) return http::error_response(400, "invalid-developer-command");
  if (!shared.handlers.developer) return http::error_response(404, "developer-control-unavailable");
  auto [reply, answer] = base::oneshot<control::developer::DeveloperResponse>();
  auto offered = shared.handlers.developer->try_send(DeveloperMessage{std::move(*command), std::move(reply)});
  if (!offered)
    return http::error_response(503, offered.error().is_full() ? "developer-control-busy" : "developer-control-unavailable");
  auto response = answer.recv_timeout(std::chrono::seconds(2));
  if (!response) {
    return response.error() == base::RecvTimeoutError::timeout
               ? http::error_response(504, "developer-ui-timeout")
               : http::error_response(503, "developer-control-unavailable");
  }
  const std::string json = control::developer::to_json(*response);
  return http::Response{200, "OK", "application/json", std::vector<std::uint8_t>(json.begin(), json.end())};
}

}  // namespace

Capabilities capabilities(const Handlers& handlers) {
  Capabilities c;
  c.service_capture = handlers.dictation.has_value();
  c.developer_control = handlers.developer.has_value();
  c.control = handlers.control.has_value();
  return c;
}

std::chrono::milliseconds control_reply_allowance(const control::ControlRequest& request) {
  return control::waits_for_transcript(request) ? std::chrono::seconds(65) : std::chrono::seconds(10);
}

std::variant<http::Response, action::Control> prepare_control(http::Request& request, bool has_handler) {
  if (!has_handler) return http::error_response(404, "control-unavailable");
  if (auto refused = body_preconditions(request, CONTROL_BODY_LIMIT, "control-too-large")) return std::move(*refused);
  return action::Control{*request.content_length, std::move(request.body)};
}

Routed route(http::Request& request, Shared& shared) {
  if (!discovery::bearer_matches(request.authorization, shared.token)) {
    record_auth_failure(request, shared);
    return http::empty_response(401);
  }
  const std::string_view path = path_of(request.target);
  const std::string_view method = request.method;

  if (method == "POST" && path == "/dev/control") {
    if (!shared.handlers.developer) return http::error_response(404, "developer-control-unavailable");
    if (auto refused = body_preconditions(request, DEVELOPER_BODY_LIMIT, "developer-control-too-large"))
      return std::move(*refused);
    return Action(action::DeveloperControl{*request.content_length, std::move(request.body)});
  }
  if (method == "POST" && path == "/control") {
    auto prepared = prepare_control(request, shared.handlers.control.has_value());
    if (auto* refused = std::get_if<http::Response>(&prepared)) return std::move(*refused);
    return Action(std::get<action::Control>(std::move(prepared)));
  }
  if (path == "/meetings/events") {
    auto subscribed = meeting_events::subscribe(request, shared);
    if (auto* refused = std::get_if<http::Response>(&subscribed)) return std::move(*refused);
    return Action(action::MeetingEvents{std::get<meeting_events::Subscription>(std::move(subscribed))});
  }
  if (method == "POST" && path == "/dictations") {
    if (!shared.handlers.dictation) return http::error_response(404, "service-capture-unavailable");
    if (auto refused = body_preconditions(request, dictation::START_BODY_LIMIT, "source-too-large")) return std::move(*refused);
    return Action(action::DictationStart{*request.content_length, std::move(request.body)});
  }
  if (auto session = dictation_route(path)) {
    if (!request.dictation_token) return http::error_response(404, "dictation-not-found");
    auto chosen = session_action(method, session->second);
    if (!chosen || !shared.handlers.dictation) return http::error_response(404, "service-capture-unavailable");
    return Action(action::DictationSession{session->first, *request.dictation_token, *chosen});
  }
  if (method == "GET" && path == "/health") return http::json_response(200, health_json(shared.health()));
  if (method == "GET" && path == "/capabilities")
    return http::json_response(200, capabilities_json(capabilities(shared.handlers)));
  if (method == "GET" && path == "/profile/vitals") return profile_vitals();
  return http::error_response(404, "not_found");
}

void run_action(int connection, Action action, Shared& shared) {
  // A request read while the server stops is answered, but not relayed: the app is quitting and
  // may never take it, and waiting for it would hold up the quit.
  if (shared.shutdown->load(std::memory_order_acquire)) {
    if (std::holds_alternative<action::MeetingEvents>(action)) meeting_events::unsubscribe();
    return (void)http::write_response(connection, http::error_response(503, "shutting-down"));
  }
  if (auto* control = std::get_if<action::Control>(&action)) {
    write_answer(connection, relay_control(connection, std::move(*control), shared), "control client disconnected");
  } else if (auto* developer = std::get_if<action::DeveloperControl>(&action)) {
    write_answer(connection, relay_developer(connection, std::move(*developer), shared),
                 "developer control client disconnected");
  } else if (auto* events = std::get_if<action::MeetingEvents>(&action)) {
    meeting_events::stream(connection, std::move(events->subscription), shared);
  } else if (auto* start = std::get_if<action::DictationStart>(&action)) {
    write_answer(connection, dictation::start(connection, start->declared, std::move(start->body), shared),
                 "dictation client disconnected");
  } else if (auto* session = std::get_if<action::DictationSession>(&action)) {
    dictation::drive(connection, session->id, session->token, session->action, shared);
  }
}

}  // namespace tavrin::local_api
