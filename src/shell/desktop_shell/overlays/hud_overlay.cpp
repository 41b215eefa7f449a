#include "desktop_shell/overlays/hud_overlay.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>

#include "app_settings/apply.hpp"
#include "base/log.hpp"
#include "base/process.hpp"
#include "base/thread.hpp"
#include "desktop/i18n.hpp"
#include "kivra/app/app.hpp"
#include "kivra/el/el.hpp"
#include "kivra/overlay_host/host.hpp"
#include "kivra/platform/activation.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/offscreen.hpp"
#include "kivra/render/prewarm.hpp"
#include "kivra/render/renderer.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra_ui/state/language_label.hpp"
#include "kivra_ui/overlays/instances.hpp"
#include "labs/labs.hpp"
#include "desktop_shell/overlays/hud_painter.hpp"
#include "desktop_shell/startup/shell.hpp"

namespace tavrin::desktop_shell::inline overlays {

namespace {

using kivra_hud::HudStatus;
using std::chrono::milliseconds;

constexpr float kWindowWidth = 320;
constexpr float kWindowHeight = 128;
// How long after start-up the HUD's window is made and warmed.
constexpr std::chrono::milliseconds kHudPrewarmAfter{1500};
// How large the texture is that the HUD's pipeline first draws into ahead of its window, pixels:
// its code is generated whatever the size, and every pixel runs the whole shader.
constexpr std::uint32_t kAheadWidth = 32;
constexpr std::uint32_t kAheadHeight = 32;

// A painter whose pipelines of `looks` are built on `gpu` and have drawn the recording look of
// `look` once into a small texture of `format`, waited for: a software rasteriser generates a
// pipeline's code at its first draw.
kivra_hud::Painter warmed_painter(const kivra::render::Gpu& gpu, const kivra_hud::Hud& look,
                                  kivra::gpu::TextureFormat format, kivra_hud::Painter::Looks looks) {
  kivra_hud::Painter painter(std::make_shared<std::atomic<bool>>(false));
  auto texture = kivra::render::Offscreen::with_format(gpu.device, kAheadWidth, kAheadHeight, format);
  auto encoder = gpu.device.create_command_encoder("tavrin hud ahead");
  painter.warm(look, {gpu.device, gpu.queue, encoder, texture.view, format, kAheadWidth, kAheadHeight, 1, true},
               std::chrono::steady_clock::now(), looks);
  (void)gpu.queue.submit({encoder.finish()});
  (void)gpu.device.poll(true);
  return painter;
}

// What the HUD makes ahead of its window's first show, on the thread "hud-gpu-ahead" while the
// microphone answers: the GPU, which the window takes as it opens, and on that GPU the painter's
// pipeline of the recording look, built and drawn with once into a texture of the window's likely
// format (a software rasteriser generates a pipeline's code at its first draw), which the layer
// takes at its first frame; then the pipeline of every look, which the layer takes once it is
// made, long before a recording's end needs it. The main thread meanwhile makes the window and
// its first frame's work.
class HudAhead {
 public:
  HudAhead(kivra_hud::Hud look, kivra::gpu::TextureFormat format) : look_(std::move(look)), format_(format) {}
  ~HudAhead() {
    // Joined here, before the members their work reads and writes go.
    if (thread_.joinable()) thread_.join();
    if (primer_.joinable()) primer_.join();
  }
  HudAhead(const HudAhead&) = delete;
  HudAhead& operator=(const HudAhead&) = delete;

  // Starts the thread once, unless the layer has drawn already; later calls do nothing.
  void start() {
    std::lock_guard lock(mutex_);
    if (stage_ != Stage::idle || dropped_) return;
    auto thread = base::try_spawn("hud-gpu-ahead", [this] { run(); });
    if (!thread) return;
    stage_ = Stage::opening;
    thread_ = std::move(*thread);
  }

