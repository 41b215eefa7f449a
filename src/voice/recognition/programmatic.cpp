#include "recognition/programmatic.hpp"

#include <cmath>

#include "audio/instant.hpp"
#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "recognition/requests.hpp"

namespace tavrin::recognition {

namespace {

constexpr const char* kProgrammaticTarget = "tavrin::recognition";
using namespace std::chrono_literals;

base::Report owner_failure(const dictation::Error& error) { return base::Report(error); }

CodedError refused(const char* code) { return CodedError{code, code}; }

// The end of a programmatic dictation that never reached the workers.
void log_programmatic_end(std::uint64_t id, const std::string& source, std::string_view outcome) {
  BASE_WARN(kProgrammaticTarget, "programmatic dictation ended", {"dictation_id", id}, {"source", source}, {"outcome", outcome});
}

float floor_db(double linear) { return float(std::max(20 * std::log10(std::max(linear, 1e-6)), -120.0)); }

}  // namespace

bool same_owner(std::string_view kept, std::string_view given) {
  if (kept.size() != given.size() || kept.empty()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < kept.size(); ++i) differ |= static_cast<unsigned char>(kept[i] ^ given[i]);
  return differ == 0;
}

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
                           dictation::Transcriber* transcriber, const base::Clock& clock,
                           std::function<std::uint64_t()> event_time)
    : owner_(owner),
      workers_(workers),
      transcriber_(transcriber),
      clock_(clock),
      event_time_(event_time ? std::move(event_time) : std::function<std::uint64_t()>(audio::instant::host_now_ns)) {}

static_assert(std::is_same_v<Programmatic::Request, ProgrammaticRequest>);

base::Result<bool> Programmatic::handle(Request&& request, bool shortcut_records) {
  namespace p = programmatic;
  if (auto* r = std::get_if<p::Start>(&request)) {
    auto started = start(std::move(r->events), std::move(r->source), std::move(r->owner), shortcut_records);
    const bool began = started.has_value();
    (void)std::move(r->reply).send(std::move(started));
    return began;
  }
  if (auto* r = std::get_if<p::SubscribeAudio>(&request)) {
    (void)std::move(r->reply).send(subscribe_audio(std::move(r->audio), r->dictation_id, r->owner));
    return false;
  }
  if (auto* r = std::get_if<p::Stop>(&request)) {
    if (auto stopped = stop(r->dictation_id, r->owner, std::move(r->reply)); !stopped)
      return std::unexpected(std::move(stopped).error());
    return false;
  }
  if (auto* r = std::get_if<p::Cancel>(&request)) {
    auto cancelled = cancel(r->dictation_id, r->owner);
    if (!cancelled) return std::unexpected(std::move(cancelled).error());
    (void)std::move(r->reply).send(std::move(*cancelled));
    return false;
  }
  auto& r = std::get<p::Renew>(request);
  (void)std::move(r.reply).send(renew(r.dictation_id, r.owner));
  return false;
}

Programmatic::Finishing* Programmatic::finishing(std::uint64_t id, const std::string& owner) {
  for (auto& [sequence, entry] : finishing_)
    if (entry.id == id && same_owner(entry.owner, owner)) return &entry;
  return nullptr;
}

const Programmatic::Recent* Programmatic::recent(std::uint64_t id, const std::string& owner) const {
  for (auto it = recent_.rbegin(); it != recent_.rend(); ++it)
    if (it->id == id && same_owner(it->owner, owner)) return &*it;
  return nullptr;
}

void Programmatic::record_programmatic_outcome(std::uint64_t id, std::string source, std::string owner,
                                               ProgrammaticOutcome outcome) {
  recent_.push_back({id, std::move(source), std::move(owner), std::move(outcome)});
  while (recent_.size() > kRecentOutcomes) recent_.pop_front();
}

void Programmatic::finish(Finishing finishing, const ProgrammaticOutcome& outcome) {
  for (auto& reply : finishing.replies) (void)std::move(reply).send(outcome);
  record_programmatic_outcome(finishing.id, std::move(finishing.source), std::move(finishing.owner), outcome);
}

std::expected<ProgrammaticStarted, CodedError> Programmatic::start(base::Sender<LevelEvent> events, std::string source,
                                                              std::string owner, bool shortcut_records) {
  if (active_ || owner_.shared().busy.load() || shortcut_records) return std::unexpected(refused("dictation-busy"));
  const std::uint64_t id = next_id_;
  next_id_ = next_id_ == UINT64_MAX ? 1 : next_id_ + 1;
  if (auto begun = owner_.begin_programmatic(event_time_()); !begun) {
    // No microphone is a refusal programs read by its code; a stopped owner is a failure.
    if (begun.error().is(dictation::ErrorKind::microphone_unavailable)) {
      return std::unexpected(refused("microphone-unavailable"));
    }
    return std::unexpected(CodedError{"worker-error", begun.error().message()});
  }
  BASE_INFO(kProgrammaticTarget, "programmatic dictation started", {"dictation_id", id}, {"source", source});
  const auto now = clock_.now();
  active_ = Active{std::move(events), std::nullopt, std::move(source), std::move(owner), id, now - 30ms, now + kLease};
  return ProgrammaticStarted{id, std::uint32_t(owner_.shared().sample_rate.load())};
}

