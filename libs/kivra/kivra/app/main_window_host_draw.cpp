// The main window host's drawing: fitting the window to its content and drawing a frame.

#include "kivra/app/main_window_host.hpp"
#include "kivra/app/main_window_host_native.hpp"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "base/panic.hpp"
#include "kivra/app/paint_frame.hpp"
#include "kivra/app/tooling_runs.hpp"
#include "kivra/edit/ime.hpp"
#include "kivra/gpu/vk/encoder.hpp"
#include "kivra/gpu/vk/surface.hpp"
#include "kivra/input/time.hpp"
#include "kivra/platform/display_link.hpp"
#include "kivra/platform/window_helpers.hpp"
#include "kivra/render/frame_log.hpp"
#include "kivra/render/prewarm.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/runtime/window/viewport.hpp"
#include "kivra/system_material/materials.hpp"
#include "kivra/window/pacing.hpp"
#include "kivra/window/settled_frame.hpp"
#include "kivra/window/link_window.hpp"
#include "kivra_motion/value.hpp"

namespace kivra::window::host {

namespace {

constexpr Duration kHostPaceStep = std::chrono::nanoseconds(16'667'000);

using render::frame_log_level;
bool frame_log_on() { return frame_log_level() > 0; }

// The calling thread's CPU time in milliseconds, for the frame trace.
double thread_cpu_ms() {
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) base::fatal("thread CPU clock unavailable");
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The thread's CPU clock at the frame's steps: its start, after the runtime's step, after the
// renderer's prepare, after the recording of the passes.
struct FrameCpu {
  double start;
  double stepped;
  double prepared;
  double drawn;
};

// KIVRA_FRAME_LOG's lines for a drawn frame: what the renderer drew again, and at level 2 the
// fragments shaded per record kind and where the main thread's part of the frame went.
void print_frame_log(const render::Renderer& renderer, std::uint32_t width, std::uint32_t height, FrameCpu cpu,
                     std::uint32_t pipelines_before) {
  const auto& d = renderer.last_damage();
  const double window = std::max(1.0, static_cast<double>(width) * height);
  char line[256];
  std::snprintf(line, sizeof line,
                "kivra: frame %s areas %u redrawn %.1f%% shaded %.2fx layers %u (%.2fx) hidden %u moved %.1f%% by %d,%d "
                "cpu %.1f ms",
                d.whole ? "whole" : "damaged", d.areas, 100.0 * static_cast<double>(d.pixels) / window,
                static_cast<double>(d.shaded) / window, d.layer_passes,
                static_cast<double>(d.layer_pixels) / window, d.hidden, 100.0 * static_cast<double>(d.scrolled) / window,
                d.scroll[0], d.scroll[1], thread_cpu_ms() - cpu.start);
  print_line(line);
  if (frame_log_level() == 2) {
    static constexpr const char* kKinds[render::kShadedKinds] = {"rect",     "shadow", "glyph", "inset", "gradient",
                                                                  "line",     "triangle", "image", "composite", "end",
                                                                  "dashed",   "ramp",   "effect", "backdrop"};
    std::string kinds = "kivra: shaded";
    for (std::size_t k = 0; k < render::kShadedKinds; ++k) {
      if (d.shaded_kinds[k] == 0) continue;
      char part[48];
      std::snprintf(part, sizeof part, " %s %.2fx", kKinds[k], static_cast<double>(d.shaded_kinds[k]) / window);
      kinds += part;
    }
    char part[80];
    std::snprintf(part, sizeof part, " in layers %.2fx; middles filled alone %.2fx",
                  static_cast<double>(d.shaded_layers) / window, static_cast<double>(d.solid) / window);
    print_line(kinds + part);
    // The areas drawn again, so that a frame that redraws more than it changed shows where.
    std::string areas = "kivra: areas";
    for (const auto& a : d.drawn) {
      char area[64];
      std::snprintf(area, sizeof area, " %ux%u+%u+%u", a[2], a[3], a[0], a[1]);
      areas += area;
    }
    print_line(areas);
    // Where the main thread's part of the frame went: the runtime's step (build, layout,
    // paint), the renderer's prepare, the recording of the passes, and the submission.
    std::snprintf(line, sizeof line,
                  "kivra: cpu step %.2f prepare %.2f draw %.2f submit %.2f ms copied %.2fx of %ux%u pipelines made %u",
                  cpu.stepped - cpu.start, cpu.prepared - cpu.stepped, cpu.drawn - cpu.prepared,
                  thread_cpu_ms() - cpu.drawn, static_cast<double>(d.copied) / window, width, height,
                  renderer.pipelines_made() - pipelines_before);
    print_line(line);
  }
}

}  // namespace

namespace {

// The window's swapchain as acquiring sees it; the texture stays here for the frame.
class SwapchainAcquire final : public pacing::AcquireSurface {
 public:
  SwapchainAcquire(NativeWin& win, gpu::vk::Device& device) : win_(win), device_(device) {}
  // The present log's number for the texture acquired, with --trace.
  std::optional<std::uint64_t> number;
  std::optional<bool> occluded() override {
    return !win_.visible->load(std::memory_order_acquire) && !win_.presume->load(std::memory_order_acquire);
  }
  pacing::SurfaceAnswer next() override {
    texture = win_.next_texture();
    switch (texture.status) {
      case gpu::vk::SurfaceTexture::Status::Good:
        if (win_.present_log) number = win_.present_log->acquired();
        return pacing::SurfaceAnswer::texture;
      case gpu::vk::SurfaceTexture::Status::Outdated:
        // The swapchain no longer matches the window: configured again for the next try.
        (void)configure(win_.surface(), device_, win_.config);
        return pacing::SurfaceAnswer::outdated;
      case gpu::vk::SurfaceTexture::Status::Occluded:
        return pacing::SurfaceAnswer::occluded;
      case gpu::vk::SurfaceTexture::Status::Lost:
        return pacing::SurfaceAnswer::lost;
      case gpu::vk::SurfaceTexture::Status::Timeout:
        return pacing::SurfaceAnswer::timeout;
    }
    return pacing::SurfaceAnswer::other;
  }
  std::expected<void, ConfigureError> reconfigure() override { return configure(win_.surface(), device_, win_.config); }

