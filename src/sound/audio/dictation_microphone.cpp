#include "audio/dictation_microphone.hpp"

#include <algorithm>

#include "audio/watch.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"

namespace tavrin::audio {

namespace {

constexpr const char* kMicrophoneTarget = "tavrin::audio";
constexpr std::chrono::milliseconds kFirstDelay{250};
constexpr std::chrono::milliseconds kMaxDelay{5000};
// A source that delivers nothing at all (a pipe nobody writes to, a muted virtual device) is not
// helped by a reopen every few seconds, and each reopen wakes the sound server's thread some 30
// times. So while each reopened stream stays silent from its start, the next one's stall check
// waits four times as long, up to sixteen times the first wait (about a minute); a stream that
// stalls after delivering is reopened after the first wait again.
constexpr int kStallWaitGrowth = 4;
constexpr int kLongestStallWait = 16;  // times the first

std::chrono::milliseconds doubled(std::chrono::milliseconds delay) { return std::min(delay * 2, kMaxDelay); }

}  // namespace

DictationMicrophone DictationMicrophone::make(std::optional<std::string> required, std::uint64_t generation,
                                              std::optional<std::string> saved, Seams seams) {
  DictationMicrophone holder;
  holder.required_ = std::move(required);
  holder.saved_ = std::move(saved);
  holder.generation_ = generation;
  holder.opener_ = seams.opener ? std::move(seams.opener)
                                : std::make_shared<const Opener>([](const MicrophoneRequest& request) {
                                    return open_microphone(request);
                                  });
  holder.device_changes_ = seams.device_changes ? std::move(seams.device_changes) : [] { return DEVICE_CHANGES.load(); };
  holder.clock_ = seams.clock ? std::move(seams.clock) : base::shared_steady_clock();
  holder.doorbell_ = std::move(seams.doorbell);
  if (seams.stall_after) holder.stall_after_ = holder.stall_wait_ = *seams.stall_after;
  if (holder.doorbell_) ring_on_changes(holder.doorbell_);
  holder.seen_device_changes_ = holder.device_changes_();
  return holder;
}

DictationMicrophone DictationMicrophone::open(std::optional<std::string> required, std::uint64_t generation,
                                              std::optional<std::string> saved, Seams seams) {
  auto holder = make(std::move(required), generation, std::move(saved), std::move(seams));
  holder.first_open();
  return holder;
}

void DictationMicrophone::first_open() {
  MicrophoneRequest request{required_, saved_, std::nullopt, std::nullopt, false, true};
  auto outcome = (*opener_)(request);
  std::string error;
  if (auto* opened = std::get_if<Opened>(&outcome)) {
    take_stream(std::move(opened->stream));
    first_error_.reset();
    last_reported_error_.reset();
    schedule_recheck();
    return;
  }
  if (std::holds_alternative<Keep>(outcome)) {
    error = "nothing was open to keep";
  } else {
    error = std::get<OpenFailed>(outcome).error.message();
  }
  BASE_WARN(kMicrophoneTarget, "could not open dictation microphone at startup; retrying", {"error", error});
  first_error_ = error;
  state_ = State::lost;
  retry_at_ = now() + kFirstDelay;
  retry_delay_ = kFirstDelay * 2;
}

void DictationMicrophone::take_stream(MicrophoneStreamPtr stream) {
  stream_ = std::move(stream);
  if (stream_) stream_->set_stall_after(stall_wait_);
  if (stream_ && doorbell_) stream_->hang(doorbell_);
  if (stream_ && hold_audio_) stream_->hold_audio(true, latest_end_);
}

void DictationMicrophone::hold_audio(bool held, std::shared_ptr<std::atomic<std::uint64_t>> latest_end) {
  hold_audio_ = held;
  latest_end_ = held ? std::move(latest_end) : nullptr;
  if (stream_) stream_->hold_audio(held, latest_end_);
}

std::optional<std::chrono::nanoseconds> DictationMicrophone::next_check() {
  std::optional<std::chrono::nanoseconds> left;
  const auto sooner = [&](std::chrono::nanoseconds in) { left = left ? std::min(*left, in) : in; };
  if (retry_at_ && !reply_) sooner(std::max<std::chrono::nanoseconds>(*retry_at_ - now(), std::chrono::nanoseconds(0)));
  if (stream_ && state_ != State::lost) {
    if (auto stall = stream_->stall_deadline())
      sooner(std::max<std::chrono::nanoseconds>(*stall - MicrophoneStream::Clock::now(), std::chrono::nanoseconds(0)));
  }
  return left;
}

void DictationMicrophone::reset() {
  pending_switch_ = false;
  retry_at_.reset();
  retry_delay_ = kFirstDelay;
  state_ = State::idle;
}

void DictationMicrophone::schedule_recheck() {
  const ChoiceReason reason = stream_ ? stream_->reason() : 0;
  const bool timed = reason == 2 || ((reason == 1 || reason == 3) && !follow_device_changes_);
  if (!timed) {
    probe_delay_ = kFirstDelay;
    return;
  }
  const auto at = now() + probe_delay_;
  if (state_ == State::probe) {
    retry_at_ = retry_at_ ? std::min(*retry_at_, at) : at;
  } else if (state_ == State::idle) {
    state_ = State::probe;
    retry_at_ = at;
    retry_delay_ = kFirstDelay;
  }
  probe_delay_ = doubled(probe_delay_);
}

void DictationMicrophone::fail_later(const std::string& text) {
  retry_at_ = now() + retry_delay_;
  retry_delay_ = doubled(retry_delay_);
  if (!last_reported_error_ || *last_reported_error_ != text) {
    BASE_WARN(kMicrophoneTarget, "could not reopen dictation microphone; retrying", {"error", text});
    last_reported_error_ = text;
  }
  if (state_ == State::lost && !first_error_) first_error_ = text;
}

void DictationMicrophone::spawn_replacement() {
  MicrophoneRequest request{required_, saved_, std::nullopt, std::nullopt, true, true};
  if (stream_ && state_ != State::lost) request.current = stream_->device_name();
  seen_device_changes_ = device_changes_();
  auto [tx, rx] = base::channel<Answer>(1);
  const std::uint64_t generation = current_generation();
  auto thread = base::try_spawn_unnamed([opener = opener_, request = std::move(request), tx = std::move(tx),
                                         generation]() mutable {
    auto outcome = (*opener)(request);
    Answer answer{generation, std::string()};
    if (auto* opened = std::get_if<Opened>(&outcome)) {
      answer.outcome = std::move(opened->stream);
    } else if (auto* keep = std::get_if<Keep>(&outcome)) {
      answer.outcome = *keep;
    } else {
      answer.outcome = std::get<OpenFailed>(outcome).error.message();
    }
    (void)tx.send(std::move(answer));
  });
  // Without a thread the sender went with it; the holder reads that as a stopped worker.
  if (thread) thread->detach();
  reply_.emplace(std::move(rx));
  if (doorbell_) reply_->hang(doorbell_);
}

PollResult DictationMicrophone::poll(std::chrono::nanoseconds timeout, bool may_switch) {
  // 1. The answer of a background open.
  if (reply_) {
    auto got = reply_->try_recv();
    std::optional<Answer> answer;
    if (got) {
      answer = std::move(*got);
    } else if (got.error() == base::TryRecvError::disconnected) {
      answer = Answer{current_generation(), std::string("microphone replacement worker stopped")};
    }
    if (answer) {
      reply_.reset();
      if (answer->generation != current_generation()) {
        retry_at_ = now();
        return PollNothing{};  // a stream in a stale answer is closed here
      }
      if (auto* text = std::get_if<std::string>(&answer->outcome)) {
        if (!stream_ && state_ != State::lost) {
          reset();
          return PollOpenFailed{*text};
        }
        fail_later(*text);
      } else if (auto* keep = std::get_if<Keep>(&answer->outcome)) {
        if (stream_) stream_->set_reason(keep->reason);
        generation_ = answer->generation;
        reset();
        schedule_recheck();
      } else {
        auto& stream = std::get<MicrophoneStreamPtr>(answer->outcome);
        if (may_switch || !stream_) {
          take_stream(std::move(stream));
          first_error_.reset();
          last_reported_error_.reset();
          generation_ = answer->generation;
          reset();
          schedule_recheck();
          BASE_INFO(kMicrophoneTarget, "dictation microphone reopened", {"device", stream_->device_name()});
          return PollReopened{};
        }
        retry_at_ = now() + retry_delay_;
        retry_delay_ = doubled(retry_delay_);
      }
    }
  }
  // 2. Device changes.
  if (stream_ && !required_ && !reply_) {
    const auto changes = device_changes_();
    if (changes != seen_device_changes_) {
      seen_device_changes_ = changes;
      if (state_ == State::probe) {
        retry_at_ = retry_at_ ? std::min(*retry_at_, now()) : now();
      } else if (state_ == State::idle) {
        state_ = State::probe;
        retry_at_ = now();
        retry_delay_ = kFirstDelay;
      }
    }
  }
  // 3. A background open that is due.
  if ((!stream_ || may_switch) && retry_at_ && *retry_at_ <= now() && !reply_) spawn_replacement();
  // 4. Receive.
  if (state_ == State::lost || !stream_) {
    if (!doorbell_) {
      clock_->sleep_for(timeout);
      return PollNothing{};
    }
    // Until the background open answers, something else rings, or the next open is due.
    const auto start = now();
    auto deadline = timeout > Clock::time_point::max() - start ? Clock::time_point::max() : start + timeout;
    if (retry_at_ && !reply_) deadline = std::min(deadline, std::max(*retry_at_, start));
    (void)doorbell_->wait_until(deadline, *clock_);
    return PollNothing{};
  }
  auto got = stream_->recv(timeout);
  if (auto* chunk = std::get_if<MicrophoneChunk>(&got)) {
    if (stall_wait_ != stall_after_) {
      stall_wait_ = stall_after_;
      stream_->set_stall_after(stall_wait_);
    }
    return std::move(*chunk);
  }
  if (std::holds_alternative<RecvTimeout>(got)) return PollNothing{};
  const auto& failed = std::get<RecvFailed>(got);
  const auto& text = failed.text;
  if (failed.stalled && !stream_->delivered()) {
    stall_wait_ = std::min(stall_wait_ * kStallWaitGrowth, stall_after_ * kLongestStallWait);
  } else {
    stall_wait_ = stall_after_;
  }
  BASE_WARN(kMicrophoneTarget, "microphone stream stopped; reopening it", {"error", text}, {"device", stream_->device_name()});
  if (state_ != State::lost) {
    state_ = State::lost;
    retry_at_ = now();
    retry_delay_ = kFirstDelay;
  }
  return PollLost{};
}

void DictationMicrophone::set_saved_microphone(std::uint64_t generation, std::optional<std::string> name) {
  if (required_ || generation == generation_) return;
  saved_ = std::move(name);
  if (stream_ || state_ == State::lost) {
    if (pending_switch_ && pending_generation_ == generation) return;
    retry_at_ = now();
    pending_generation_ = generation;
    retry_delay_ = kFirstDelay;
    pending_switch_ = true;
    if (state_ != State::lost) state_ = State::switch_;
    return;
  }
  const bool awaited = reply_.has_value();
  reply_.reset();
  generation_ = generation;
  reset();
  if (awaited) spawn_replacement();
}

void DictationMicrophone::close() {
  stream_.reset();
  reply_.reset();
  reset();
  first_error_.reset();
  last_reported_error_.reset();
}

}  // namespace tavrin::audio
