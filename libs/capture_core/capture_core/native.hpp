#pragma once
// The native recorder: a capture plan checked and turned into running streams, one per source,
// each writing its own MP4 through a recording output, handed to the recording session.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture_core/manifest.hpp"
#include "capture_core/platform.hpp"
#include "capture_core/session.hpp"

namespace capture_core::clicks {
class ClickTapFactory;
}

namespace capture_core::native {

using error::Error;
using manifest::Exclusions;

struct ResolvedSource {
  std::optional<double> scale;  // the filter's point-to-pixel scale, when finite and above 0
  std::optional<Rect> crop;     // a region's clamped rectangle in its display's points
  std::optional<std::string> label;
  platform::ContentFilter filter;
  Rect frame;  // global points
  std::uint32_t width = 0;  // pixels, even and at least 2
  std::uint32_t height = 0;
};

bool is_plain_file_name(std::string_view name);
std::expected<void, Error> validate_file_names(const manifest::FileNames& files, std::size_t sources,
                                               const manifest::MicrophonePlan& microphone, bool system_audio);
// Equal regions have equal displays and rectangles; other sources compare kind and id only.
bool same_source(const CaptureSource& a, const CaptureSource& b);
// "Editor", "Editor — Notes", or none.
std::optional<std::string> window_label(std::string_view app, std::string_view title);

std::expected<platform::ContentFilter, Error> display_filter(platform::Platform& platform,
                                                             const platform::ShareableContent& content,
                                                             const platform::DisplayInfo& display,
                                                             const Exclusions& exclusions);
std::expected<ResolvedSource, Error> resolve_source(platform::Platform& platform,
                                                    const platform::ShareableContent& content,
                                                    const manifest::SourceRequest& request,
                                                    const Exclusions& exclusions);
// A reported duration as a reduced fraction; none unless valid, at least 0 and over a positive
// timescale.
std::optional<session::MediaDuration> reduced_duration(const cursor::MediaTime& time);

// One running source: its stream, the recording output that writes its MP4 and its handlers.
class NativeStream final : public session::SourceStream {
 public:
  NativeStream(std::shared_ptr<platform::Platform> platform, std::shared_ptr<platform::RecordingOutput> output,
               std::vector<std::pair<std::uint64_t, platform::OutputType>> handlers, CaptureSource source,
               std::shared_ptr<platform::Stream> stream);
  session::StreamResult detach_output() override;
  void end_at(time::HostTime stop) override;
  session::StreamResult remove_handlers() override;
  session::Stopper stopper() override;
  std::optional<session::MediaDuration> recorded_duration() override;
  std::expected<void, Error> exclude(const std::vector<std::uint32_t>& windows) override;

 private:
  std::shared_ptr<platform::Platform> platform_;
  std::shared_ptr<platform::RecordingOutput> output_;
  std::vector<std::pair<std::uint64_t, platform::OutputType>> handlers_;
  CaptureSource source_;
  std::shared_ptr<platform::Stream> stream_;
};

// Removes every handler in order, going on after a failure; the last failure's message.
session::StreamResult remove_handlers(platform::Stream& stream,
                                      std::vector<std::pair<std::uint64_t, platform::OutputType>>& handlers);

// The stream's stop callback: StreamStopped into the source's channel unless the session is
// stopping, its text kept in `end` (when given) unless an earlier stream's is.
platform::StopCallback stop_callback(base::Sender<session::RecordingEvent> sender,
                                     std::shared_ptr<std::atomic<bool>> stopping,
                                     std::shared_ptr<session::StreamEnd> end = nullptr);

class Recorder {
 public:
  // Without `click_taps` a native clicks plan listens on the X server.
  explicit Recorder(std::shared_ptr<platform::Platform> platform,
                    cursor::PointerReaderFactory pointer_reader = cursor::x11_pointer_reader(),
                    std::shared_ptr<clicks::ClickTapFactory> click_taps = nullptr);
  // Blocks until every stream runs.
  std::expected<session::Recording, Error> start(manifest::CapturePlan plan);

 private:
  std::shared_ptr<platform::Platform> platform_;
  cursor::PointerReaderFactory pointer_reader_;
  std::shared_ptr<clicks::ClickTapFactory> click_taps_;
};

}  // namespace capture_core::native
