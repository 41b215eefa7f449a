#include "kivra/native_surface/native_surface.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>

namespace kivra::native_surface {

namespace {

constexpr const char* kPlaneLength = "video plane length does not match dimensions";

bool side_ok(std::uint32_t side) { return side >= 1 && side <= kMaxSide; }

// Each plane's rows fit its stride and its bytes hold every row: an upload reads `stride` ×
// `rows` bytes from the caller's memory.
bool plane_holds(const PixelBuffer::Plane& plane, std::uint64_t row_bytes, std::uint64_t rows) {
  return plane.stride >= row_bytes && plane.bytes.size() >= std::uint64_t{plane.stride} * rows;
}

}  // namespace

std::expected<Description, std::string> describe_pixel_buffer(const PixelBuffer& buffer) {
  Description out;
  if (buffer.format == fourcc("420f")) {
    out.format = Format::nv12_full;
  } else if (buffer.format == fourcc("420v")) {
    out.format = Format::nv12_video;
  } else if (buffer.format == fourcc("BGRA")) {
    out.format = Format::bgra;
  } else {
    char text[80];
    (void)std::snprintf(text, sizeof text, "unsupported pixel buffer format 0x%x; use BGRA, 420v or 420f", buffer.format);
    return std::unexpected(std::string(text));
  }
  if (!side_ok(buffer.width) || !side_ok(buffer.height)) return std::unexpected("invalid video dimensions");
  const bool bgra = out.format == Format::bgra;
  if (!bgra && (buffer.width % 2 != 0 || buffer.height % 2 != 0 || buffer.planes.size() != 2)) {
    return std::unexpected("NV12 requires two planes and even dimensions");
  }
  if (!buffer.matrix) {
    out.bt709_matrix = buffer.height > 576;
  } else if (*buffer.matrix == PixelBuffer::Matrix::bt601) {
    out.bt709_matrix = false;
  } else if (*buffer.matrix == PixelBuffer::Matrix::bt709) {
    out.bt709_matrix = true;
  } else {
    return std::unexpected("unsupported YCbCr matrix; use BT.601 or BT.709");
  }
  if (!buffer.transfer) {
    out.bt709_transfer = !bgra;
  } else if (*buffer.transfer == PixelBuffer::Transfer::srgb) {
    out.bt709_transfer = false;
  } else if (*buffer.transfer == PixelBuffer::Transfer::bt709) {
    out.bt709_transfer = true;
  } else {
    return std::unexpected("unsupported transfer function; use sRGB or BT.709 (HDR is not supported)");
  }
  out.width = buffer.width;
  out.height = buffer.height;
  return out;
}

std::array<std::int8_t, 4> orientation_of(double a, double b, double c, double d) {
  const auto unit = [](double v) -> std::optional<std::int8_t> {
    const double r = std::round(v);
    if (!(r >= -1.0 && r <= 1.0)) return std::nullopt;
    return static_cast<std::int8_t>(r);
  };
  const auto ra = unit(a);
  const auto rb = unit(b);
  const auto rc = unit(c);
  const auto rd = unit(d);
  if (ra && rb && rc && rd) {
    const bool diagonal = *rb == 0 && *rc == 0 && *ra != 0 && *rd != 0;
    const bool anti = *ra == 0 && *rd == 0 && *rb != 0 && *rc != 0;
    if (diagonal || anti) return {*ra, *rb, *rc, *rd};
  }
  return {1, 0, 0, 1};
}

std::expected<void, std::string> NativeSurface::push_bytes(BytesFrame frame, std::uint64_t serial) {
  if (!side_ok(frame.width) || !side_ok(frame.height)) return std::unexpected("video size must be 1..16384");
  if (frame.nv12 && (frame.width % 2 != 0 || frame.height % 2 != 0)) {
    return std::unexpected("NV12 requires even dimensions");
  }
  const std::uint64_t area = std::uint64_t{frame.width} * frame.height;
  const bool lengths = frame.nv12 ? frame.plane0.size() == area && frame.plane1.size() == area / 2
                                  : frame.plane0.size() == area * 4 && frame.plane1.empty();
  if (!lengths) return std::unexpected(kPlaneLength);
  auto made = std::make_shared<Frame>();
  made->serial = serial;
  made->width = frame.width;
  made->height = frame.height;
  made->bt709_matrix = frame.bt709_matrix;
  made->bt709_transfer = frame.bt709_transfer;
  made->format = frame.nv12 ? Format::nv12_video : Format::bgra;
  made->pixels = std::move(frame);
  store(std::move(made));
  return {};
}

std::expected<void, std::string> NativeSurface::push_pixel_buffer(PixelBuffer buffer, std::uint64_t serial,
                                                                  std::array<std::int8_t, 4> orientation) {
  auto described = describe_pixel_buffer(buffer);
  if (!described) return std::unexpected(std::move(described.error()));
  const std::uint64_t w = described->width;
  const std::uint64_t h = described->height;
  // The buffer is the caller's memory with the caller's strides: every plane must hold the rows
  // the upload reads, or it would read past the plane's end.
  const bool planes = described->format == Format::bgra
                          ? buffer.planes.size() == 1 && plane_holds(buffer.planes[0], w * 4, h)
                          : plane_holds(buffer.planes[0], w, h) && plane_holds(buffer.planes[1], w, h / 2);
  if (!planes) return std::unexpected(kPlaneLength);
  auto made = std::make_shared<Frame>();
  made->serial = serial;
  made->width = described->width;
  made->height = described->height;
  made->orientation = orientation;
  made->bt709_matrix = described->bt709_matrix;
  made->bt709_transfer = described->bt709_transfer;
  made->format = described->format;
  made->pixels = std::move(buffer);
  store(std::move(made));
  return {};
}

std::uint64_t NativeSurface::stamp() const {
  const std::lock_guard lock(lock_);
  return stamp_;
}

void NativeSurface::store(std::shared_ptr<const Frame> frame) {
  static std::atomic<std::uint64_t> stamps{0};
  std::shared_ptr<const Frame> previous;
  std::shared_ptr<const std::function<void()>> waker;
  {
    const std::lock_guard lock(lock_);
    previous = std::exchange(frame_, std::move(frame));
    stamp_ = stamps.fetch_add(1, std::memory_order_relaxed) + 1;
    waker = waker_;
  }
  // The old frame's buffers are freed and the owner woken outside the lock.
  previous.reset();
  if (waker && *waker) (*waker)();
}

std::optional<std::pair<std::shared_ptr<const Frame>, bool>> NativeSurface::frame() const {
  const std::lock_guard lock(lock_);
  if (!frame_) return std::nullopt;
  return std::pair{frame_, mirror_};
}

void NativeSurface::report(const FrameTiming& timing) {
  std::shared_ptr<const std::function<void(FrameTiming)>> on_timing;
  {
    const std::lock_guard lock(lock_);
    ++(timing.completed ? completed_ : submitted_);
    if (!latest_ || !(timing.submitted < latest_->submitted)) latest_ = timing;
    on_timing = on_timing_;
  }
  if (on_timing && *on_timing) (*on_timing)(timing);
}

std::optional<FrameTiming> NativeSurface::latest() const {
  const std::lock_guard lock(lock_);
  return latest_;
}

std::pair<std::uint64_t, std::uint64_t> NativeSurface::counts() const {
  const std::lock_guard lock(lock_);
  return {submitted_, completed_};
}

std::optional<std::string> NativeSurface::error() const {
  const std::lock_guard lock(lock_);
  return error_;
}

void NativeSurface::set_error(std::optional<std::string> error) {
  const std::lock_guard lock(lock_);
  error_ = std::move(error);
}

void NativeSurface::set_waker(std::function<void()> waker) {
  auto shared = std::make_shared<const std::function<void()>>(std::move(waker));
  const std::lock_guard lock(lock_);
  waker_ = std::move(shared);
}

void NativeSurface::set_on_timing(std::function<void(FrameTiming)> on_timing) {
  auto shared = std::make_shared<const std::function<void(FrameTiming)>>(std::move(on_timing));
  const std::lock_guard lock(lock_);
  on_timing_ = std::move(shared);
}

void NativeSurface::set_mirror(bool mirror) {
  const std::lock_guard lock(lock_);
  mirror_ = mirror;
}

}  // namespace kivra::native_surface
