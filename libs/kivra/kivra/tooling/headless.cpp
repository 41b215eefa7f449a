#include "kivra/tooling/headless.hpp"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "base/file.hpp"
#include "base/json_tree.hpp"
#include "base/json_value.hpp"
#include "base/sat_cast.hpp"
#include "kivra/app/menu_sync.hpp"
#include "kivra/app/paint_frame.hpp"
#include "kivra/edit/keys.hpp"
#include "kivra/gpu/backend.hpp"
#include "kivra/motion_gate/evidence.hpp"
#include "kivra/motion_gate/sampler.hpp"
#include "kivra/input/canvas_input.hpp"
#include "kivra/app/playground_install.hpp"
#include "kivra/app/window_fit.hpp"
#include "kivra/playground/playground.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/window/viewport.hpp"
#include "kivra/shortcuts/parse.hpp"
#include "kivra/shortcuts/service.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/tooling/args.hpp"
#include "kivra/tooling/desktop.hpp"
#include "kivra/tooling/frame_targets.hpp"
#include "kivra/tooling/frame_trace.hpp"
#include "kivra/tooling/export.hpp"
#include "kivra/tooling/gate.hpp"
#include "kivra/tooling/interaction.hpp"
#include "kivra/tooling/headless_pump.hpp"
#include "kivra/tooling/headless_run.hpp"
#include "kivra/tooling/keycaps_layer.hpp"
#include "kivra/tooling/readback.hpp"
#include "kivra/tooling/record.hpp"
#include "kivra/tooling/script.hpp"
#include "kivra/tooling/script_input.hpp"
#include "kivra/tooling/snapshot.hpp"
#include "kivra/tooling/strip.hpp"
#include "kivra/tooling/timeline.hpp"
#include "kivra/tooling/windows.hpp"
#include "kivra/window/window_frame.hpp"

