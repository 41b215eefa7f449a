#include "recognition/capture/host_microphone.hpp"

#include "dictation/audio/audio_owner.hpp"
#include "dictation/audio/lease.hpp"
#include "dictation/resampler.hpp"

namespace tavrin::recognition::capture {
namespace {

class TrackConverter final : public capture_host::sink::TrackResampler {
 public:
  explicit TrackConverter(dictation::Resampler resampler) : resampler_(std::move(resampler)) {}
  std::vector<float> process(std::span<const float> samples) override { return resampler_.process(samples); }
  std::vector<float> flush() override { return std::move(resampler_).finish(); }

 private:
  dictation::Resampler resampler_;
};

}  // namespace

capture_host::HostSeams with_microphone(capture_host::HostSeams seams) {
  seams.attach_sink = [](dictation::audio::AudioOwner& owner, std::uint64_t at_ns,
                         std::shared_ptr<capture_host::sink::CaptureSink> sink) -> base::Result<void> {
    auto attached = owner.attach_capture_sink(at_ns, std::move(sink));
    if (!attached) return std::unexpected(base::Report(attached.error().message()));
    return {};
  };
  seams.detach_sink = [](dictation::audio::AudioOwner& owner, std::uint64_t at_ns) -> base::Result<void> {
    auto detached = owner.detach_capture_sink(at_ns);
    if (!detached) return std::unexpected(base::Report(detached.error().message()));
    return {};
  };
  seams.make_resampler = [](std::uint32_t rate) -> std::unique_ptr<capture_host::sink::TrackResampler> {
    auto made = dictation::Resampler::create(rate);
    if (!made) return nullptr;
    return std::make_unique<TrackConverter>(std::move(*made));
  };
  seams.take_lease = [](const audio::recording_environment::Handle& environment,
                        audio::recording_environment::Behaviour behaviour) {
    return dictation::audio::take_lease(environment, false, behaviour);
  };
  return seams;
}

}  // namespace tavrin::recognition::capture