  // Has a child process fill the driver's shader cache with the painter's code, once, from the
  // thread "hud-shader-prime", which waits for it. The driver keeps what it generates on disk (a
  // software rasteriser spends some 100 ms on this pipeline's first draw), and the first press of
  // an app started hidden then loads that code, even on the first start after an install. A child
  // of its own, since a driver loaded once leaves its compiler's pages in the process (some 13 MiB
  // at rest), and the app started hidden holds no GPU.
  void prime() {
    std::lock_guard lock(mutex_);
    if (primer_.joinable()) return;
    const char* format = format_ == kivra::gpu::TextureFormat::Bgra8UnormSrgb ? "srgb" : "plain";
    auto thread = base::try_spawn("hud-shader-prime", [format] {
      using Clock = std::chrono::steady_clock;
      const auto started = Clock::now();
      std::error_code error;
      const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
      if (error) return;
      base::process::StartOptions options;
      options.environment = base::process::environment_with({std::string(kPrimeHudShader) + "=" + format});
      const auto status = base::process::run({self.string(), "app", "--hidden"}, options);
      if (!status || *status != 0) {
        BASE_WARN("tavrin::macos_kivra", "could not prime the HUD's shader",
                  {"error", status ? "exit status " + std::to_string(*status) : status.error().alternate()});
        return;
      }
      BASE_INFO("tavrin::macos_kivra", "HUD's shader primed",
                {"ms", std::chrono::duration<double, std::milli>(Clock::now() - started).count()});
    });
    if (thread) primer_ = std::move(*thread);
  }

  // The thread's GPU, waiting while it opens it; none when the thread never started, the opening
  // failed or the GPU was taken already.
  kivra::render::SharedGpu take_gpu() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stage_ != Stage::opening; });
    if (!gpu_) return nullptr;
    taken_ = true;
    return std::exchange(gpu_, nullptr);
  }

  // The painter whose pipeline the thread built and ran, waiting for it, when the window took the
  // thread's GPU; none otherwise, and the thread's work is then dropped as it ends. The thread
  // goes on to make the pipeline of every look for it.
  std::optional<kivra_hud::Painter> take_painter() {
    std::unique_lock lock(mutex_);
    if (!taken_) {
      gpu_.reset();
      dropped_ = true;
      return std::nullopt;
    }
    changed_.wait(lock, [&] { return stage_ != Stage::opening && stage_ != Stage::warming; });
    taken_ = false;
    return std::exchange(painter_, std::nullopt);
  }

  // The pipeline of every look and the recipe it was made from, once the thread has made it; none
  // while it makes it. `over` is set once nothing more will come.
  std::optional<std::pair<kivra_hud::Painter::Recipe, kivra::gpu::vk::RenderPipeline>> take_every(bool& over) {
    std::lock_guard lock(mutex_);
    over = stage_ == Stage::done;
    return std::exchange(every_, std::nullopt);
  }

 private:
  enum class Stage : std::uint8_t { idle, opening, warming, completing, done };

  void run() {
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    const auto started = Clock::now();
    kivra::render::SharedGpu gpu;
    kivra::render::gpu_events::starting();
    if (auto instance = kivra::render::Gpu::instance_for()) {
      if (auto found = kivra::render::Gpu::try_for(*instance, nullptr, {}, true)) gpu = std::move(*found);
    }
    const auto opened = Clock::now();
    {
      std::lock_guard lock(mutex_);
      gpu_ = dropped_ ? nullptr : gpu;
      stage_ = gpu && !dropped_ ? Stage::warming : Stage::done;
    }
    changed_.notify_all();
    if (!gpu || dropped_now()) return;
    auto painter = warmed_painter(*gpu, look_, format_, kivra_hud::Painter::Looks::recording);
    const auto warmed = Clock::now();
    const auto recipe = painter.recipe();
    {
      std::lock_guard lock(mutex_);
      if (!dropped_) painter_.emplace(std::move(painter));
      stage_ = Stage::completing;
    }
    changed_.notify_all();
    // The window draws its first frames meanwhile; the transcribing and outcome looks come at
    // the recording's end at the soonest.
    std::optional<kivra::gpu::vk::RenderPipeline> every;
    if (recipe && !dropped_now()) every = recipe->make(kivra_hud::Painter::Looks::every);
    BASE_INFO("tavrin::macos_kivra", "HUD's GPU and pipeline made ahead", {"gpu_ms", ms(opened - started)},
              {"pipeline_ms", ms(warmed - opened)}, {"every_look_ms", ms(Clock::now() - warmed)});
    {
      std::lock_guard lock(mutex_);
      if (every && !dropped_) every_.emplace(*recipe, std::move(*every));
      stage_ = Stage::done;
    }
    changed_.notify_all();
  }
  bool dropped_now() {
    std::lock_guard lock(mutex_);
    return dropped_;
  }

  const kivra_hud::Hud look_;
  const kivra::gpu::TextureFormat format_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Stage stage_ = Stage::idle;                    // guarded by mutex_
  kivra::render::SharedGpu gpu_;                 // guarded by mutex_
  std::optional<kivra_hud::Painter> painter_;    // guarded by mutex_
  std::optional<std::pair<kivra_hud::Painter::Recipe, kivra::gpu::vk::RenderPipeline>> every_;  // guarded by mutex_
  bool taken_ = false;                           // the window took gpu_; guarded by mutex_
  bool dropped_ = false;                         // the layer wants nothing of it; guarded by mutex_
  std::jthread thread_;
  std::jthread primer_;  // guarded by mutex_ until it is joined
};