  gpu::vk::SurfaceTexture texture;

 private:
  NativeWin& win_;
  gpu::vk::Device& device_;
};

// A clear colour as the window's pixels hold it (0xRRGGBB): an sRGB target encodes it as it
// writes, any other takes it as it is.
std::uint32_t drawn_rgb(const color::Color& c, gpu::TextureFormat format) {
  const bool encodes = gpu::is_srgb(format);
  const auto channel = [&](float v) {
    if (encodes) v = kivra_motion::value::srgb_encode(v);
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0F, 1.0F) * 255.0F));
  };
  return channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

// Paint's material regions (points) as the materials take them (window pixels).
std::vector<system_material::MaterialDraw> material_draws(const std::vector<runtime::paint::MaterialRegion>& regions, float scale) {
  std::vector<system_material::MaterialDraw> out;
  for (const runtime::paint::MaterialRegion& r : regions) {
    out.push_back(system_material::MaterialDraw{r.rect.x0 * scale, r.rect.y0 * scale, r.rect.width() * scale,
                                                r.rect.height() * scale, r.id.value, r.radius * scale, r.alpha,
                                                r.kind == 1, r.continuous});
  }
  return out;
}

}  // namespace

std::optional<app::SizePoints> WindowHost::playground_growth() {
  const playground::Playground* pg = runtime_.tooling().playground.get();
  if (pg == nullptr || !pg->open) {
    grown_for_.reset();
    return std::nullopt;
  }
  // Asked once for each entry shown, so a window the user made smaller again stays so.
  if (!win_ || grown_for_ == pg->current) return std::nullopt;
  grown_for_ = pg->current;
  auto wanted = pg->window_for_stage(pg->current, {runtime_.window().width, runtime_.window().height});
  if (!wanted) return std::nullopt;
  // A stage larger than the screen's work area scrolls in a window that fills it.
  if (const auto screen = win_->window.screen_frame()) {
    wanted->first = std::min(wanted->first, (*screen)[2] / win_->scale);
    wanted->second = std::min(wanted->second, (*screen)[3] / win_->scale);
  }
  return app::SizePoints{wanted->first, wanted->second};
}

