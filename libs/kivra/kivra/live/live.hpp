#pragma once
// Typed live values: what producers keep (`Live<T>`, `LiveText`) and what elements bind
// (`Bound`). Values are canonical before they are stored, so equal values have equal words and
// an unchanged value is never published.

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "kivra/render/color.hpp"
#include "kivra/live/source.hpp"

namespace kivra::live {

// Packs f32 lanes little-endian from bit 0: NaN in any lane gives none, both zeros give 0 and
// infinities become the largest finite f32 of their sign.
std::optional<u128> encode_lanes(const float* lanes, std::size_t count);
// The four lanes of a word (unused lanes read 0).
std::array<float, 4> decode_lanes(u128 word);

template <class T>
struct LiveValue;

template <>
struct LiveValue<float> {
  static std::optional<u128> encode(float value) { return encode_lanes(&value, 1); }
};
template <std::size_t N>
  requires(N == 2 || N == 4)
struct LiveValue<std::array<float, N>> {
  static std::optional<u128> encode(const std::array<float, N>& value) { return encode_lanes(value.data(), N); }
};
template <>
struct LiveValue<color::Color> {
  static std::optional<u128> encode(const color::Color& c) {
    const std::array<float, 4> lanes{c.r, c.g, c.b, c.a};
    return encode_lanes(lanes.data(), 4);
  }
};

// The publishing operations behind `Live<T>`; each tells whether anything was published.
bool publish_set(Source& source, std::optional<u128> value);
bool publish_snap(Source& source, std::optional<u128> value);
bool publish_animate(Source& source, std::optional<u128> from, std::optional<u128> to, std::uint64_t seconds,
                     std::uint32_t nanos);

// Writes a drawn rectangle into a source by the source's mode: a plain source notifies only
// when the value changed, a snapped one also advances its sequence, and an animated one does
// both whatever the value. A rectangle with a NaN is not written. Tells whether it notified.
bool publish_rect(Source& source, const std::array<float, 4>& rect);

template <class T>
class Live {
 public:
  // A NaN start gives the value 0.
  static Live new_(const T& value) { return Live(Source::new_(LiveValue<T>::encode(value).value_or(0))); }

  bool set(const T& value) const { return publish_set(*source_, LiveValue<T>::encode(value)); }
  bool snap(const T& value) const { return publish_snap(*source_, LiveValue<T>::encode(value)); }
  bool animate(const T& from, const T& to, std::uint64_t seconds, std::uint32_t nanos) const {
    return publish_animate(*source_, LiveValue<T>::encode(from), LiveValue<T>::encode(to), seconds, nanos);
  }
  bool animate(const T& from, const T& to, std::chrono::nanoseconds over) const {
    const auto ns = over.count() < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(over.count());
    return animate(from, to, ns / 1'000'000'000U, static_cast<std::uint32_t>(ns % 1'000'000'000U));
  }

  const Rc<Source>& source() const { return source_; }

 private:
  explicit Live(Rc<Source> source) : source_(std::move(source)) {}
  Rc<Source> source_;
};

// The element property a binding drives.
// Kinds from `Trim` up all drive the trim.
enum class Target : std::uint8_t { Opacity = 0, Offset = 1, Scale = 2, Fill = 3, Frame = 4, Blur = 5, Trim = 6 };

struct Change {
  enum class Kind : std::uint8_t { Snap = 0, Set = 1, Animate = 2 };
  Kind kind = Kind::Set;
  u128 value = 0;  // the new value; for Animate the end
  double seconds = 0;
  u128 from = 0;  // Animate only
  friend bool operator==(const Change&, const Change&) = default;
};

struct Reading {
  std::optional<Change> change;
  bool moving = false;  // the source's entrance motion still runs for this runtime
};

struct Bound {
  std::optional<std::pair<u128, std::uint64_t>> last;
  Rc<Source> source;
  std::optional<std::pair<float, float>> transition;
  std::optional<std::pair<float, float>> curve;
  Target target = Target::Opacity;

  Reading read(const Rc<LiveToken>& token, double now);
  double attach(const Rc<LiveToken>& token, double now);
};

// A shared text whose source's value word counts its versions.
class LiveText {
 public:
  struct Cell {
    std::mutex mutex;
    Rc<const std::string> text;
  };

  static LiveText new_(std::string text);
  bool set(std::string text) const;
  // None when `last` already holds the current version (the lock is then not taken).
  Rc<const std::string> read(std::optional<u128>& last) const;

  const Rc<Cell>& text() const { return text_; }
  const Rc<Source>& source() const { return source_; }

 private:
  LiveText(Rc<Cell> text, Rc<Source> source) : text_(std::move(text)), source_(std::move(source)) {}
  Rc<Cell> text_;
  Rc<Source> source_;
};

}  // namespace kivra::live
