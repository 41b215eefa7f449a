#pragma once
// A media element's player: one shared object per element, reached from the element's native
// surface. Paint pulls the frame for the time it paints into the surface; a run on a virtual
// clock (headless runs, snapshots, recordings) plays on that clock, deterministically, and decodes
// exactly the frame each time shows. This build has no real-time playback: on the host clock a
// player shows the frame at its current position and does not move on.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <expected>

#include "kivra/video/foreign.hpp"

namespace kivra::native_surface {
class NativeSurface;
}

namespace kivra::video {

enum class MediaKind : std::uint8_t { Video, Audio };

// What loading found out: seconds, the length of one frame (1/30 s when nothing better is known),
// and the picture's size in pixels.
struct Info {
  double duration = 0.0;
  double frame_duration = 1.0 / 30.0;
  std::optional<std::array<std::uint32_t, 2>> size;
};

// The player's state behind its state lock.
struct Playback {
  std::optional<double> pending_seek;
  std::optional<double> duration;
  std::optional<std::pair<double, double>> anchor;  // (clock time, position) when it last set off
  std::optional<std::uint64_t> last_frame;          // the frame last decoded into the surface
  std::optional<std::string> error;                 // the first error; later ones are dropped
  std::optional<Info> info;
  double position = 0.0;
  std::uint64_t generation = 0;  // bumped by every change readers must notice
  std::uint64_t frame_seq = 0;
  std::optional<std::array<std::uint32_t, 2>> size;
  float rate = 1.0F;
  bool playing = false;
  bool looping = false;
  bool muted = false;
  bool ended = false;
  bool placeholder_shown = false;
};

enum class Status : std::uint8_t { Loading, Ready, Playing, Ended, Failed };

// A copy of the player's state for readers; `error` is set in Failed only.
struct Snapshot {
  MediaKind kind = MediaKind::Video;
  Status status = Status::Loading;
  std::string error;
  double time = 0.0;
  std::optional<double> duration;
  std::optional<std::array<std::uint32_t, 2>> size;
  float rate = 1.0F;
  bool looping = false;
  bool muted = false;
};

// The time a frame is painted for: the host clock (desktop runs) or seconds of a virtual clock.
struct FrameTime {
  std::optional<double> virtual_seconds;
  static FrameTime host() { return {}; }
  static FrameTime at(double seconds) { return {seconds}; }
};

class Shared {
 public:
  // A player of the media file at `path`, added to the calling thread's headless players.
  static std::shared_ptr<Shared> open(std::string path, MediaKind kind = MediaKind::Video);

  Snapshot snapshot() const;
  // Loads the media's info now when it is still missing.
  void ensure_info();
  // Advances an audio player's virtual clock to the thread's headless clock.
  void headless_step();

  // The element's requests.
  void play(bool on);
  void set_looping(bool on);
  void set_muted(bool on);
  void set_rate(float rate);
  void seek(double seconds);

  const std::string& path() const { return path_; }
  MediaKind kind() const { return kind_; }

 private:
  friend std::pair<std::uint64_t, bool> pull_frame(native_surface::NativeSurface& surface, FrameTime at);
  Shared(std::string path, MediaKind kind) : path_(std::move(path)), kind_(kind) {}

  // The media's info: Ogg, WebM and Matroska audio through its decoded WAV file.
  std::expected<Info, std::string> open_and_probe();

  const std::string path_;
  const MediaKind kind_;
  std::mutex decoded_lock_;  // the decode's turn; taken before the state lock
  std::optional<foreign::Loaded> decoded_;  // under decoded_lock_, filled once
  std::mutex platform_lock_;     // the decoder's turn; taken before the state lock
  mutable std::mutex state_lock_;
  Playback playback_;            // under state_lock_
};

// Shows in the surface the frame of its player for `at`, decoding it only when the frame index
// changed; answers the player's generation and whether paint should ask for another frame soon.
// A surface without a player answers (0, false).
std::pair<std::uint64_t, bool> pull_frame(native_surface::NativeSurface& surface, FrameTime at);

// The calling thread's headless clock: set to 0 when a runtime is made, and to each virtual
// frame's time by the runtime's frame step, which also moves the thread's audio players on.
void headless_reset();
void headless_frame(double seconds);
std::optional<double> headless_clock();

// Allows real-time playback; headless runs never call it, and after it `headless_frame` moves no
// player.
void enable_playback();

// Whether audio at this path or address is one the player hears through a decoded WAV: its
// extension (of the address's path, without query or fragment, lower-cased) is "ogg", "oga",
// "opus", "webm", "mka" or "mkv".
bool needs_foreign(std::string_view source, MediaKind kind);

// The frame index of a time: floor(s / frame length + 1e-6), within the media's frames.
std::uint64_t frame_index(double seconds, const Info& info);

}  // namespace kivra::video
