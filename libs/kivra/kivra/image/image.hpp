#pragma once
// Images decoded off the calling thread into shared, cached mip chains. A request returns an
// `Image` at once; its pixels stay empty until one of the "kivra-images" workers has decoded it.
// Requests for the same content share one decode for as long as any handle to it lives: the cache
// holds its entries weakly and sweeps the dead ones on each miss, so nothing else ever evicts.

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/blake3.hpp"
#include "base/channel.hpp"
#include "kivra/image/source.hpp"
#include "kivra/pixels/pixels.hpp"

namespace kivra::image {

using Key = base::Blake3Digest;
using Decoder = std::function<std::expected<Decoded, Error>(const ImageSource&)>;

// The record every handle of one image shares: its key, and the outcome, set once.
class State {
 public:
  explicit State(Key key) : key_(key), pixels_(pixels::Pixels::new_()) {}
  const Key& key() const { return key_; }
  // Sets the outcome unless it is set; on success the pixels take the mip chain once the outcome
  // is stored, so that a reader woken by them always finds the image ready.
  void finish(std::expected<std::shared_ptr<const Decoded>, Error> outcome);

 private:
  friend class Image;
  const Key key_;
  mutable std::mutex lock_;
  std::condition_variable finished_;
  std::optional<std::expected<std::shared_ptr<const Decoded>, Error>> outcome_;  // under lock_
  const Rc<pixels::Pixels> pixels_;  // empty until the decode succeeds
};

class Image {
 public:
  explicit Image(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Whether the decode finished, well or not. Never blocks.
  bool is_ready() const;
  // The failure's message; none while pending or after success.
  std::optional<std::string> error() const;
  // Blocks until the decode finished: level 0's width and height, or the failure.
  std::expected<std::pair<std::uint32_t, std::uint32_t>, Error> wait() const;
  // The pixels elements draw: empty (0 × 0) while pending and after a failure, the decoded mip
  // chain once ready, which wakes the windows that show them.
  Rc<const pixels::Pixels> pixels() const { return state_->pixels_; }
  // Every level, level 0 first; none while pending and after a failure.
  std::shared_ptr<const Decoded> decoded() const;

  const Key& key() const { return state_->key(); }
  // Whether both handles share one decode.
  bool shares(const Image& other) const { return state_ == other.state_; }

 private:
  std::shared_ptr<State> state_;
};

// The keys of `load` and `request_rgba8`: BLAKE3 of a tag, a zero byte and the data, so that the
// same bytes as encoded data and as raw pixels never meet.
Key encoded_key(std::span<const std::uint8_t> bytes);
Key rgba8_key(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bytes);

class ImageCache {
 public:
  // `notify` runs on a worker once per finished decode. The decoder is a seam for tests.
  explicit ImageCache(std::function<void()> notify, Decoder decoder = decode_source);
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  Image request(const Key& key, ImageSource source);
  // Encoded PNG, JPEG, SVG or ICNS bytes.
  Image load(std::vector<std::uint8_t> bytes);
  // Straight-alpha RGBA8 pixels; the size is checked by the worker.
  Image request_rgba8(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> bytes);

  // The entries held, live or not yet swept.
  std::size_t entries() const;

 private:
  struct Job {
    ImageSource source;
    std::shared_ptr<State> state;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const;
  };

  std::optional<base::Sender<Job>> jobs_;
  mutable std::mutex lock_;
  std::unordered_map<Key, std::weak_ptr<State>, KeyHash> map_;  // under lock_
  std::vector<std::jthread> workers_;
};

}  // namespace kivra::image