namespace kivra::tooling::headless {

namespace {

using Clock = std::chrono::steady_clock;
using base::json::Value;

double ms_since(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// --- Delivering the script's events.

// What delivery keeps between events.
struct Delivery {
  std::array<float, 2> press{};  // the last button press, the origin before any
  std::array<float, 2> base{};   // the base of Resize events, the viewport at first
};

std::array<float, 2> target(const Ev& ev, const Delivery& d, const reads::RuntimeReads& reads,
                            const runtime::RuntimeCore& rt) {
  if (const auto* key = std::get_if<at::Key>(&ev.at)) {
    const auto point = reads.element_point(key->key);
    if (!point) args::die("script: no element with key " + key->key);
    return *point;
  }
  if (const auto* point = std::get_if<at::Point>(&ev.at)) return {point->x, point->y};
  const auto& offset = std::get<at::Offset>(ev.at);
  // A wheel or gesture without a target acts at the release a held press keeps; with none, where
  // the pointer is, as a real one does (the last release or move left it there); the window's
  // corner only before the pointer ever came in.
  if (script_input::acts_at_pointer(ev.kind)) {
    if (const auto release = rt.pointer().pending_release()) return {release->x, release->y};
    return rt.pointer().pointer ? std::array<float, 2>{rt.pointer().pointer->x, rt.pointer().pointer->y} : std::array<float, 2>{0, 0};
  }
  return {d.press[0] + offset.dx, d.press[1] + offset.dy};
}

struct Window {
  runtime::Runtime<app::SceneState>& runtime;
  const reads::RuntimeReads& reads;
  const app::AppHandle& app;
  shortcuts::service::Guard& shortcuts;
  const app::ReopenHook& reopen;
  KeycapsLayer* keycaps = nullptr;  // with --keys or --pointer
};

// A scripted pick's answer: the point, the script time and the element found (null for none).
Value picked_json(float x, float y, double t, const std::optional<el::pick::Picked>& picked) {
  Value line = Value::object();
  line["at"] = Value::array({static_cast<double>(x), static_cast<double>(y)});
  line["t"] = t;
  if (picked) {
    line["path"] = picked->path;
    line["key"] = picked->key ? Value(*picked->key) : Value(nullptr);
  } else {
    line["path"] = Value(nullptr);
  }
  return line;
}

void deliver(const Ev& ev, Delivery& d, Window& w) {
  auto& rt = w.runtime;
  if (std::holds_alternative<ev_kind::Mark>(ev.kind)) return;
  const auto [x, y] = target(ev, d, w.reads, rt);
  if (w.keycaps != nullptr) {
    const auto key = script_input::pressed_key(ev.kind);
    script_input::show_keycaps(ev, x, y, *w.keycaps, key.get());
  }
  if (script_input::presses(ev.kind)) d.press = {x, y};
  if (script_input::deliver(rt, ev.kind, x, y, d.base)) return;
  std::visit(
      [&](const auto& k) {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, ev_kind::Focus>) {
          rt.window_focus_changed(k.focused);
        } else if constexpr (std::is_same_v<T, ev_kind::Menu>) {
          if (auto picked = native_menu::pick(w.app, k.id, false, 0); !picked) {
            args::die("script menu: " + picked.error().text());
          }
        } else if constexpr (std::is_same_v<T, ev_kind::PopupAnswer>) {
          if (const auto answered = rt.answer_popup_menu(k.id); answered != runtime::RuntimeCore::PopupAnswer::answered) {
            args::die("script pop-up menu: " + script_input::popup_failure(answered, k.id));
          }
        } else if constexpr (std::is_same_v<T, ev_kind::FileDialogAnswer>) {
          if (auto answered = rt.answer_file_dialog(k.path); !answered) {
            args::die("script file dialog: " + answered.error().display_text());
          }
        } else if constexpr (std::is_same_v<T, ev_kind::Shortcut>) {
          if (auto pressed = shortcuts::service::trigger(w.shortcuts.inner(), k.chord); !pressed) {
            args::die("script shortcut: " + pressed.error().text());
          }
        } else if constexpr (std::is_same_v<T, ev_kind::Pick>) {
          // The element registry answers against the frame last drawn; the answer is one line
          // on standard output that the script's reader finds by its name.
          (void)rt.run_with_tx([&](states::States&, el::tx::Tx& tx) {
            tx.pick(x, y, el::pick::PickAnswer([x, y, t = ev.t](states::States&, std::optional<el::pick::Picked> picked, el::tx::Tx&) {
                      std::printf("kivra-picked %s\n", base::json::to_text(picked_json(x, y, t, picked), base::json::Style::compact).c_str());
                      std::fflush(stdout);
                    }),
                    k.scope, k.transparent);
            return false;
          });
        } else if constexpr (std::is_same_v<T, ev_kind::Reopen>) {
          if (w.reopen) {
            (void)rt.run_with_tx([&hook = w.reopen](states::States& s, el::tx::Tx& tx) { return hook(s, tx); });
            rt.request_rebuild();
          }
        }
      },
      ev.kind);
}

// --- The summaries.

struct FrameTimes {
  std::vector<double> all;
  std::vector<double> animating;
  std::vector<double> at_rest;
};

void print_summaries(const Timeline& timeline, const FrameTimes& times, double gpu_init_ms, double wall_s,
                     const reads::RuntimeReads& reads) {
  const std::string fps = record::fps_text(timeline.fps);
  const std::size_t frames = times.all.size();
  if (timeline.count > 0) {
    std::fprintf(stderr, "kivra: %zu frames in %.2f s wall (%.1f frames/s)\n", frames, wall_s,
                 static_cast<double>(frames) / wall_s);
  }
  const double first = times.all.empty() ? 0.0 : times.all.front();
  double mean = first;
  if (frames > 1) {
    double sum = 0;
    for (std::size_t i = 1; i < frames; ++i) sum += times.all[i];
    mean = sum / static_cast<double>(frames - 1);
  }
  const Percentiles all = percentiles(times.all);
  std::fprintf(stderr,
               "kivra: %zu frames at %s fps, gpu init %.1f ms, first frame %.2f ms, frame cpu mean %.3f ms p50 %.3f "
               "p95 %.3f max %.3f, %zu instances\n",
               frames, fps.c_str(), gpu_init_ms, first, mean, all.p50, all.p95, all.max, reads.instances());
  const Percentiles moving = percentiles(times.animating);
  const Percentiles resting = percentiles(times.at_rest);
  std::fprintf(stderr,
               "kivra: animating frames %zu (cpu p50 %.3f p95 %.3f ms), at-rest frames %zu (the window draws none; "
               "forced cpu p50 %.3f p95 %.3f ms), layout nodes %zu, glyphs %llu\n",
               times.animating.size(), moving.p50, moving.p95, times.at_rest.size(), resting.p50, resting.p95,
               reads.layout_nodes(), static_cast<unsigned long long>(reads.glyphs()));
}

std::vector<crop::Element> crop_listing(const reads::RuntimeReads& reads) {
  std::vector<crop::Element> out;
  for (const auto& e : reads.listing()) out.push_back(crop::Element{e.exiting, e.key, e.path, e.rect, e.parent});
  return out;
}


// Whether the window's root background is dark; the appearance when it paints none.
// A window that fits its content follows the height its last commit measured, as a host moves
// it: on the commit's spring from where the window is now (at once when it asks for no motion),
// sampled at the frame's time on the device pixel grid and handed to the runtime. The frame
// target keeps its pixel size; the runtime lays out at the window's.
void follow_content(std::optional<window::frame::FrameAnim>& anim, runtime::RuntimeCore& rt,
                    const windows::WindowOptions& fit, double t) {
  namespace frame = window::frame;
  if (auto resize = rt.take_resize_request()) {
    const frame::Frame now{rt.window().screen_x, rt.window().screen_y, rt.window().width, rt.window().height};
    frame::Frame target = anim ? anim->to : now;
    target.height = window::host::fitted_height(resize->height, fit);
    target = frame::snap(target, rt.window().pixel_scale);
    const auto [duration, bounce] = resize->spring;
    std::optional<frame::Spring> spring;
    if (resize->animate && duration > 0.0F && duration < 10000.0F && bounce > -1.0F && bounce < 1.0F) {
      spring = frame::Spring::smooth(duration, bounce);
    }
    if (spring) {
      anim = frame::FrameAnim::retarget(anim, spring, now, target, t);
    } else {
      anim.reset();
      (void)runtime::set_viewport(rt, target.width, target.height, rt.window().pixel_scale, true);
    }
  }
  if (!anim) return;
  const frame::Frame at = frame::snap(anim->sample(t).first, rt.window().pixel_scale);
  (void)runtime::set_viewport(rt, at.width, at.height, rt.window().pixel_scale, true);
  if (anim->settled(t)) anim.reset();
}

bool window_is_dark(const runtime::RuntimeCore& rt) {
  switch (rt.background_is_dark()) {
    case runtime::RuntimeCore::Darkness::dark:
      return true;
    case runtime::RuntimeCore::Darkness::light:
      return false;
    case runtime::RuntimeCore::Darkness::unknown:
      break;
  }
  return rt.window().appearance == theme::Appearance::dark;
}

// The app's size limits for a window that fits its content: its options', else its description's
// minimum; none for a window that does not.
std::optional<windows::WindowOptions> content_fit_limits(app::App& app) {
  if (!app.window_options().content_fit) return std::nullopt;
  std::optional<windows::WindowOptions> fit = app.window_options();
  if (!fit->min_size && app.description().min_size) {
    fit->min_size = windows::PointSize{app.description().min_size->width, app.description().min_size->height};
  }
  return fit;
}

// The runtime's configuration for the run's window, its text in the app's font pair (the first two
// entries of its text settings; the built-in Inter for one it leaves empty).
runtime::Config runtime_config_of(float width_pt, float height_pt, float scale, const app::TextSettings& text) {
  runtime::Config config;
  config.width = width_pt;
  config.height = height_pt;
  config.pixel_scale = scale;
  const auto& entries = text.entries;
  config.text = std::make_shared<text::TextSystem>(text::TextSystem::for_window(
      {}, text::families::Pair{entries[0].empty() ? "Inter" : entries[0], entries[1].empty() ? "Inter" : entries[1]}));
  return config;
}

// The crop rectangles in pixels, halves away from zero and never below 0.
std::vector<PixelRect> pixel_regions(const std::vector<windows::CropRect>& rects, float scale) {
  std::vector<PixelRect> regions;
  for (const windows::CropRect& c : rects) {
    const auto px = [scale](float v) { return base::sat_cast<std::uint32_t>(std::max(std::round(v * scale), 0.0F)); };
    regions.push_back(PixelRect{px(c.x), px(c.y), px(c.w), px(c.h)});
  }
  return regions;
}

// What frame `i`'s pixels are for.
Shot shot_of(const Timeline& timeline, const windows::RunOptions& options, std::uint64_t i) {
  Shot shot;
  shot.frame = i;
  const bool recorded = i >= timeline.start_frame && i < timeline.start_frame + timeline.count;
  shot.dump = recorded && (options.out || options.strip) && (i - timeline.start_frame) % options.every == 0;
  shot.video = recorded && options.video.has_value();
  shot.snap = i == timeline.at_frame && options.snap.has_value();
  return shot;
}

// Serves a place request on the virtual desktop and prints the frame the window took there; the
// printed line, which the tree carries.
Value placed_line(const desktop::displays::VirtualDesktop& desk, runtime::RuntimeCore& rt, const app::Placement& placement,
                  double t) {
  const auto placed = desk.place(placement.display, placement.x, placement.y, rt.window().width, rt.window().height);
  (void)rt.set_screen_origin(placed.frame[0], placed.frame[1]);
  Value line = Value::object();
  line["display"] = placed.display;
  line["frame"] = Value::array({static_cast<double>(placed.frame[0]), static_cast<double>(placed.frame[1]),
                                static_cast<double>(placed.frame[2]), static_cast<double>(placed.frame[3])});
  line["t"] = t;
  std::printf("kivra-placed %s\n", base::json::to_text(line, base::json::Style::compact).c_str());
  std::fflush(stdout);
  return line;
}

// The timings of the way to the first pixels, printed as one line.
struct FirstPixels {
  double frame_cpu_ms;
  double gpu_init_ms;
  double headless_ms;
  std::size_t pixel_bytes;
  double readback_ms;
  double runtime_ms;
  double state_ms;
};

void print_first_pixels(const FirstPixels& first) {
  Value line = Value::object();
  line["frame_cpu_ms"] = first.frame_cpu_ms;
  line["gpu_init_ms"] = first.gpu_init_ms;
  line["headless_ms"] = first.headless_ms;
  line["pixel_bytes"] = first.pixel_bytes;
  line["readback_ms"] = first.readback_ms;
  line["runtime_ms"] = first.runtime_ms;
  line["state_ms"] = first.state_ms;
  std::printf("kivra-first-pixels %s\n", base::json::to_text(line, base::json::Style::compact).c_str());
  std::fflush(stdout);
}

}  // namespace

Chrome chrome_of(const app::TrafficLights& lights) {
  Chrome chrome;
  if (lights.origin) chrome.traffic_light_origin = TrafficLightOrigin{lights.origin->first, lights.origin->second};
  chrome.traffic_lights = lights.standard;
  return chrome;
}

std::string box_text(const std::array<float, 4>& box) {
  std::string out = "[";
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) out += ", ";
    out += base::json::format_double(std::round(static_cast<double>(box[i]) * 100.0) / 100.0);
  }
  return out + "]";
}

