#include "kivra/tooling/desktop_run.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "base/json_tree.hpp"
#include "base/json_value.hpp"
#include "base/sat_cast.hpp"
#include "kivra/gpu/backend.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/tooling/args.hpp"
#include "kivra/tooling/desktop_composite.hpp"
#include "kivra/tooling/keycaps_layer.hpp"
#include "kivra/tooling/readback.hpp"
#include "kivra/tooling/record.hpp"
#include "kivra/tooling/script_input.hpp"
#include "kivra/render/render_into.hpp"
#include "kivra/tooling/desktop_stack.hpp"
#include "kivra/tooling/desktop_window.hpp"
#include "kivra/tooling/export.hpp"
#include "kivra/tooling/frame_trace.hpp"
#include "kivra/tooling/gate.hpp"
#include "kivra/tooling/headless.hpp"
#include "kivra/tooling/headless_run.hpp"
#include "kivra/tooling/interaction.hpp"
#include "kivra/tooling/script.hpp"
#include "kivra/tooling/timeline.hpp"

namespace kivra::desktop {

std::vector<DeskHostPtr> build_hosts(windows::SpecList specs, std::size_t chosen, const windows::RunOptions& options,
                                     const displays::VirtualDesktop& desk, float scale) {
  std::vector<DeskHostPtr> hosts;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    DeskHostPtr host = specs[i]->desk_host(options, i == chosen, scale);
    if (!host) continue;
    open_on_desktop(*host, desk);
    hosts.push_back(std::move(host));
  }
  return hosts;
}

namespace {

// The common step of opening and placing: the runtime takes the new size, and a new origin makes
// it report every watched box again, since they all moved on the desktop.
void take_frame(DeskHost& host, const std::array<float, 4>& frame) {
  host.frame = Frame{frame[0], frame[1], frame[2], frame[3]};
  host.runtime.set_size(frame[2], frame[3]);
  (void)host.runtime.set_screen_origin(frame[0], frame[1]);
}

displays::PlaceRequest request_of(const app::Placement& placement, const Frame& frame) {
  displays::PlaceRequest request;
  if (placement.display) request.display = *placement.display;
  request.rule = overlay::placement::At{placement.x, placement.y, frame.width, frame.height};
  return request;
}

}  // namespace

void open_on_desktop(DeskHost& host, const displays::VirtualDesktop& desk) {
  const auto asked = host.app ? host.app->take_whereabouts() : app::AppHandle::Whereabouts{};
  std::optional<std::array<std::int32_t, 2>> pixel;
  if (asked.position) pixel = std::array{asked.position->x, asked.position->y};
  take_frame(host, desk.open_at(pixel, {host.frame.width, host.frame.height}));
  if (asked.placement) place_on_desktop(host, desk, request_of(*asked.placement, host.frame), 0.0);
}

void place_on_desktop(DeskHost& host, const displays::VirtualDesktop& desk, const displays::PlaceRequest& request,
                      double t) {
  const auto spot = desk.place(request, host.frame.width, host.frame.height);
  base::json::Value line = base::json::Value::object();
  line["display"] = spot.display;
  line["frame"] = base::json::Value::array({static_cast<double>(spot.frame[0]), static_cast<double>(spot.frame[1]),
                                            static_cast<double>(spot.frame[2]), static_cast<double>(spot.frame[3])});
  line["t"] = t;
  line["window"] = host.name;
  std::printf("kivra-placed %s\n", base::json::to_text(line, base::json::Style::compact, base::json::KeyOrder::sorted).c_str());
  std::fflush(stdout);
  take_frame(host, spot.frame);
}

void follow_whereabouts(DeskHost& host, const displays::VirtualDesktop& desk, double t) {
  if (!host.app) return;
  const auto asked = host.app->take_whereabouts();
  if (asked.position) {
    const auto at = desk.to_points(asked.position->x, asked.position->y);
    take_frame(host, {at[0], at[1], host.frame.width, host.frame.height});
  }
  if (asked.placement) place_on_desktop(host, desk, request_of(*asked.placement, host.frame), t);
}

