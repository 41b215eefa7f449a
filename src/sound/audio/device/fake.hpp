#pragma once
// A scripted device library for tests: devices with the names, identifiers, configurations and
// kinds a test gives, streams that accept the configurations it allows, and a way to deliver
// buffers and errors into the streams that were opened.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/device/device.hpp"

namespace tavrin::audio::device::fake {

struct OpenedStream {
  InputConfig config;
  std::optional<std::uint32_t> buffer;
  DataCallback data;
  ErrorCallback error;
  bool playing = false;
  bool dropped = false;
  std::uint32_t stretched = 1;  // the last `stretch_buffers`
};

struct Device final : device::Device {
  std::optional<std::string> name_text = "Fake Microphone";  // none: the name cannot be read
  std::optional<std::string> uid = "fake-microphone";
  bool input = true;
  base::Result<InputConfig> defaults = InputConfig{1, 48000, SampleFormat::f32, std::nullopt};
  base::Result<std::vector<SupportedRange>> supported = std::vector<SupportedRange>{};
  // Whether a stream with this configuration and buffer builds; default: every one.
  std::function<base::Result<void>(const InputConfig&, std::optional<std::uint32_t>)> accepts;
  std::optional<std::uint32_t> transport;
  std::optional<std::uint32_t> data_source;

  // Every stream built on this device, in order (shared so that tests can drive them).
  mutable std::mutex mutex;
  mutable std::vector<std::shared_ptr<OpenedStream>> streams;
  mutable std::vector<std::pair<InputConfig, std::optional<std::uint32_t>>> attempts;

  base::Result<std::string> name() const override;
  std::optional<std::string> unique_id() const override { return uid; }
  bool supports_input() const override { return input; }
  base::Result<InputConfig> default_input_config() const override { return defaults; }
  base::Result<std::vector<SupportedRange>> supported_input_configs() const override { return supported; }
  base::Result<std::unique_ptr<Stream>> build_input_stream(const InputConfig& config, std::optional<std::uint32_t> buffer,
                                                           DataCallback data, ErrorCallback error) const override;
  std::optional<std::uint32_t> transport_type() const override { return transport; }
  std::optional<std::uint32_t> input_data_source() const override { return data_source; }

  std::shared_ptr<OpenedStream> last_stream() const;
};

std::shared_ptr<Device> microphone(std::string name, std::optional<std::uint32_t> transport = fourcc("usb "));

struct Host final : device::Host {
  std::vector<std::shared_ptr<Device>> list;
  std::optional<std::size_t> default_index;
  std::optional<std::string> enumerate_error;  // the devices cannot be listed
  std::optional<std::string> monitor_default;  // the default source is this output's monitor

  base::Result<std::vector<DevicePtr>> devices() override;
  std::optional<DevicePtr> default_input() override;
  std::optional<std::string> default_monitor() override { return monitor_default; }
};

}  // namespace tavrin::audio::device::fake
