#pragma once
// The microphone track's source: the user's microphone, preferring the input the call
// application records from, following changes of the choice and the device list, and trying
// the wanted device again while it runs on a substitute.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/choice.hpp"
#include "base/clock.hpp"
#include "meeting/capture/capture.hpp"

namespace tavrin::meeting::capture {

// What the microphone source asks of the rest of the app; tests script it.
struct MicrophoneServices {
  std::function<audio::OpenOutcome(const audio::MicrophoneRequest&)> open;
  // The names of the inputs the call application records from.
  std::function<base::Result<std::vector<std::string>>(const std::string& app)> call_inputs;
  std::function<std::optional<std::string>()> saved_microphone;
  // Moves when the default input or the device list changes.
  std::function<std::uint64_t()> device_generation;
  const base::Clock* clock = &base::steady_clock();
};
MicrophoneServices app_microphone_services();

// The call input to use: none without a call application; the current one while the call
// application still records from it (or its inputs cannot be read); else its first input.
std::optional<std::string> call_input_for(const MicrophoneServices& services, const std::optional<std::string>& app,
                                          const std::optional<std::string>& current);

// The capture time (microseconds since the output's start) of a stream's host-clock instant
// `end_ns`: 0 for an instant before the start, and never later than now. A stream that gives no
// instant (0) is taken to have captured its audio as it arrives.
std::uint64_t captured_until_us(const CaptureOutput& output, std::uint64_t end_ns);

// The pause before the next try of the wanted device while on a substitute, after `count` tries:
// 1, 2, 4, 8, 16, 30, 30, 30 s; none after 8.
std::optional<std::chrono::seconds> substitute_retry_after(std::uint32_t count);

class MeetingMicrophone final : public Source {
 public:
  static base::Result<SourcePtr> open(MicrophoneServices services, std::optional<std::string> call_app);
  std::string_view backend() const override { return "pulseaudio"; }
  std::optional<std::string> run(const CaptureOutput& output) override;
  // Sends the chunks queued up to the stop, cutting the one that crosses it at the stop, and at
  // the end what the converter still holds.
  bool drain(const CaptureOutput& output, base::Clock::time_point stop) override;

  const std::string& device() const { return stream_->device_name(); }

 private:
  MeetingMicrophone(MicrophoneServices services, audio::MicrophoneStreamPtr stream, SourceConverter converter)
      : services_(std::move(services)), stream_(std::move(stream)), converter_(std::move(converter)) {}
  void choose_device();
  void schedule(bool substitute);
  // Converts and sends audio captured up to `ends_at_us`; the `last` delivery also sends what the
  // converter holds back.
  void deliver(const CaptureOutput& output, std::span<const float> samples, std::uint64_t ends_at_us, bool last);

  MicrophoneServices services_;
  audio::MicrophoneStreamPtr stream_;
  SourceConverter converter_;
  std::optional<std::string> saved_;
  std::optional<std::string> call_app_;
  std::optional<std::string> call_input_;
  base::Clock::time_point last_audio_;
  base::Clock::time_point last_call_check_;
  std::optional<base::Clock::time_point> retry_at_;
  std::uint32_t retries_ = 0;
  std::uint64_t generation_ = 0;
  std::optional<std::uint64_t> first_capture_us_;  // of the converter's first sample
  std::uint64_t captured_until_us_ = 0;            // of the last sample delivered
};

}  // namespace tavrin::meeting::capture
