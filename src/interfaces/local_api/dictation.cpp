#include "local_api/dictation.hpp"

#include <bit>
#include <cstring>

#include "base/json_record.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "local_api/discovery.hpp"
#include "local_api/router.hpp"
#include "local_api/server.hpp"
#include "recognition/requests.hpp"

namespace tavrin::local_api::dictation {

namespace {

constexpr const char* TARGET = "tavrin::local_api::dictation";
constexpr auto BODY_ALLOWANCE = std::chrono::seconds(2);

namespace programmatic = recognition::programmatic;

// Offers one request to the controller without waiting; the refusal when it is not taken.
std::optional<http::Response> offer(Shared& shared, recognition::ProgrammaticRequest request) {
  if (!shared.handlers.dictation) return http::error_response(404, "service-capture-unavailable");
  // A full queue and a controller that is gone read the same to the client: try again later.
  if (!shared.handlers.dictation->try_send(recognition::ListenerRequest(std::move(request))))
    return http::error_response(503, "service-capture-busy");
  return std::nullopt;
}

void write_answer(int connection, http::Response response) {
  if (auto written = http::write_response(connection, std::move(response)); !written)
    BASE_DEBUG(TARGET, "dictation client disconnected", {"error", written.error().message()});
}

// Relays a request whose answer is success or a code; the refusal to send, if any.
template <class Request>
std::optional<http::Response> relay(Shared& shared, std::uint64_t id, const std::string& token) {
  auto [reply, answer] = base::oneshot<std::expected<void, recognition::CodedError>>();
  if (auto refused = offer(shared, Request{id, token, std::move(reply)})) return refused;
  auto got = answer.recv_timeout(shared.dictation_waits.reply);
  if (!got) return http::error_response(503, "service-capture-unavailable");
  if (!*got) return http::error_response(409, got->error().code);
  return std::nullopt;
}

http::Response finish(Shared& shared, std::uint64_t id, const std::string& token) {
  auto [reply, answer] = base::oneshot<recognition::ProgrammaticOutcome>();
  if (auto refused = offer(shared, programmatic::Stop{id, token, std::move(reply)})) return std::move(*refused);
  auto got = answer.recv_timeout(shared.dictation_waits.finish);
  if (!got) return http::error_response(504, "dictation-timeout");
  if (auto* failed = std::get_if<recognition::ProgrammaticFailed>(&*got))
    return http::error_response(409, failed->code);
  if (std::holds_alternative<recognition::ProgrammaticCancelled>(*got)) return http::error_response(409, "cancelled");
  const auto& done = std::get<recognition::ProgrammaticTranscribed>(*got);
  base::json::Value body = base::json::Value::object();
  body["durationMs"] = done.duration_ms;
  body["transcript"] = done.text;
  return http::json_response(200, body);
}

void cancel(int connection, Shared& shared, std::uint64_t id, const std::string& token) {
  if (auto refused = relay<programmatic::Cancel>(shared, id, token)) return write_answer(connection, std::move(*refused));
  {
    std::lock_guard lock(shared.live_dictations.mutex);
    shared.live_dictations.entries.erase(id);
  }
  write_answer(connection, http::empty_response(204));
}

// The samples as 4-byte little-endian IEEE 754 floats, one after the other.
std::vector<std::uint8_t> sample_bytes(const std::vector<float>& samples) {
  std::vector<std::uint8_t> bytes(samples.size() * 4);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::uint32_t bits = std::bit_cast<std::uint32_t>(samples[i]);
    if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
    std::memcpy(bytes.data() + i * 4, &bits, 4);
  }
  return bytes;
}

// Receives values until the server stops, the senders go (the dictation ended) or a write fails.
template <class T, class Write>
void pump(base::Receiver<T>& receiver, Shared& shared, Write write) {
  while (!shared.shutdown->load(std::memory_order_acquire)) {
    auto value = receiver.recv_timeout(shared.dictation_waits.stream_poll);
    if (!value) {
      if (value.error() == base::RecvTimeoutError::disconnected) return;
      continue;
    }
    if (!write(*value)) return;
  }
}

void audio(int connection, Shared& shared, std::uint64_t id, const std::string& token) {
  auto [sender, chunks] = base::channel<std::vector<float>>(AUDIO_CAPACITY);
  auto [reply, answer] = base::oneshot<std::expected<void, recognition::CodedError>>();
  if (auto refused = offer(shared, programmatic::SubscribeAudio{std::move(sender), id, token, std::move(reply)}))
    return (void)http::write_response(connection, std::move(*refused));
  auto got = answer.recv_timeout(shared.dictation_waits.reply);
  if (!got) return (void)http::write_response(connection, http::error_response(503, "service-capture-unavailable"));
  if (!*got)
    return (void)http::write_response(connection, http::error_response(409, got->error().code));
  if (!http::write_stream_head(connection, "application/octet-stream")) return;
  pump(chunks, shared, [&](const std::vector<float>& chunk) {
    return http::write_stream_bytes(connection, sample_bytes(chunk)).has_value();
  });
}

void levels(int connection, Shared& shared, std::uint64_t id, const std::string& token) {
  std::optional<base::Receiver<recognition::LevelEvent>> readings;
  {
    std::lock_guard lock(shared.live_dictations.mutex);
    auto found = shared.live_dictations.entries.find(id);
    if (found != shared.live_dictations.entries.end() && discovery::tokens_equal(found->second.owner_token, token)) {
      readings.emplace(std::move(found->second.levels));
      // A dictation's levels can be streamed once.
      shared.live_dictations.entries.erase(found);
    }
  }
  if (!readings) return (void)http::write_response(connection, http::error_response(404, "dictation-not-found"));
  if (!http::write_stream_head(connection, "text/event-stream")) return;
  pump(*readings, shared, [&](const recognition::LevelEvent& level) {
    return http::write_sse_data(connection, level_event(level)).has_value();
  });
}

}  // namespace

