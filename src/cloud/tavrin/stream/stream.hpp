#pragma once
// Live transcription: one WebSocket to the service's "/api/asr" per stream. Audio goes up as
// binary messages of 16-bit PCM; recognised lines, control frames and finally a close come down
// and become stream events. Connecting blocks (15 s time-outs); afterwards every operation
// returns at once or within its own short bound, so the owner can poll on each cycle.
//
// The WebSocket client (Boost.Beast) stays inside the implementation: this header is what
// callers see.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/report.hpp"
#include "tavrin/client.hpp"

namespace tavrin::tavrin::stream {

// --- Events ---------------------------------------------------------------------------------

enum class CloseKind : std::uint8_t {
  Normal,  // ended without error
  Retry,   // a passing condition: a new stream may do better later
  Fatal,   // opening again will not help; the message is for the user
};

struct Transcript {
  std::vector<std::string> lines;  // as sent
  std::string buffer;              // trimmed
  friend bool operator==(const Transcript&, const Transcript&) = default;
};
struct RouteChanged {
  friend bool operator==(const RouteChanged&, const RouteChanged&) = default;
};
struct UpstreamReset {
  friend bool operator==(const UpstreamReset&, const UpstreamReset&) = default;
};
struct Closed {
  CloseKind kind = CloseKind::Normal;
  std::string message;  // empty for Normal
  friend bool operator==(const Closed&, const Closed&) = default;
};
using StreamEvent = std::variant<Transcript, RouteChanged, UpstreamReset, Closed>;

// The event of one text message from the service; none for a message that is not a readable
// frame, or a frame that carries nothing to report (a control frame is logged either way).
std::optional<StreamEvent> event_for_text(std::string_view text);
// The event of a close message: its code as delivered (none for a close frame without payload)
// and its reason.
Closed event_for_close(std::optional<std::uint16_t> code, std::string_view reason);

// --- Connecting -----------------------------------------------------------------------------

struct ConnectError {
  enum class Kind : std::uint8_t {
    Unauthorized,  // the handshake was answered with 401; the caller renews the token
    Failed,        // anything else; `report` is what the user sees
  };
  Kind kind = Kind::Failed;
  base::Report report{""};

  static ConnectError unauthorized() { return {Kind::Unauthorized, base::Report("")}; }
  static ConnectError failed(base::Report report) { return {Kind::Failed, std::move(report)}; }
};

// One message to the service, as the WebSocket client knows them.
struct Message {
  enum class Kind : std::uint8_t { text, binary, ping, pong, close };
  Kind kind = Kind::binary;
  std::string payload;                    // the data, or a close frame's reason
  std::optional<std::uint16_t> close_code;  // none: a close frame without status code

  static Message binary(std::string bytes) { return {Kind::binary, std::move(bytes), std::nullopt}; }
  static Message close() { return {Kind::close, {}, std::nullopt}; }
};

class LiveStream;

// Opens "/api/asr?language=…" on the host of `base_url`, through the proxy the proxy rule picks
// for it, with the token in the handshake.
std::expected<LiveStream, ConnectError> connect(std::string_view base_url, std::string_view access_token,
                                                std::string_view language);

// Opens a stream for the signed-in account, renewing the token once when the service refuses
// it; a second refusal signs out.
Result<LiveStream> open(std::string_view language);

// Writes one message within 5 s. A message still unwritten then stays queued and goes out with
// later writes and reads.
base::Result<void> send_message(LiveStream& stream, Message message);
// Writes queued output for at most 250 ms; what is left stays queued.
base::Result<void> flush_pending(LiveStream& stream);
// Everything that has arrived, as events in arrival order; never waits for the network. Every
// failure of the connection becomes a `Closed` event.
std::vector<StreamEvent> read_events(LiveStream& stream);

class LiveStream {
 public:
  struct Connection;  // the WebSocket and its transport

  explicit LiveStream(std::unique_ptr<Connection> connection);
  LiveStream(LiveStream&&) noexcept;
  LiveStream& operator=(LiveStream&&) noexcept;
  // Closes the socket without a close frame.
  ~LiveStream();

  // One binary message with the block (16-bit little-endian PCM, mono, 16 kHz); an empty block
  // sends nothing. Only a block that was sent counts into `audio_bytes_sent`.
  base::Result<void> send_audio(std::span<const std::uint8_t> block);
  std::vector<StreamEvent> poll() { return read_events(*this); }
  // Ends the audio and waits up to 500 ms for the service to close; then closes from this side.
  // Returns the events that arrived meanwhile.
  std::vector<StreamEvent> finish() &&;
  std::uint64_t audio_bytes_sent() const { return audio_bytes_sent_; }

 private:
  friend base::Result<void> send_message(LiveStream&, Message);
  friend base::Result<void> flush_pending(LiveStream&);
  friend std::vector<StreamEvent> read_events(LiveStream&);

  std::unique_ptr<Connection> connection_;
  std::uint64_t audio_bytes_sent_ = 0;
};

}  // namespace tavrin::tavrin::stream
