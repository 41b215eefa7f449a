#include "capture_host/sink/capture_sink.hpp"

#include <utility>

#include "base/log.hpp"

namespace tavrin::capture_host::sink {
namespace {

class ChannelSink final : public CaptureSink {
 public:
  explicit ChannelSink(base::Sender<AudioBlock> blocks) : blocks_(std::move(blocks)) {}
  bool push_audio(std::span<const float> samples, std::uint32_t rate, std::uint64_t end_ns) override {
    auto sent = blocks_.try_send(AudioBlock{{samples.begin(), samples.end()}, rate, end_ns});
    if (sent) {
      dropping_ = false;
      return true;
    }
    if (sent.error().is_closed()) return false;
    // The blocks that do not fit leave a hole in time, which the track fills as a gap once the
    // queue takes blocks again; the warning comes once for each such stretch.
    if (!std::exchange(dropping_, true))
      BASE_WARN("tavrin::capture_host::sink", "capture sink is full; dropping its audio as a gap");
    return true;
  }

 private:
  base::Sender<AudioBlock> blocks_;
  bool dropping_ = false;  // only the microphone's thread pushes
};

}  // namespace

std::pair<std::shared_ptr<CaptureSink>, base::Receiver<AudioBlock>> channel_sink(std::size_t capacity) {
  auto [tx, rx] = base::channel<AudioBlock>(capacity);
  return {std::make_shared<ChannelSink>(std::move(tx)), std::move(rx)};
}

}  // namespace tavrin::capture_host::sink