tooling::PixelRect fill_crop(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t width, std::uint32_t height) {
  const auto ws = static_cast<std::uint64_t>(src_width);
  const auto hs = static_cast<std::uint64_t>(src_height);
  tooling::PixelRect crop{0, 0, src_width, src_height};
  const auto rounded = [](double v, std::uint32_t most) {
    return std::clamp<std::uint32_t>(base::sat_cast<std::uint32_t>(std::round(v)), 1, std::max<std::uint32_t>(most, 1));
  };
  if (hs * width >= ws * height) {
    crop.h = rounded(static_cast<double>(ws) * height / width, src_height);
  } else {
    crop.w = rounded(static_cast<double>(width) * hs / height, src_width);
  }
  crop.x = (src_width - crop.w) / 2;
  crop.y = (src_height - crop.h) / 2;
  return crop;
}

void premultiply_opaque(std::vector<std::uint8_t>& rgba) {
  // 32897 / 2^23 is a fast 1/255.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const std::uint32_t a = rgba[i + 3];
    for (std::size_t c = 0; c < 3; ++c) rgba[i + c] = static_cast<std::uint8_t>((rgba[i + c] * a * 32897U) >> 23);
    rgba[i + 3] = 255;
  }
}

namespace {

// The Catmull-Rom cubic's weight at distance x.
float catmull_rom(float x) {
  x = std::abs(x);
  if (x < 1.0F) return 1.5F * x * x * x - 2.5F * x * x + 1.0F;
  if (x < 2.0F) return -0.5F * x * x * x + 2.5F * x * x - 4.0F * x + 2.0F;
  return 0.0F;
}

// One pass of a separable resize: `count` lines of `from` samples become lines of `to`, each
// output sample the Catmull-Rom weighted mean of the source samples its footprint covers.
std::vector<float> resample(const std::vector<float>& src, std::uint32_t from, std::uint32_t to, std::uint32_t count,
                            std::size_t along, std::size_t across) {
  std::vector<float> out(static_cast<std::size_t>(to) * count * 4);
  const float ratio = static_cast<float>(from) / static_cast<float>(to);
  const float support = 2.0F * std::max(ratio, 1.0F);
  const float squeeze = std::max(ratio, 1.0F);
  for (std::uint32_t o = 0; o < to; ++o) {
    const float centre = (static_cast<float>(o) + 0.5F) * ratio;
    const auto first = static_cast<std::int64_t>(std::floor(centre - support));
    const auto last = static_cast<std::int64_t>(std::ceil(centre + support));
    std::vector<std::pair<std::uint32_t, float>> taps;
    float total = 0.0F;
    for (std::int64_t i = first; i <= last; ++i) {
      if (i < 0 || i >= static_cast<std::int64_t>(from)) continue;
      const float w = catmull_rom((static_cast<float>(i) + 0.5F - centre) / squeeze);
      if (w == 0.0F) continue;
      taps.emplace_back(static_cast<std::uint32_t>(i), w);
      total += w;
    }
    for (std::uint32_t line = 0; line < count; ++line) {
      for (std::size_t c = 0; c < 4; ++c) {
        float v = 0.0F;
        for (const auto& [i, w] : taps) v += src[(i * along + line * across) * 4 + c] * w;
        out[(along == 1 ? line * to + o : o * count + line) * 4 + c] = total != 0.0F ? v / total : 0.0F;
      }
    }
  }
  return out;
}

}  // namespace