std::expected<void, CodedError> Programmatic::subscribe_audio(base::Sender<std::vector<float>> audio, std::uint64_t id,
                                                         const std::string& owner) {
  if (!matches_active(id, owner)) return std::unexpected(refused("dictation-not-active"));
  if (active_->audio) return std::unexpected(refused("audio-already-subscribed"));
  active_->audio.emplace(std::move(audio));
  return {};
}

std::expected<void, CodedError> Programmatic::renew(std::uint64_t id, const std::string& owner) {
  if (matches_active(id, owner)) {
    active_->deadline = clock_.now() + kLease;
  } else if (matches_held(id, owner)) {
    held_->deadline = clock_.now() + kLease;
  } else {
    return std::unexpected(refused("dictation-not-active"));
  }
  return {};
}

void Programmatic::submit(Finishing finishing, dictation::CapturedAudio audio) {
  finishing.duration_ms = audio.samples.size() / 16;
  auto queued =
      dictation::enqueue_job(workers_, transcriber_, std::move(audio), dictation::JobMode::programmatic, std::nullopt);
  if (!queued) {
    BASE_WARN(kProgrammaticTarget, "programmatic dictation ended", {"dictation_id", finishing.id}, {"source", finishing.source},
              {"outcome", "worker-error"}, {"error", queued.error().message()});
    finish(std::move(finishing), ProgrammaticFailed::worker_error(queued.error().message()));
    return;
  }
  BASE_INFO(kProgrammaticTarget, "programmatic dictation submitted", {"dictation_id", finishing.id}, {"source", finishing.source});
  finishing_.emplace(*queued, std::move(finishing));
}

base::Result<void> Programmatic::stop(std::uint64_t id, const std::string& owner,
                                      base::OneshotSender<ProgrammaticOutcome> reply) {
  if (Finishing* waiting = finishing(id, owner)) {
    waiting->replies.push_back(std::move(reply));
    return {};
  }
  if (const Recent* known = recent(id, owner)) {
    ProgrammaticOutcome outcome = known->outcome;
    if (std::holds_alternative<ProgrammaticCancelled>(outcome)) outcome = ProgrammaticFailed{"cancelled", {}};
    (void)std::move(reply).send(std::move(outcome));
    return {};
  }
  if (matches_held(id, owner)) {
    Held held = std::move(*held_);
    held_.reset();
    Finishing entry{held.id, std::move(held.source), std::move(held.owner), {}, 0};
    entry.replies.push_back(std::move(reply));
    submit(std::move(entry), std::move(held.audio));
    return {};
  }
  if (!matches_active(id, owner)) {
    (void)std::move(reply).send(ProgrammaticFailed{"dictation-not-active", {}});
    return {};
  }
  Active stopped = std::move(*active_);
  active_.reset();
  Finishing entry{stopped.id, std::move(stopped.source), std::move(stopped.owner), {}, 0};
  entry.replies.push_back(std::move(reply));
  auto captured = owner_.finish(event_time_(), 0ms);
  if (!captured) return std::unexpected(owner_failure(captured.error()));
  if (!*captured) {
    // A gap or a failed stream may have ended the capture before this stop got to it.
    auto kept = owner_.take_interrupted_capture();
    if (!kept) {
      log_programmatic_end(entry.id, entry.source, "discarded");
      finish(std::move(entry), ProgrammaticFailed{"capture-discarded", {}});
      return {};
    }
    if (std::holds_alternative<dictation::audio::CaptureLost>(*kept)) {
      log_programmatic_end(entry.id, entry.source, "mic-lost");
      finish(std::move(entry), ProgrammaticFailed{"microphone-lost", {}});
      return {};
    }
    submit(std::move(entry), std::get<dictation::CapturedAudio>(std::move(*kept)));
    return {};
  }
  submit(std::move(entry), std::move(**captured));
  return {};
}

base::Result<void> Programmatic::cancel_programmatic(const char* message) {
  Active cancelled = std::move(*active_);
  active_.reset();
  if (std::string_view(message) == "programmatic dictation lease expired") {
    BASE_WARN(kProgrammaticTarget, message, {"dictation_id", cancelled.id}, {"source", cancelled.source});
  } else {
    BASE_INFO(kProgrammaticTarget, message, {"dictation_id", cancelled.id}, {"source", cancelled.source});
  }
  if (auto dropped = owner_.cancel(); !dropped) return std::unexpected(owner_failure(dropped.error()));
  record_programmatic_outcome(cancelled.id, std::move(cancelled.source), std::move(cancelled.owner),
                              ProgrammaticCancelled{});
  return {};
}

