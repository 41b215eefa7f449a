#pragma once
// A scripted platform for the recorder's and the screenshot's tests: it serves the content it is
// given, refuses what it is told to, and notes every stream call as "call:target" in order.

#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "capture_core/platform.hpp"

namespace capture_core::platform::testing {

class FakePlatform final : public Platform {
 public:
  struct Log {
    std::mutex mutex;
    std::vector<std::string> calls;
    void note(const std::string& call) {
      std::lock_guard lock(mutex);
      calls.push_back(call);
    }
    std::vector<std::string> take() {
      std::lock_guard lock(mutex);
      return std::exchange(calls, {});
    }
  };

  class FakeOutput final : public RecordingOutput {
   public:
    FakeOutput(std::filesystem::path path, OutputDelegate delegate, bool finishes)
        : path_(std::move(path)), delegate_(std::move(delegate)), finishes_(finishes) {}
    cursor::MediaTime recorded_duration() override { return duration; }
    void attached() {
      std::ofstream(path_) << "video";
      delegate_.started();
    }
    void detached() {
      if (finishes_) delegate_.finished();
    }
    cursor::MediaTime duration{3000, 600, 1, 0};

   private:
    std::filesystem::path path_;
    OutputDelegate delegate_;
    bool finishes_;
  };

  class FakeStream final : public Stream {
   public:
    FakeStream(FakePlatform& platform, ContentFilter filter, StreamConfig config, StopCallback on_stop)
        : owner(platform), filter(std::move(filter)), config(std::move(config)), on_stop(std::move(on_stop)) {}
    Result<std::uint64_t> add_output(OutputType, VideoHandler handler) override {
      handlers.emplace(++next_, std::move(handler));
      return next_;
    }
    Result<bool> remove_output(std::uint64_t id) override { return handlers.erase(id) == 1; }
    Result<> add_recording_output(std::shared_ptr<RecordingOutput> added) override {
      output = std::static_pointer_cast<FakeOutput>(added);
      output->attached();
      return {};
    }
    Result<> remove_recording_output() override {
      if (output) std::exchange(output, nullptr)->detached();
      return {};
    }
    Result<> start_capture() override {
      owner.log.note("start:" + std::to_string(filter.target));
      if (owner.failing_starts.contains(filter.target)) {
        return std::unexpected(Error(ErrorKind::stream, "the stream did not start"));
      }
      return {};
    }
    Result<> stop_capture() override {
      owner.log.note("stop:" + std::to_string(filter.target));
      return {};
    }
    Result<> update_filter(const ContentFilter& updated) override {
      filter = updated;
      return {};
    }

    FakePlatform& owner;
    ContentFilter filter;
    StreamConfig config;
    StopCallback on_stop;
    std::map<std::uint64_t, VideoHandler> handlers;
    std::shared_ptr<FakeOutput> output;

   private:
    std::uint64_t next_ = 0;
  };

  Result<ShareableContent> shareable_content() override {
    ++content_fetches;
    if (content_error) return std::unexpected(Error(ErrorKind::display, *content_error));
    return content;
  }
  Result<ContentFilter> build_filter(ContentFilter filter) override {
    if (refuse_filters) return std::unexpected(Error(ErrorKind::stream, "the filter was refused"));
    filter.point_pixel_scale = scale;
    filters.push_back(filter);
    return filter;
  }
  Result<std::shared_ptr<RecordingOutput>> create_recording_output(const std::filesystem::path& path,
                                                                   OutputDelegate delegate) override {
    return std::make_shared<FakeOutput>(path, std::move(delegate), outputs_finish);
  }
  Result<std::shared_ptr<Stream>> create_stream(const ContentFilter& filter, const StreamConfig& config,
                                                StopCallback on_stop) override {
    auto stream = std::make_shared<FakeStream>(*this, filter, config, std::move(on_stop));
    streams.push_back(stream);
    return stream;
  }
  Result<Image> screenshot(const ContentFilter& filter, const ScreenshotConfig& config) override {
    screenshots.emplace_back(filter, config);
    if (empty_screenshots) return Image{};
    return Image{std::vector<std::uint8_t>(std::size_t(config.width) * config.height * 4, 255), config.width,
                 config.height};
  }
  Result<std::vector<AudioDevice>> audio_devices() override { return devices; }

  ShareableContent content;
  std::optional<std::string> content_error;
  float scale = 1;
  bool refuse_filters = false;
  bool outputs_finish = true;
  bool empty_screenshots = false;
  std::set<std::uint32_t> failing_starts;  // targets whose capture does not start
  std::vector<AudioDevice> devices;
  int content_fetches = 0;
  std::vector<ContentFilter> filters;
  std::vector<std::shared_ptr<FakeStream>> streams;
  std::vector<std::pair<ContentFilter, ScreenshotConfig>> screenshots;
  Log log;
};

}  // namespace capture_core::platform::testing
