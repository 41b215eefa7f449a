#include "kivra/image/image.hpp"

#include <algorithm>
#include <cstring>

#include "base/thread.hpp"

namespace kivra::image {

namespace {

constexpr unsigned kMostWorkers = 4;

Key tagged_key(std::string_view tag, std::span<const std::uint8_t> header, std::span<const std::uint8_t> bytes) {
  base::Blake3 hasher;
  hasher.update(tag);
  hasher.update(std::string_view("\0", 1));
  hasher.update(header);
  hasher.update(bytes);
  return hasher.finalize();
}

std::array<std::uint8_t, 4> little_endian(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// A decoder's exception is the job's failure; the worker goes on with the next one.
std::expected<Decoded, Error> decode_caught(const Decoder& decoder, const ImageSource& source) {
  try {
    return decoder(source);
  } catch (const std::exception& error) {
    return std::unexpected(Error(ErrorKind::decoder, "image decoder panicked: " + std::string(error.what())));
  } catch (...) {
    return std::unexpected(Error(ErrorKind::decoder, "image decoder panicked: no message"));
  }
}

}  // namespace

void State::finish(std::expected<std::shared_ptr<const Decoded>, Error> outcome) {
  {
    const std::lock_guard guard(lock_);
    if (outcome_) return;
    std::shared_ptr<const Decoded> decoded = outcome && *outcome && !(*outcome)->mips.empty() ? *outcome : nullptr;
    outcome_ = std::move(outcome);
    // Under the lock, so that a waiter who finds the image ready finds its pixels too.
    if (decoded) pixels_->set_decoded(std::move(decoded));
  }
  finished_.notify_all();
}

bool Image::is_ready() const {
  const std::lock_guard guard(state_->lock_);
  return state_->outcome_.has_value();
}

std::optional<std::string> Image::error() const {
  const std::lock_guard guard(state_->lock_);
  if (!state_->outcome_ || state_->outcome_->has_value()) return std::nullopt;
  return state_->outcome_->error().message();
}

std::expected<std::pair<std::uint32_t, std::uint32_t>, Error> Image::wait() const {
  std::unique_lock guard(state_->lock_);
  state_->finished_.wait(guard, [&] { return state_->outcome_.has_value(); });
  if (!state_->outcome_->has_value()) return std::unexpected(state_->outcome_->error());
  const Mip& level = (**state_->outcome_)->mips.front();
  return std::pair{level.width, level.height};
}

std::shared_ptr<const Decoded> Image::decoded() const {
  const std::lock_guard guard(state_->lock_);
  if (!state_->outcome_ || !state_->outcome_->has_value()) return nullptr;
  return **state_->outcome_;
}

Key encoded_key(std::span<const std::uint8_t> bytes) { return tagged_key("kivra-encoded", {}, bytes); }

Key rgba8_key(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 8> header{};
  const auto w = little_endian(width);
  const auto h = little_endian(height);
  std::ranges::copy(w, header.begin());
  std::ranges::copy(h, header.begin() + 4);
  return tagged_key("kivra-rgba8", header, bytes);
}

std::size_t ImageCache::KeyHash::operator()(const Key& key) const {
  std::size_t out = 0;
  std::memcpy(&out, key.data(), sizeof out);  // BLAKE3's bytes are uniform already
  return out;
}

ImageCache::ImageCache(std::function<void()> notify, Decoder decoder) {
  auto [sender, receiver] = base::unbounded_channel<Job>();
  jobs_.emplace(std::move(sender));
  const unsigned count = std::min(static_cast<unsigned>(base::usable_cores()), kMostWorkers);
  auto shared_notify = std::make_shared<const std::function<void()>>(std::move(notify));
  auto shared_decoder = std::make_shared<const Decoder>(std::move(decoder));
  for (unsigned i = 0; i < count; ++i) {
    workers_.push_back(base::spawn("kivra-images", [jobs = receiver.clone(), shared_notify, shared_decoder]() mutable {
      while (auto job = jobs.recv()) {
        auto decoded = decode_caught(*shared_decoder, job->source);
        // The worker lets go of the image before it tells anyone: a handle dropped once the decode
        // is reported leaves its entry dead, so the next request for those bytes decodes again.
        std::shared_ptr<State> state = std::move(job->state);
        if (decoded) {
          state->finish(std::make_shared<const Decoded>(std::move(*decoded)));
        } else {
          state->finish(std::unexpected(std::move(decoded.error())));
        }
        state.reset();
        if (*shared_notify) (*shared_notify)();
      }
    }));
  }
}

ImageCache::~ImageCache() {
  jobs_.reset();     // the workers decode what is queued, then see the channel closed
  workers_.clear();  // and are joined
}

Image ImageCache::request(const Key& key, ImageSource source) {
  std::shared_ptr<State> state;
  {
    const std::lock_guard guard(lock_);
    if (const auto found = map_.find(key); found != map_.end()) {
      if (auto live = found->second.lock()) return Image(std::move(live));
    }
    std::erase_if(map_, [](const auto& entry) { return entry.second.expired(); });
    state = std::make_shared<State>(key);
    map_[key] = state;
  }
  if (!jobs_->send(Job{std::move(source), state})) {
    state->finish(std::unexpected(Error(ErrorKind::decoder, "image worker stopped")));
  }
  return Image(std::move(state));
}

Image ImageCache::load(std::vector<std::uint8_t> bytes) {
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  const Key key = encoded_key(*shared);
  return request(key, source::Encoded{std::move(shared)});
}

Image ImageCache::request_rgba8(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> bytes) {
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  const Key key = rgba8_key(width, height, *shared);
  return request(key, source::Rgba8{width, height, std::move(shared)});
}

std::size_t ImageCache::entries() const {
  const std::lock_guard guard(lock_);
  return map_.size();
}

}  // namespace kivra::image
