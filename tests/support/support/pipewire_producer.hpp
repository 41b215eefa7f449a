#pragma once
// A PipeWire daemon of a test's own (PipeWire and WirePlumber on a private bus and runtime
// folder), and a screen-like video source on it that offers its pictures as a compositor's
// ScreenCast does: DMA-BUFs with DRM format modifiers ahead of shared memory. The DMA-BUFs are
// /dev/udmabuf's where the machine has it, else a memfd sent as a DMA-BUF, which the CPU reads as
// a linear buffer but which knows no DMA_BUF_IOCTL_SYNC.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/fd.hpp"
#include "support/dbus_daemon.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace support {

class PipeWireDaemon {
 public:
  // Starts both and waits (generously) for PipeWire's socket; `ok()` is false, and `why()` says
  // why, when it could not.
  PipeWireDaemon();
  ~PipeWireDaemon();
  PipeWireDaemon(const PipeWireDaemon&) = delete;
  PipeWireDaemon& operator=(const PipeWireDaemon&) = delete;

  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  // Whether it failed for want of a program this machine lacks, which a test skips on.
  bool unavailable() const { return unavailable_; }
  // A new connection to the daemon, as a ScreenCast portal's OpenPipeWireRemote hands one out;
  // none when it refused.
  base::Fd connect() const;

 private:
  TempDir dir_;
  std::optional<DbusDaemon> bus_;
  std::optional<Child> pipewire_;
  std::optional<Child> wireplumber_;
  std::string why_;
  bool unavailable_ = false;
};

class ScreenProducer {
 public:
  // What it offers ahead of shared memory, which it always offers too:
  enum class Offer {
    linear,        // DMA-BUFs in the linear layout
    implicit,      // DMA-BUFs without a modifier (DRM_FORMAT_MOD_INVALID): the driver's own layout
    tiled,         // DMA-BUFs only in a GPU's tiled layout (Intel's X tiling), unreadable to a CPU
    short_linear,  // linear DMA-BUFs that claim more bytes than they hold
  };
  // What its buffers were when it last sent a picture.
  enum class Sent { nothing, dmabuf, shared_memory };

  static constexpr std::uint64_t kLinear = 0;
  static constexpr std::uint64_t kImplicit = 0x00ffffffffffffffULL;
  static constexpr std::uint64_t kXTiled = (std::uint64_t{1} << 56) | 1;  // I915_FORMAT_MOD_X_TILED

  // A node of `width` x `height` BGRx pictures on `daemon`, painting `colour` at each pixel;
  // `ok()` is false, and `why()` says why, when it could not be made.
  ScreenProducer(const PipeWireDaemon& daemon, Offer offer, std::uint32_t width, std::uint32_t height);
  ~ScreenProducer();
  ScreenProducer(const ScreenProducer&) = delete;
  ScreenProducer& operator=(const ScreenProducer&) = delete;

  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  // Its node's id, once PipeWire gave it one (waiting generously); none when it did not.
  std::optional<std::uint32_t> node();
  Sent sent();
  // The B, G and R bytes it paints at a pixel: different across rows and columns, so that a
  // reader's wrong stride or order shows.
  static std::array<std::uint8_t, 3> colour(std::uint32_t x, std::uint32_t y);

  struct State;

 private:
  std::unique_ptr<State> state_;
  std::string why_;
};

}  // namespace support
