#pragma once
// Native tool tips: a window's help regions (the rectangles of elements that carry help, with
// their texts) mirrored as the window system's tool-tip rectangles, adding and removing only what
// changed. X11 has no native tool tips, so Kivra draws its own bubble; the window's sink then
// only hands out tags, and the diffing stays the same wherever tool tips are native.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kivra::platform::help {

// A help region: x0, y0, x1, y1 in points of the window's content, and its text.
struct Region {
  std::array<float, 4> rect{};
  std::string text;
  friend bool operator==(const Region&, const Region&) = default;
};

// The window system's side: installs a tool tip and answers its tag, or removes one by tag.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual std::int64_t add(const Region& region) = 0;
  virtual void remove(std::int64_t tag) = 0;
};

// A sink that installs nothing: each tag is the next number. The X11 windows' sink.
class Tags final : public Sink {
 public:
  std::int64_t add(const Region&) override { return ++last_; }
  void remove(std::int64_t) override {}

 private:
  std::int64_t last_ = 0;
};

class NativeHelp {
 public:
  struct Installed {
    Region region;
    std::int64_t tag = 0;
  };

  NativeHelp() = default;
  NativeHelp(const NativeHelp&) = delete;
  NativeHelp& operator=(const NativeHelp&) = delete;
  // Removes every installed tool tip.
  ~NativeHelp();

  // Brings the tool tips of the window behind `sink` in line with `wanted`, each rounded to the
  // device-pixel grid of `scale`; regions under a pixel wide or high get none. A window without a
  // sink (none yet) changes nothing and keeps the list.
  void sync(const std::shared_ptr<Sink>& sink, float scale, std::span<const Region> wanted);

  std::span<const Installed> installed() const { return installed_; }

 private:
  std::vector<Installed> installed_;
  std::shared_ptr<Sink> sink_;  // the one they were installed through
};

}  // namespace kivra::platform::help