void drop_ended(std::unordered_map<std::uint64_t, LiveDictation>& entries) {
  std::erase_if(entries, [](const auto& entry) { return entry.second.levels.senders_gone(); });
}

std::expected<std::string, http::Response> read_source(std::string_view body) {
  auto request = base::json::read_text<DictationStartRequest>(body);
  if (!request) return std::unexpected(http::error_response(400, "invalid-request"));
  if (request->source.size() > SOURCE_LIMIT || base::unicode::trim(request->source).empty())
    return std::unexpected(http::error_response(400, "invalid-source"));
  return std::move(request->source);
}

base::json::Value level_event(const recognition::LevelEvent& level) {
  base::json::Value event = base::json::Value::object();
  event["peak"] = static_cast<double>(level.peak_db);
  event["rmsDb"] = static_cast<double>(level.rms_db);
  return event;
}

http::Response start(int connection, std::uint64_t declared, std::vector<std::uint8_t> body, Shared& shared) {
  if (auto read = http::read_body(connection, declared, body, *shared.shutdown, START_BODY_LIMIT, BODY_ALLOWANCE);
      !read)
    return http::body_error_response(read.error());
  auto source = read_source(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  if (!source) return std::move(source.error());
  if (!shared.handlers.dictation) return http::error_response(404, "service-capture-unavailable");
  {
    std::lock_guard lock(shared.live_dictations.mutex);
    drop_ended(shared.live_dictations.entries);
  }
  auto owner = discovery::generate_token();
  if (!owner) {
    BASE_ERROR(TARGET, "could not generate dictation owner token", {"error", owner.error().alternate()});
    return http::error_response(500, "token-generation-failed");
  }

  auto [level_sender, level_receiver] = base::channel<recognition::LevelEvent>(LEVEL_CAPACITY);
  auto [reply, answer] = base::oneshot<std::expected<recognition::ProgrammaticStarted, recognition::CodedError>>();
  if (auto refused =
          offer(shared, programmatic::Start{std::move(level_sender), std::move(*source), *owner, std::move(reply)}))
    return std::move(*refused);
  auto got = answer.recv_timeout(shared.dictation_waits.reply);
  if (!got) return http::error_response(503, "service-capture-unavailable");
  if (!*got) return http::error_response(409, got->error().code);
  const auto started = **got;
  {
    std::lock_guard lock(shared.live_dictations.mutex);
    shared.live_dictations.entries.insert_or_assign(started.dictation_id,
                                                    LiveDictation{*owner, std::move(level_receiver)});
  }
  base::json::Value answer_body = base::json::Value::object();
  answer_body["id"] = started.dictation_id;
  answer_body["ownerToken"] = *owner;
  answer_body["sampleRate"] = started.sample_rate;
  return http::json_response(201, answer_body);
}

void drive(int connection, std::uint64_t id, const std::string& token, DictationSessionAction action, Shared& shared) {
  switch (action) {
    case DictationSessionAction::Finish: return write_answer(connection, finish(shared, id, token));
    case DictationSessionAction::Cancel: return cancel(connection, shared, id, token);
    case DictationSessionAction::Heartbeat:
      if (auto refused = relay<programmatic::Renew>(shared, id, token)) return write_answer(connection, std::move(*refused));
      return write_answer(connection, http::empty_response(204));
    case DictationSessionAction::Audio: return audio(connection, shared, id, token);
    case DictationSessionAction::Levels: return levels(connection, shared, id, token);
  }
}

const base::json::Record<DictationStartRequest>& json_record(base::json::For<DictationStartRequest>) {
  static const auto record = base::json::record<DictationStartRequest>(
      "DictationStartRequest", base::json::field("source", &DictationStartRequest::source).required());
  return record;
}

}  // namespace tavrin::local_api::dictation
