#pragma once
// A native surface: the handle through which an element shows pictures Kivra does not paint
// itself (a media player's frames, or frames an app pushes from memory). Producers push frames
// from any thread; the window's renderer imports the newest one, draws it in the element's box
// and reports back, per drawn frame, when it was submitted and when the GPU finished it.
//
// The surface is shared as `Rc<NativeSurface>`: its address is its identity (the renderer's
// import map keys on it), and every handle sees the one state behind its mutex.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kivra::live {
class Wake;
}

namespace kivra::video {
class Shared;
struct FrameTime;
}  // namespace kivra::video

namespace kivra::native_surface {

using Instant = std::chrono::steady_clock::time_point;

// The largest side a pushed frame may have.
inline constexpr std::uint32_t kMaxSide = 16384;

// What an app pushes from memory: BGRA rows, or an NV12 luma plane and its interleaved Cb/Cr
// plane at half size; rows packed without padding.
struct BytesFrame {
  std::vector<std::uint8_t> plane0;
  std::vector<std::uint8_t> plane1;  // empty for BGRA
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool bt709_matrix = false;
  bool bt709_transfer = false;
  bool nv12 = false;  // video range
};

// A decoder's or camera's picture in the caller's memory: a four-character code, its size, one
// plane (BGRA) or two (NV12), each with its row stride, and the colour tags it came with.
struct PixelBuffer {
  enum class Matrix : std::uint8_t { bt601, bt709, other };
  enum class Transfer : std::uint8_t { srgb, bt709, other };
  struct Plane {
    std::vector<std::uint8_t> bytes;
    std::uint32_t stride = 0;  // bytes from one row to the next
  };

  std::uint32_t format = 0;  // four-character code: '420v', '420f', 'BGRA' or another
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<Plane> planes;
  std::optional<Matrix> matrix;
  std::optional<Transfer> transfer;
};

// The four-character code as the number formats are written with ('BGRA' is 0x42475241).
constexpr std::uint32_t fourcc(const char (&code)[5]) {
  return (std::uint32_t{static_cast<unsigned char>(code[0])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(code[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(code[2])} << 8) | std::uint32_t{static_cast<unsigned char>(code[3])};
}

// The frame formats the renderer draws.
enum class Format : std::uint8_t { bgra = 0, nv12_video = 1, nv12_full = 2 };

// One pushed frame, immutable once made and shared between the surface and the renderer.
struct Frame {
  std::variant<BytesFrame, PixelBuffer> pixels;
  std::uint64_t serial = 0;  // the producer's number; all ones for a placeholder
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The 2×2 matrix (a, b, c, d) from the shown picture onto the buffer; a = 0 is a quarter turn,
  // where the picture shows `height` wide and `width` high.
  std::array<std::int8_t, 4> orientation{1, 0, 0, 1};
  bool bt709_matrix = false;
  bool bt709_transfer = false;
  Format format = Format::bgra;
};

// One report about one drawn frame. The renderer sends two: at submission (no `completed`, no
// GPU times) and once the GPU work is known done (with `completed`, and GPU seconds when measured).
struct FrameTiming {
  std::optional<double> gpu_start;
  std::optional<double> gpu_end;
  Instant submitted{};
  std::optional<Instant> completed;
  std::uint64_t serial = 0;
};

// What `describe_pixel_buffer` finds out.
struct Description {
  Format format = Format::bgra;
  bool bt709_matrix = false;
  bool bt709_transfer = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

std::expected<Description, std::string> describe_pixel_buffer(const PixelBuffer& buffer);

// The orientation of a display transform (a, b, c, d): each entry rounded to -1, 0 or 1, or
// upright when the transform is not a quarter turn or a flip of one.
std::array<std::int8_t, 4> orientation_of(double a, double b, double c, double d);

// Where an element's native surface is drawn this frame, in pixels of the render target. `fade`
// is packed as an instance's (edge fade widths, offsets and the clip radius word).
class NativeSurface;
struct SurfaceDraw {
  std::array<float, 4> rect{};   // x, y, width, height
  std::array<float, 4> radii{};  // top-left, top-right, bottom-right, bottom-left
  std::array<float, 4> clip{-1000000.0F, -1000000.0F, 1000000.0F, 1000000.0F};  // left, top, right, bottom
  std::array<std::uint32_t, 4> fade{};
  std::shared_ptr<NativeSurface> surface;
  bool natural = false;
  std::uint8_t align_x = 1;  // 0 start, 1 centre, 2 end
  std::uint8_t align_y = 1;
  std::uint32_t order = 0;  // the display-list index the surface is drawn before
  float opacity = 1.0F;
  bool cover = false;
};

class NativeSurface {
 public:
  explicit NativeSurface(std::shared_ptr<video::Shared> video = nullptr) : video_(std::move(video)) {}
  NativeSurface(const NativeSurface&) = delete;
  NativeSurface& operator=(const NativeSurface&) = delete;

  // Checks the frame and stores it: sides 1..16384, NV12 even, plane lengths exact.
  std::expected<void, std::string> push_bytes(BytesFrame frame, std::uint64_t serial);
  // Checks the buffer (its format, size, tags and every plane against its stride) and stores it.
  std::expected<void, std::string> push_pixel_buffer(PixelBuffer buffer, std::uint64_t serial,
                                                     std::array<std::int8_t, 4> orientation);
  void store(std::shared_ptr<const Frame> frame);

  // The newest frame and whether to draw it mirrored; none before the first push.
  std::optional<std::pair<std::shared_ptr<const Frame>, bool>> frame() const;
  // A number that changes with every stored frame and that no other frame of the process had, so
  // that a cache keyed by it never mistakes a new picture for an old one; 0 before the first.
  std::uint64_t stamp() const;
  const std::shared_ptr<video::Shared>& video() const { return video_; }
  // Brings the player's newest frame into the surface (none without a player): the frame's
  // identity for paint's hash and whether the runtime should ask for another frame soon.
  // `wake` (the painting window's) is woken when the player has something new to show.
  // Defined with the player.
  std::optional<std::pair<std::uint64_t, bool>> pull_video(video::FrameTime at,
                                                          const std::shared_ptr<live::Wake>& wake = nullptr);

  void report(const FrameTiming& timing);
  std::optional<FrameTiming> latest() const;
  std::pair<std::uint64_t, std::uint64_t> counts() const;  // (submitted, completed)

  // The renderer's import error, if the newest frame could not be drawn.
  std::optional<std::string> error() const;
  void set_error(std::optional<std::string> error);

  // The creator's settings: the owner's redraw, the producer's timing callback, mirroring.
  void set_waker(std::function<void()> waker);
  void set_on_timing(std::function<void(FrameTiming)> on_timing);
  void set_mirror(bool mirror);

 private:
  const std::shared_ptr<video::Shared> video_;
  mutable std::mutex lock_;
  // Under lock_.
  std::optional<FrameTiming> latest_;
  std::optional<std::string> error_;
  std::shared_ptr<const Frame> frame_;
  std::uint64_t stamp_ = 0;
  std::shared_ptr<const std::function<void()>> waker_;
  std::shared_ptr<const std::function<void(FrameTiming)>> on_timing_;
  std::uint64_t submitted_ = 0;
  std::uint64_t completed_ = 0;
  bool mirror_ = false;
};

}  // namespace kivra::native_surface
