#pragma once
// Dictation over HTTP: another program starts a dictation of the app's microphone, follows its
// levels as server-sent events and its samples as raw floats, keeps it alive, and gets the
// transcript or cancels. Recording, the lease and transcription are the dictation controller's;
// this side checks the requests, relays them to the controller over its request channel and
// waits for its answers with a time-out.

#include <chrono>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/channel.hpp"
#include "base/json.hpp"
#include "local_api/http.hpp"
#include "recognition/programmatic.hpp"

namespace tavrin::local_api {
struct Shared;
enum class DictationSessionAction : std::uint8_t;
}  // namespace tavrin::local_api

namespace tavrin::local_api::dictation {

inline constexpr std::uint64_t START_BODY_LIMIT = 160;
inline constexpr std::size_t SOURCE_LIMIT = 128;  // bytes
inline constexpr std::size_t LEVEL_CAPACITY = 8;
inline constexpr std::size_t AUDIO_CAPACITY = 4;

// The body of "POST /dictations".
struct DictationStartRequest {
  std::string source;
};
const base::json::Record<DictationStartRequest>& json_record(base::json::For<DictationStartRequest>);

// A started dictation whose level stream nobody has opened yet.
struct LiveDictation {
  std::string owner_token;  // a secret: compared, never logged
  base::Receiver<recognition::LevelEvent> levels;
};

struct LiveDictations {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, LiveDictation> entries;
};

// How long this side waits for the controller, and how often a stream looks at the shutdown
// flag. Tests shorten them.
struct Waits {
  std::chrono::milliseconds reply{2000};
  std::chrono::milliseconds finish{120000};
  std::chrono::milliseconds stream_poll{100};
};

// Removes the entries whose level channel the controller has closed (the dictation ended);
// live ones keep their pending readings. The caller holds the table's lock.
void drop_ended(std::unordered_map<std::uint64_t, LiveDictation>& entries);

// The source of a start body, or the refusal to send: 400 "invalid-request" for a body that is
// not one `DictationStartRequest`, 400 "invalid-source" for a blank source or one over 128 bytes.
std::expected<std::string, http::Response> read_source(std::string_view body);

// {"peak": …, "rmsDb": …}, each the float widened to a double; non-finite values become null.
base::json::Value level_event(const recognition::LevelEvent& level);

// "POST /dictations": reads the rest of the body, asks the controller to start and answers 201
// with {"id", "ownerToken", "sampleRate"}, or a refusal.
http::Response start(int connection, std::uint64_t declared, std::vector<std::uint8_t> body, Shared& shared);

// "/dictations/<id>/<action>": writes its own answer or stream.
void drive(int connection, std::uint64_t id, const std::string& token, DictationSessionAction action, Shared& shared);

}  // namespace tavrin::local_api::dictation
