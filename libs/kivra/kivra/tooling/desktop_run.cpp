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
#include "kivra/render/gpu.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/tooling/args.hpp"
#include "kivra/tooling/desktop_stack.hpp"
#include "kivra/tooling/desktop_window.hpp"
#include "kivra/tooling/headless_run.hpp"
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
  host.runtime.width = frame[2];
  host.runtime.height = frame[3];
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

namespace {

// The distance of a point outside a rounded rectangle (negative inside), in pixels.
float outside(float px, float py, float left, float top, float width, float height, float radius) {
  const float cx = left + width * 0.5F;
  const float cy = top + height * 0.5F;
  const float qx = std::abs(px - cx) - (width * 0.5F - radius);
  const float qy = std::abs(py - cy) - (height * 0.5F - radius);
  const float ox = std::max(qx, 0.0F);
  const float oy = std::max(qy, 0.0F);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0F) - radius;
}

std::uint8_t mix(std::uint8_t under, float over_premultiplied, float over_alpha) {
  const float v = over_premultiplied + static_cast<float>(under) * (1.0F - over_alpha);
  return base::sat_cast<std::uint8_t>(std::round(std::clamp(v, 0.0F, 255.0F)));
}

// The shadow: 30 % black, 12 pixels below the window, fading over 24 pixels.
constexpr float kShadowAlpha = 0.3F;
constexpr float kShadowDrop = 12.0F;
constexpr float kShadowBlur = 24.0F;

}  // namespace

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