base::Result<std::expected<void, CodedError>> Programmatic::cancel(std::uint64_t id, const std::string& owner) {
  using Reply = std::expected<void, CodedError>;
  if (const Recent* known = recent(id, owner); known && std::holds_alternative<ProgrammaticCancelled>(known->outcome))
    return Reply{};
  if (finishing(id, owner) != nullptr) return Reply(std::unexpected(refused("dictation-finishing")));
  if (matches_held(id, owner)) {
    Held held = std::move(*held_);
    held_.reset();
    BASE_INFO(kProgrammaticTarget, "programmatic dictation cancelled", {"dictation_id", held.id}, {"source", held.source});
    record_programmatic_outcome(held.id, std::move(held.source), std::move(held.owner), ProgrammaticCancelled{});
    return Reply{};
  }
  if (!matches_active(id, owner)) return Reply(std::unexpected(refused("dictation-not-active")));
  if (auto done = cancel_programmatic("programmatic dictation cancelled"); !done)
    return std::unexpected(std::move(done).error());
  return Reply{};
}

base::Result<void> Programmatic::check_leases() {
  const auto now = clock_.now();
  if (held_ && now >= held_->deadline) {
    Held held = std::move(*held_);
    held_.reset();
    BASE_WARN(kProgrammaticTarget, "programmatic dictation lease expired", {"dictation_id", held.id}, {"source", held.source});
    record_programmatic_outcome(held.id, std::move(held.source), std::move(held.owner), ProgrammaticCancelled{});
  }
  if (active_ && now >= active_->deadline) return cancel_programmatic("programmatic dictation lease expired");
  return {};
}

void Programmatic::end_after_loss(const std::string& reason, std::optional<dictation::CapturedAudio> audio) {
  if (!active_) return;
  Active lost = std::move(*active_);
  active_.reset();
  // An open failure never has audio worth keeping.
  if (!audio || reason == "mic-open-failed") {
    log_programmatic_end(lost.id, lost.source, reason);
    record_programmatic_outcome(lost.id, std::move(lost.source), std::move(lost.owner),
                                ProgrammaticFailed{"microphone-lost", {}});
    return;
  }
  BASE_WARN(kProgrammaticTarget, "programmatic dictation kept its audio after a microphone loss", {"dictation_id", lost.id},
            {"source", lost.source}, {"outcome", reason}, {"duration_ms", audio->samples.size() * 1000 / 16000});
  if (held_) {
    Held superseded = std::move(*held_);
    log_programmatic_end(superseded.id, superseded.source, "superseded");
    record_programmatic_outcome(superseded.id, std::move(superseded.source), std::move(superseded.owner),
                                ProgrammaticFailed{"microphone-lost", {}});
  }
  held_ = Held{std::move(lost.source), std::move(lost.owner), lost.id, std::move(*audio), clock_.now() + kLease};
}

void Programmatic::on_audio(std::span<const float> block) {
  if (!active_) return;
  const auto now = clock_.now();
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
  // The HUD never showed a programmatic job, so its progress goes nowhere.
  if (const auto* t = std::get_if<parakeet::Transcribing>(&outcome)) return finishing_.contains(t->sequence);
  if (!sequence) return false;
  auto found = finishing_.find(*sequence);
  if (found == finishing_.end()) return true;  // a programmatic job nobody follows any more
  Finishing entry = std::move(found->second);
  finishing_.erase(found);
  if (const auto* t = std::get_if<parakeet::Transcribed>(&outcome)) {
    BASE_INFO(kProgrammaticTarget, "programmatic dictation ended", {"dictation_id", entry.id}, {"source", entry.source},
              {"outcome", "transcribed"}, {"transcript_chars", base::unicode::char_count(t->text)},
              {"duration_ms", entry.duration_ms});
    const std::uint64_t duration = entry.duration_ms;
    finish(std::move(entry), ProgrammaticTranscribed{t->text, duration});
  } else if (const auto* f = std::get_if<parakeet::Failed>(&outcome)) {
    BASE_WARN(kProgrammaticTarget, "programmatic dictation ended", {"dictation_id", entry.id}, {"source", entry.source},
              {"outcome", "worker-error"}, {"duration_ms", entry.duration_ms}, {"error", f->text});
    finish(std::move(entry), ProgrammaticFailed::worker_error(f->text));
  } else {
    finish(std::move(entry), ProgrammaticFailed{"cancelled", {}});
  }
  return true;
}

}  // namespace tavrin::recognition
