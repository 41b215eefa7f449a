#pragma once
// A player's real-time state, behind its platform lock: the decoding thread and sound output
// made when the element first plays, and the poster worker's requests and results.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kivra/video/decode.hpp"
#include "kivra/video/host.hpp"
#include "kivra/video/play_thread.hpp"
#include "kivra/video/video.hpp"

namespace kivra::video {

// Between a player and its poster worker, behind its own lock (taken after the state lock).
struct Posters {
  struct Failed {
    std::string message;
  };
  struct NoFrame {};  // probed, no picture: audio
  using Result = std::variant<std::monostate, Failed, NoFrame, decode::Frame>;

  std::mutex lock;
  std::optional<double> wanted;  // the newest time asked for; taken by the worker
  Result result;                 // the worker's newest, taken by the main thread
  std::optional<Info> info;      // what the last probe found
  bool running = false;          // a worker serves these posters
};

// The player proper: made on the first pull or tick that plays, dropped on an error, an eviction
// or a failed push, and made again on demand from the element's position.
struct RealTime {
  std::unique_ptr<play::Decoder> decoder;
  std::unique_ptr<host::AudioOutput> output;  // after the decoder: closed before it goes
  Instant created{};
  std::optional<Instant> seek_started;
  double seek_target = 0.0;
  std::optional<double> last_frame_time;
  // The clock: the instant the position last set off from, and that position.
  Instant anchor_at{};
  double anchor_position = 0.0;
  float applied_rate = 0.0F;
  bool applied_muted = false;
  bool ready = false;

  double clock(Instant at) const {
    const double since = std::chrono::duration<double>(at - anchor_at).count();
    return anchor_position + std::max(since, 0.0) * static_cast<double>(applied_rate);
  }
};

struct Platform {
  std::unique_ptr<RealTime> player;
  std::shared_ptr<Posters> posters = std::make_shared<Posters>();
  bool poster_requested = false;  // since the last player was made
  bool show_poster = false;       // poster frames may go into the surface
  std::optional<decode::Reader> generator;  // a virtual clock's frames, full size
};

// How long a player may take to load, and a seek to show its frame.
inline constexpr std::chrono::seconds kLoadTimeout{30};
inline constexpr std::chrono::seconds kSeekTimeout{2};
// Paused, ready players that keep their decoder; older ones let it go.
inline constexpr std::size_t kIdlePlayers = 4;

}  // namespace kivra::video

namespace kivra::video {

// The state rules every loader and the players share: the first error stays, stops playback and
// moves the generation; the info sets the duration and size and keeps positions within it.
void store_error(Playback& p, std::string message);
void store_info(Playback& p, const Info& info);

// The audio players the ticker drives: each is added when it is made.
void register_audio_player(const std::shared_ptr<Shared>& player);
std::vector<std::shared_ptr<Shared>> live_audio_players();
// Ticks an audio player once, starting the ticker while it needs more, and wakes its windows:
// now (the main thread), or queued for the main thread.
void start_audio_now(const std::shared_ptr<Shared>& shared);
void queue_start_audio(const std::shared_ptr<Shared>& shared);
// Whether the audio ticker's thread runs (it ends by itself within 50 ms of the last settled player).
bool audio_ticker_running();

}  // namespace kivra::video