void write_tree(const std::filesystem::path& path, const Value& tree) {
  const std::string text = base::json::to_text(tree, base::json::Style::pretty, base::json::KeyOrder::sorted);
  auto file = base::file::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!file) args::die(path.string() + ": " + file.error().code().message());
  if (auto wrote = base::file::write_all(file->get(), text); !wrote) {
    args::die(path.string() + ": " + wrote.error().code().message());
  }
}

// After the last frame: the evidence the environment asks for, then the checks, one finding a
// line. Findings never change the run's outcome; a findings file that cannot be written does.
void write_findings(const std::filesystem::path& path, const motion_gate::check::Recording& recording) {
  motion_gate::gate::evidence("", recording, path);
  std::string text;
  for (const motion_gate::check::Finding& f : motion_gate::check::check(recording)) {
    text += f.text();
    text += '\n';
  }
  auto file = base::file::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!file) args::die(path.string() + ": " + file.error().code().message());
  if (auto wrote = base::file::write_all(file->get(), text); !wrote) {
    args::die(path.string() + ": " + wrote.error().code().message());
  }
}

void write_shot(Outputs& out, const Shot& shot, std::vector<std::uint8_t> pixels) {
  if (out.lights) paint_traffic_lights(pixels, out.width, out.height, *out.lights, out.scale);
  if (shot.dump) {
    if (out.options.strip) out.tiles.push_back(strip::tile(pixels, out.width, out.height, out.regions, out.gap));
    if (out.options.out) {
      char name[40];
      std::snprintf(name, sizeof name, "frame_%04llu.png",
                    static_cast<unsigned long long>(shot.frame - out.timeline.start_frame));
      if (auto queued = out.writer.png(*out.options.out / name, pixels); !queued) args::die(queued.error().message());
    }
  }
  if (shot.snap) {
    const std::filesystem::path& path = *out.options.snap;
    const auto wrote = out.snap_rect ? render::write_png(path, out.snap_rect->w, out.snap_rect->h,
                                                         crop::crop(pixels, out.width, *out.snap_rect))
                                     : render::write_png(path, out.width, out.height, pixels);
    if (!wrote) args::die(path.string() + ": " + wrote.error().code().message());
  }
  if (shot.video) {
    if (auto sent = out.writer.frame(std::move(pixels)); !sent) args::die(sent.error().message());
    ++out.video_frames;
  }
}

