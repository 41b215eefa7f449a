#include "kivra/app/media_host.hpp"

#include <utility>

#include "kivra/platform/services.hpp"
#include "kivra/video/host.hpp"
#include "platform/sound_output.hpp"

namespace kivra::app {

namespace {

class PulseOutput final : public video::host::AudioOutput {
 public:
  explicit PulseOutput(std::unique_ptr<::platform::sound_output::Stream> stream) : stream_(std::move(stream)) {}

 private:
  std::unique_ptr<::platform::sound_output::Stream> stream_;
};

}  // namespace

void install_media_host() {
  video::host::Hooks hooks;
  hooks.open_audio = [](const std::string& name, video::host::AudioFormat format,
                        video::host::Render render) -> std::expected<std::unique_ptr<video::host::AudioOutput>, video::Error> {
    auto stream = ::platform::sound_output::Stream::open(
        name, ::platform::sound_output::Format{format.channels, format.rate}, std::move(render));
    if (!stream) return std::unexpected(video::Error(video::ErrorKind::sound_output, stream.error().alternate()));
    return std::make_unique<PulseOutput>(std::move(*stream));
  };
  hooks.on_main = [](std::function<void()> job) { platform::main_queue::on_main(std::move(job)); };
  video::host::install(std::move(hooks));
}

}  // namespace kivra::app