void composite(Picture& desk, const Picture& window, int x, int y, float radius, bool shadow) {
  const float w = static_cast<float>(window.width);
  const float h = static_cast<float>(window.height);
  const float r = std::clamp(std::isnan(radius) ? 0.0F : radius, 0.0F, std::min(w, h) * 0.5F);
  const auto blend = [&](std::int64_t dx, std::int64_t dy, float red, float green, float blue, float alpha) {
    std::uint8_t* p = desk.rgba.data() + (static_cast<std::size_t>(dy) * desk.width + static_cast<std::size_t>(dx)) * 4;
    p[0] = mix(p[0], red, alpha);
    p[1] = mix(p[1], green, alpha);
    p[2] = mix(p[2], blue, alpha);
    p[3] = mix(p[3], alpha * 255.0F, alpha);
  };
  const auto in_desk = [&](std::int64_t dx, std::int64_t dy) {
    return dx >= 0 && dy >= 0 && dx < static_cast<std::int64_t>(desk.width) && dy < static_cast<std::int64_t>(desk.height);
  };
  if (shadow) {
    const auto reach = static_cast<std::int64_t>(kShadowBlur + kShadowDrop);
    for (std::int64_t dy = y - reach; dy < y + static_cast<std::int64_t>(h) + reach; ++dy) {
      for (std::int64_t dx = x - reach; dx < x + static_cast<std::int64_t>(w) + reach; ++dx) {
        if (!in_desk(dx, dy)) continue;
        const float d = outside(static_cast<float>(dx - x) + 0.5F, static_cast<float>(dy - y) + 0.5F - kShadowDrop, 0, 0, w, h, r);
        const float fade = std::clamp(1.0F - d / kShadowBlur, 0.0F, 1.0F);
        const float a = kShadowAlpha * fade * fade;
        if (a > 0) blend(dx, dy, 0, 0, 0, a);
      }
    }
  }
  for (std::uint32_t wy = 0; wy < window.height; ++wy) {
    for (std::uint32_t wx = 0; wx < window.width; ++wx) {
      const std::int64_t dx = x + static_cast<std::int64_t>(wx);
      const std::int64_t dy = y + static_cast<std::int64_t>(wy);
      if (!in_desk(dx, dy)) continue;
      // Coverage of the pixel by the rounded window, antialiased over one pixel.
      const float cover = std::clamp(0.5F - outside(static_cast<float>(wx) + 0.5F, static_cast<float>(wy) + 0.5F, 0, 0, w, h, r), 0.0F, 1.0F);
      if (cover <= 0) continue;
      const std::uint8_t* s = window.rgba.data() + (static_cast<std::size_t>(wy) * window.width + wx) * 4;
      blend(dx, dy, s[0] * cover, s[1] * cover, s[2] * cover, s[3] / 255.0F * cover);
    }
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

// The backdrop at the desktop's pixel size: the centred crop of the picture with the output's
// aspect, resized with a Catmull-Rom filter when its size differs, composed over black.
Picture backdrop(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height) {
  const auto size = tooling::png_size(path);
  if (!size) tooling::args::die(path.string() + ": " + size.error());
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

struct Drawn {
  render::Renderer renderer;
  std::optional<render::Offscreen> target;
  gpu::TextureFormat format;
};

std::uint32_t pixels(float points, float scale) {
  return std::max<std::uint32_t>(1, base::sat_cast<std::uint32_t>(std::round(points * scale)));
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
  if (!timeline_or) tooling::args::die(timeline_or.error());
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
  const Desk::Route route{&desk, std::min(chosen, hosts.empty() ? 0 : hosts.size() - 1), accessory};

  const Clock::time_point gpu_start = Clock::now();
  auto instance = render::Gpu::instance_for();
  if (!instance) tooling::args::die("kivra: no GPU: " + instance.error().message());
  auto gpu = render::Gpu::try_new(*instance);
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
  std::vector<Drawn> drawn;
  for (HostWindow* window : hosts) {
    const auto format =
        window->host().runtime.srgb_output ? gpu::TextureFormat::Rgba8Unorm : gpu::TextureFormat::Rgba8UnormSrgb;
    drawn.push_back(Drawn{render::Renderer(device, format), std::nullopt, format});
  }
  const Picture back = backdrop(*options.desktop, desk_width, desk_height);
  const double gpu_init_ms = ms_since(gpu_start);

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
      if (auto routed = stack.route(events[next_event++], t, route); !routed) tooling::args::die(routed.error());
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

    Picture frame = back;
    for (const std::size_t h : stack.order()) {
      DeskHost& host = hosts[h]->host();
      if (!host.visible) continue;
      const std::uint32_t width = pixels(host.frame.width, scale);
      const std::uint32_t height = pixels(host.frame.height, scale);
      if (std::max(width, height) > limit) {
        tooling::args::die(fmt::format("--desktop: window {} is {}x{} pixels, over the GPU's {} a side", host.name, width,
                                       height, limit));
      }
      Drawn& d = drawn[h];
      if (!d.target || d.target->width != width || d.target->height != height) {
        d.target = render::Offscreen::with_format(device, width, height, d.format);
      }
      auto& rt = host.runtime;
      d.renderer.upload_images(device, queue, rt.image_atlas.pages);
      auto encoder = device.create_command_encoder("desktop frame");
      d.renderer.prepare(device, queue, rt.paint_resources(), rt.draw_list(), width, height);
      rt.note_retained_layers();
      rt.transparent_background = host.transparent;
      const color::Color background = rt.background_color();
      // The renderer's target holds premultiplied colour, as the compositing expects.
      d.renderer.draw(encoder, d.target->view,
                      render::Vec4{background.r * background.a, background.g * background.a, background.b * background.a, background.a});
      d.target->copy(encoder);
      d.renderer.submit(queue, std::move(encoder));
      const Picture window{width, height, d.target->read(device)};
      const auto at = stack.pixel_origin(h);
      composite(frame, window, base::sat_cast<int>(at[0]), base::sat_cast<int>(at[1]), host.corner_radius * scale,
                host.shadow);
    }
    frame_ms.push_back(ms_since(frame_start));

    // What the frame is for: the recorded range starts at S; --every K keeps every K-th of it.
    const bool recorded = i >= timeline.start_frame && i < timeline.start_frame + timeline.count;
    const bool dump = recorded && options.out && (i - timeline.start_frame) % options.every == 0;
    if (dump) {
      const auto path = *options.out / fmt::format("frame_{:04}.png", i - timeline.start_frame);
      if (auto wrote = render::write_png(path, frame.width, frame.height, frame.rgba); !wrote) {
        tooling::args::die(path.string() + ": " + wrote.error().code().message());
      }
    }
    if (options.snap && i == timeline.at_frame) {
      if (auto wrote = render::write_png(*options.snap, frame.width, frame.height, frame.rgba); !wrote) {
        tooling::args::die(options.snap->string() + ": " + wrote.error().code().message());
      }
    }
    if (i == 0 && options.first_pixels) {
      base::json::Value line = base::json::Value::object();
      line["frame_cpu_ms"] = frame_ms.back();
      line["gpu_init_ms"] = gpu_init_ms;
      line["headless_ms"] = ms_since(run_start);
      line["pixel_bytes"] = frame.rgba.size();
      std::printf("kivra-first-pixels %s\n",
                  base::json::to_text(line, base::json::Style::compact, base::json::KeyOrder::sorted).c_str());
      std::fflush(stdout);
    }
  }
  (void)device.poll(true);
  double mean_ms = 0;
  for (const double ms : frame_ms) mean_ms += ms / static_cast<double>(frame_ms.size());
  std::fprintf(stderr, "kivra: desktop of %zu windows, %llu frames in %.2f s wall, gpu init %.1f ms, frame cpu mean %.3f ms\n",
               stack.size(), static_cast<unsigned long long>(timeline.last_frame + 1), ms_since(loop_start) / 1000.0,
               gpu_init_ms, mean_ms);
}

}  // namespace kivra::desktop
