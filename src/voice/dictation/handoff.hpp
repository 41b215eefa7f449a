#pragma once
// From a stopped recording to a queued job: the speech gate decides on the computer, kept audio
// is submitted for transcription at once and the job goes to the dictation workers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dictation/audio/audio_owner.hpp"
#include "dictation/queue.hpp"

namespace tavrin::dictation {

// Starts the transcription of 16 kHz samples; the job waits on what it returns.
class Transcriber {
 public:
  virtual ~Transcriber() = default;
  virtual std::unique_ptr<PendingTranscription> submit(std::vector<float> samples,
                                                       std::shared_ptr<JobControl> control) = 0;
};

// The cloud client's speech-to-text request, run on a thread of its own per dictation. Waits
// wake every 200 ms to notice the job's cancel flag.
std::shared_ptr<Transcriber> speech_to_text_transcriber(std::string language);

inline constexpr const char* kWorkerUnavailable = "dictation worker is unavailable";

// The sequence number, or "dictation queue is full" / "dictation worker is unavailable".
std::expected<std::uint64_t, Error> enqueue_job(JobQueue& workers, Transcriber* transcriber,
                                                CapturedAudio audio, JobMode mode, Destination destination,
                                                std::optional<base::OneshotSender<PrintReply>> print = {});

struct NothingRecorded {};
struct Discarded {};
struct Queued {
  std::uint64_t sequence = 0;
};
struct StopFailed {
  std::string text;
};
using StopOutcome = std::variant<NothingRecorded, Discarded, Queued, StopFailed>;

// A recording stopped with its tail and passed through the speech gate: the audio to keep, or
// why there is none. A discarded recording has been retained as near-silent diagnostic audio.
using Gated = std::variant<NothingRecorded, Discarded, CapturedAudio>;
struct StoppedRecording {
  bool hold_confirmed = false;  // the stop time confirmed the hold only now
  Gated result;
};
// The speech gate on finished audio: the audio to keep, or Discarded (then retained as
// near-silent diagnostic audio).
Gated speech_gate(CapturedAudio audio, const SpeechDetect& detect = nullptr);
// A stop that finds the take already ended by a microphone break takes what the break kept of
// it. An error is the audio owner's.
std::expected<StoppedRecording, Error> stop_recording(audio::AudioOwner& owner, std::uint64_t stop_ns,
                                                      const SpeechDetect& detect = nullptr);

// Stops the recording at `stop_ns` with a 200 ms tail, gates it and queues what is kept. An
// error is the audio owner's.
std::expected<StopOutcome, Error> stop_and_hand_off(audio::AudioOwner& owner, JobQueue& workers,
                                                    Transcriber* transcriber, std::uint64_t stop_ns,
                                                    std::optional<std::string> application,
                                                    std::optional<base::OneshotSender<PrintReply>> print = {},
                                                    const SpeechDetect& detect = nullptr);

}  // namespace tavrin::dictation