// The HUD overlay's GPU layer: the painter, with the overlay's handle for hiding the window
// once the HUD stops animating.
class HudLayer final : public kivra::overlay::GpuLayer {
 public:
  explicit HudLayer(std::shared_ptr<std::atomic<bool>> redraw, std::shared_ptr<HudAhead> ahead = nullptr)
      : redraw_(redraw), painter_(std::move(redraw)), ahead_(std::move(ahead)) {}

  std::pair<std::uint64_t, std::uint64_t> features() const override { return {0, 0}; }
  kivra::render::SharedGpu take_gpu() override { return ahead_ ? ahead_->take_gpu() : nullptr; }
  bool active() const override { return painter_.active(); }
  // Gone to rest, the painter draws the capsule's fade to nothing and then hides the window: the
  // overlay gives it those frames even while the window is covered.
  bool ending() const override { return resting_->load(std::memory_order_acquire) && painter_.active(); }
  const std::shared_ptr<std::atomic<bool>>& redraw() const { return redraw_; }
  const std::shared_ptr<std::atomic<bool>>& resting() const { return resting_; }
  bool paint(kivra::overlay::GpuLayerFrame& f) override {
    auto* runtime = dynamic_cast<kivra::runtime::Runtime<HudScene>*>(&f.runtime);
    if (runtime == nullptr) return false;
    HudScene& scene = runtime->state();
    // The first frame takes what was made ahead of the window, if the window drew with it, and a
    // later one the pipeline of every look, made after.
    if (auto ahead = std::exchange(ahead_, nullptr)) {
      if (auto warmed = ahead->take_painter()) {
        painter_.take_pipeline(std::move(*warmed));
        if (painter_.built_for(f.device, f.format, scene.hud.placement.kind)) {
          BASE_INFO("tavrin::macos_kivra", "HUD window draws with the GPU and pipeline made ahead");
          completing_ = std::move(ahead);
        } else {
          BASE_INFO("tavrin::macos_kivra",
                    "HUD window builds its own pipeline: the one made ahead is for another GPU, format or placement");
        }
      }
    }
    if (completing_) {
      bool over = false;
      if (auto every = completing_->take_every(over); every && painter_.adopt(every->first, std::move(every->second))) {
        BASE_INFO("tavrin::macos_kivra", "HUD window takes the pipeline of every look made ahead");
      }
      if (over) completing_.reset();
    }
    const auto now = std::chrono::steady_clock::now();
    if (f.prewarm) {
      // The window is not on screen: the pass only compiles and runs the pipelines, and what the
      // HUD shows is left alone.
      painter_.warm(scene.hud, {f.device, f.queue, f.encoder, f.view, f.format, f.width, f.height, f.scale,
                                scene.dark_appearance},
                     now);
      if (!std::exchange(warmed_, true)) BASE_INFO("tavrin::macos_kivra", "HUD window warmed");
      return true;
    }
    if (f.cut_by_alpha && !last_ && scene.shown && scene.hud.animating) skip_unseen_fade(scene.hud, now);
    const float interval = last_ ? std::chrono::duration<float>(now - *last_).count() : 1.0f / 60;
    last_ = now;
    scene.hud.reduce_motion = f.runtime.window().reduced_motion;
    scene.dark_appearance = f.runtime.window().appearance == kivra::theme::Appearance::dark;
    const kivra_hud::HudTarget target{f.device, f.queue, f.encoder, f.view, f.format, f.width, f.height, f.scale,
                                      scene.dark_appearance};
    const auto sentence = hud_warning_sentence(scene.hud);
    if (painter_.draw(scene.hud, scene.frame, target, now, interval,
                      sentence ? std::optional<std::string_view>(*sentence) : std::nullopt)) {
      last_.reset();
      resting_->store(false, std::memory_order_release);
      if (overlay) overlay->hide();
      return true;
    }
    // The warning text follows this frame's capsule: the view is built again from the frame the
    // painter just stepped (and once more after the text goes, to take it away).
    if (painter_.warning_wanted()) {
      f.runtime.request_rebuild();
      (void)f.runtime.advance(0, 0);
    }
    // The elements are drawn over the HUD pass only while they hold a text: the warning, or the
    // word that the text waits on the clipboard.
    const bool text_shows = painter_.warning_shows() || scene.hud.status == HudStatus::on_clipboard;
    kivra::render::Renderer* text_layer = text_shows && !f.runtime.draw_list().empty() ? f.renderer_now() : nullptr;
    if (text_layer != nullptr) {
      // Over what the HUD pass drew, not cleared.
      kivra::render::Renderer& r = *text_layer;
      r.upload_images(f.device, f.queue, f.runtime.image_pages());
      r.prepare(f.device, f.queue, f.runtime.paint_resources(), f.runtime.draw_list(), f.width, f.height);
      r.draw_over(f.encoder, f.view);
      f.runtime.note_retained_layers();
    }
    return true;
  }
  std::optional<HudOverlay> overlay;