std::vector<std::string> chrome_lines(const Chrome& chrome, std::span<const reads::ElementRecord> listing) {
  std::vector<std::string> lines;
  const auto lights = chrome.traffic_light_rects();
  if (!lights) return lines;
  const ChromeRect& first = (*lights)[0];
  const ChromeRect& last = (*lights)[2];
  const float left = first.x - 4;
  const float top = first.y - 4;
  const float right = last.x + last.w + 4;
  const float bottom = last.y + last.h + 4;
  std::size_t overlapping = 0;
  for (const reads::ElementRecord& e : listing) {
    const bool kind = e.role == "icon" || e.role == "button" || e.role == "textbox";
    if (!e.key && !kind) continue;
    const auto& [x, y, w, h] = e.rect;
    if (!(w > 0 && h > 0) || !(e.opacity > 0.01F)) continue;
    if (!(x < right && x + w > left && y < bottom && y + h > top)) continue;
    lines.push_back("kivra: chrome: " + e.key.value_or(e.path) + " overlaps the traffic lights at " + box_text(e.rect));
    ++overlapping;
  }
  lines.push_back("kivra: chrome: traffic lights at " + box_text({first.x, first.y, first.w, first.h}) + ", " +
                  std::to_string(overlapping) + " overlapping elements");
  return lines;
}

