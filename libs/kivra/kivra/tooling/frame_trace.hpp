#pragma once
// The frame trace of one window run (`--trace`): a file of JSON lines, a header and then one line
// per drawn frame saying what the window's elements did. Lines are delta-encoded: an element is
// defined ("m") and placed ("e") when it first appears or changes, listed in "g" when it goes,
// and costs nothing otherwise. Outside tools read the file.
//
// This form writes the header, the elements' definitions and geometry, the gone list and the
// frame's quality figures; it keeps no motion channels, scroll offsets, retargets or present
// times, which runs with a virtual clock do not have.

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "kivra/tooling/reads.hpp"

namespace kivra::tooling::trace {

// What the run knows of a frame besides its time.
struct FrameInfo {
  std::optional<double> target_ms;      // when the frame is meant to be presented
  std::optional<std::uint64_t> number;  // the window's number for the frame
  bool continuous = true;
};

class Trace {
 public:
  // Opens `path` (its folder made first) and writes the header for a window of `width` ×
  // `height` points at `hz` and `scale`; `open` uses the clock "virtual". A file that cannot be
  // made ends the process with status 2 and "{path}: {error}".
  static Trace open(const std::filesystem::path& path, float width, float height, double hz, float scale);
  static Trace open_clock(const std::filesystem::path& path, std::string_view clock, float width, float height,
                          double hz, float scale);

  Trace(Trace&& other) noexcept;
  Trace& operator=(Trace&&) = delete;
  Trace(const Trace&) = delete;
  ~Trace();

  // The element path's trace id: 1, 2, 3 … in order of first use, never reused.
  std::uint32_t id(const std::string& path);
  // Writes the line of one drawn frame at `t_ms`, from the window's listing for tooling.
  void frame(const reads::RuntimeReads& window, const std::optional<FrameInfo>& info, double t_ms, double cpu_ms);

  // Off: elements with neither a key nor a name are left out (`--trace-all` turns it on).
  bool all_elements = false;

 private:
  explicit Trace(std::FILE* file);
  void write_line(const std::string& line);

  struct Geometry {
    std::array<long long, 4> rect{};
    long long opacity = 0;
    long long radius = 0;
    std::uint32_t flags = 0;
    std::array<long long, 4> layout{};
    friend bool operator==(const Geometry&, const Geometry&) = default;
  };

  std::FILE* file_ = nullptr;
  std::map<std::string, std::uint32_t> ids_;
  // id → (name, class, host) as last defined; kept when the element goes.
  std::map<std::uint32_t, std::tuple<std::string, std::string, std::string>> definitions_;
  // id → what the last line placed; its keys are the elements traced now.
  std::map<std::uint32_t, Geometry> geometry_;
};

}  // namespace kivra::tooling::trace