 private:
  std::shared_ptr<std::atomic<bool>> redraw_;
  std::shared_ptr<std::atomic<bool>> resting_ = std::make_shared<std::atomic<bool>>(false);
  kivra_hud::Painter painter_;
  std::shared_ptr<HudAhead> ahead_;       // until the first frame
  std::shared_ptr<HudAhead> completing_;  // until it hands over the pipeline of every look
  std::optional<std::chrono::steady_clock::time_point> last_;
  bool warmed_ = false;
};

}  // namespace

void skip_unseen_fade(kivra_hud::Hud& hud, std::chrono::steady_clock::time_point now) {
  constexpr float kPlateAlpha = 0.96f;  // the plate's alpha at full opacity
  constexpr float kUnderCut = 0.45f;
  constexpr int kMostSteps = 30;        // a quarter of a second at most
  for (int i = 0; i < kMostSteps && hud.scope.opacity.value * kPlateAlpha < kUnderCut; ++i) {
    (void)hud.scope.step(hud, now, hud.reduce_motion, 1.0f / 120);
  }
}

HudVisibility apply_to_scene(HudScene& scene, const kivra_hud::HudUpdate& update, kivra_hud::Instant now) {
  kivra_hud::Hud& hud = scene.hud;
  // A reset or a new recording drops the warning text; the next warning brings it back.
  using K = kivra_hud::HudUpdate::Kind;
  if (update.kind == K::reset || update.kind == K::recording_started) hud.warning_language.reset();
  hud.apply(update, now, hud.reduce_motion);
  hud.tick(now);
  // Every message asks the painter for frames again.
  if (scene.redraw) scene.redraw->store(true);
  HudVisibility out;
  const auto since = now - hud.state_since;
  switch (hud.status) {
    case HudStatus::recording:
    case HudStatus::transcribing:
      out.show = true;
      if (hud.done_pending) {
        // The done look comes once 200 ms of transcribing have passed, and holds 240 ms.
        const auto waited = now - hud.processing_since;
        out.hide_after = std::max<std::chrono::nanoseconds>(milliseconds(200) - waited, {}) + milliseconds(240);
      } else {
        out.hide_after = std::chrono::nanoseconds::max();
      }
      break;
    case HudStatus::done:
    case HudStatus::failed:
    case HudStatus::on_clipboard: {
      const auto hold = kivra_hud::outcome_hold(hud);
      out.show = hud.showing(now);
      out.hide_after = std::max<std::chrono::nanoseconds>(hold - since, {});
      break;
    }
    default:
      break;  // idle and cancelled fade at once
  }
  scene.shown = out.show;
  return out;
}

std::optional<std::string> hud_warning_sentence(const kivra_hud::Hud& hud) {
  if (!hud.warning_language) return std::nullopt;
  const std::string name = kivra_ui::language_display_name(*hud.warning_language);
  return desktop::i18n::translate_named("Sounds like {language}", {{"language", name}});
}

