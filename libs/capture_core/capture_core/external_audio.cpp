#include "capture_core/external_audio.hpp"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <base/file.hpp>
#include <base/log.hpp>
#include <base/pcm16.hpp>
#include <base/wav.hpp>

namespace capture_core::external_audio {
namespace {

constexpr std::string_view kTarget = "capture_core::external_audio";
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kGapNs = 50'000'000;
constexpr std::size_t kBlock = 4096;  // samples converted and written at a time
__extension__ typedef unsigned __int128 Wide;

std::uint64_t saturate(Wide value) { return value > kMax ? kMax : std::uint64_t(value); }
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Everything the writer thread owns: the placement of samples on the time axis and the file.
class Track {
 public:
  Track(base::wav::Writer file, time::HostTime anchor, std::uint32_t rate, std::uint64_t data_limit)
      : file_(std::move(file)), anchor_ns_(anchor.as_nanos()), rate_(rate), sample_limit_(data_limit / 2) {}

  // Position of host ticks t, and host nanoseconds of a position.
  std::uint64_t position_of(std::uint64_t ticks) const {
    return saturate(Wide(minus(time::HostTime(ticks).as_nanos(), anchor_ns_)) * rate_ / 1'000'000'000U);
  }
  std::uint64_t time_of(std::uint64_t position) const {
    return saturate(Wide(anchor_ns_) + Wide(position) * 1'000'000'000U / rate_);
  }
  std::uint64_t placed() const { return written_ + pending_.size(); }

  void handle(Delivery delivery) {
    if (auto* audio = std::get_if<Audio>(&delivery)) {
      const std::uint64_t n = audio->samples.size();
      const auto duration = time::HostTime::from_nanos(saturate(Wide(n) * 1'000'000'000U / rate_)).ticks();
      const std::uint64_t anchor = time::HostTime::from_nanos(anchor_ns_).ticks();
      const std::uint64_t start = std::max(minus(audio->time, duration), anchor);
      const std::uint64_t at = position_of(start);
      if (placed() + rate_ / 20 < at) insert_silence(at);
      pending_.insert(pending_.end(), audio->samples.begin(), audio->samples.end());
    } else {
      note_silence(std::get<Silence>(delivery));
    }
  }

  void note_silence(const Silence& silence) {
    const auto from = time::HostTime(silence.from).as_nanos(), to = time::HostTime(silence.to).as_nanos();
    const std::uint64_t until = position_of(silence.to);
    if (minus(to, from) > kGapNs && placed() < until) insert_silence(until);
  }

  // Writes what is due at host ticks `horizon`; the error's text when the file refuses it.
  std::expected<void, WriteError> flush(std::uint64_t horizon) {
    const std::uint64_t due = std::max(position_of(horizon), written_) - written_;
    std::size_t k = std::size_t(std::min<std::uint64_t>(due, pending_.size()));
    if (k == 0) return {};
    if (!file_) return std::unexpected(WriteError(WriteErrorKind::full, "the WAV is closed"));
    const bool over = written_ + k > sample_limit_;
    if (over) k = std::size_t(minus(sample_limit_, written_));
    for (std::size_t i = 0; i < k; ++i) {
      block_.push_back(pcm16(pending_[i]));
      if (block_.size() == kBlock)
        if (auto wrote = write_block(); !wrote) return wrote;
    }
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(k));
    written_ += k;
    if (over) return std::unexpected(WriteError(WriteErrorKind::full, "the WAV reached its 4 GiB size limit"));
    return {};
  }

  // The end at stop time t: the tail padded or cut to the stop, the gaps clipped to it.
  std::expected<void, WriteError> end(std::uint64_t t, std::optional<std::pair<std::uint64_t, std::uint64_t>> silence) {
    if (silence) note_silence({silence->first, silence->second});
    const std::uint64_t h = position_of(t);
    if (placed() + rate_ / 20 < h) {
      insert_silence(h);
    } else if (placed() < h) {
      pending_.resize(std::size_t(h - written_), 0.0F);
    }
    if (placed() > h) pending_.resize(std::size_t(minus(h, written_)));
    const std::uint64_t e = time_of(h);
    for (auto& gap : gaps_) gap.end_ns = std::min(gap.end_ns, e);
    std::erase_if(gaps_, [](const manifest::AudioGap& gap) { return gap.start_ns >= gap.end_ns; });
    if (auto flushed = flush(t); !flushed) return flushed;
    return close();
  }

  // Finalises the file when it is still open.
  std::expected<void, WriteError> close() {
    if (!file_) return {};
    auto wrote = write_block();
    auto finished = file_->finish();
    file_.reset();
    if (!wrote) return wrote;
    if (!finished) return std::unexpected(WriteError(WriteErrorKind::io, finished.error().alternate()));
    return {};
  }

  ExternalAudioSummary summary(std::optional<std::string> error) const { return {gaps_, std::move(error), written_, rate_}; }

 private:
  void insert_silence(std::uint64_t at) {
    const std::uint64_t s = time_of(placed()), e = time_of(at);
    if (!gaps_.empty() && gaps_.back().end_ns >= s)
      gaps_.back().end_ns = std::max(gaps_.back().end_ns, e);
    else
      gaps_.push_back({s, e});
    pending_.resize(pending_.size() + std::size_t(at - placed()), 0.0F);
  }

  std::expected<void, WriteError> write_block() {
    if (block_.empty()) return {};
    auto wrote = file_->write(block_);
    block_.clear();
    if (!wrote) return std::unexpected(WriteError(WriteErrorKind::io, wrote.error().alternate()));
    return {};
  }

  std::optional<base::wav::Writer> file_;
  const std::uint64_t anchor_ns_;
  const std::uint32_t rate_;
  const std::uint64_t sample_limit_;
  std::vector<float> pending_;
  std::vector<std::int16_t> block_;
  std::uint64_t written_ = 0;  // samples converted, in the file or in the block on its way there
  std::vector<manifest::AudioGap> gaps_;
};

struct Context {
  base::Receiver<Delivery> receiver;
  std::shared_ptr<Ledger> ledger;
  std::shared_ptr<std::atomic<std::uint64_t>> stop;
  std::chrono::nanoseconds drain_timeout;
};

ExternalAudioSummary run(Track& track, Context& context) {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  std::uint64_t stop = 0;
  auto fail = [&](std::string error) {
    BASE_ERROR(kTarget, "could not write the external audio", {"error", error});
    (void)track.close();
    return track.summary(std::move(error));
  };
  for (;;) {
    stop = context.stop->load(std::memory_order_acquire);
    if (stop != 0) {
      if (!deadline) {
        deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::min(context.drain_timeout, std::chrono::nanoseconds(std::chrono::hours(24 * 365))));
      }
      std::uint64_t latest;
      {
        std::lock_guard lock(context.ledger->mutex);
        latest = context.ledger->latest;
      }
      if (latest >= stop || Clock::now() >= *deadline) {
        while (auto delivery = context.receiver.try_recv()) track.handle(std::move(*delivery));
        break;
      }
    }
    auto got = context.receiver.recv_timeout(std::chrono::milliseconds(20));
    if (got) {
      track.handle(std::move(*got));
    } else if (got.error() == base::RecvTimeoutError::disconnected) {
      std::uint64_t unset = 0;
      context.stop->compare_exchange_strong(unset, std::max<std::uint64_t>(time::HostTime::now().ticks(), 1));
      stop = context.stop->load(std::memory_order_acquire);
      break;
    }
    const std::uint64_t now = time::HostTime::now().ticks();
    const std::uint64_t second = time::HostTime::from_nanos(1'000'000'000).ticks();
    const std::uint64_t horizon = stop != 0 ? stop : minus(now, second);
    if (auto flushed = track.flush(horizon); !flushed) return fail(flushed.error().message());
  }
  std::optional<std::pair<std::uint64_t, std::uint64_t>> silence;
  {
    std::lock_guard lock(context.ledger->mutex);
    silence = std::exchange(context.ledger->pending_silence, std::nullopt);
  }
  if (auto ended = track.end(stop, silence); !ended) return fail(ended.error().message());
  return track.summary(std::nullopt);
}

}  // namespace

std::int16_t pcm16(float sample) { return base::pcm16::from_float(sample); }

bool ExternalAudioFeed::post(Delivery delivery) {
  const auto* audio = std::get_if<Audio>(&delivery);
  const std::uint64_t time = audio ? audio->time : 0;
  if (!sender_.try_send(std::move(delivery))) return false;
  if (audio) advance(time);
  return true;
}

void ExternalAudioFeed::advance(std::uint64_t to) {
  std::lock_guard lock(ledger_->mutex);
  ledger_->latest = std::max(ledger_->latest, to);
}

std::expected<std::pair<std::shared_ptr<ExternalAudioWriter>, std::shared_ptr<ExternalAudioFeed>>, WriteError>
ExternalAudioWriter::start(const std::filesystem::path& path, time::HostTime anchor, const ExternalAudioConfig& config,
                           std::uint64_t data_limit) {
  if (config.sample_rate == 0) {
    return std::unexpected(WriteError(WriteErrorKind::invalid, "sample rate must be greater than zero"));
  }
  auto fd = base::file::open(path, O_RDWR | O_CREAT | O_EXCL, 0666);
  if (!fd) return std::unexpected(WriteError(WriteErrorKind::io, fd.error().message()));
  auto file = base::wav::Writer::open(std::move(*fd), {config.sample_rate, 1});
  if (!file) return std::unexpected(WriteError(WriteErrorKind::io, file.error().alternate()));
  auto [sender, receiver] = base::channel<Delivery>(std::size_t(std::max<std::uint64_t>(config.capacity, 1)));
  auto ledger = std::make_shared<Ledger>();
  auto stop = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto result = std::make_shared<std::optional<ExternalAudioSummary>>();
  auto track = std::make_shared<Track>(std::move(*file), anchor, config.sample_rate, data_limit);
  auto context = std::make_shared<Context>(Context{std::move(receiver), ledger, stop, config.drain_timeout});
  auto thread = base::try_spawn_watched("capture-external-audio",
                                        [track = track, context = context, result] { *result = run(*track, *context); });
  if (!thread) return std::unexpected(WriteError(WriteErrorKind::thread, thread.error().alternate()));
  auto writer = std::make_shared<ExternalAudioWriter>(stop, result, std::move(*thread));
  auto feed = std::make_shared<ExternalAudioFeed>(std::move(sender), ledger, anchor, config.sample_rate);
  return std::pair{std::move(writer), std::move(feed)};
}

ExternalAudioWriter::~ExternalAudioWriter() {
  if (finished_) return;
  std::uint64_t unset = 0;
  stop_->compare_exchange_strong(unset, std::max<std::uint64_t>(time::HostTime::now().ticks(), 1));
  (void)thread_.join();
}

std::expected<ExternalAudioSummary, WriteError> ExternalAudioWriter::finish() {
  if (finished_) return std::unexpected(WriteError(WriteErrorKind::thread, "the external audio writer already finished"));
  finished_ = true;
  if (thread_.join() || !*result_) {
    return std::unexpected(WriteError(WriteErrorKind::thread, "the external audio writer panicked"));
  }
  return std::move(**result_);
}

}  // namespace capture_core::external_audio