void WindowHost::fit_window(bool animate, double time) {
  if (!content_request_) {
    if (const auto grown = playground_growth()) content_request_ = ContentSizeRequest{*grown, false, std::nullopt};
  }
  // The content height a commit measured asks for that height at the runtime's width; a request
  // of the app's own comes first.
  if (auto resize = runtime_.take_resize_request(); resize && in_.options.content_fit && !content_request_) {
    std::optional<frame::Spring> spring;
    const auto [duration, bounce] = resize->spring;
    if (resize->animate && duration > 0.0F && duration < 10000.0F && bounce > -1.0F && bounce < 1.0F) {
      spring = frame::Spring::smooth(duration, bounce);
    }
    content_request_ = ContentSizeRequest{app::SizePoints{runtime_.window().width, resize->height}, false, spring};
  }
  auto request = std::exchange(content_request_, std::nullopt);
  if (!request) return;
  const auto size = request->size ? std::optional(fitted_size(*request->size, in_.options)) : std::nullopt;
  if (size) content_size_ = size;
  if (!win_) return;
  const float scale = win_->scale;
  const auto [px, py] = win_->window.position();
  const auto [pw, ph] = win_->window.inner_size();
  frame::Frame current{px / scale, py / scale, pw / scale, ph / scale};
  if (anim_) current = anim_->to;
  frame::Frame target = current;
  if (size) {
    target.width = size->width;
    target.height = size->height;
  }
  if (const auto screen = win_->window.screen_frame()) {
    const float sx = (*screen)[0] / scale;
    const float sy = (*screen)[1] / scale;
    const float sw = (*screen)[2] / scale;
    const float sh = (*screen)[3] / scale;
    if (request->centre) {
      std::tie(target.x, target.y) = centred_origin(sx, sy, sw, sh, target.width, target.height);
    } else {
      // Kept on the screen: a window that grows past the screen's edge moves back in.
      const float far_x = std::max(current.x + current.width, sx + sw);
      const float far_y = std::max(current.y + current.height, sy + sh);
      target.x = std::max(sx, std::min(target.x, far_x - target.width));
      target.y = std::max(sy, std::min(target.y, far_y - target.height));
    }
  }
  target = frame::snap(target, scale);
  std::optional<frame::Spring> spring = request->spring;
  if (!spring && !size && anim_ && anim_->spring) spring = anim_->spring;
  if (!animate || !spring) {
    anim_.reset();
    win_->window.set_frame(static_cast<std::int32_t>(std::lround(target.x * scale)),
                           static_cast<std::int32_t>(std::lround(target.y * scale)),
                           static_cast<std::int32_t>(std::lround(target.width * scale)),
                           static_cast<std::int32_t>(std::lround(target.height * scale)));
    expected_size_ = {target.width, target.height};
    note_origin(target.x, target.y);
    request_redraw();
    return;
  }
  anim_ = frame::FrameAnim::retarget(anim_, spring, current, target, time);
  last_origin_ = {px / scale, py / scale};
}

void WindowHost::note_origin(float x, float y) {
  last_origin_ = {x, y};
  if (runtime_.set_screen_origin(x, y)) request_redraw();
}

