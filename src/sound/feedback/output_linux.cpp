#include <algorithm>
#include <atomic>

#include "feedback/output.hpp"
#include "platform/sound_output.hpp"

namespace tavrin::feedback {

namespace {

class PulseOutput final : public Output {
 public:
  PulseOutput(std::shared_ptr<Mixer> mixer, std::unique_ptr<platform::sound_output::Stream> stream)
      : mixer_(std::move(mixer)), stream_(std::move(stream)) {}
  void add(Voice voice) override { mixer_->add(voice); }

 private:
  std::shared_ptr<Mixer> mixer_;
  std::unique_ptr<platform::sound_output::Stream> stream_;  // stopped before the mixer goes
};

class PulseDevice final : public OutputDevice {
 public:
  base::Result<std::unique_ptr<Output>> open() override {
    auto first = open_with(std::nullopt);
    if (first) return first;
    // Let the server convert from a format of our choosing.
    return open_with(platform::sound_output::Format{2, 48000});
  }

 private:
  static base::Result<std::unique_ptr<Output>> open_with(std::optional<platform::sound_output::Format> format) {
    // The stream's format is known only once it is open: until the mixer is in place the
    // callback plays silence.
    auto slot = std::make_shared<std::atomic<std::shared_ptr<Mixer>>>();
    auto stream = platform::sound_output::Stream::open("Tavrin feedback", format, [slot](std::span<float> out, unsigned) {
      if (const auto mixer = slot->load()) {
        mixer->render(out);
      } else {
        std::ranges::fill(out, 0.0F);
      }
    });
    if (!stream) return std::unexpected(std::move(stream).error());
    const auto actual = (*stream)->format();
    auto mixer = std::make_shared<Mixer>(actual.channels, actual.rate);
    slot->store(mixer);
    return std::unique_ptr<Output>(new PulseOutput(std::move(mixer), std::move(*stream)));
  }
};

}  // namespace

std::unique_ptr<OutputDevice> default_output_device() { return std::make_unique<PulseDevice>(); }

}  // namespace tavrin::feedback
