#include "meeting/capture/capture_microphone.hpp"

#include <algorithm>
#include <variant>

#include "app_settings/apply.hpp"
#include "audio/watch.hpp"
#include "base/log.hpp"
#include "microphone_activity/activity.hpp"

namespace tavrin::meeting::capture {

namespace {

constexpr auto kReceiveWait = std::chrono::milliseconds(100);
constexpr auto kSilenceLimit = std::chrono::seconds(3);
constexpr auto kCallCheck = std::chrono::seconds(1);
constexpr std::uint32_t kRetries = 8;

audio::MicrophoneRequest meeting_request(const std::optional<std::string>& saved, const std::optional<std::string>& call_input,
                                         const std::optional<std::string>& current) {
  audio::MicrophoneRequest request;
  request.saved = saved;
  request.call_input = call_input;
  request.current = current;
  request.for_dictation = false;
  return request;
}

}  // namespace

MicrophoneServices app_microphone_services() {
  MicrophoneServices services;
  services.open = [](const audio::MicrophoneRequest& request) { return audio::open_microphone(request); };
  services.call_inputs = [](const std::string& app) {
    return microphone_activity::input_devices_of_app(microphone_activity::linux_system(), app);
  };
  services.saved_microphone = []() -> std::optional<std::string> {
    const auto snapshot = app_settings::settings_snapshot();
    if (!snapshot || !snapshot->settings) return std::nullopt;
    return snapshot->settings->microphone;
  };
  services.device_generation = [] { return audio::DEVICE_CHANGES.load(); };
  return services;
}

std::optional<std::string> call_input_for(const MicrophoneServices& services, const std::optional<std::string>& app,
                                          const std::optional<std::string>& current) {
  if (!app) return std::nullopt;
  auto inputs = services.call_inputs(*app);
  if (!inputs) {
    BASE_DEBUG("tavrin::meeting::capture", "could not read the inputs the call app uses",
               {"error", inputs.error().alternate()});
    return current;
  }
  if (inputs->empty()) return current;
  if (current && std::ranges::find(*inputs, *current) != inputs->end()) return current;
  return inputs->front();
}

std::uint64_t captured_until_us(const CaptureOutput& output, std::uint64_t end_ns) {
  const std::uint64_t now = capture_time_us(output);
  if (end_ns == 0) return now;
  const auto start_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(output.start.time_since_epoch()).count();
  if (start_ns < 0 || end_ns <= static_cast<std::uint64_t>(start_ns)) return 0;
  return std::min(now, (end_ns - static_cast<std::uint64_t>(start_ns)) / 1000);
}

std::optional<std::chrono::seconds> substitute_retry_after(std::uint32_t count) {
  if (count >= kRetries) return std::nullopt;
  return std::chrono::seconds(std::min<std::uint64_t>(std::uint64_t{1} << count, 30));
}

base::Result<SourcePtr> MeetingMicrophone::open(MicrophoneServices services, std::optional<std::string> call_app) {
  const std::uint64_t generation = services.device_generation();
  const auto call_input = call_input_for(services, call_app, std::nullopt);
  const auto saved = services.saved_microphone();
  auto outcome = services.open(meeting_request(saved, call_input, std::nullopt));
  if (auto* failed = std::get_if<audio::OpenFailed>(&outcome)) return std::unexpected(std::move(failed->error));
  auto* opened = std::get_if<audio::Opened>(&outcome);
  if (!opened || !opened->stream) return std::unexpected(base::Report("no microphone to record the meeting from"));
  auto converter = BASE_TRY(SourceConverter::create(opened->stream->sample_rate()));
  BASE_INFO("tavrin::meeting::capture", "meeting microphone opened", {"device", opened->stream->device_name()},
            {"rate", std::to_string(opened->stream->sample_rate())}, {"call_input", call_input ? "true" : "false"});
  std::unique_ptr<MeetingMicrophone> microphone(
      new MeetingMicrophone(std::move(services), std::move(opened->stream), std::move(converter)));
  const auto now = microphone->services_.clock->now();
  microphone->last_audio_ = now;
  microphone->last_call_check_ = now;
  microphone->saved_ = saved;
  microphone->call_app_ = std::move(call_app);
  microphone->call_input_ = call_input;
  microphone->generation_ = generation;
  microphone->schedule(microphone->stream_->reason() != 0);
  return SourcePtr(std::move(microphone));
}

void MeetingMicrophone::schedule(bool substitute) {
  if (!substitute) {
    retry_at_.reset();
    retries_ = 0;
    return;
  }
  const auto after = substitute_retry_after(retries_);
  if (!after) {
    retry_at_.reset();
    return;
  }
  retry_at_ = services_.clock->now() + *after;
  ++retries_;
}

void MeetingMicrophone::choose_device() {
  const auto now = services_.clock->now();
  bool call_changed = false;
  if (call_app_ && now - last_call_check_ >= kCallCheck) {
    last_call_check_ = now;
    auto input = call_input_for(services_, call_app_, call_input_);
    call_changed = input != call_input_;
    call_input_ = std::move(input);
  }
  const std::uint64_t generation = services_.device_generation();
  const auto saved = services_.saved_microphone();
  if (!call_changed && generation == generation_ && saved == saved_) {
    if (!retry_at_ || now < *retry_at_) return;
  } else if (saved != saved_) {
    saved_ = saved;
    retry_at_.reset();
    retries_ = 0;
  }
  generation_ = generation;

  auto outcome = services_.open(meeting_request(saved_, call_input_, stream_->device_name()));
  if (auto* keep = std::get_if<audio::Keep>(&outcome)) {
    stream_->set_reason(keep->reason);
    schedule(keep->reason != 0);
    return;
  }
  if (auto* failed = std::get_if<audio::OpenFailed>(&outcome)) {
    BASE_WARN("tavrin::meeting::capture", "could not switch the meeting microphone; keeping it",
              {"error", failed->error.alternate()});
    schedule(stream_->reason() != 0);
    return;
  }
  auto& fresh = std::get<audio::Opened>(outcome).stream;
  if (!fresh) return;
  if (fresh->sample_rate() != converter_.input_rate()) {
    auto converter = SourceConverter::create(fresh->sample_rate());
    if (!converter) {
      BASE_WARN("tavrin::meeting::capture", "could not switch the meeting microphone; keeping it",
                {"error", converter.error().alternate()});
      schedule(stream_->reason() != 0);
      return;
    }
    converter_ = std::move(*converter);
    first_capture_us_.reset();  // the new converter's output starts with the new stream
  }
  BASE_INFO("tavrin::meeting::capture", "meeting microphone switched", {"from", stream_->device_name()},
            {"to", fresh->device_name()});
  schedule(fresh->reason() != 0);
  stream_ = std::move(fresh);
  last_audio_ = services_.clock->now();
}

std::optional<std::string> MeetingMicrophone::run(const CaptureOutput& output) {
  choose_device();
  auto first = stream_->recv(kReceiveWait);
  if (std::holds_alternative<audio::RecvTimeout>(first)) {
    if (services_.clock->now() - last_audio_ > kSilenceLimit) return "microphone stopped delivering audio";
    return std::nullopt;
  }
  if (auto* failed = std::get_if<audio::RecvFailed>(&first)) return failed->text;
  auto& chunk = std::get<audio::MicrophoneChunk>(first);
  std::vector<float> samples = std::move(chunk.samples);
  std::uint64_t end_ns = chunk.end_ns;
  std::optional<std::string> reason;
  for (;;) {
    auto next = stream_->recv(std::chrono::nanoseconds(0));
    if (auto* more = std::get_if<audio::MicrophoneChunk>(&next)) {
      samples.insert(samples.end(), more->samples.begin(), more->samples.end());
      end_ns = more->end_ns;
      continue;
    }
    if (auto* failed = std::get_if<audio::RecvFailed>(&next)) reason = failed->text;
    break;
  }
  last_audio_ = services_.clock->now();
  deliver(output, samples, captured_until_us(output, end_ns), false);
  return reason;
}

void MeetingMicrophone::deliver(const CaptureOutput& output, std::span<const float> samples, std::uint64_t ends_at_us,
                                bool last) {
  const std::uint64_t duration_us = samples.size() * 1'000'000 / std::max<std::uint32_t>(converter_.input_rate(), 1);
  // The converter's first sample out is its first sample in, however much it holds back.
  if (!first_capture_us_ && !samples.empty()) first_capture_us_ = ends_at_us > duration_us ? ends_at_us - duration_us : 0;
  if (!samples.empty()) captured_until_us_ = ends_at_us;
  std::vector<float> out = converter_.convert(samples);
  if (last) {
    // The converter holds back up to a few tens of milliseconds; at the end they are the track's end.
    const std::vector<float> rest = converter_.finish();
    out.insert(out.end(), rest.begin(), rest.end());
  }
  send_captured(output, std::move(out), first_capture_us_.value_or(captured_until_us_), captured_until_us_);
}

bool MeetingMicrophone::drain(const CaptureOutput& output, base::Clock::time_point stop) {
  // Chunks carry the host clock's instant of their last sample, the steady clock's nanoseconds.
  const auto stop_ns = static_cast<std::uint64_t>(
      std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(stop.time_since_epoch()).count(), 0));
  auto first = stream_->recv(kReceiveWait);
  if (std::holds_alternative<audio::RecvTimeout>(first)) return false;  // late under load: the limit decides
  if (std::holds_alternative<audio::RecvFailed>(first)) {
    deliver(output, {}, captured_until_us_, true);
    return true;
  }
  auto& chunk = std::get<audio::MicrophoneChunk>(first);
  std::vector<float> samples = std::move(chunk.samples);
  std::uint64_t end_ns = chunk.end_ns;
  while (end_ns < stop_ns) {
    auto next = stream_->recv(std::chrono::nanoseconds(0));
    auto* more = std::get_if<audio::MicrophoneChunk>(&next);
    if (!more) break;
    samples.insert(samples.end(), more->samples.begin(), more->samples.end());
    end_ns = more->end_ns;
  }
  if (end_ns > stop_ns) {
    // What was heard after the stop is not part of the recording.
    const std::uint64_t after = (end_ns - stop_ns) * stream_->sample_rate() / 1'000'000'000ULL;
    samples.resize(samples.size() - static_cast<std::size_t>(std::min<std::uint64_t>(after, samples.size())));
  }
  const bool done = end_ns >= stop_ns;
  deliver(output, samples, captured_until_us(output, std::min(end_ns, stop_ns)), done);
  return done;
}

}  // namespace tavrin::meeting::capture
