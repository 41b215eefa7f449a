#include <algorithm>

#include <platform/pulse_record.hpp>

#include "capture_core/external_audio.hpp"

namespace capture_core::external_audio {

base::Result<std::unique_ptr<PulseMicrophone>> PulseMicrophone::open(const std::string& source,
                                                                     std::shared_ptr<ExternalAudioFeed> feed) {
  ::platform::pulse::RecordCallbacks callbacks;
  callbacks.data = [feed](std::span<const std::byte> data, std::uint64_t latency_ns) {
    const auto* first = reinterpret_cast<const float*>(data.data());
    std::vector<float> samples(first, first + data.size() / sizeof(float));
    const std::uint64_t now = time::HostTime::now().as_nanos();
    (void)feed->post(Audio{std::move(samples), time::HostTime::from_nanos(now - std::min(now, latency_ns)).ticks()});
  };
  const ::platform::pulse::SampleSpec spec{::platform::pulse::SampleFormat::float32, feed->sample_rate(), 1};
  auto stream = BASE_TRY(::platform::pulse::RecordStream::open(source, spec, std::nullopt, std::move(callbacks)));
  BASE_TRY(stream->start());
  std::unique_ptr<PulseMicrophone> microphone(new PulseMicrophone());
  microphone->stream_ = std::move(stream);
  return microphone;
}

PulseMicrophone::~PulseMicrophone() = default;

}  // namespace capture_core::external_audio