std::pair<std::int32_t, std::int32_t> WindowHost::follow_geometry(bool prewarm, bool in_resize, Instant frame_time) {
  gpu::vk::Device device = gpu_->device;
  // Geometry: the frame animation moves the window; the surface and the viewport follow the
  // window's inner size.
  const double t =
      runtime_.clock().origin ? std::chrono::duration<double>(frame_time - *runtime_.clock().origin).count() : 0.0;
  if (!prewarm && !in_resize) {
    fit_window(true, t);
    if (anim_ && !idle_) {
      const auto [px, py] = win_->window.position();
      const std::pair<float, float> origin{px / win_->scale, py / win_->scale};
      const auto f = frame::follow(*anim_, last_origin_, origin, t, win_->scale);
      win_->window.set_frame(static_cast<std::int32_t>(std::lround(f.x * win_->scale)),
                             static_cast<std::int32_t>(std::lround(f.y * win_->scale)),
                             static_cast<std::int32_t>(std::lround(f.width * win_->scale)),
                             static_cast<std::int32_t>(std::lround(f.height * win_->scale)));
      expected_size_ = {f.width, f.height};
      note_origin(f.x, f.y);
      if (anim_->settled(t)) anim_.reset();
    }
  }
  const auto inner = win_->window.inner_size();
  const auto [inner_w, inner_h] = inner;
  win::resize_surface(win_->surface(), device, win_->config, static_cast<std::uint32_t>(std::max(inner_w, 0)),
                      static_cast<std::uint32_t>(std::max(inner_h, 0)));
  shape_window();
  (void)runtime::set_viewport(runtime_, static_cast<float>(inner_w) / win_->scale,
                              static_cast<float>(inner_h) / win_->scale, win_->scale, in_.options.content_fit);
  retry_at_.reset();
  return inner;
}

window::FrameFacts WindowHost::frame_facts() {
  window::FrameFacts f = window::runtime_facts(runtime_);
  f.background = runtime_.background_color();
  f.width = win_->config.width;
  f.height = win_->config.height;
  f.format = win_->config.format;
  f.pixel_scale = win_->scale;
  f.transparent = win_->transparent;
  return f;
}

bool WindowHost::paint_hook(gpu::vk::Device& device, const gpu::vk::Queue& queue, gpu::vk::CommandEncoder& encoder,
                            const gpu::vk::TextureView& target_view) {
  // Whether the frame differs from the last one only where the renderer drew again: so unless a
  // paint hook's picture changed (or it says nothing of it).
  if (!in_.description.paint) return true;
  const std::uint32_t width = win_->config.width;
  const std::uint32_t height = win_->config.height;
  bool drew_nothing = false;
  in_.description.paint(runtime_.state(), app::PaintFrame{device, queue, encoder, target_view, win_->config.format,
                                                          width, height, win_->scale, runtime_, paint_store_,
                                                          nullptr, &drew_nothing});
  bool only_drawn_changed = false;
  if (in_.description.paint_stamp) {
    const std::uint64_t stamp = in_.description.paint_stamp(runtime_.state());
    only_drawn_changed = stamp == paint_stamp_;
    paint_stamp_ = stamp;
  }
  // What the hook drew is not in the kept picture: the next frame copies all of it into each
  // target. A frame it drew nothing into holds the picture alone.
  if (!drew_nothing) renderer_->forget_targets();
  return only_drawn_changed;
}