std::optional<std::string> hud_warning_text(const HudScene& scene) {
  const auto& hud = scene.hud;
  if (hud.look != 0 || !scene.frame || scene.frame->warn <= 0.05f) return std::nullopt;
  return hud_warning_sentence(hud);
}

std::string hud_accessible_text(const HudScene& scene) {
  const std::string_view status = kivra_hud::status_text(scene.hud.status);
  std::string text = status.empty() ? std::string() : std::string(desktop::i18n::translate(status));
  if (auto warning = hud_warning_text(scene)) text += ", " + *warning;
  return text;
}

namespace {

// The done look alone cannot say that the text waits for the user's Ctrl+V: a plate under the
// capsule says it while that outcome holds, scaled with the HUD's placement.
kivra::el::El clipboard_notice(const HudScene& scene) {
  const auto& hud = scene.hud;
  const float k = std::max(hud.placement.scale, 0.01f);
  const float capsule = scene.frame ? scene.frame->height * std::max(scene.frame->scale, 0.001f) : 32.0f;
  const float top = hud.placement.graphic_offset + kWindowHeight / 2 + k * capsule / 2 + 6 * k;
  auto text = kivra::el::text_owned(std::string(desktop::i18n::translate(kivra_hud::status_text(hud.status))))
                  .key("clipboard-text")
                  .font(kivra_hud::warning_font(k))
                  .color(kivra::el::Color{1.0f, 1.0f, 1.0f, 1.0f})
                  .single_line()
                  .truncate();
  auto plate = kivra::el::group()
                   .key("clipboard-plate")
                   .bg(kivra::el::Color{0.07f, 0.07f, 0.08f, 0.92f})
                   .radius(11 * k)
                   .px(12 * k)
                   .h(22 * k)
                   .max_w(kWindowWidth - 8)
                   .row()
                   .items_center()
                   .child(std::move(text));
  return kivra::el::group()
      .key("clipboard-text-slot")
      .absolute(0, top)
      .w(kWindowWidth)
      .row()
      .justify_center()
      .child(std::move(plate));
}

}  // namespace

kivra::el::El hud_view(HudScene& scene) {
  auto root = kivra::el::group()
                  .key("hud")
                  .size(kWindowWidth, kWindowHeight)
                  .role_text("status")
                  .label(hud_accessible_text(scene))
                  .description_override(std::string(desktop::i18n::translate("Dictation")));
  const auto& hud = scene.hud;
  if (hud.status == kivra_hud::HudStatus::on_clipboard) return std::move(root).child(clipboard_notice(scene));
  const bool text_room = hud.placement.kind == 0 || hud.placement.kind == 2;
  if (!scene.frame || !text_room || hud.warning_width <= 0) return root;
  auto sentence = hud_warning_sentence(hud);
  if (!sentence) return root;
  const auto& f = *scene.frame;
  const float s = std::clamp((f.warn - 0.32f) / 0.6f, 0.0f, 1.0f);
  const float visibility = f.opacity * (1 - f.done) * (1 - f.fail) * (1 - f.processing) * (s * s * (3 - 2 * s));
  if (visibility <= 0.01f) return root;
  // The text sits in the room the capsule keeps at its right end, scaled with the capsule, and
  // moves and fades with the capsule's own springs: the elements' own motion would lag behind.
  constexpr float kInstant = 1e-6f;
  const float reserve = kivra_hud::warning_reserve(hud.warning_width);
  const float k = std::max(f.scale, 0.001f) * std::max(hud.placement.scale, 0.01f);
  const float plate_x = 0, plate_y = hud.placement.graphic_offset;
  const float x = k * (f.width / 2 - reserve + 7.5f) + kWindowWidth / 2 + plate_x;
  const float y = plate_y + kWindowHeight / 2 - k * f.height / 2;
  const bool light = hud.placement.kind == 2 && !scene.dark_appearance;
  const kivra::el::Color colour = light ? kivra::el::Color{1.0f, 0.930f, 0.730f, visibility}
                                        : kivra::el::Color{1.0f, 0.871f, 0.578f, visibility};
  auto text = kivra::el::text_owned(std::move(*sentence))
                  .key("warning-text")
                  .font(kivra_hud::warning_font(k))
                  .color(colour)
                  .single_line()
                  .truncate()
                  .motion(kInstant, 0)
                  .motion_visual(kInstant, 0);
  auto slot = kivra::el::group()
                  .key("warning-text-slot")
                  .absolute(x, y)
                  .h(k * f.height)
                  .max_w(k * std::max(reserve - 19, 0.0f))
                  .row()
                  .items_center()
                  .motion(kInstant, 0)
                  .motion_visual(kInstant, 0)
                  .child(std::move(text));
  return std::move(root).child(std::move(slot));
}

