#include "capture_core/system_audio.hpp"

#include <condition_variable>
#include <limits>

#include <base/log.hpp>

namespace capture_core::system_audio {

namespace {

constexpr std::string_view target = "capture_core::system_audio";
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

bool usable(const MediaTime& time) { return (time.flags & 1U) != 0 && time.timescale > 0; }

// value × 10⁹ ÷ timescale, when the value is not negative and the result fits 64 bits.
std::optional<std::uint64_t> nanos_of(const MediaTime& time) {
  if (time.value < 0 || time.timescale <= 0) return std::nullopt;
  __extension__ typedef unsigned __int128 Wide;
  const Wide nanos = Wide(std::uint64_t(time.value)) * 1'000'000'000U / std::uint64_t(time.timescale);
  if (nanos > kMax) return std::nullopt;
  return std::uint64_t(nanos);
}

// The buffer's presentation plus its duration in the presentation's timescale, rounding up.
std::optional<MediaTime> end_of(const AudioBuffer& buffer) {
  const auto& at = buffer.presentation;
  const auto& length = buffer.duration;
  if ((length.flags & 1U) == 0 || length.value < 0 || length.timescale <= 0) return std::nullopt;
  std::int64_t value = length.value;
  if (length.timescale != at.timescale) {
    __extension__ typedef __int128 Wide;
    const Wide scaled = (Wide(length.value) * at.timescale + length.timescale - 1) / length.timescale;
    if (scaled > std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    value = std::int64_t(scaled);
  }
  MediaTime end = at;
  if (__builtin_add_overflow(at.value, value, &end.value)) return std::nullopt;
  return end;
}

}  // namespace

std::expected<std::shared_ptr<Writer>, WriteError> Writer::create(const std::filesystem::path& path,
                                                                  const EncoderFactory& factory) {
  std::error_code error;
  if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found && !error)
    return std::unexpected(WriteError(WriteErrorKind::exists, path.string() + " already exists"));
  auto encoder = factory(path);
  if (!encoder) return std::unexpected(encoder.error());
  return std::make_shared<Writer>(path, std::move(*encoder));
}

Writer::Writer(std::filesystem::path path, std::unique_ptr<Encoder> encoder)
    : path_(std::move(path)), encoder_(std::move(encoder)) {}

std::string Writer::failure(std::string_view label, Encoder& encoder) {
  if (auto text = encoder.error()) return std::string(label) + ": " + *text;
  return std::string(label) + ": writer status AVAssetWriterStatus(" + std::to_string(std::int32_t(encoder.status())) + ")";
}

void Writer::record(std::string_view label) {
  if (!error_) error_ = failure(label, *encoder_);
}

void Writer::append(const AudioBuffer& buffer) {
  std::lock_guard lock(mutex_);
  if (finished_ || error_) return;
  const auto& at = buffer.presentation;
  if (!usable(at)) return;
  if (stop_) {
    const auto nanos = nanos_of(at);
    if (!nanos || time::HostTime::from_nanos(*nanos).ticks() >= *stop_) return;
  }
  if (!encoder_) return;
  if (!started_) {
    if (!encoder_->start_writing()) {
      record("start writing");
      return;
    }
    encoder_->start_session({at.value, at.timescale, 1, 0});
    started_ = true;
    first_ = at;
  }
  if (encoder_->status() != WriterStatus::Writing) {
    record("append audio");
    return;
  }
  if (!encoder_->ready()) {
    ++dropped_;
    return;
  }
  if (!encoder_->append(buffer)) {
    record("append audio");
    return;
  }
  if (auto end = end_of(buffer)) last_end_ = end;
}

void Writer::set_stop_time(time::HostTime stop) {
  std::lock_guard lock(mutex_);
  if (!stop_) stop_ = stop.ticks();
}

session::SystemAudioOutcome Writer::finish() {
  std::lock_guard lock(mutex_);
  session::SystemAudioOutcome outcome;
  finished_ = true;
  auto encoder = std::move(encoder_);
  if (started_)
    if (auto nanos = nanos_of(first_)) outcome.first_sample_ns = time::HostTime::from_nanos(*nanos).as_nanos();
  outcome.error = std::exchange(error_, std::nullopt);
  std::error_code ignored;
  if (encoder && started_) {
    auto end = last_end_;
    if (end && stop_ && end->timescale > 0) {
      __extension__ typedef unsigned __int128 Wide;
      const Wide stop = Wide(time::HostTime(*stop_).as_nanos()) * std::uint64_t(end->timescale) / 1'000'000'000U;
      if (stop <= Wide(std::numeric_limits<std::int64_t>::max()) && std::int64_t(stop) < end->value) end->value = std::int64_t(stop);
    }
    std::optional<std::string> failed;
    bool usable_file = true;
    if (encoder->status() != WriterStatus::Writing) {
      failed = failure("finish writing", *encoder);
    } else {
      encoder->mark_finished();
      if (end) encoder->end_session(*end);
      struct Done {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
      };
      auto done = std::make_shared<Done>();
      encoder->finish_writing([done] {
        std::lock_guard done_lock(done->mutex);
        done->done = true;
        done->changed.notify_all();
      });
      bool ran = false;
      {
        std::unique_lock done_lock(done->mutex);
        ran = done->changed.wait_for(done_lock, finish_timeout, [&] { return done->done; });
      }
      if (encoder->status() != WriterStatus::Completed) {
        if (ran) {
          failed = failure("finish writing", *encoder);
        } else {
          // A cancelled file is unusable: it is neither listed nor left behind.
          encoder->cancel();
          failed = "timed out finishing the file";
          usable_file = false;
          std::filesystem::remove(path_, ignored);
        }
      }
    }
    if (!outcome.error) outcome.error = failed;
    outcome.wrote_file = usable_file;
  } else if (encoder) {
    if (encoder->status() == WriterStatus::Writing) encoder->cancel();
    std::filesystem::remove(path_, ignored);
    BASE_DEBUG(target, "no system audio arrived");
  }
  if (outcome.error) BASE_WARN(target, "system audio is incomplete", {"error", *outcome.error});
  outcome.dropped = dropped_;
  return outcome;
}

}  // namespace capture_core::system_audio