void WindowHost::draw(bool in_resize) {
  if (!win_ || !gpu_ || !renderer_) return;
  // The layers' warm-up came on the queue behind the first frame and before this one.
  layer_warm_up_.reset();
  gpu::vk::Device device = gpu_->device;
  // A hidden window draws only in a host that draws while hidden: its prewarm frames keep the
  // hidden window's picture current, so that a reveal shows it at once.
  const bool prewarm = in_.draws_while_hidden && !shown_;
  if (!prewarm && (!shown_ || hidden_after_skip_)) {
    on_hidden();
    return;
  }
  const Instant now = Clock::now();
  const double cpu_start = trace_ || frame_log_on() ? thread_cpu_ms() : 0.0;
  const std::uint32_t pipelines_before = renderer_ ? renderer_->pipelines_made() : 0;
  const bool continuous = !idle_;
  // A window waiting to map draws its frame now, whatever the pace.
  const bool waiting_map = map_at_present_ != MapAtPresent::no;
  if (!in_resize && !waiting_map && retry_at_ && *retry_at_ > now && !win_->first.reveal_requested) return;
  if (!prewarm && win_->window.minimized()) {
    meter_.skipped();
    frame_missed(pacing::MissKind::not_now, false, now);
    return;
  }
  const bool by_turn = std::exchange(redraw_by_turn_, false);
  std::optional<Instant> target;
  bool deferred = false;
  if (!prewarm && !in_resize && by_turn && win_->link) deferred = win_->link->defers_start(now);
  // Too soon after the last frame: the link's next tick brings the turn that draws. The idle
  // check below still runs, so that an unchanged frame goes idle now rather than a tick later.
  bool held_back = false;
  if (!prewarm && !in_resize && !waiting_map && !deferred && win_->link) {
    const auto next = win_->link->next_frame(now);
    held_back = next.kind == platform::display_link::NextFrame::Kind::wait;
    if (next.kind == platform::display_link::NextFrame::Kind::at) target = next.at;
  }
  if (!prewarm) meter_.redraw(display_link_running() || deferred);

  const auto [inner_w, inner_h] = follow_geometry(prewarm, in_resize, target.value_or(now));

  bool stepped = false;
  bool changed = false;
  if (by_turn && !prewarm && !in_resize && !frame_limit_ && win_->settled && !forced_ && runtime_.window().visible && !anim_ &&
      !content_request_) {
    changed = step_clock(target.value_or(now), false).first;
    stepped = true;
    const std::uint64_t stamp = in_.description.paint_stamp ? in_.description.paint_stamp(runtime_.state()) : 0;
    if (!changed && stamp == paint_stamp_ && window::frame_unchanged(win_->settled, frame_facts())) {
      // Nothing would differ from the frame on screen: stop pacing and go idle.
      idle_ = true;
      stop_pacing();
      meter_.set_pacing(frame_pacing(false));
      notify_observer(HostCode::idle, now, target);
      return;
    }
  }
  if (held_back) {
    // A frame that stepped and changed is owed: the next turn's step finds nothing new, and
    // must still draw it.
    if (stepped && changed) forced_ = true;
    redraw_by_turn_ = by_turn;
    idle_ = false;  // a frame is owed to the link's next tick
    return;
  }
  if (deferred && win_->link) (void)win_->link->next_frame(now);

  win_->presume->store(prewarm, std::memory_order_release);
  SwapchainAcquire acquired(*win_, device);
  const auto miss = pacing::acquire_checked(acquired, 1, meter_, !prewarm);
  if (miss) {
    win_->presume->store(false, std::memory_order_release);
    if (prewarm) {
      retry_at_ = win_->first.missed(now, win_->first_retry);
      notify_observer(HostCode::skipped, now, std::nullopt);
    } else {
      frame_missed(*miss, stepped, now);
    }
    return;
  }
  if (!prewarm && !runtime_.window().visible && inner_w > 0 && inner_h > 0) {
    set_runtime_visible(true);
    runtime_.request_relayout();
    runtime_.request_repaint();
  }
  if (prewarm) {
    runtime_.request_relayout();
    runtime_.request_repaint();
    if (!stepped) {
      clock_.hold(now);
      changed = runtime_.advance(0, 0);
    }
  } else if (!stepped) {
    changed = step_clock(target.value_or(now), false).first;
  }
  win_->missed.backoff = pacing::kRetryFloor;
  win_->first_retry = 16ms;
  if (prewarm) {
    win_->hidden.last = now;
    win_->hidden.due = false;
  }

  const color::Color background = runtime_.background_color();
  // The renderer clears to the scene's background and draws the runtime's display list over it.
  const std::uint32_t width = win_->config.width;
  const std::uint32_t height = win_->config.height;
  const auto queue = device.queue();
  // The images paint placed and the glyph atlas pages of the window's text system: the renderer
  // uploads their dirty rows.
  const double cpu_stepped = frame_log_on() ? thread_cpu_ms() : 0.0;
  renderer_->upload_images(device, queue, runtime_.image_pages());
  renderer_->prepare_surfaces(device, queue, runtime_.surface_draws(), width, height);
  renderer_->prepare(device, queue, runtime_.paint_resources(), runtime_.draw_list(), width, height);
  runtime_.note_retained_layers();
  const double cpu_prepared = frame_log_on() ? thread_cpu_ms() : 0.0;
  // The input method follows the focused field's caret where this frame paints it.
  if (const auto& caret = runtime_.paint().display.caret) {
    win_->window.set_text_input_rect(caret->x0, caret->y0, caret->width(), caret->height(), win_->scale);
  }
  help_regions_.clear();
  for (const auto& h : runtime_.paint().display.help) help_regions_.push_back({{h.rect.x0, h.rect.y0, h.rect.x1, h.rect.y1}, h.text});
  native_help_.sync(help_sink_, win_->scale, help_regions_);
  auto encoder = device.create_command_encoder("frame");
  const auto target_view = acquired.texture.texture->create_view();
  const render::Vec4 clear{background.r, background.g, background.b, background.a};
  // The renderer keeps the window's last picture and draws only what changed; a paint hook draws
  // over the copy each frame, outside the kept picture.
  renderer_->draw_damaged(encoder, *acquired.texture.texture, clear);
  const bool only_drawn_changed = paint_hook(device, queue, encoder, target_view);
  const double cpu_drawn = frame_log_on() ? thread_cpu_ms() : 0.0;
  renderer_->submit(queue, std::move(encoder));
  if (!prewarm && frame_log_on()) {
    print_frame_log(*renderer_, width, height, {cpu_start, cpu_stepped, cpu_prepared, cpu_drawn}, pipelines_before);
  }
  // Materials that just activated want a fresh frame with their views in place.
  if (win_->materials.update(true, !runtime_.paint().display.materials.empty())) forced_ = true;
  win_->materials.sync(material_draws(runtime_.paint().display.materials, win_->scale), win_->scale);
  if (!win_->transparent) {
    // Where the window has no picture yet (mapping, growing, exposed) the server fills it with
    // the frame's background rather than what was under it.
    const std::uint32_t rgb = drawn_rgb(background, win_->config.format);
    if (win_->background_rgb != rgb && platform::x11::set_background_rgb(win_->window.native_display(),
                                                                        static_cast<unsigned long>(win_->window.native_window_number()), rgb)) {
      win_->background_rgb = rgb;
    }
  }
  if (map_at_present_ != MapAtPresent::no) {
    // The window maps once its first frame is finished, and that frame is presented at once.
    (void)device.poll(true);
    map_waiting_window();
  }
  const Instant presenting = Clock::now();
  // The hook draws the same picture over the same places each frame while its stamp holds, so
  // the frame changed only where the renderer drew again; else it goes whole.
  std::optional<std::span<const gpu::vk::HostPresentSurface::Area>> drawn;
  if (only_drawn_changed) drawn = renderer_->last_damage().drawn;
  const bool presented = win_->present(queue, acquired.texture, drawn);
  win_->presume->store(false, std::memory_order_release);
  // The display link's target is when the frame is meant to be shown.
  if (presented) runtime_.finish_interaction(Clock::now(), target);
  if (trace_ && !prewarm) {
    const auto since = [&](Instant at) { return std::chrono::duration<double, std::milli>(at - trace_start_).count(); };
    trace_->frame(runtime_, target ? std::optional<double>(since(*target)) : std::nullopt, acquired.number, continuous,
                  since(now), thread_cpu_ms() - cpu_start);
  }
  if (!presented) {
    // A failed present did not reach the screen: the next frame's acquire tells why, and the
    // frame is owed.
    forced_ = true;
    frame_missed(pacing::MissKind::not_yet, true, now);
    return;
  }
  if (!win_->first.frame_ready) {
    // Polled without waiting: the frame is ready once the GPU has finished it.
    const bool done = in_.frame_done ? in_.frame_done() : device.poll(false) != gpu::vk::PollStatus::WorkRemains;
    if (done) win_->first.frame_ready = true;
  }
  meter_.presented();
  if (!prewarm) note_on_screen();
  if (win_->link) {
    win_->link->presented(Clock::now());
  } else {
    SdlLinkWindow on_display(win_->window);
    win_->link = platform::display_link::DisplayLink::retry(on_display, link_wake(), link_services());
  }
  {
    const auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
    notify_observer(HostCode::frame, presenting, target,
                    HostPayload{1, seconds(presenting - now), target ? seconds(*target - presenting) : 0.0});
  }

  pace_after_frame(prewarm, changed, presented, now, device, queue);
}