kivra_hud::HudUpdate developer_hud_update(std::uint8_t kind, std::span<const float> values) {
  using K = kivra_hud::HudUpdate::Kind;
  const float value = values.empty() ? 0.0f : values.front();
  const auto k = static_cast<K>(std::min<std::uint8_t>(kind, static_cast<std::uint8_t>(K::language_warning)));
  if (k == K::level) return kivra_hud::HudUpdate::level(value, value);
  kivra_hud::HudUpdate update{k};
  if (k >= K::job_queued && k <= K::job_failed) update.sequence = static_cast<std::uint64_t>(std::max(value, 0.0f));
  return update;
}

transcription::language_id::watch::Subscriber hud_language_subscriber(kivra_hud::HudSender hud) {
  return [hud = std::optional<kivra_hud::HudSender>(std::move(hud))](
             const std::optional<transcription::language_id::watch::Warning>& warning) {
    // Called under the watch's lock: the send neither blocks nor calls back into the watch.
    post_hud(hud, kivra_hud::HudUpdate::language_heard(warning ? std::optional(warning->second) : std::nullopt));
  };
}

void publish_heard_language(std::string_view expected, std::string_view code) {
  namespace watch = transcription::language_id::watch;
  const auto generation = watch::current_generation();
  watch::publish(generation, std::nullopt);
  watch::publish(generation, watch::Warning{std::string(expected), std::string(code)});
}

std::shared_ptr<kivra::overlay::GpuLayer> hud_layer(std::shared_ptr<std::atomic<bool>> redraw) {
  return std::make_shared<HudLayer>(std::move(redraw));
}

namespace {

// Whether the settings show the HUD at all.
bool hud_on() {
  const auto snapshot = app_settings::settings_snapshot();
  return !(snapshot && snapshot->settings &&
           snapshot->settings->indicator_position == app_settings::IndicatorPosition::hidden);
}

// What the HUD gets ready ahead of a recording's start (see `SpawnedHud::ahead`).
std::function<void()> hud_gpu_ahead(HudOverlay overlay, std::shared_ptr<HudAhead> ahead) {
  return [overlay, ahead = std::move(ahead)] {
    // A HUD with a window (or one that failed to make it) has its GPU or will not get one.
    if (overlay.window_state() != 0 || !hud_on()) return;
    ahead->start();
  };
}

}  // namespace

int prime_hud_shader(std::string_view format) {
  const auto target =
      format == "srgb" ? kivra::gpu::TextureFormat::Bgra8UnormSrgb : kivra::gpu::TextureFormat::Bgra8Unorm;
  const kivra_hud::Hud look = kivra_hud::Hud::fresh(kivra_hud::dot_scope::load(), std::chrono::steady_clock::now());
  auto instance = kivra::render::Gpu::instance_for();
  if (!instance) return 1;
  auto gpu = kivra::render::Gpu::try_for(*instance, nullptr, {}, true);
  if (!gpu) return 1;
  (void)warmed_painter(**gpu, look, target, kivra_hud::Painter::Looks::every);
  return 0;
}

