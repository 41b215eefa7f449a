#pragma once
// A media element's player: one shared object per element, reached from the element's native
// surface. Paint pulls the frame for the time it paints into the surface. On the host clock
// (desktop runs) a player decodes on a thread of its own, made when the element first plays, and
// its sound goes to the installed sound output (video/host.hpp); before that a poster worker
// shows the frame at the element's position. A run on a virtual clock (headless runs, snapshots,
// recordings) plays on that clock, deterministically, and decodes exactly the frame each time
// shows. The windows that painted a player are woken when it has something new to show.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <expected>

#include "kivra/video/error.hpp"
#include "kivra/video/foreign.hpp"

namespace kivra::native_surface {
class NativeSurface;
}
namespace kivra::live {
class Wake;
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

using Instant = std::chrono::steady_clock::time_point;

// The time a frame is painted for: an instant of the host clock (desktop runs) or seconds of a
// virtual clock.
struct FrameTime {
  std::optional<double> virtual_seconds;
  Instant host_instant{};
  static FrameTime host(Instant at = std::chrono::steady_clock::now()) { return {std::nullopt, at}; }
  static FrameTime at(double seconds) { return {seconds, {}}; }
};

struct Platform;

class Shared : public std::enable_shared_from_this<Shared> {
 public:
  // A player of the media file or address at `path`, added to the calling thread's headless
  // players (and an audio player to the players the audio ticker drives). Every request to an
  // http(s) address carries `headers`.
  static std::shared_ptr<Shared> open(std::string path, MediaKind kind = MediaKind::Video,
                                      foreign::Headers headers = {});
  ~Shared();
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  Snapshot snapshot() const;
  // Bumped by every change readers must notice: the info, an error, an end, a loop's restart.
  std::uint64_t generation() const;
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

  // Reports the generation to the change callback when it moved since its last report, and with
  // `wake` also to the windows that painted this player.
  void publish(bool wake);
  // Asks each window that painted this player for a frame (once until it paints).
  void wake_subscribers();
  // Called, outside every lock of the player, when its generation moved; cheap, and never calls
  // back into the player.
  void set_on_change(std::function<void()> callback);

  // One main-thread step of an audio player on the host clock: follows its position, its end and
  // its loop; true while it needs further steps.
  bool tick(Instant now = std::chrono::steady_clock::now());

  // For tests and tooling: whether a real-time player is made, and the rate last handed to it
  // (0 while paused).
  bool has_player() const;
  float applied_rate() const;

  // The idle list's side: lets the real-time player go (a video that never showed a frame asks
  // for its poster again); and whether the element is paused, false when its state is busy.
  void evict();
  bool paused_now() const;
  // Asks for the poster at 0 s when none was asked for and the player still loads.
  void request_poster_if_loading();

  const std::string& path() const { return path_; }
  MediaKind kind() const { return kind_; }
  const foreign::Headers& headers() const { return headers_; }

 private:
  friend std::pair<std::uint64_t, bool> pull_frame(native_surface::NativeSurface& surface, FrameTime at,
                                                   const std::shared_ptr<live::Wake>& wake);
  friend struct PosterWork;
  Shared(std::string path, MediaKind kind, foreign::Headers headers);

  // The media's info: Ogg, WebM and Matroska audio through its decoded WAV file.
  std::expected<Info, Error> open_and_probe();
  // The host-clock pull of a video (player.cpp); true while it wants more frames.
  bool host_pull(native_surface::NativeSurface& surface, Instant at);
  // The virtual-clock pull: the frame of the time `t`, decoded when its index changed.
  bool virtual_pull(native_surface::NativeSurface& surface, double t);
  void subscribe(const std::shared_ptr<live::Wake>& wake);

  const std::string path_;
  const MediaKind kind_;
  const foreign::Headers headers_;
  std::mutex decoded_lock_;  // the decode's turn; taken before the state lock
  std::optional<foreign::Loaded> decoded_;  // under decoded_lock_, filled once
  mutable std::mutex platform_lock_;  // the real-time player's turn; taken before the state lock
  std::unique_ptr<Platform> platform_;  // under platform_lock_
  mutable std::mutex state_lock_;
  Playback playback_;            // under state_lock_
  std::mutex subscriber_lock_;   // never held with another lock
  std::vector<std::weak_ptr<live::Wake>> subscribers_;
  std::mutex change_lock_;       // never held with another lock
  std::shared_ptr<const std::function<void()>> on_change_;
  std::optional<std::uint64_t> reported_generation_;
  std::atomic<std::uint64_t> woken_generation_{0};
};

// Shows in the surface the frame of its player for `at`: on a virtual clock decoding it only when
// the frame index changed, on the host clock taking the frame the player's thread decoded for
// it. `wake` (the painting window's) is woken when the player has something new to show. Answers
// the player's generation and whether paint should ask for another frame soon. A surface without
// a player answers (0, false).
std::pair<std::uint64_t, bool> pull_frame(native_surface::NativeSurface& surface, FrameTime at,
                                          const std::shared_ptr<live::Wake>& wake = nullptr);

// Mixes a player's generation into a paint signature, with the surface's identity so that two
// players at one generation differ. A sum, so the part of a signature that a span of paint added
// is the difference of the signature at its two ends.
std::uint64_t fold_generation(std::uint64_t signature, std::uint64_t generation,
                              const native_surface::NativeSurface& surface);
// For a media element paint does not draw this frame (culled): its player's generation joins the
// signature without a frame being pulled, so the signature still moves when the player changes.
// The signature is unchanged for a surface without a player.
std::uint64_t fold_unpulled(std::uint64_t signature, const native_surface::NativeSurface& surface);

// Hands a decoded frame to the element's surface; the one place frames enter it.
std::expected<void, Error> show_frame(native_surface::NativeSurface& surface, std::uint32_t width,
                                      std::uint32_t height, std::span<const std::uint8_t> bgra,
                                      std::uint64_t seq);

// The calling thread's headless clock: set to 0 when a runtime is made, and to each virtual
// frame's time by the runtime's frame step, which also moves the thread's audio players on.
void headless_reset();
void headless_frame(double seconds);
std::optional<double> headless_clock();

// Allows real-time playback; headless runs never call it, and after it `headless_frame` moves no
// player.
void enable_playback();
// Whether the run plays in real time: false in headless runs, where media and the recorder
// follow the virtual clock.
bool playback_is_enabled();

// Whether audio at this path or address is one the player hears through a decoded WAV: its
// extension (of the address's path, without query or fragment, lower-cased) is "ogg", "oga",
// "opus", "webm", "mka" or "mkv".
bool needs_foreign(std::string_view source, MediaKind kind);

// The frame index of a time: floor(s / frame length + 1e-6), within the media's frames.
std::uint64_t frame_index(double seconds, const Info& info);

}  // namespace kivra::video
