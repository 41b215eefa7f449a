#include "audio/device/fake.hpp"

namespace tavrin::audio::device::fake {

namespace {

class Stream final : public device::Stream {
 public:
  explicit Stream(std::shared_ptr<OpenedStream> opened) : opened_(std::move(opened)) {}
  ~Stream() override {
    opened_->dropped = true;
    // Dropping a stream releases its callbacks, and with them the senders they hold.
    opened_->data = nullptr;
    opened_->error = nullptr;
  }
  base::Result<void> play() override {
    opened_->playing = true;
    return {};
  }
  void stretch_buffers(std::uint32_t times) override { opened_->stretched = times; }

 private:
  std::shared_ptr<OpenedStream> opened_;
};

}  // namespace

base::Result<std::string> Device::name() const {
  if (!name_text) return std::unexpected(base::Report("the device's name cannot be read"));
  return *name_text;
}

base::Result<std::unique_ptr<device::Stream>> Device::build_input_stream(const InputConfig& config,
                                                                         std::optional<std::uint32_t> buffer,
                                                                         DataCallback data, ErrorCallback error) const {
  {
    std::lock_guard lock(mutex);
    attempts.emplace_back(config, buffer);
  }
  if (accepts) BASE_TRY(accepts(config, buffer));
  auto opened = std::make_shared<OpenedStream>(OpenedStream{config, buffer, std::move(data), std::move(error)});
  std::lock_guard lock(mutex);
  streams.push_back(opened);
  return std::unique_ptr<device::Stream>(std::make_unique<Stream>(opened));
}

std::shared_ptr<OpenedStream> Device::last_stream() const {
  std::lock_guard lock(mutex);
  return streams.empty() ? nullptr : streams.back();
}

std::shared_ptr<Device> microphone(std::string name, std::optional<std::uint32_t> transport) {
  auto device = std::make_shared<Device>();
  device->uid = name + "-id";
  device->name_text = std::move(name);
  device->transport = transport;
  return device;
}

base::Result<std::vector<DevicePtr>> Host::devices() {
  if (enumerate_error) return std::unexpected(base::Report(*enumerate_error));
  return std::vector<DevicePtr>(list.begin(), list.end());
}

std::optional<DevicePtr> Host::default_input() {
  if (!default_index || *default_index >= list.size()) return std::nullopt;
  return list[*default_index];
}

}  // namespace tavrin::audio::device::fake