SpawnedHud spawn_hud(kivra::app::App& app) {
  HudScene scene{kivra_hud::Hud::fresh(kivra_hud::dot_scope::load(), std::chrono::steady_clock::now())};
  // The window's surface is sRGB, drawn through its plain twin when the app blends in sRGB.
  const auto format =
      app.outputs_srgb() ? kivra::gpu::TextureFormat::Bgra8Unorm : kivra::gpu::TextureFormat::Bgra8UnormSrgb;
  auto ahead = std::make_shared<HudAhead>(scene.hud, format);
  auto layer = std::make_shared<HudLayer>(std::make_shared<std::atomic<bool>>(false), ahead);
  auto c = kivra_ui::overlays::with_scene<HudScene>(kivra_ui::overlays::dictation_hud_overlay());
  // The HUD goes to the screen under the pointer (`place_window` places it on each show). In an
  // app that opens its window at once, and so holds a GPU anyway, the HUD's window and pipelines
  // are made and warmed once start-up's own work is over, unseen, so the first recording's HUD
  // draws as soon as later ones do. An app started hidden holds no GPU, driver or renderer while
  // hidden (warmed, the HUD would keep them, about 100 MiB): its HUD opens its window when a
  // recording first shows it, and the painter's code is generated once at start, on a GPU let go
  // of at once, so that the first press loads it from the driver's cache.
  c.placement = kivra::overlay::placement::Placement{kivra::overlay::placement::Pointer{}, std::nullopt};
  c.prewarm = kivra::render::prewarm_requested();
  c.prewarm_after = kHudPrewarmAfter;
  c.view = hud_view;
  c.gpu_layer = layer;
  scene.redraw = layer->redraw();
  scene.resting = layer->resting();
  const bool warmed_at_start = c.prewarm;
  auto overlay = app.overlay(std::move(c), std::move(scene));
  layer->overlay = overlay;
  if (!warmed_at_start && hud_on()) ahead->prime();
  return {overlay, hud_gpu_ahead(overlay, std::move(ahead))};
}

bool refit(HudScene& scene) {
  if (!scene.window.placed || scene.window.placed->raised == 2) return false;
  const auto& placed = *scene.window.placed;
  auto& hp = scene.hud.placement;
  const bool shape_changed = hp.kind != placed.kind || hp.notch_width != placed.notch_width ||
                             hp.notch_height != placed.notch_height || hp.available_width != placed.island_width;
  hp.kind = placed.kind;
  hp.notch_width = placed.notch_width;
  hp.notch_height = placed.notch_height;
  hp.available_width = placed.island_width;
  hp.graphic_offset = placed.graphic_offset;
  hp.scale = placed.scale;
  if (shape_changed) {
    scene.hud.scope.tuning = kivra_hud::fitted_tuning(scene.hud.requested, hp);
    kivra_hud::dot_scope::resize_history(scene.hud.scope);
  }
  return shape_changed;
}

namespace {

// Places the window on the screen under the pointer; false when the HUD is off.
bool place_window(HudScene& scene, HudOverlay& overlay, bool was_shown) {
  namespace hp = kivra_hud::placement;
  const auto snapshot = app_settings::settings_snapshot();
  hp::PlaceInput input;
  input.screen = hp::screen_under_pointer();
  input.main_thread = kivra::platform::on_main_thread();
  input.tuning = scene.hud.requested;
  input.indicator_position =
      snapshot && snapshot->settings ? static_cast<std::uint8_t>(snapshot->settings->indicator_position) : 0;
  input.notch_indicator = ::tavrin::labs::notch_indicator_enabled();
  bool panel = was_shown;
  hp::place(scene.window, panel, input, overlay);
  (void)refit(scene);
  return scene.window.preference != 2;
}

}  // namespace

void send_to_hud(HudOverlay& overlay, const kivra_hud::HudUpdate& update) {
  overlay.update([overlay, update](HudScene& scene, kivra::el::tx::Tx&) mutable {
    const bool was_shown = scene.shown;
    const HudVisibility v = apply_to_scene(scene, update, std::chrono::steady_clock::now());
    using K = kivra_hud::HudUpdate::Kind;
    if (update.kind == K::recording_started || (update.kind != K::level && was_shown)) {
      if (!place_window(scene, overlay, was_shown)) {
        scene.shown = false;
        overlay.hide();
        return true;
      }
    }
    // The outcome's hold and the fade after it are drawn by the painter, which hides the window
    // once the HUD stops animating: an overlay told to hide later would end the done and failed
    // looks at its own time, not the painter's.
    if (v.show) {
      if (scene.resting) scene.resting->store(false, std::memory_order_release);
      overlay.show();
    } else if (was_shown && scene.resting) {
      // Gone to rest: the painter's fade hides the window at its end, and the overlay draws it
      // even while the window is covered.
      scene.resting->store(true, std::memory_order_release);
    }
    return true;
  });
}

}  // namespace tavrin::desktop_shell::overlays
