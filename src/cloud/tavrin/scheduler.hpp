#pragma once
// Dictation first: a dictation's transcription runs at once on its own thread with a deadline
// that grows with the audio, and background cloud requests (recordings, uploads, summaries) wait
// at one process-wide gate until no dictation records or transcribes and no other background
// request holds the turn.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/channel.hpp"
#include "base/report.hpp"

namespace tavrin::tavrin::scheduler {

struct CloudGate {
  std::mutex lock;
  bool busy = false;  // a background request holds the turn; under `lock`
  std::condition_variable turn_changed;
  std::atomic<std::uint64_t> foreground{0};  // foreground transcriptions in flight
  std::atomic<std::uint64_t> recordings{0};  // dictation recordings in progress
};

// The one gate of the process; never freed, so no thread outlives it.
extern CloudGate& GATE;

// True while a foreground transcription is in flight or a dictation records.
bool foreground_busy();

// Proof of holding the gate's background turn; dropping it gives the turn back.
class BackgroundTurn {
 public:
  explicit BackgroundTurn(CloudGate& gate) : gate_(&gate) {}
  BackgroundTurn(BackgroundTurn&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
  BackgroundTurn& operator=(BackgroundTurn&&) = delete;
  ~BackgroundTurn();

 private:
  CloudGate* gate_;
};

// Waits for the background turn, polling every 50 ms; fails with "Tavrin is quitting" once the
// app quits.
base::Result<BackgroundTurn> wait_for_background_turn(CloudGate& gate = GATE);
// The same for recognition uploads; a set `stop` flag fails the wait as quitting does.
base::Result<BackgroundTurn> wait_for_upload_turn(const std::atomic<bool>* stop,
                                                  CloudGate& gate = GATE);

struct Transcribed {
  std::string text;  // trimmed of Unicode white space
  std::uint64_t elapsed_ms = 0;  // the job's own time
};

// One transcription: (language_setting, language, samples) to the transcript text.
using Job = std::move_only_function<base::Result<std::string>(
    const std::string& language_setting, const std::string& language, std::vector<float> samples)>;

struct Pending {
  base::OneshotReceiver<base::Result<Transcribed>> receiver;
  std::chrono::nanoseconds allowance{};
  std::chrono::steady_clock::time_point started;
  std::shared_ptr<std::atomic<bool>> abandoned;  // nobody takes the result any more
};

struct Scheduler {
  std::string language_setting;  // "auto" or a language code, as configured
  std::string language;          // what the session sends ("auto" when none)
  std::chrono::nanoseconds allowance_base = std::chrono::seconds(180);
  CloudGate* gate = &GATE;

  // Starts the job on its own thread "tavrin-foreground" (never joined) and returns what the
  // caller waits on; the caller's allowance is the base plus eight times the audio's length.
  base::Result<Pending> run(std::vector<float> samples, Job job) const;
};

// The worker's body: drops the job uncalled when the transcription was abandoned already, else
// runs it and sends its trimmed text or its error; a gone receiver drops the result. Dropping
// `hold` lowers the gate's foreground count.
struct LowerForeground {
  void operator()(CloudGate* gate) const { gate->foreground.fetch_sub(1); }
};
using ForegroundHold = std::unique_ptr<CloudGate, LowerForeground>;
void run_job(std::string language_setting, std::string language, std::vector<float> samples,
             Job job, base::OneshotSender<base::Result<Transcribed>> reply,
             std::shared_ptr<std::atomic<bool>> abandoned, ForegroundHold hold);

// Waits for the result within the allowance: "transcription timed out", "transcription stopped"
// (the worker ended without a result), "transcription was abandoned", or the job's own result.
base::Result<Transcribed> await_with_deadline(Pending pending);

// The allowance for `sample_count` samples at 16 kHz.
std::chrono::nanoseconds allowance_for(std::chrono::nanoseconds base, std::size_t sample_count);

// The registered scheduler (held weakly), or none.
std::shared_ptr<Scheduler> current();
void register_(const std::shared_ptr<Scheduler>& scheduler);
// Rings `bell` (held weakly) at each registration, for a worker that sleeps until a scheduler is there.
void ring_at_register(const std::shared_ptr<base::Doorbell>& bell);

}  // namespace tavrin::tavrin::scheduler