namespace {

// The runtime's setting for the run's `--scroll-bars`.
runtime::system_settings::ShowScrollBars shown_scroll_bars(windows::ScrollBars bars) {
  using Bars = windows::ScrollBars;
  using Show = runtime::system_settings::ShowScrollBars;
  return bars == Bars::automatic ? Show::Automatic : bars == Bars::always ? Show::Always : Show::WhenScrolling;
}

// What the run reports of the frame it looks at: the chrome's lines, and the element tree.
void write_at_frame(const windows::RunOptions& options, const Chrome& chrome, const reads::RuntimeReads& reads, double t,
                    const std::optional<Value>& last_placement) {
  if (options.chrome) {
    for (const std::string& line : chrome_lines(chrome, reads.listing())) std::fprintf(stderr, "%s\n", line.c_str());
  }
  if (options.tree) {
    Value tree = trace::snapshot(reads, t);
    if (last_placement) tree["placed"] = *last_placement;
    Value animated = Value::array();
    for (const auto& [name, property, running] : reads.animated()) {
      animated.push_back(Value::array({Value(name), Value(property), Value(running)}));
    }
    tree["animated"] = std::move(animated);
    write_tree(*options.tree, tree);
  }
}

// A playground run at a story with a stage size of its own grows the viewport (`width_pt` by
// `height_pt`) until the stage shows whole beside the list and the side column.
void grow_for_stage(runtime::RuntimeCore& rt, float& width_pt, float& height_pt, float scale) {
  const playground::Playground* pg = rt.tooling().playground.get();
  const auto entry = pg != nullptr ? pg->entry_to_show() : std::nullopt;
  const auto grown = entry ? pg->window_for_stage(*entry, {width_pt, height_pt}) : std::nullopt;
  if (!grown) return;
  std::tie(width_pt, height_pt) = *grown;
  rt.set_size(width_pt, height_pt);
  (void)runtime::set_viewport(rt, width_pt, height_pt, scale);
}

}  // namespace

