#include "capture_host/sink/capture_sink.hpp"

namespace tavrin::capture_host::sink {
namespace {

class ChannelSink final : public CaptureSink {
 public:
  explicit ChannelSink(base::Sender<AudioBlock> blocks) : blocks_(std::move(blocks)) {}
  bool push_audio(std::span<const float> samples, std::uint32_t rate, std::uint64_t end_ns) override {
    auto sent = blocks_.try_send(AudioBlock{{samples.begin(), samples.end()}, rate, end_ns});
    return sent || !sent.error().is_closed();
  }

 private:
  base::Sender<AudioBlock> blocks_;
};

}  // namespace

std::pair<std::shared_ptr<CaptureSink>, base::Receiver<AudioBlock>> channel_sink(std::size_t capacity) {
  auto [tx, rx] = base::channel<AudioBlock>(capacity);
  return {std::make_shared<ChannelSink>(std::move(tx)), std::move(rx)};
}

}  // namespace tavrin::capture_host::sink
