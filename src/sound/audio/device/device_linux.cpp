// The device library over the sound server: each source that is not a monitor is an input device,
// named by its description and identified by its source name. The server converts formats and
// rates itself, so every device lists f32, i16 and i32 at any rate the server takes.

#include <atomic>
#include <mutex>

#include "audio/device/device.hpp"
#include "audio/device/sample_clock.hpp"
#include "audio/instant.hpp"
#include "base/log.hpp"
#include "platform/pulse_connection.hpp"
#include "platform/pulse_record.hpp"

namespace tavrin::audio::device {

namespace {

namespace pulse = platform::pulse;

std::optional<pulse::SampleFormat> to_pulse(SampleFormat format) {
  switch (format) {
    case SampleFormat::i16: return pulse::SampleFormat::s16;
    case SampleFormat::i32: return pulse::SampleFormat::s32;
    case SampleFormat::f32: return pulse::SampleFormat::float32;
    case SampleFormat::u8: return pulse::SampleFormat::u8;
    default: return std::nullopt;
  }
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

std::string property(const pulse::Source& source, const std::string& key) {
  auto found = source.properties.find(key);
  return found == source.properties.end() ? std::string() : found->second;
}

class PulseStream final : public Stream {
 public:
  explicit PulseStream(std::unique_ptr<pulse::RecordStream> record) : record_(std::move(record)) {}
  base::Result<void> play() override { return record_->start(); }
  void stretch_buffers(std::uint32_t times) override { record_->stretch_fragment(times); }

 private:
  std::unique_ptr<pulse::RecordStream> record_;
};

class PulseDevice final : public Device {
 public:
  explicit PulseDevice(pulse::Source source) : source_(std::move(source)) {}

  base::Result<std::string> name() const override {
    if (source_.description.empty()) return source_.name;
    return source_.description;
  }
  std::optional<std::string> unique_id() const override { return source_.name; }
  bool supports_input() const override { return !source_.monitor; }

  base::Result<InputConfig> default_input_config() const override {
    const auto& spec = source_.spec;
    if (spec.channels == 0 || spec.rate == 0)
      return std::unexpected(base::Report("the device reports an unsupported configuration (" +
                                          std::to_string(spec.channels) + " channels, " + std::to_string(spec.rate) +
                                          " Hz)"));
    InputConfig config;
    config.channels = spec.channels;
    config.sample_rate = spec.rate;
    switch (spec.format) {
      case pulse::SampleFormat::s16: config.format = SampleFormat::i16; break;
      case pulse::SampleFormat::s32: config.format = SampleFormat::i32; break;
      // The server converts the rest; float keeps their precision.
      default: config.format = SampleFormat::f32; break;
    }
    return config;
  }

  base::Result<std::vector<SupportedRange>> supported_input_configs() const override {
    const std::uint16_t channels = source_.spec.channels == 0 ? 1 : source_.spec.channels;
    std::vector<SupportedRange> ranges;
    for (auto format : {SampleFormat::f32, SampleFormat::i16, SampleFormat::i32})
      ranges.push_back({channels, 1, pulse::max_rate(), format, std::nullopt});
    return ranges;
  }

  base::Result<std::unique_ptr<Stream>> build_input_stream(const InputConfig& config, std::optional<std::uint32_t> buffer,
                                                           DataCallback data, ErrorCallback error) const override {
    const auto format = to_pulse(config.format);
    if (!format) return std::unexpected(base::Report("the sound server cannot record " + std::string(format_name(config.format))));
    if (config.channels == 0 || config.channels > pulse::max_channels())
      return std::unexpected(base::Report("the sound server cannot record " + std::to_string(config.channels) + " channels"));
    if (config.sample_rate == 0 || config.sample_rate > pulse::max_rate())
      return std::unexpected(base::Report("the sound server cannot convert to " + std::to_string(config.sample_rate) + " Hz"));
    const std::uint64_t frame_bytes = std::uint64_t(config.channels) * sample_bytes(config.format);
    const std::uint64_t rate = config.sample_rate;
    pulse::RecordCallbacks callbacks;
    callbacks.data = [data = std::move(data), frame_bytes, rate, clock = SampleClock(config.sample_rate)](
                         std::span<const std::byte> bytes, std::uint64_t latency_ns) mutable {
      // The fragment ended the stream's latency before it was read; the stream's frame count
      // dates it from there, so audio handed over in bursts keeps its own pace. The arrival's own
      // date goes along: a stalled source's gap shows in it at once.
      const std::uint64_t frames = bytes.size() / frame_bytes;
      const std::uint64_t duration = frames * 1'000'000'000ULL / rate;
      const std::uint64_t now = instant::host_now_ns();
      const std::uint64_t arrived_end = instant::saturating_diff(now, latency_ns);
      const std::uint64_t end = clock.end_ns(arrived_end, frames, now);
      data(InputBuffer{bytes, instant::saturating_diff(end, duration), instant::saturating_diff(arrived_end, duration)});
    };
    callbacks.fault = [error = std::move(error)](bool xrun, const std::string& text) {
      error(StreamError{xrun ? ErrorKind::xrun : ErrorKind::other, text});
    };
    auto record = BASE_TRY(pulse::RecordStream::open(source_.name, {*format, config.sample_rate, std::uint8_t(config.channels)},
                                                     buffer, std::move(callbacks)));
    const auto ms = [](std::chrono::microseconds us) { return static_cast<std::uint64_t>((us.count() + 500) / 1000); };
    BASE_INFO("tavrin::audio", "microphone stream connected", {"device", source_.name},
              {"requested_ms", ms(record->requested_fragment())}, {"latency_ms", ms(record->fragment())});
    return std::unique_ptr<Stream>(std::make_unique<PulseStream>(std::move(record)));
  }

  std::optional<std::uint32_t> transport_type() const override {
    const std::string bus = property(source_, "device.bus");
    if (bus == "bluetooth") return fourcc("blue");
    static constexpr std::string_view kVirtualModules[] = {"module-null-source", "module-null-sink", "module-remap-source",
                                                           "module-virtual-source", "module-echo-cancel"};
    if (source_.module == "module-combine-sink") return fourcc("grup");
    for (auto module : kVirtualModules)
      if (source_.module == module) return fourcc("virt");
    if (property(source_, "device.class") == "abstract") return fourcc("virt");
    if (property(source_, "device.form_factor") == "internal" || contains(source_.active_port, "internal-mic"))
      return fourcc("bltn");
    if (bus == "usb") return fourcc("usb ");
    if (bus == "pci") return fourcc("pci ");
    return fourcc("unkn");
  }

  std::optional<std::uint32_t> input_data_source() const override {
    const auto& port = source_.active_port;
    if (port.empty()) return std::nullopt;
    if (contains(port, "internal-mic")) return fourcc("imic");
    if (contains(port, "linein") || contains(port, "line-in")) return fourcc("line");
    if (contains(port, "mic") || contains(port, "headset")) return fourcc("emic");
    return std::nullopt;
  }

 private:
  pulse::Source source_;
};

class PulseHost final : public Host {
 public:
  base::Result<std::vector<DevicePtr>> devices() override {
    auto& connection = pulse::Connection::shared();
    BASE_TRY(connection.sync());
    auto sources = BASE_TRY(connection.sources());
    std::vector<DevicePtr> out;
    for (auto& source : sources) out.push_back(std::make_shared<PulseDevice>(std::move(source)));
    return out;
  }

  std::optional<DevicePtr> default_input() override {
    auto& connection = pulse::Connection::shared();
    if (!connection.sync()) return std::nullopt;
    auto info = connection.server_info();
    auto sources = connection.sources();
    if (!info || !sources) return std::nullopt;
    for (auto& source : *sources) {
      // A monitor as the default source is an output's echo, not a microphone.
      if (source.name == info->default_source && !source.monitor) return std::make_shared<PulseDevice>(std::move(source));
    }
    return std::nullopt;
  }

  std::optional<std::string> default_monitor() override {
    auto& connection = pulse::Connection::shared();
    if (!connection.sync()) return std::nullopt;
    auto info = connection.server_info();
    auto sources = connection.sources();
    if (!info || !sources) return std::nullopt;
    for (const auto& source : *sources) {
      if (source.name == info->default_source && source.monitor)
        return source.description.empty() ? source.name : source.description;
    }
    return std::nullopt;
  }
};

}  // namespace

Host& default_host() {
  static PulseHost host;
  return host;
}

}  // namespace tavrin::audio::device