// The backdrop at the desktop's pixel size: the centred crop of the picture with the output's
// aspect, resized with a Catmull-Rom filter when its size differs, composed over black.
Picture backdrop(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height) {
  const auto size = tooling::png_size(path);
  if (!size) tooling::args::die(path.string() + ": " + size.error().message());
  if (size->width > kBackdropLimit || size->height > kBackdropLimit) {
    tooling::args::die(fmt::format("{}: {}x{} pixels; a backdrop is at most {} pixels a side", path.string(), size->width,
                                   size->height, kBackdropLimit));
  }
  const auto own = render::read_png(path, size->width, size->height);
  if (!own) tooling::args::die(path.string() + ": not a PNG image");
  const tooling::PixelRect crop = fill_crop(size->width, size->height, width, height);
  Picture desk{width, height, {}};
  desk.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  if (crop.w == width && crop.h == height) {
    for (std::uint32_t y = 0; y < height; ++y) {
      std::copy_n(own->data() + ((static_cast<std::size_t>(crop.y) + y) * size->width + crop.x) * 4,
                  static_cast<std::size_t>(width) * 4, desk.rgba.data() + static_cast<std::size_t>(y) * width * 4);
    }
  } else {
    std::vector<float> cut(static_cast<std::size_t>(crop.w) * crop.h * 4);
    for (std::uint32_t y = 0; y < crop.h; ++y) {
      for (std::uint32_t x = 0; x < crop.w * 4; ++x) {
        cut[(static_cast<std::size_t>(y) * crop.w) * 4 + x] =
            (*own)[((static_cast<std::size_t>(crop.y) + y) * size->width + crop.x) * 4 + x];
      }
    }
    // Rows first (width changes), then columns (height changes).
    const auto wide = resample(cut, crop.w, width, crop.h, 1, crop.w);
    const auto done = resample(wide, crop.h, height, width, width, 1);
    for (std::size_t i = 0; i < done.size(); ++i) {
      desk.rgba[i] = base::sat_cast<std::uint8_t>(std::round(std::clamp(done[i], 0.0F, 255.0F)));
    }
  }
  premultiply_opaque(desk.rgba);
  return desk;
}

namespace {

std::uint32_t pixels(float points, float scale) {
  return std::max<std::uint32_t>(1, base::sat_cast<std::uint32_t>(std::round(points * scale)));
}

void write_all(tooling::headless::Outputs& out, std::vector<tooling::record::Collected> frames) {
  for (auto& [shot, pixels] : frames) tooling::headless::write_shot(out, shot, std::move(pixels));
}

}  // namespace