void run(app::App app, const windows::RunOptions& options, float scale) {
  // Start.
  if (const double wait = headless_wait_seconds(std::getenv("KIVRA_HEADLESS_WAIT")); wait > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(wait));
  }
  const Clock::time_point run_start = Clock::now();
  const Chrome chrome = chrome_of(app.chrome());
  if (options.list_scenes) {
    for (const auto& scene : app.scene_table()) {
      std::printf("%.*s\n", static_cast<int>(scene.name.size()), scene.name.data());
    }
    std::fflush(stdout);
    return;
  }
  interaction::gate::headless();
  std::optional<app::GpuHook> gpu_hook = app.take_gpu_hook();
  const app::ReopenHook reopen = app.reopen_hook();
  const auto script = read_script(options);
  const std::vector<Ev> events = script ? load_script(*script) : std::vector<Ev>{};
  auto timeline_or = Timeline::of(options, events);
  if (!timeline_or) args::die(timeline_or.error().message());
  const Timeline timeline = *timeline_or;

  float width_pt = app.description().size_points.width;
  float height_pt = app.description().size_points.height;
  // The video's container is checked here; ffmpeg starts once the window's size is final (a
  // window that fits its content takes its height below), still before the first frame.
  if (options.video) {
    if (auto checked = record::ffmpeg_arguments(*options.video, 1, 1, timeline.fps); !checked) {
      args::die(checked.error().message());
    }
  }
  // With KIVRA_MOTION_GATE naming a findings file, every frame is sampled into the motion
  // recording.
  std::optional<std::filesystem::path> findings_file;
  if (const char* gate = std::getenv("KIVRA_MOTION_GATE"); gate != nullptr) findings_file = std::filesystem::path(gate);

  // The main window's state, its global shortcuts (pressed by the script through the virtual
  // engine) and its menu session.
  const bool transparent = app.window_options().transparent;
  std::optional<playground::PlaygroundSpec> playground_spec = app.playground_spec();
  playground::WindowParts playground_parts = app::window_parts(app.description(), app.state_maker_fn(), app.scene_table());
  const std::string app_id = app.app_id();
  const bool titlebar_inset = app.has_titlebar_inset();
  const bool srgb_output = app.outputs_srgb();
  std::optional<windows::WindowOptions> fit = content_fit_limits(app);
  // What the app draws after the window's content, as the main window's host draws it.
  const auto paint = app.description().paint;
  const auto paint_stamp = app.description().paint_stamp;
  const bool paint_keeps_nothing = app.description().paint_keeps_nothing;
  std::shared_ptr<void> paint_store;
  auto start = std::move(app).start_state(options.scene);
  const app::AppHandle handle = start.handle;
  auto guard = shortcuts::service::install(
      handle.shared().shortcuts, [] {}, true,
      [weak = handle.downgrade()](shortcuts::service::Update update) {
        auto live = weak.upgrade();
        if (!live) return false;
        live->update(std::move(update));
        return true;
      },
      nullptr);
  auto menus = native_menu::refresh(handle, true);
  const double state_ms = ms_since(run_start);

  // The runtime: dark unless the theme is exactly "light".
  runtime::Runtime<app::SceneState> rt(std::move(start.state),
                                       runtime_config_of(width_pt, height_pt, scale, start.definition.text));
  if (start.definition.view) rt.set_view(start.definition.view);
  if (start.definition.tick) rt.set_tick_hook(start.definition.tick);
  rt.set_appearance(options.theme == "light" ? theme::Appearance::light : theme::Appearance::dark);
  rt.set_size(width_pt, height_pt);
  rt.set_pixel_scale(scale);
  rt.set_srgb_output(srgb_output);
  rt.set_transparent_background(transparent);
  rt.start_title(start.definition.title);
  // A shown pop-up menu stays open until the script answers it.
  rt.set_popup_presenter([](popup_menu::Show) {});
  // The app's playground, opened when the run asked for it.
  app::install_playground(rt, std::move(playground_spec), std::move(playground_parts), app_id, options.playground, options.variant,
                          false);
  if (titlebar_inset) (void)runtime::set_titlebar_inset(rt, chrome.titlebar_inset());
  // The stage a playground run opens at shows whole, unless the run named its size.
  if (!options.size) grow_for_stage(rt, width_pt, height_pt, scale);
  if (options.tree) rt.record_animated_tracks();
  if (options.scroll_bars) {
    runtime::system_settings::ScrollBarPrefs bars = rt.window().scroll_bars;
    bars.show = shown_scroll_bars(*options.scroll_bars);
    rt.set_scroll_bars(bars);
  }
  if (fit) {
    // The content's height, as the window's host measures it: the view laid out with no height,
    // its root's height on the device pixel grid; then the window takes it within its limits.
    // The first frame commits the content at that height.
    const float content = rt.content_height();
    rt.lock_height(content);
    height_pt = window::host::fitted_height(content, *fit);
    (void)runtime::set_viewport(rt, width_pt, height_pt, scale);
    // From here on a new content height asks the window for it, as it does of a host.
    rt.set_content_fit(true);
  }
  headless_run::publish(headless_run::record_of(events, options, timeline, width_pt, height_pt, scale));
  const auto reads = reads::of(rt);
  // With interaction tracing on, the window's interactions are measured on the run's frames.
  std::shared_ptr<interaction::Tracker> tracker;
  if (interaction::gate::STATE.load(std::memory_order_acquire) == 2) {
    tracker = std::make_shared<interaction::Tracker>();
    rt.set_tracker(tracker);
  }
  std::optional<trace::Trace> frame_trace;
  if (options.trace) {
    frame_trace.emplace(trace::Trace::open(*options.trace, width_pt, height_pt, timeline.fps, scale));
    frame_trace->all_elements = options.trace_all;
    // Each line carries the event log's lines since the last.
    rt.set_event_logging(true);
  }
  const double runtime_ms = ms_since(run_start) - state_ms;

  const auto width = base::sat_cast<std::uint32_t>(std::round(width_pt * scale));
  const auto height = base::sat_cast<std::uint32_t>(std::round(height_pt * scale));
  record::Writer writer(width, height);
  if (options.video) {
    if (auto started = writer.video(*options.video, timeline.fps); !started) args::die(started.error().message());
  }

  // The virtual desktop, the window centred on its primary display.
  const auto desk = desktop(options, script ? &*script : nullptr);
  const auto opened = desk.open_at({width_pt, height_pt});
  (void)rt.set_screen_origin(opened[0], opened[1]);

  // The GPU, the renderer, the offscreen target and the read-back ring.
  const Clock::time_point gpu_start = Clock::now();
  // The one backend serves every choice; the hook's is recorded as the app's own would be.
  if (gpu_hook && gpu_hook->backend) gpu::backend::set_app_choice(*gpu_hook->backend);
  auto instance = render::Gpu::instance_for();
  if (!instance) args::die("kivra: no GPU: " + instance.error().message());
  auto gpu = render::Gpu::try_new(*instance);
  if (!gpu) args::die(gpu.error().message());
  const auto& device = (*gpu)->device;
  const auto& queue = (*gpu)->queue;
  FrameTargets targets(device, rt.window().srgb_output, transparent, width, height);
  record::Readback readback(device, width, height, 3);
  const double gpu_init_ms = ms_since(gpu_start);

  // The strip's regions in pixels (halves away from zero, never below 0) and its gap.
  Outputs out{options, timeline, writer};
  out.width = width;
  out.height = height;
  out.scale = scale;
  if (options.chrome) out.lights = chrome.traffic_light_rects();
  out.regions = pixel_regions(options.crop_rects, scale);
  out.gap = base::sat_cast<std::uint32_t>(std::trunc(4.0F * scale));
  const Clock::time_point loop_start = Clock::now();

  std::optional<motion_gate::Sampler> sampler;
  if (findings_file) sampler.emplace(width_pt, height_pt, timeline.fps);
  std::optional<KeycapsLayer> keycaps;
  if (options.keys || options.pointer) {
    keycaps.emplace(device, targets.format(), options.keys, options.keys_theme, options.pointer, width_pt, height_pt, scale);
  }
  Window window{rt, *reads, handle, guard, reopen, keycaps ? &*keycaps : nullptr};
  std::shared_ptr<void> hook_store;
  // What the paint hook drew outside the display list this frame, for the gate.
  std::vector<app::PaintedBox> painted;
  Delivery delivery;
  delivery.base = {width_pt, height_pt};
  std::size_t next_event = 0;
  std::optional<Value> last_placement;
  FrameTimes times;

  // The zero-second pre-step: a first event at time 0 finds the elements it aims at.
  const auto first_input = std::find_if(events.begin(), events.end(),
                                        [](const Ev& e) { return !std::holds_alternative<ev_kind::Mark>(e.kind); });
  if (first_input != events.end() && first_input->t <= 1e-9) {
    (void)pump_headless(&guard, handle, &menus, desk, rt);
    (void)rt.advance(0, 0);
    rt.next_popup_menu();
  }

  const crop::Stage stage{playground::is_stage, crop::stage_element};
  std::optional<window::frame::FrameAnim> frame_anim;
  for (std::uint64_t i = 0; i <= timeline.last_frame; ++i) {
    const Clock::time_point frame_start = Clock::now();
    const double t = timeline.dt * static_cast<double>(i);
    while (next_event < events.size() && events[next_event].t <= t + 1e-9) {
      const Ev& due = events[next_event++];
      if (sampler && !std::holds_alternative<ev_kind::Mark>(due.kind)) sampler->input("script");
      deliver(due, delivery, window);
    }
    const app::AppRequests requests = pump_headless(&guard, handle, &menus, desk, rt);
    if (fit) follow_content(frame_anim, rt, *fit, t);
    const bool animating = rt.advance(i == 0 ? 0 : timeline.dt, 0);
    rt.next_popup_menu();
    // A place request of this frame's advance is served in this frame; the rest of what the app
    // asked of its window has no window to act on.
    std::optional<app::Placement> placement = requests.placement;
    if (auto later = handle.take_requests(); later.placement) placement = later.placement;
    if (placement) last_placement = placed_line(desk, rt, *placement, t);

    Shot shot = shot_of(timeline, options, i);
    const bool first_pixels = i == 0 && options.first_pixels;
    if (shot.snap) out.snap_rect = crop::snapshot_rect(crop_listing(*reads), options, width, height, scale, stage);
    const bool copied = shot.dump || shot.video || shot.snap || first_pixels;

    // Rendering: every target follows the runtime's colour conversion (the old ones idle first);
    // then the app's GPU hook, else the runtime's display list over its background. A frame whose
    // pixels nothing reads is stepped, painted, traced and sampled like any other but not drawn:
    // on a software GPU the draw is nearly all of a frame's cost, and the renderer's state (its
    // uploads, its retained layers, what paint may elide) only moves on with the frames it draws,
    // so the next drawn frame is the same picture. A GPU hook, the keycaps layer, native surfaces
    // and a paint hook with something to draw (a stamp other than 0) step state of their own with
    // the frames they are given, and while any of them is in play every frame is drawn; so it is
    // while interaction tracing measures the frames, which then cost what they do. A paint hook
    // that keeps nothing between frames draws the same picture whichever frames it was given.
    const bool painting =
        paint && !paint_keeps_nothing && (paint_stamp == nullptr || paint_stamp(rt.state()) != 0);
    const bool drawn = copied || tracker || gpu_hook || keycaps || painting || !rt.surface_draws().empty();
    // What the paint hook drew outside the display list, for the motion gate: nothing on a frame
    // it does not draw.
    painted.clear();
    if (drawn) {
      if (frame_format(rt.window().srgb_output) != targets.format()) {
        for (auto& [done, pixels] : readback.drain(device)) write_shot(out, done, std::move(pixels));
        (void)device.poll(true);
        (void)targets.follow(device, rt.window().srgb_output);
        if (keycaps) keycaps->set_format(device, targets.format());
      }
      const gpu::TextureFormat format = targets.format();
      const gpu::vk::TextureView& view = targets.draw_view();
      render::Renderer& renderer = targets.renderer();
      renderer.upload_images(device, queue, rt.image_pages());
      renderer.prepare_surfaces(device, queue, rt.surface_draws(), width, height);
      auto encoder = device.create_command_encoder("headless frame");
      if (gpu_hook && gpu_hook->encode) {
        gpu_hook->encode(app::PaintFrame{device, queue, encoder, view, format, width, height, scale, rt, hook_store});
      } else {
        renderer.prepare(device, queue, rt.paint_resources(), rt.draw_list(), width, height);
        rt.note_retained_layers();
        const color::Color background = rt.background_color();
        renderer.draw(encoder, view, render::Vec4{background.r, background.g, background.b, background.a});
        if (paint) {
          paint(rt.state(), app::PaintFrame{device, queue, encoder, view, format, width, height, scale, rt, paint_store,
                                            sampler ? &painted : nullptr});
        }
      }
      if (keycaps) keycaps->draw(device, queue, encoder, view, width, height, t, window_is_dark(rt));
      targets.finish(encoder);
      if (copied) {
        for (auto& [done, pixels] : readback.make_room(device)) write_shot(out, done, std::move(pixels));
        readback.copy(encoder, targets.target(), shot);
      }
      renderer.submit(queue, std::move(encoder));
    }
    rt.finish_interaction(Clock::now(), std::nullopt);
    if (copied) readback.submitted();
    const double frame_ms = ms_since(frame_start);
    times.all.push_back(frame_ms);
    if (i > 0) (animating ? times.animating : times.at_rest).push_back(frame_ms);
    // A hook's own GPU work may span frames; its next frame starts on an idle device.
    if (gpu_hook) (void)device.poll(true);
    if (frame_trace) frame_trace->frame(*reads, std::nullopt, t * 1000.0, frame_ms);
    if (sampler) sampler->frame(rt, animating, painted);

    if (first_pixels) {
      const Clock::time_point waited = Clock::now();
      auto frames = readback.drain(device);
      const double readback_ms = ms_since(waited);
      print_first_pixels({frame_ms, gpu_init_ms, ms_since(run_start), frames.empty() ? 0 : frames.back().second.size(),
                          readback_ms, runtime_ms, state_ms});
      for (auto& [done, pixels] : frames) write_shot(out, done, std::move(pixels));
    } else if (copied) {
      for (auto& [done, pixels] : readback.ready(device)) write_shot(out, done, std::move(pixels));
    }

    if (i == timeline.at_frame) write_at_frame(options, chrome, *reads, t, last_placement);
  }

  // After the loop.
  for (auto& [done, pixels] : readback.drain(device)) write_shot(out, done, std::move(pixels));
  // Each frame's interaction was finished after its submit; the run's rollup closes with it.
  if (tracker) {
    tracker->roll(true);
    interaction::export_::flush_and_wait(std::chrono::seconds(1));
  }
  if (auto finished = writer.finish(); !finished) args::die(finished.error().message());
  if (options.video && out.video_frames > 0) {
    std::fprintf(stderr, "kivra: wrote %s (%llu frames at %s fps)\n", options.video->string().c_str(),
                 static_cast<unsigned long long>(out.video_frames), record::fps_text(timeline.fps).c_str());
  }
  (void)device.poll(true);
  if (options.strip) strip::write_strip(*options.strip, out.tiles, width, height, out.regions, out.gap, options.cols);
  const double wall_s = std::chrono::duration<double>(Clock::now() - loop_start).count();
  print_summaries(timeline, times, gpu_init_ms, wall_s, *reads);
  if (sampler) write_findings(*findings_file, sampler->recording());
  if (gpu_hook && gpu_hook->report) {
    if (const std::optional<std::string> report = gpu_hook->report()) std::fprintf(stderr, "%s\n", report->c_str());
  }
  std::fflush(stderr);
}

}  // namespace kivra::tooling::headless
