#include "recognition/programmatic.hpp"

#include <cmath>

#include "audio/instant.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"

namespace tavrin::recognition {

namespace {

constexpr const char* kTarget = "tavrin::recognition";
using namespace std::chrono_literals;

float floor_db(double linear) { return float(std::max(20 * std::log10(std::max(linear, 1e-6)), -120.0)); }

}  // namespace

LevelEvent block_levels(std::span<const float> block) {
  if (block.empty()) return {};
  double sum = 0;
  double peak = 0;
  for (float x : block) {
    if (!std::isfinite(x)) continue;  // a NaN sample counts as silence
    sum += double(x) * x;
    peak = std::max(peak, std::abs(double(x)));
  }
  return {floor_db(std::sqrt(sum / double(block.size()))), floor_db(peak)};
}

Programmatic::Programmatic(dictation::audio::AudioOwner& owner, parakeet::DictationWorkers& workers,
                           dictation::Transcriber* transcriber, std::function<Clock::time_point()> now,
                           std::function<std::uint64_t()> event_time)
    : owner_(owner),
      workers_(workers),
      transcriber_(transcriber),
      now_(std::move(now)),
      event_time_(event_time ? std::move(event_time) : std::function<std::uint64_t()>(audio::instant::host_now_ns)) {}

const Programmatic::Recent* Programmatic::recent(std::uint64_t id, const std::string& source) const {
  for (auto it = recent_.rbegin(); it != recent_.rend(); ++it)
    if (it->id == id && it->source == source) return &*it;
  return nullptr;
}

void Programmatic::remember(std::uint64_t id, std::string source, ProgrammaticOutcome outcome) {
  recent_.push_back({id, std::move(source), std::move(outcome)});
  if (recent_.size() > kRecentOutcomes) recent_.pop_front();
}

void Programmatic::finish(Finishing finishing, const ProgrammaticOutcome& outcome) {
  for (auto& reply : finishing.replies) (void)std::move(reply).send(outcome);
  remember(finishing.id, std::move(finishing.source), outcome);
}

std::expected<ProgrammaticStarted, std::string> Programmatic::start(base::Sender<LevelEvent> events,
                                                                    std::string source, bool shortcut_records) {
  if (active_ || owner_.shared().busy.load() || shortcut_records) return std::unexpected("dictation-busy");
  const std::uint64_t id = next_id_;
  next_id_ = next_id_ == UINT64_MAX ? 1 : next_id_ + 1;
  if (auto begun = owner_.begin_programmatic(event_time_()); !begun) return std::unexpected(begun.error());
  BASE_INFO(kTarget, "programmatic dictation started", {"dictation_id", id}, {"source", source});
  const auto now = now_();
  active_ = Active{std::move(events), std::nullopt, std::move(source), id, now - 30ms, now + kLease};
  return ProgrammaticStarted{id, std::uint32_t(owner_.shared().sample_rate.load())};
}

std::expected<void, std::string> Programmatic::subscribe_audio(base::Sender<std::vector<float>> audio,
                                                               std::uint64_t id, const std::string& source) {
  if (!matches_active(id, source)) return std::unexpected("dictation-not-active");
  if (active_->audio) return std::unexpected("audio-already-subscribed");
  active_->audio.emplace(std::move(audio));
  return {};
}

std::expected<void, std::string> Programmatic::renew(std::uint64_t id, const std::string& source) {
  if (!matches_active(id, source)) return std::unexpected("dictation-not-active");
  active_->deadline = now_() + kLease;
  return {};
}

std::expected<void, std::string> Programmatic::stop(std::uint64_t id, const std::string& source,
                                                    base::OneshotSender<ProgrammaticOutcome> reply) {
  for (auto& [sequence, finishing] : finishing_) {
    if (finishing.id == id && finishing.source == source) {
      finishing.replies.push_back(std::move(reply));
      return {};
    }
  }
  if (const Recent* known = recent(id, source)) {
    ProgrammaticOutcome outcome = known->outcome;
    if (std::holds_alternative<ProgrammaticCancelled>(outcome)) outcome = ProgrammaticFailed{"cancelled"};
    (void)std::move(reply).send(std::move(outcome));
    return {};
  }
  if (!matches_active(id, source)) {
    (void)std::move(reply).send(ProgrammaticFailed{"dictation-not-active"});
    return {};
  }
  Active stopped = std::move(*active_);
  active_.reset();
  auto captured = owner_.finish(event_time_(), 0ms);
  if (!captured) return std::unexpected(captured.error());
  Finishing finishing{stopped.id, stopped.source, {}, 0};
  finishing.replies.push_back(std::move(reply));
  if (!*captured) {
    BASE_WARN(kTarget, "programmatic dictation ended", {"dictation_id", stopped.id}, {"source", stopped.source},
              {"outcome", "discarded"});
    finish(std::move(finishing), ProgrammaticFailed{"capture-discarded"});
    return {};
  }
  finishing.duration_ms = (*captured)->samples.size() / 16;
  auto queued = dictation::enqueue_job(workers_, transcriber_, std::move(**captured), dictation::JobMode::programmatic,
                                       std::nullopt);
  if (!queued) {
    BASE_WARN(kTarget, "programmatic dictation ended", {"dictation_id", stopped.id}, {"source", stopped.source},
              {"outcome", "worker-error"}, {"error", queued.error()});
    finish(std::move(finishing), ProgrammaticFailed{queued.error()});
    return {};
  }
  BASE_INFO(kTarget, "programmatic dictation submitted", {"dictation_id", stopped.id}, {"source", stopped.source});
  finishing_.emplace(*queued, std::move(finishing));
  return {};
}

std::expected<void, std::string> Programmatic::cancel_active(const char* message) {
  const Active cancelled = std::move(*active_);
  active_.reset();
  if (std::string_view(message) == "programmatic dictation lease expired") {
    BASE_WARN(kTarget, message, {"dictation_id", cancelled.id}, {"source", cancelled.source});
  } else {
    BASE_INFO(kTarget, message, {"dictation_id", cancelled.id}, {"source", cancelled.source});
  }
  if (auto dropped = owner_.cancel(); !dropped) return std::unexpected(dropped.error());
  remember(cancelled.id, cancelled.source, ProgrammaticCancelled{});
  return {};
}

std::expected<void, std::string> Programmatic::cancel(std::uint64_t id, const std::string& source) {
  if (const Recent* known = recent(id, source); known && std::holds_alternative<ProgrammaticCancelled>(known->outcome))
    return {};
  for (const auto& [sequence, finishing] : finishing_)
    if (finishing.id == id && finishing.source == source) return std::unexpected("dictation-finishing");
  if (!matches_active(id, source)) return std::unexpected("dictation-not-active");
  return cancel_active("programmatic dictation cancelled");
}

std::expected<void, std::string> Programmatic::check_leases() {
  if (active_ && now_() >= active_->deadline) return cancel_active("programmatic dictation lease expired");
  return {};
}

void Programmatic::on_audio(std::span<const float> block) {
  if (!active_) return;
  const auto now = now_();
  if (now - active_->last_level >= 30ms) {
    (void)active_->events.try_send(block_levels(block));
    active_->last_level = now;
  }
  if (active_->audio) {
    auto sent = active_->audio->try_send(std::vector<float>(block.begin(), block.end()));
    if (!sent && sent.error().is_closed()) active_->audio.reset();
  }
}

bool Programmatic::on_outcome(const parakeet::WorkerOutcome& outcome) {
  std::optional<std::uint64_t> sequence;
  if (const auto* t = std::get_if<parakeet::Transcribed>(&outcome); t && t->mode == dictation::JobMode::programmatic)
    sequence = t->sequence;
  if (const auto* f = std::get_if<parakeet::Failed>(&outcome); f && f->mode == dictation::JobMode::programmatic)
    sequence = f->sequence;
  if (const auto* c = std::get_if<parakeet::Cancelled>(&outcome); c && finishing_.contains(c->sequence))
    sequence = c->sequence;
  if (!sequence) return false;
  auto found = finishing_.find(*sequence);
  if (found == finishing_.end()) return true;  // a programmatic job nobody follows any more
  Finishing finishing = std::move(found->second);
  finishing_.erase(found);
  if (const auto* t = std::get_if<parakeet::Transcribed>(&outcome)) {
    BASE_INFO(kTarget, "programmatic dictation ended", {"dictation_id", finishing.id}, {"source", finishing.source},
              {"outcome", "transcribed"}, {"transcript_chars", base::unicode::char_count(t->text)},
              {"duration_ms", finishing.duration_ms});
    const std::uint64_t duration = finishing.duration_ms;
    finish(std::move(finishing), ProgrammaticTranscribed{t->text, duration});
  } else if (const auto* f = std::get_if<parakeet::Failed>(&outcome)) {
    BASE_WARN(kTarget, "programmatic dictation ended", {"dictation_id", finishing.id}, {"source", finishing.source},
              {"outcome", "worker-error"}, {"duration_ms", finishing.duration_ms}, {"error", f->text});
    finish(std::move(finishing), ProgrammaticFailed{f->text});
  } else {
    finish(std::move(finishing), ProgrammaticFailed{"cancelled"});
  }
  return true;
}

}  // namespace tavrin::recognition
