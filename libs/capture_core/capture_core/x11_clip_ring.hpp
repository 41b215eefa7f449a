#pragma once
// A rolling recording of one display area kept in memory: the grabs are encoded to H.264 as they
// come and kept as a ring of short segments, each starting with a key frame, so that the oldest
// whole segment can be dropped and a clip of the last seconds is cut at a segment boundary and
// written as an MP4 without encoding again. The microphone, when named, is kept beside it as a
// ring of samples and goes into the clip as an AAC track.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <expected>

#include "capture_core/platform_error.hpp"
#include "capture_core/x11_stream.hpp"

namespace capture_core::clip_ring {

template <class T>
using Result = std::expected<T, PlatformError>;

struct RingConfig {
  double x = 0, y = 0, width = 0, height = 0;  // the area on the root, in pixels
  std::uint32_t monitor = 0;                   // the RandR monitor (1, 2, …) it lies on; 0: none
  std::uint32_t pixel_width = 0, pixel_height = 0;  // the encoded size, even
  std::uint32_t frame_rate = 15;
  std::chrono::milliseconds keep{16'000};     // the ring covers at least this much, whole segments
  std::chrono::milliseconds segment{1'000};   // a key frame starts a segment this often
  std::size_t byte_limit = 40u << 20;          // the encoded segments never hold more
  std::optional<std::string> microphone;       // a PulseAudio source to keep beside the picture
};

// The windows a frame leaves out, asked before every grab.
using LeftOut = std::function<std::set<std::uint32_t>()>;
// Called once, from the ring's thread, when the grabs end on their own (the monitor went).
using Stopped = std::function<void(std::string why)>;

class ClipRing {
 public:
  // The pictures come from the X screen's area, or from `open`'s source where one is given (a
  // Wayland desktop's screen cast, where the X screen shows native windows black). A failed X
  // grab is tried again on a new connection; a failed source ends the ring, as its end is the
  // desktop's word.
  static Result<std::unique_ptr<ClipRing>> start(RingConfig config, LeftOut left_out, Stopped stopped,
                                                 platform::x11_backing::OpenFrameSource open = {});
  ~ClipRing();
  ClipRing(const ClipRing&) = delete;
  ClipRing& operator=(const ClipRing&) = delete;

  // What an export wrote: the clip's length, and the length of the segment the asked-for start
  // fell inside (zero when the ring held less), by which the clip is shorter at most. A segment
  // lasts from one key frame to the first picture grabbed a `segment` later, so a grab that comes
  // late makes it longer.
  struct Exported {
    std::chrono::nanoseconds length{0};
    std::chrono::nanoseconds cut_segment{0};
  };
  // Writes the last `seconds` before the end of the newest frame into a new file at `path`, from
  // the first segment that starts inside them (all there is when the ring holds less): never more
  // than `seconds` and at most a segment less.
  Result<Exported> export_clip(const std::filesystem::path& path, double seconds);

  // What the ring holds now: its encoded bytes, the audio samples' bytes, and the time its
  // segments cover.
  struct Held {
    std::size_t video_bytes = 0;
    std::size_t audio_bytes = 0;
    std::size_t segments = 0;
    std::chrono::nanoseconds covered{0};
  };
  Held held() const;

  struct State;

 private:
  explicit ClipRing(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace capture_core::clip_ring
