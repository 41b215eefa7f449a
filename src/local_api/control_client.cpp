#include "local_api/control_client.hpp"

#include <chrono>

#include "local_api/discovery.hpp"
#include "net/http.hpp"

namespace tavrin::local_api::discovery {

namespace {

constexpr std::size_t kMaxReply = 1'048'576;

std::string refused_message(const std::string& code) {
  if (code == "control-busy") return "Tavrin is busy with other control commands; try again";
  if (code == "control-timeout") return "Tavrin didn't answer in time; check `tavrin status`";
  if (code == "control-unavailable") return "the running Tavrin doesn't accept control commands; update Tavrin";
  if (code == "invalid-control-command") return "the running Tavrin doesn't know this command; update Tavrin";
  return "Tavrin refused the request (" + code + ")";
}

base::Report transport_failure(const net::HttpError& error) {
  switch (error.kind) {
    case net::HttpError::Kind::status:
      // The HTTP client keeps no body for a refusal, so the server's own code cannot be read
      // here and the status stands for it.
      return base::Report(refused_message("http-" + std::to_string(error.status)));
    case net::HttpError::Kind::connect:
    case net::HttpError::Kind::resolve:
      return base::Report(error.message()).context("could not connect to Tavrin's local API");
    default: return base::Report(error.message()).context("Tavrin didn't answer");
  }
}

}  // namespace

base::Result<control::ControlResponse> post_control(const control::ControlRequest& request) {
  const std::string body = control::to_json(request);
  const DiscoveryDocument document = BASE_TRY(read_document());

  net::ClientOptions options;
  options.connect_timeout = std::chrono::milliseconds(500);
  // A printing dictation stop waits for the finished text.
  const auto wait = control::waits_for_transcript(request) ? std::chrono::seconds(70) : std::chrono::seconds(15);
  options.head_timeout = wait;
  options.body_timeout = wait;
  net::Client client(options);

  net::Request post;
  post.method = "POST";
  post.url = "http://127.0.0.1:" + std::to_string(document.port) + "/control";
  post.headers = {{"Authorization", "Bearer " + document.token},
                  {"Content-Type", "application/json"},
                  {"Connection", "close"}};
  post.body = body;
  post.carries_token = true;

  std::string reply;
  bool too_large = false;
  net::BodySink sink;
  sink.on_head = [](const net::ResponseHead&) -> std::expected<void, net::HttpError> { return {}; };
  sink.on_data = [&](std::span<const char> chunk) -> std::expected<void, net::HttpError> {
    if (reply.size() + chunk.size() > kMaxReply) {
      too_large = true;
      return std::unexpected(net::HttpError{net::HttpError::Kind::aborted, 0, "too large"});
    }
    reply.append(chunk.data(), chunk.size());
    return {};
  };
  if (auto sent = client.stream(post, sink); !sent) {
    if (too_large) return std::unexpected(base::Report("Tavrin's response is too large"));
    return std::unexpected(transport_failure(sent.error()));
  }
  auto response = control::read_response(reply);
  if (!response) {
    return std::unexpected(base::Report(response.error().text()).context("Tavrin sent an invalid control reply"));
  }
  return std::move(*response);
}

std::expected<control::ControlResponse, CodedError> send_control(const control::ControlRequest& request) {
  if (!read()) return std::unexpected(CodedError{"not-running", NOT_RUNNING_MESSAGE});
  auto reply = post_control(request);
  if (!reply) return std::unexpected(CodedError{"transport", reply.error().alternate()});
  return std::move(*reply);
}

}  // namespace tavrin::local_api::discovery
