#include "tavrin/scheduler.hpp"

#include "base/log.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "desktop/process_exit.hpp"

namespace tavrin::tavrin::scheduler {
namespace {

constexpr const char* kTarget = "tavrin::tavrin::scheduler";
constexpr auto kTurnPoll = std::chrono::milliseconds(50);
constexpr double kSampleRate = 16000.0;

bool gate_busy(const CloudGate& gate) {
  return gate.foreground.load(std::memory_order_acquire) > 0 ||
         gate.recordings.load(std::memory_order_acquire) > 0;
}

base::Result<BackgroundTurn> wait_for_turn(CloudGate& gate, const std::atomic<bool>* stop) {
  std::unique_lock lock(gate.lock);
  for (;;) {
    if ((stop != nullptr && stop->load(std::memory_order_acquire)) ||
        desktop::process_exit::QUITTING.load(std::memory_order_acquire)) {
      return std::unexpected(base::Report("Tavrin is quitting"));
    }
    if (!gate.busy && !gate_busy(gate)) {
      gate.busy = true;
      return BackgroundTurn(gate);
    }
    // The counts are not signalled, so the time-out doubles as their poll.
    gate.turn_changed.wait_for(lock, kTurnPoll);
  }
}

std::mutex registry_mutex;
std::weak_ptr<Scheduler> registry;
std::vector<std::weak_ptr<base::Doorbell>> register_bells;  // under registry_mutex

}  // namespace

CloudGate& GATE = *new CloudGate;

bool foreground_busy() { return gate_busy(GATE); }

void run_job(std::string language_setting, std::string language, std::vector<float> samples,
             Job job, base::OneshotSender<base::Result<Transcribed>> reply,
             std::shared_ptr<std::atomic<bool>> abandoned, ForegroundHold hold) {
  base::Result<Transcribed> result = std::unexpected(base::Report("transcription was abandoned"));
  if (abandoned->load(std::memory_order_acquire)) {
    Job dropped = std::move(job);  // never called
  } else {
    const auto started = std::chrono::steady_clock::now();
    auto text = job(language_setting, language, std::move(samples));
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    if (text) {
      result = Transcribed{std::string(base::unicode::trim(*text)),
                           static_cast<std::uint64_t>(elapsed.count())};
    } else {
      result = std::unexpected(std::move(text).error());
    }
  }
  (void)std::move(reply).send(std::move(result));  // a gone receiver drops it
  hold.reset();
}

BackgroundTurn::~BackgroundTurn() {
  if (gate_ == nullptr) return;
  {
    std::lock_guard lock(gate_->lock);
    gate_->busy = false;
  }
  gate_->turn_changed.notify_one();
}

base::Result<BackgroundTurn> wait_for_background_turn(CloudGate& gate) {
  return wait_for_turn(gate, nullptr);
}

base::Result<BackgroundTurn> wait_for_upload_turn(const std::atomic<bool>* stop, CloudGate& gate) {
  return wait_for_turn(gate, stop);
}

std::chrono::nanoseconds allowance_for(std::chrono::nanoseconds base, std::size_t sample_count) {
  const std::chrono::duration<double> audio(static_cast<double>(sample_count) / kSampleRate);
  return base + 8 * std::chrono::round<std::chrono::nanoseconds>(audio);
}

base::Result<Pending> Scheduler::run(std::vector<float> samples, Job job) const {
  auto [reply, receiver] = base::oneshot<base::Result<Transcribed>>();
  auto abandoned = std::make_shared<std::atomic<bool>>(false);
  const auto allowance = allowance_for(allowance_base, samples.size());
  gate->foreground.fetch_add(1);
  // Held by the worker; also dropped (lowering the count) when the thread cannot start.
  ForegroundHold hold(gate);
  auto worker = base::try_spawn(
      "tavrin-foreground",
      [language_setting = language_setting, language = language, samples = std::move(samples),
       job = std::move(job), reply = std::move(reply), abandoned, hold = std::move(hold)]() mutable {
        run_job(std::move(language_setting), std::move(language), std::move(samples),
                std::move(job), std::move(reply), std::move(abandoned), std::move(hold));
      });
  if (!worker) {
    return std::unexpected(
        base::Report("could not start the transcription: " + worker.error().alternate()));
  }
  worker->detach();
  return Pending{std::move(receiver), allowance, std::chrono::steady_clock::now(),
                 std::move(abandoned)};
}

base::Result<Transcribed> await_with_deadline(Pending pending) {
  const auto elapsed = std::chrono::steady_clock::now() - pending.started;
  const auto remaining =
      std::max(std::chrono::nanoseconds::zero(), pending.allowance - elapsed);
  auto got = pending.receiver.recv_timeout(remaining);
  base::Result<Transcribed> result = std::unexpected(base::Report("transcription stopped"));
  if (got) {
    if (pending.abandoned->load(std::memory_order_acquire)) {
      result = std::unexpected(base::Report("transcription was abandoned"));
    } else {
      result = std::move(*got);
    }
  } else if (got.error() == base::RecvTimeoutError::timeout) {
    BASE_ERROR(kTarget, "transcription missed its deadline; failing the request",
               {"deadline_ms", static_cast<std::uint64_t>(
                                   std::chrono::duration_cast<std::chrono::milliseconds>(
                                       pending.allowance)
                                       .count())});
    result = std::unexpected(base::Report("transcription timed out"));
  }
  pending.abandoned->store(true);
  return result;
}

std::shared_ptr<Scheduler> current() {
  std::lock_guard lock(registry_mutex);
  return registry.lock();
}

void register_(const std::shared_ptr<Scheduler>& scheduler) {
  std::vector<std::shared_ptr<base::Doorbell>> bells;
  {
    std::lock_guard lock(registry_mutex);
    registry = scheduler;
    std::erase_if(register_bells, [](const std::weak_ptr<base::Doorbell>& bell) { return bell.expired(); });
    for (const auto& bell : register_bells)
      if (auto held = bell.lock()) bells.push_back(std::move(held));
  }
  for (const auto& bell : bells) bell->ring();
}

void ring_at_register(const std::shared_ptr<base::Doorbell>& bell) {
  if (!bell) return;
  std::lock_guard lock(registry_mutex);
  register_bells.push_back(bell);
}

}  // namespace tavrin::tavrin::scheduler