void run(windows::SpecList specs, std::size_t chosen, const windows::RunOptions& options, bool accessory) {
  using Clock = std::chrono::steady_clock;
  const auto ms_since = [](Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
  };
  const Clock::time_point run_start = Clock::now();
  const auto script = tooling::read_script(options);
  const std::vector<tooling::Ev> events = script ? tooling::load_script(*script) : std::vector<tooling::Ev>{};
  const auto timeline_or = tooling::headless::Timeline::of(options, events);
  if (!timeline_or) tooling::args::die(timeline_or.error().message());
  const tooling::headless::Timeline timeline = *timeline_or;
  const auto desk = tooling::desktop(options, script ? &*script : nullptr);
  const float scale = options.scale.value_or(2.0F);
  // The output is the primary display, or --size points at its top-left corner.
  const displays::Display& shown = desk.primary();
  const float out_width = options.size ? options.size->first : static_cast<float>(shown.width);
  const float out_height = options.size ? options.size->second : static_cast<float>(shown.height);

  auto record = tooling::headless_run::record_of(events, options, timeline, out_width, out_height, scale);
  record.window = options.window;
  const std::shared_ptr<tooling::headless_run::FrameLog> log = record.frames;
  tooling::headless_run::publish(std::move(record));

  DeskWindows windows;
  std::vector<HostWindow*> hosts;
  for (DeskHostPtr& host : build_hosts(std::move(specs), chosen, options, desk, scale)) {
    auto window = std::make_unique<HostWindow>(std::move(host));
    hosts.push_back(window.get());
    windows.push_back(std::move(window));
  }
  const std::array origin{static_cast<float>(shown.x), static_cast<float>(shown.y)};
  Desk stack(std::move(windows), origin, scale);
  // With interaction tracing on, every window's interactions are measured on the run's frames.
  std::vector<std::shared_ptr<tooling::interaction::Tracker>> trackers;
  if (tooling::interaction::gate::STATE.load(std::memory_order_acquire) == 2) {
    for (HostWindow* window : hosts) {
      trackers.push_back(std::make_shared<tooling::interaction::Tracker>());
      window->host().runtime.set_tracker(trackers.back());
    }
  }
  const std::size_t selected = std::min(chosen, hosts.empty() ? 0 : hosts.size() - 1);
  const Desk::Route route{&desk, selected, accessory};
  // The selected window's frames, on the run's own clock.
  std::optional<tooling::trace::Trace> trace;
  if (options.trace && !hosts.empty()) {
    const DeskHost& traced = hosts[selected]->host();
    trace.emplace(tooling::trace::Trace::open(*options.trace, traced.frame.width, traced.frame.height, timeline.fps,
                                              scale));
    trace->all_elements = options.trace_all;
    // Each line carries the event log's lines since the last.
    hosts[selected]->host().runtime.set_event_logging(true);
  }

  // The GPU every window can draw with: the backend choice follows what their apps need.
  const Clock::time_point gpu_start = Clock::now();
  gpu::Features needs;
  for (std::size_t w = 0; w < stack.size(); ++w) {
    needs.native |= stack.window(w).gpu_needs().native;
    needs.webgpu |= stack.window(w).gpu_needs().webgpu;
  }
  // This build has one backend, so either answer ends there; asking records the choice and any
  // shortfall for the GPU's description.
  (void)(gpu::backend::gives_way(needs) || !gpu::backend::wants_metal());
  auto instance = render::Gpu::instance_for(needs);
  if (!instance) tooling::args::die("kivra: no GPU: " + instance.error().message());
  auto gpu = render::Gpu::try_for(*instance, nullptr, needs, false);
  if (!gpu) tooling::args::die(gpu.error().message());
  const auto& device = (*gpu)->device;
  const auto& queue = (*gpu)->queue;
  const std::uint32_t limit = device.limits().max_texture_dimension_2d;
  const double desk_w = std::round(static_cast<double>(out_width) * scale);
  const double desk_h = std::round(static_cast<double>(out_height) * scale);
  if (!(desk_w >= 1 && desk_h >= 1 && desk_w <= limit && desk_h <= limit)) {
    tooling::args::die(fmt::format("--desktop: the output, {}x{} points at --scale {}, must be 1 to {} pixels a side",
                                   out_width, out_height, scale, limit));
  }
  const auto desk_width = static_cast<std::uint32_t>(desk_w);
  const auto desk_height = static_cast<std::uint32_t>(desk_h);
  const std::array out_size{desk_width, desk_height};
  const composite::Compositor compositor(device, queue, backdrop(*options.desktop, desk_width, desk_height).rgba,
                                         desk_width, desk_height);
  tooling::record::Writer writer(desk_width, desk_height);
  if (options.video) {
    if (auto started = writer.video(*options.video, timeline.fps); !started) {
      tooling::args::die(started.error().message());
    }
  }
  const render::Offscreen output =
      render::Offscreen::with_format(device, desk_width, desk_height, gpu::TextureFormat::Rgba8UnormSrgb);
  tooling::record::Readback ring(device, desk_width, desk_height, 3);
  std::vector<std::optional<composite::WindowTarget>> targets(stack.size());
  std::vector<render::HostedWindow> hosted(stack.size());
  std::optional<tooling::KeycapsLayer> keycaps;
  if (options.keys || options.pointer) {
    keycaps.emplace(device, gpu::TextureFormat::Rgba8UnormSrgb, options.keys, options.keys_theme, options.pointer,
                    out_width, out_height, scale);
  }
  const bool fallback_dark = options.theme != "light";
  const double gpu_init_ms = ms_since(gpu_start);

  tooling::headless::Outputs out{options, timeline, writer};
  out.width = desk_width;
  out.height = desk_height;
  out.scale = scale;
  for (const windows::CropRect& c : options.crop_rects) {
    const auto px = [scale](float v) { return base::sat_cast<std::uint32_t>(std::max(std::round(v * scale), 0.0F)); };
    out.regions.push_back(tooling::PixelRect{px(c.x), px(c.y), px(c.w), px(c.h)});
  }
  out.gap = base::sat_cast<std::uint32_t>(std::trunc(4.0F * scale));

  const double dt = timeline.dt;
  // A first event at time 0 finds the windows stepped and laid out once.
  const auto first_input = std::ranges::find_if(
      events, [](const tooling::Ev& e) { return !std::holds_alternative<tooling::ev_kind::Mark>(e.kind); });
  if (first_input != events.end() && first_input->t <= 1e-9) {
    stack.update(desk, 0.0);
    for (std::size_t w = 0; w < stack.size(); ++w) stack.window(w).step(0.0);
    stack.update(desk, 0.0);
  }
  std::size_t next_event = 0;
  std::vector<double> frame_ms;
  const Clock::time_point loop_start = Clock::now();
  for (std::uint64_t i = 0; i <= timeline.last_frame; ++i) {
    const Clock::time_point frame_start = Clock::now();
    const double t = dt * static_cast<double>(i);
    while (next_event < events.size() && events[next_event].t <= t + 1e-9) {
      const tooling::Ev& ev = events[next_event++];
      const auto routed = stack.route(ev, t, route);
      if (!routed) tooling::args::die(routed.error().message());
      if (keycaps) {
        const auto key = tooling::script_input::pressed_key(ev.kind);
        tooling::script_input::show_keycaps(ev, (*routed)[0], (*routed)[1], *keycaps, key.get());
      }
    }
    stack.update(desk, t);
    for (std::size_t w = 0; w < stack.size(); ++w) stack.window(w).step(i == 0 ? 0.0 : dt);
    stack.update(desk, t);
    // What the frame's events and steps changed settles before it is drawn.
    for (int pass = 0; pass < kUpdatePasses; ++pass) {
      bool stepped = false;
      for (std::size_t w = 0; w < stack.size(); ++w) {
        DeskWindow& window = stack.window(w);
        if (!window.is_visible() || !window.needs_step()) continue;
        window.step(0.0);
        stepped = true;
      }
      if (!stepped) break;
      stack.update(desk, t);
    }
    stack.log_frames(*log, t);

    // Every visible window draws into its own target, bottom first.
    std::vector<composite::DrawEntry> list;
    for (const std::size_t h : stack.order()) {
      DeskHost& host = hosts[h]->host();
      if (!host.visible) continue;
      const std::uint32_t width = pixels(host.frame.width, scale);
      const std::uint32_t height = pixels(host.frame.height, scale);
      if (std::max(width, height) > limit) {
        tooling::args::die(fmt::format("--desktop: window {} is {}x{} pixels, over the GPU's {} a side", host.name, width,
                                       height, limit));
      }
      auto& target = targets[h];
      if (!target || target->width() != width || target->height() != height) target.emplace(device, compositor, width, height, scale);
      auto& rt = host.runtime;
      rt.set_transparent_background(host.transparent);
      hosted[h].srgb_blend = rt.window().srgb_output;
      if (host.draw_override) {
        // The app's frame override draws the whole frame, into the view its colour blending asks for.
        const bool linear = hosted[h].srgb_blend;
        auto encoder = device.create_command_encoder("desktop window override");
        host.draw_override(app::PaintFrame{device, queue, encoder, linear ? target->linear_view() : target->srgb_view(),
                                           linear ? gpu::TextureFormat::Rgba8Unorm : gpu::TextureFormat::Rgba8UnormSrgb,
                                           width, height, scale, rt, host.override_store});
        (void)queue.submit([&] {
          std::vector<gpu::vk::CommandBuffer> buffers;
          buffers.push_back(encoder.finish());
          return buffers;
        }());
      } else {
        const color::Color background = rt.background_color();
        (void)render::render_into(
            device, queue, hosted[h], render::HostedTarget{target->srgb_view(), target->linear_view(), width, height},
            render::HostedFrame{rt.image_pages(), rt.paint_resources(), rt.draw_list(),
                                render::Vec4{background.r * background.a, background.g * background.a,
                                             background.b * background.a, background.a},
                                rt.surface_draws()});
        rt.note_retained_layers();
      }
      const composite::Uniforms block = composite::uniforms(
          composite::Placed{stack.pixel_origin(h), width, height, host.corner_radius, stack.focused(h)}, out_size,
          target->geometry(), scale);
      queue.write_buffer(target->uniforms(), 0, std::as_bytes(std::span(&block, 1)));
      list.emplace_back(h, host.shadow);
    }
    auto encoder = device.create_command_encoder("desktop frame");
    compositor.encode(encoder, output.view, list, targets);
    if (keycaps) {
      bool dark = fallback_dark;
      if (const auto key = stack.key(); key && stack.active()) {
        const int look = stack.window(*key).appearance();
        if (look == 0 || look == 1) dark = look == 1;
      }
      keycaps->draw(device, queue, encoder, output.view, desk_width, desk_height, t, dark);
    }

    // What the frame's pixels are for: the recorded range starts at S; --every K keeps every
    // K-th of it.
    tooling::headless::Shot shot;
    shot.frame = i;
    const bool recorded = i >= timeline.start_frame && i < timeline.start_frame + timeline.count;
    const std::uint64_t every = options.every;
    shot.dump = recorded && (options.out || options.strip) &&
                (every == 0 ? i == timeline.start_frame : (i - timeline.start_frame) % every == 0);
    shot.video = recorded && options.video.has_value();
    shot.snap = i == timeline.at_frame && options.snap.has_value();
    const bool first_pixels = i == 0 && options.first_pixels;
    const bool copied = shot.dump || shot.video || shot.snap || first_pixels;
    if (copied) {
      write_all(out, ring.make_room(device));
      ring.copy(encoder, output, shot);
    }
    (void)queue.submit([&] {
      std::vector<gpu::vk::CommandBuffer> buffers;
      buffers.push_back(encoder.finish());
      return buffers;
    }());
    if (!trackers.empty()) {
      const Clock::time_point submitted = Clock::now();
      for (HostWindow* window : hosts) window->host().runtime.finish_interaction(submitted, std::nullopt);
    }
    if (copied) ring.submitted();
    frame_ms.push_back(ms_since(frame_start));
    if (trace) trace->frame(*tooling::reads::of(hosts[selected]->host().runtime), std::nullopt, t * 1000.0, frame_ms.back());

    if (first_pixels) {
      auto frames = ring.drain(device);
      base::json::Value line = base::json::Value::object();
      line["frame_cpu_ms"] = frame_ms.back();
      line["gpu_init_ms"] = gpu_init_ms;
      line["headless_ms"] = ms_since(run_start);
      line["pixel_bytes"] = frames.empty() ? 0 : frames.back().second.size();
      std::printf("kivra-first-pixels %s\n",
                  base::json::to_text(line, base::json::Style::compact, base::json::KeyOrder::sorted).c_str());
      std::fflush(stdout);
      write_all(out, std::move(frames));
    } else if (copied) {
      write_all(out, ring.ready(device));
    }
    if (i == timeline.at_frame && options.tree && !hosts.empty()) {
      base::json::Value tree = stack.window(selected).tree(t);
      tree["windows"] = stack.windows_list();
      tooling::headless::write_tree(*options.tree, tree);
    }
  }

  write_all(out, ring.drain(device));
  // Each frame's interactions were finished after its submit; the run's rollups close with it.
  if (!trackers.empty()) {
    for (const auto& tracker : trackers) tracker->roll(true);
    tooling::interaction::export_::flush_and_wait(std::chrono::seconds(1));
  }
  if (auto finished = writer.finish(); !finished) tooling::args::die(finished.error().message());
  if (options.video && out.video_frames > 0) {
    std::fprintf(stderr, "kivra: wrote %s (%llu frames at %s fps)\n", options.video->string().c_str(),
                 static_cast<unsigned long long>(out.video_frames), tooling::record::fps_text(timeline.fps).c_str());
  }
  (void)device.poll(true);
  if (options.strip) {
    tooling::strip::write_strip(*options.strip, out.tiles, desk_width, desk_height, out.regions, out.gap, options.cols);
  }
  double mean_ms = 0;
  for (const double ms : frame_ms) mean_ms += ms / static_cast<double>(frame_ms.size());
  std::fprintf(stderr, "kivra: desktop of %zu windows, %llu frames in %.2f s wall, gpu init %.1f ms, frame cpu mean %.3f ms\n",
               stack.size(), static_cast<unsigned long long>(timeline.last_frame + 1), ms_since(loop_start) / 1000.0,
               gpu_init_ms, mean_ms);
  for (std::size_t w = 0; w < stack.size(); ++w) {
    if (const auto message = stack.window(w).finish()) std::fprintf(stderr, "%s\n", message->c_str());
  }
  std::fflush(stderr);
}

}  // namespace kivra::desktop
