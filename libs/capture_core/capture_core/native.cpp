#include "capture_core/native.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <thread>

#include <base/log.hpp>
#include <base/unicode_text.hpp>

#include "capture_core/clicks.hpp"
#include "capture_core/external_audio.hpp"
#include "capture_core/frames.hpp"
#include "capture_core/input.hpp"
#include "capture_core/system_audio.hpp"

namespace capture_core::native {
namespace {

using error::Kind;
using time::HostTime;
using platform::OutputType;
using Handlers = std::vector<std::pair<std::uint64_t, OutputType>>;

constexpr std::string_view target = "capture_core::native";

std::string trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

bool finite(const Rect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// Rounded half away from zero, then down to even and at least 2; none past 32 bits.
std::optional<std::uint32_t> pixels(double points, double factor) {
  const double rounded = std::round(points * factor);
  if (!std::isfinite(rounded) || rounded > double(std::numeric_limits<std::uint32_t>::max())) return std::nullopt;
  const auto value = static_cast<std::uint32_t>(std::max(rounded, 0.0));
  return std::max<std::uint32_t>(value & ~1u, 2);
}

std::uint32_t display_of(const CaptureSource& source) {
  if (const auto* region = std::get_if<Region>(&source)) return region->display;
  return std::get<Display>(source).id;
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name.find_first_of(std::string_view("\0/\\", 3)) == std::string_view::npos &&
         name.front() != '.';
}

std::expected<void, Error> validate_file_names(const manifest::FileNames& files, std::size_t sources,
                                               const manifest::MicrophonePlan& microphone, bool system_audio) {
  auto fail = [](std::string message) { return std::unexpected(Error(Kind::InvalidFileNames, std::move(message))); };
  if (files.videos.size() != sources)
    return fail(std::to_string(files.videos.size()) + " video names for " + std::to_string(sources) + " sources");
  if (std::holds_alternative<manifest::ExternalAudioConfig>(microphone) && !files.microphone)
    return fail("an external microphone needs a microphone file name");
  if (files.system_audio && !system_audio) return fail("a system audio file needs system audio in the plan");
  const std::string manifest_name = files.manifest_name();
  if (!is_plain_file_name(manifest_name))
    return fail(base::unicode::debug_quoted(manifest_name) + " is not a plain file name");
  std::vector<std::string_view> names(files.videos.begin(), files.videos.end());
  for (const auto* name : {&files.microphone, &files.system_audio, &files.cursor, &files.input})
    if (*name) names.push_back(**name);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!is_plain_file_name(names[i])) return fail(base::unicode::debug_quoted(names[i]) + " is not a plain file name");
    if (names[i] == manifest_name) return fail(manifest_name + " is the manifest");
    if (std::find(names.begin(), names.begin() + std::ptrdiff_t(i), names[i]) != names.begin() + std::ptrdiff_t(i))
      return fail(base::unicode::debug_quoted(names[i]) + " is used twice");
  }
  return {};
}

bool same_source(const CaptureSource& a, const CaptureSource& b) {
  if (a.index() != b.index()) return false;
  if (const auto* region = std::get_if<Region>(&a)) return *region == std::get<Region>(b);
  if (const auto* display = std::get_if<Display>(&a)) return display->id == std::get<Display>(b).id;
  return std::get<Window>(a).id == std::get<Window>(b).id;
}

std::optional<std::string> window_label(std::string_view app, std::string_view title) {
  std::string name = trimmed(app), heading = trimmed(title);
  if (!name.empty() && !heading.empty()) return name == heading ? name : name + " \u2014 " + heading;
  if (!name.empty()) return name;
  if (!heading.empty()) return heading;
  return std::nullopt;
}

std::expected<platform::ContentFilter, Error> display_filter(platform::Platform& platform,
                                                             const platform::ShareableContent& content,
                                                             const platform::DisplayInfo& display,
                                                             const Exclusions& exclusions) {
  std::vector<const platform::WindowInfo*> excluded;
  for (const auto& window : content.windows)
    if (std::ranges::find(exclusions.windows, window.id) != exclusions.windows.end()) excluded.push_back(&window);
  platform::ContentFilter filter;
  filter.target = display.id;
  if (!exclusions.apps.empty()) {
    for (const auto* window : excluded) {
      const bool in_app = window->pid && content.app(*window->pid) &&
                          std::ranges::find(exclusions.apps, *window->pid) != exclusions.apps.end();
      if (!in_app)
        return std::unexpected(Error(Kind::ExclusionFilter,
                                     "window " + std::to_string(window->id) + " does not belong to an excluded app"));
    }
    for (const auto& app : content.apps)
      if (std::ranges::find(exclusions.apps, app.pid) != exclusions.apps.end()) filter.excluded_apps.push_back(app.pid);
  } else {
    for (const auto* window : excluded) filter.excluded_windows.push_back(window->id);
  }
  auto built = platform.build_filter(std::move(filter));
  if (!built) return std::unexpected(Error(Kind::ExclusionFilter, built.error().message()));
  return std::move(*built);
}

std::expected<ResolvedSource, Error> resolve_source(platform::Platform& platform,
                                                    const platform::ShareableContent& content,
                                                    const manifest::SourceRequest& request,
                                                    const Exclusions& exclusions) {
  ResolvedSource resolved;
  const auto unavailable = std::unexpected(Error::source_unavailable(request.source));
  if (const auto* window_source = std::get_if<Window>(&request.source)) {
    const auto* window = content.window(window_source->id);
    if (!window) return unavailable;
    const auto* app = window->pid ? content.app(*window->pid) : nullptr;
    resolved.label = window_label(app ? std::string_view(app->name) : std::string_view(), window->title);
    platform::ContentFilter request_filter;
    request_filter.kind = platform::ContentFilter::Kind::Window;
    request_filter.target = window->id;
    auto filter = platform.build_filter(std::move(request_filter));
    if (!filter) return std::unexpected(Error(Kind::ConfigureStream, filter.error().message()));
    resolved.filter = std::move(*filter);
    resolved.frame = window->frame;
  } else {
    const auto* display = content.display(display_of(request.source));
    if (!display) return unavailable;
    auto filter = display_filter(platform, content, *display, exclusions);
    if (!filter) return std::unexpected(filter.error());
    resolved.filter = std::move(*filter);
    resolved.frame = display->frame;
    if (const auto* region = std::get_if<Region>(&request.source)) {
      const Rect& r = region->rect;
      const double left = std::max(r.x, 0.0), top = std::max(r.y, 0.0);
      const double right = std::min(r.x + r.width, display->frame.width);
      const double bottom = std::min(r.y + r.height, display->frame.height);
      const Rect crop{left, top, right - left, bottom - top};
      if (!finite(crop) || !(right > left) || !(bottom > top)) return std::unexpected(Error::region_off_display(r));
      resolved.crop = crop;
      resolved.frame = {display->frame.x + left, display->frame.y + top, crop.width, crop.height};
    }
  }
  const float reported = resolved.filter.point_pixel_scale;
  double factor = std::isnormal(reported) && reported > 0 ? double(reported) : 1.0;
  const Rect& frame = resolved.frame;
  if (!finite(frame) || !(frame.width > 0) || !(frame.height > 0)) return std::unexpected(Error(Kind::InvalidDimensions));
  if (request.max_edge) factor = std::min(double(*request.max_edge) / std::max(frame.width, frame.height), factor);
  const auto width = pixels(frame.width, factor), height = pixels(frame.height, factor);
  if (!width || !height) return std::unexpected(Error(Kind::InvalidDimensions));
  resolved.width = *width;
  resolved.height = *height;
  if (std::isfinite(reported) && reported > 0) resolved.scale = reported;
  return resolved;
}

std::optional<session::MediaDuration> reduced_duration(const cursor::MediaTime& time) {
  if (!(time.flags & 1) || time.value < 0 || time.timescale <= 0) return std::nullopt;
  if (time.value == 0) return session::MediaDuration{0, 1};
  const auto g = std::gcd(time.value, std::int64_t(time.timescale));
  return session::MediaDuration{time.value / g, std::int32_t(time.timescale / g)};
}

session::StreamResult remove_handlers(platform::Stream& stream, Handlers& handlers) {
  session::StreamResult result;
  for (const auto& [id, type] : std::exchange(handlers, {})) {
    auto removed = stream.remove_output(id);
    if (!removed)
      result = std::unexpected(removed.error());
    else if (!*removed)
      result = std::unexpected(PlatformError(
          PlatformErrorKind::stream, "the " + std::string(platform::output_type_name(type)) + " handler was already gone"));
  }
  return result;
}

platform::StopCallback stop_callback(base::Sender<session::RecordingEvent> sender,
                                     std::shared_ptr<std::atomic<bool>> stopping,
                                     std::shared_ptr<session::StreamEnd> end) {
  return [sender = std::move(sender), stopping = std::move(stopping), end = std::move(end)](std::string text) mutable {
    if (stopping->load()) return;
    if (text.empty()) text = "capture stream stopped unexpectedly";
    if (end) {
      std::lock_guard lock(end->mutex);
      if (!end->text) end->text = text;
    }
    (void)sender.send({session::RecordingEvent::Kind::StreamStopped, std::move(text)});
  };
}

NativeStream::NativeStream(std::shared_ptr<platform::Platform> platform,
                           std::shared_ptr<platform::RecordingOutput> output, Handlers handlers, CaptureSource source,
                           std::shared_ptr<platform::Stream> stream)
    : platform_(std::move(platform)),
      output_(std::move(output)),
      handlers_(std::move(handlers)),
      source_(source),
      stream_(std::move(stream)) {}

session::StreamResult NativeStream::detach_output() { return stream_->remove_recording_output(); }

void NativeStream::end_at(time::HostTime stop) {
  if (output_) output_->end_at(stop);
}

session::StreamResult NativeStream::remove_handlers() { return native::remove_handlers(*stream_, handlers_); }

session::Stopper NativeStream::stopper() {
  return [stream = stream_]() -> session::StreamResult { return stream->stop_capture(); };
}

std::optional<session::MediaDuration> NativeStream::recorded_duration() {
  return reduced_duration(output_->recorded_duration());
}

std::expected<void, Error> NativeStream::exclude(const std::vector<std::uint32_t>& windows) {
  if (std::holds_alternative<Window>(source_)) return {};
  auto content = platform_->shareable_content();
  if (!content) return std::unexpected(Error(Kind::ScreenCaptureAccess, content.error().message()));
  const auto* display = content->display(display_of(source_));
  if (!display) return std::unexpected(Error::source_unavailable(source_));
  Exclusions exclusions;
  exclusions.windows = windows;
  auto filter = display_filter(*platform_, *content, *display, exclusions);
  if (!filter) return std::unexpected(filter.error());
  auto updated = stream_->update_filter(*filter);
  if (!updated) return std::unexpected(Error(Kind::ExclusionFilter, updated.error().message()));
  return {};
}

Recorder::Recorder(std::shared_ptr<platform::Platform> platform, cursor::PointerReaderFactory pointer_reader,
                   std::shared_ptr<clicks::ClickTapFactory> click_taps)
    : platform_(std::move(platform)), pointer_reader_(std::move(pointer_reader)), click_taps_(std::move(click_taps)) {}

namespace {

struct StartContext {
  platform::Platform& platform;
  std::shared_ptr<platform::Platform> shared;
  const manifest::CapturePlan& plan;
  session::Active& active;
  std::vector<std::shared_ptr<frames::Sampler>> samplers;  // one a source, when frames are asked for
};

// Starts source `index`; the run is filled in as far as it got.
std::expected<session::SourceRun, Error> start_source(StartContext& context, std::size_t index,
                                                      const ResolvedSource& resolved,
                                                      std::shared_ptr<session::SharedCollector> collector) {
  const auto& plan = context.plan;
  const auto* device = std::get_if<manifest::MicrophoneDevice>(&plan.microphone);
  const bool first = index == 0;
  const bool microphone = first && device;
  auto [sender, receiver] = base::unbounded_channel<session::RecordingEvent>();
  session::SourceRun run{.source = plan.sources[index].source,
                         .label = resolved.label,
                         .file = plan.files.videos[index],
                         .video_path = plan.folder / plan.files.videos[index],
                         .width = resolved.width,
                         .height = resolved.height,
                         .frame = resolved.frame,
                         .scale = resolved.scale,
                         .audio_tracks = {},
                         .start = HostTime(),
                         .stream = nullptr,
                         .events = std::move(receiver),
                         .pending = {},
                         .cursor = collector};
  if (first && plan.system_audio) run.audio_tracks.push_back(manifest::TrackKind::SystemAudio);
  if (microphone) run.audio_tracks.push_back(manifest::TrackKind::Microphone);

  platform::StreamConfig config;
  config.width = resolved.width;
  config.height = resolved.height;
  if (std::holds_alternative<Region>(run.source)) config.source_rect = resolved.crop;
  config.frame_rate = plan.frame_rate;
  config.shows_cursor = plan.shows_cursor;
  config.captures_audio = first && plan.system_audio;
  config.ignore_shadows = plan.files.cursor.has_value();
  config.captures_microphone = microphone;
  if (microphone) config.microphone_id = device->id;
  if (first && context.active.system_audio) {
    std::weak_ptr<system_audio::Writer> writer = std::static_pointer_cast<system_audio::Writer>(context.active.system_audio);
    config.system_audio_sink = [writer](std::span<const float> samples, std::uint64_t heard_ns) {
      auto kept = writer.lock();
      if (!kept) return;
      const std::int64_t count = std::int64_t(samples.size() / 2);
      kept->append({{std::int64_t(heard_ns), 1'000'000'000, 1, 0}, {count, 48'000, 1, 0},
                    std::vector<float>(samples.begin(), samples.end())});
    };
  }

  using Event = session::RecordingEvent;
  platform::OutputDelegate delegate{
      .started = [sender]() mutable { (void)sender.send({Event::Kind::Started, {}}); },
      .failed = [sender](std::string text) mutable { (void)sender.send({Event::Kind::Failed, std::move(text)}); },
      .finished = [sender]() mutable { (void)sender.send({Event::Kind::Finished, {}}); }};
  auto output = context.platform.create_recording_output(run.video_path, std::move(delegate));
  if (!output) return std::unexpected(Error(Kind::ConfigureOutput, output.error().message()));
  if (!*output) return std::unexpected(Error(Kind::CreateRecordingOutput));

  auto stream = context.platform.create_stream(resolved.filter, config, stop_callback(sender, context.active.stopping, context.active.stream_end));
  if (!stream) return std::unexpected(Error(Kind::StartFailed, stream.error().message()));
  auto& s = **stream;

  std::optional<Rect> fixed;
  if (std::holds_alternative<Region>(run.source)) fixed = resolved.frame;
  std::shared_ptr<cursor::PointerHistory> history;
  if (context.active.pointer_sampler) history = context.active.pointer_sampler->history();
  std::shared_ptr<frames::Sampler> sampler;
  if (index < context.samplers.size()) sampler = context.samplers[index];
  auto handler = [fixed, collector, history, sampler, stopping = context.active.stopping](const platform::VideoFrame& frame) {
    if (sampler && frame.display_time && !stopping->load()) sampler->offer(frame.pixels, *frame.display_time);
    cursor::Frame recorded;
    recorded.status = frame.status;
    recorded.presentation = frame.presentation;
    if (frame.display_time) recorded.display_time = HostTime(*frame.display_time);
    if (fixed)
      recorded.rect = *fixed;
    else if (frame.screen_rect)
      recorded.rect = *frame.screen_rect;
    if (recorded.display_time && history) recorded.pointer = history->at(*recorded.display_time);
    std::lock_guard lock(collector->mutex);
    collector->collector.record_frame(recorded);
  };
  Handlers handlers;
  auto added = s.add_output(OutputType::Screen, handler);
  if (!added) {
    (void)remove_handlers(s, handlers);
    return std::unexpected(Error(Kind::ConfigureStream, added.error().message()));
  }
  handlers.emplace_back(*added, OutputType::Screen);

  auto attach = [&]() -> std::expected<void, Error> {
    auto attached = s.add_recording_output(*output);
    if (!attached) return std::unexpected(Error(Kind::ConfigureOutput, attached.error().message()));
    run.start = HostTime::now();
    std::lock_guard lock(collector->mutex);
    collector->collector.attach(run.start);
    return {};
  };
  if (!microphone) {
    if (auto attached = attach(); !attached) {
      (void)remove_handlers(s, handlers);
      return std::unexpected(attached.error());
    }
  }
  if (auto started = s.start_capture(); !started) {
    if (!microphone) (void)s.remove_recording_output();
    (void)remove_handlers(s, handlers);
    (void)s.stop_capture();
    const bool refused = started.error().kind() == ::capture_core::PlatformErrorKind::refused;
    return std::unexpected(Error(refused ? Kind::ScreenCaptureAccess : Kind::StartFailed, started.error().message()));
  }
  if (microphone) {
    std::this_thread::sleep_for(device->delay);
    if (auto attached = attach(); !attached) {
      (void)remove_handlers(s, handlers);
      (void)s.stop_capture();
      return std::unexpected(attached.error());
    }
  }
  run.stream = std::make_unique<NativeStream>(context.shared, *output, std::move(handlers), run.source, *stream);
  return run;
}

}  // namespace

std::expected<session::Recording, Error> Recorder::start(manifest::CapturePlan plan) {
  if (plan.frame_rate == 0) return std::unexpected(Error(Kind::InvalidFrameRate));
  if (plan.sources.empty()) return std::unexpected(Error(Kind::NoSources));
  for (std::size_t i = 0; i < plan.sources.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (same_source(plan.sources[i].source, plan.sources[j].source))
        return std::unexpected(Error(Kind::DuplicateSources));
  if (auto valid = validate_file_names(plan.files, plan.sources.size(), plan.microphone, plan.system_audio); !valid)
    return std::unexpected(valid.error());
  std::error_code ignored;
  if (!std::filesystem::is_directory(plan.folder, ignored))
    return std::unexpected(Error(Kind::PrepareOutput, plan.folder.string() + " is not a directory"));
  std::vector<std::string> names = plan.files.videos;
  for (const auto* name : {&plan.files.microphone, &plan.files.system_audio, &plan.files.cursor, &plan.files.input})
    if (*name) names.push_back(**name);
  names.push_back(plan.files.manifest_name());
  for (const auto& name : names) {
    const auto path = plan.folder / name;
    if (std::filesystem::symlink_status(path, ignored).type() != std::filesystem::file_type::not_found)
      return std::unexpected(Error(Kind::PrepareOutput, path.string() + " already exists"));
  }
  if (const auto* device = std::get_if<manifest::MicrophoneDevice>(&plan.microphone)) {
    auto devices = platform_->audio_devices();
    const bool found =
        devices && std::ranges::any_of(*devices, [&](const platform::AudioDevice& d) { return d.id == device->id; });
    if (!found) return std::unexpected(Error(Kind::MicrophoneUnavailable, device->id));
  }
  auto content = platform_->shareable_content();
  if (!content) return std::unexpected(Error(Kind::ScreenCaptureAccess, content.error().message()));
  std::vector<ResolvedSource> resolved;
  for (const auto& request : plan.sources) {
    auto source = resolve_source(*platform_, *content, request, plan.exclusions);
    if (!source) return std::unexpected(source.error());
    resolved.push_back(std::move(*source));
  }

  const HostTime anchor = HostTime::now();
  auto active = std::make_unique<session::Active>(plan.folder, plan.files, anchor);
  std::vector<std::shared_ptr<session::SharedCollector>> collectors;
  for (const auto& source : resolved) collectors.push_back(std::make_shared<session::SharedCollector>(source.frame, plan.files.cursor.has_value()));

  std::shared_ptr<external_audio::ExternalAudioFeed> feed;
  auto body = [&]() -> std::expected<void, Error> {
    if (plan.files.cursor) {
      auto sampler = cursor::PointerSampler::start(std::make_shared<cursor::PointerHistory>(), pointer_reader_);
      if (!sampler)
        return std::unexpected(Error(Kind::StartFailed, "could not start the pointer sampler: " + sampler.error().message()));
      active->pointer_sampler = std::move(*sampler);
    }
    if (const auto* external = std::get_if<manifest::ExternalAudioConfig>(&plan.microphone)) {
      auto started = external_audio::ExternalAudioWriter::start(plan.folder / *plan.files.microphone, anchor, *external);
      if (!started) return std::unexpected(Error(Kind::PrepareOutput, started.error().message()));
      active->external_microphone = started->first;
      feed = started->second;
    }
    if (plan.files.system_audio) {
      auto writer = system_audio::Writer::create(plan.folder / *plan.files.system_audio, system_audio::m4a_encoder);
      if (!writer) return std::unexpected(Error(Kind::ConfigureStream, writer.error().message()));
      active->system_audio = *writer;
    }
    StartContext context{*platform_, platform_, plan, *active, {}};
    if (plan.frames)
      for (std::size_t index = 0; index < plan.sources.size(); ++index) {
        context.samplers.push_back(std::make_shared<frames::Sampler>(*plan.frames, index));
        active->frame_samplers.push_back(context.samplers.back());
      }
    const std::size_t n = plan.sources.size();
    std::vector<std::optional<session::SourceRun>> runs(n);
    std::optional<Error> failure;
    for (std::size_t k = 1; k <= n && !failure; ++k) {
      const std::size_t index = k % n;  // 1, 2, …, n − 1, then 0
      auto run = start_source(context, index, resolved[index], collectors[index]);
      if (run)
        runs[index] = std::move(*run);
      else
        failure = run.error();
    }
    for (auto& run : runs)
      if (run) active->sources.push_back(std::move(*run));
    if (failure) return std::unexpected(*failure);
    if (auto* host = std::get_if<input::HostInputSource>(&plan.input)) {
      auto log = std::make_shared<input::InputLog>(anchor, collectors);
      active->input_log = log;
      for (auto& collector : collectors) {
        std::lock_guard lock(collector->mutex);
        collector->collector.set_click_status(cursor::ClickStatus::Active);
      }
      auto drain = input::HostInputDrain::start(std::move(*host), log);
      if (!drain)
        return std::unexpected(Error(Kind::StartFailed, "could not start the input drain: " + drain.error().message()));
      active->input_drain = std::move(*drain);
    } else if (std::holds_alternative<manifest::NativeClicks>(plan.input)) {
      auto log = std::make_shared<input::InputLog>(anchor, collectors);
      active->input_log = log;
      auto taps = click_taps_ ? click_taps_ : std::make_shared<clicks::NativeClickTapFactory>();
      active->click_monitor = clicks::ClickMonitor::start_with_timeout(log, std::move(taps));
      std::lock_guard lock(collectors.front()->mutex);
      if (collectors.front()->collector.click_status() == cursor::ClickStatus::PermissionDenied)
        active->missing_permissions.push_back(manifest::Permission::InputMonitoring);
    }
    return {};
  };
  if (auto started = body(); !started) {
    BASE_WARN(target, "recording did not start", {"message", started.error().text()}, {"error", started.error().text()});
    (void)session::Active::finish(std::move(active), HostTime::now(), true);
    return std::unexpected(started.error());
  }
  return session::Recording(std::move(active), std::move(feed));
}

}  // namespace capture_core::native