void WindowHost::pace_after_frame(bool prewarm, bool changed, bool presented, Instant now, gpu::vk::Device& device,
                                  const gpu::vk::Queue& queue) {
  const bool was_forced = std::exchange(forced_, false);
  idle_ = !changed && !anim_ && !(was_forced && win_->settled && !window::frame_unchanged(win_->settled, frame_facts()));
  // A traced run with a frame limit ends at its last frame, or once the window has rested for a
  // quarter second of frames (nothing changed, nothing moved and nothing asked for a later frame),
  // after which no frame of its own would come: the loop retires the host.
  if (frame_limit_ && !prewarm) {
    ++traced_frames_;
    const bool at_rest = idle_ && first_completed_ && !runtime_.has_pending_work() && !window::pacing::paced_wake(runtime_);
    rested_frames_ = at_rest ? rested_frames_ + 1 : 0;
    if (traced_frames_ >= *frame_limit_ || rested_frames_ >= kRestedFramesToEnd) {
      if (trace_) trace_->settle_presents();
      // The run ends with the traced window, whatever other windows the app keeps.
      asked_.quit = true;
      closed_ = true;
      stop_pacing();
      return;
    }
  }

  if (!prewarm) window::note_settled_frame(win_->settled, frame_facts(), true, false);
  if (prewarm) {
    stop_pacing();
    return;
  }
  if (auto steady = win_->launch.settle(idle_, now)) {
    win_->config.desired_maximum_frame_latency = *steady;
    (void)configure(win_->surface(), device, win_->config);
  }
  const bool keep_pacing = !idle_ || frame_limit_.has_value();
  if (keep_pacing) {
    // The display link's ticks bring the next frames; without one, one 60 Hz period after this.
    if (!win_->link || !win_->link->start()) retry_at_ = now + kHostPaceStep;
  } else {
    stop_pacing();
    // Once the shown window first rests, off the way to its first frame: the pipeline of text in
    // layers, which a page with a text field draws at its first frame.
    if (presented) renderer_->warm_layer_text(queue);
  }
  meter_.set_pacing(frame_pacing(keep_pacing));
}

kivra::frame::surface_stats::Pacing WindowHost::frame_pacing(bool redrawing) const {
  return platform::display_link::pacing(win_ ? win_->link.get() : nullptr, redrawing).first;
}

std::function<void()> WindowHost::link_wake() const {
  return [proxy = in_.proxy, slot = in_.slot] { proxy.send(WakeEvent{WakeEvent::Kind::display_link, slot, 0}); };
}

}  // namespace kivra::window::host
