// The GPU's choice and its log line, the GPU events, the prewarm slot, parking and the
// translucency check, on lavapipe.

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "kivra/gpu/testing/vulkan_fixture.hpp"
#include "kivra/render/gpu.hpp"
#include "kivra/render/pipeline_store.hpp"
#include "kivra/render/prewarm.hpp"
#include "kivra/render/renderer_state.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace kivra::render {
namespace {

using GpuChoice = gpu::testing::GpuTest;

std::string choose_and_capture(const gpu::vk::Instance& instance, gpu::Features wanted = {}) {
  pick::reset_log_for_tests();
  ::testing::internal::CaptureStderr();
  auto chosen = Gpu::try_for(instance, nullptr, wanted, false);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(chosen.has_value());
  return printed;
}

TEST_F(GpuChoice, TheLogNamesTheAdapterOnce) {
  const std::string name = adapter.info().name;
  {
    const support::ScopedEnv log("KIVRA_GPU_LOG", "1");
    EXPECT_EQ(choose_and_capture(instance), "kivra: GPU \"" + name + "\" (kivra backend; Vulkan, Cpu): lowest power\n");
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(Gpu::try_new(instance).has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "once per process";
  }
  const support::ScopedEnv quiet("KIVRA_GPU_LOG", "0");
  EXPECT_EQ(choose_and_capture(instance), "");
}

TEST_F(GpuChoice, AnAdapterNameThatMatchesNothingChoosesAsUsual) {
  const support::ScopedEnv name("KIVRA_GPU_ADAPTER", "nomatch");
  EXPECT_EQ(choose_and_capture(instance),
            "kivra: no GPU adapter matches KIVRA_GPU_ADAPTER=\"nomatch\"; choosing as usual\n");
  const support::ScopedEnv log("KIVRA_GPU_LOG", "1");
  const support::ScopedEnv matching("KIVRA_GPU_ADAPTER", "LLVMPIPE");
  EXPECT_NE(choose_and_capture(instance).find("): KIVRA_GPU_ADAPTER\n"), std::string::npos)
      << "matched without regard to ASCII case";
}

TEST_F(GpuChoice, TheWantedPowerIsAReason) {
  const support::ScopedEnv log("KIVRA_GPU_LOG", "1");
  const support::ScopedEnv power("KIVRA_GPU_POWER", "high-performance");
  EXPECT_NE(choose_and_capture(instance).find("): KIVRA_GPU_POWER\n"), std::string::npos);
}

TEST_F(GpuChoice, AWantedFeatureTheAdapterLacksDoesNotFailTheDevice) {
  const gpu::Features wanted{std::uint64_t{1} << 40, 0};
  auto chosen = Gpu::try_for(instance, nullptr, wanted, false);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ((*chosen)->device.features().native & wanted.native, 0U);
}

TEST(GpuEvents, APresentReportsOnlyAfterAStart) {
  static std::atomic<int> presented{0};
  gpu_events::presented();  // whatever start an earlier test left pending
  gpu_events::set_hook([](int event) {
    if (event == gpu_events::PRESENTED) ++presented;
  });
  gpu_events::presented();
  EXPECT_EQ(presented.load(), 0);
  gpu_events::starting();
  gpu_events::presented();
  gpu_events::presented();
  EXPECT_EQ(presented.load(), 1);
}

TEST(PrewarmSlot, StartsOnceAndIsTakenOnce) {
  std::atomic<int> runs{0};
  auto body = [&]() -> std::optional<prewarm::Prewarmed> {
    ++runs;
    return prewarm::Prewarmed{};
  };
  prewarm::Slot slot;
  slot.start(body);
  slot.start(body);
  EXPECT_EQ(slot.started(), 1U);
  EXPECT_TRUE(slot.take().has_value());
  EXPECT_FALSE(slot.take().has_value()) << "taken once";
  EXPECT_EQ(runs.load(), 1);

  prewarm::Slot untouched;
  EXPECT_FALSE(untouched.take().has_value());
  untouched.start(body);
  EXPECT_EQ(untouched.started(), 0U) << "a take before the start ends the slot for good";

  prewarm::Slot discarded;
  discarded.start(body);
  discarded.discard();
  discarded.start(body);
  EXPECT_EQ(discarded.started(), 1U);
  EXPECT_FALSE(discarded.take().has_value());
}

TEST(PrewarmSlot, RunsOnAThreadWhoseKernelNameIsTheCutName) {
  prewarm::Slot slot;
  std::string kernel_name;
  slot.start([&]() -> std::optional<prewarm::Prewarmed> {
    char name[16] = {};
    ::prctl(PR_GET_NAME, name);
    kernel_name = name;
    return std::nullopt;
  });
  EXPECT_FALSE(slot.take().has_value());
  EXPECT_EQ(kernel_name, "kivra-gpu-prewa");
}

TEST(PrewarmSlot, AThrowingPrewarmYieldsNothing) {
  prewarm::Slot slot;
  ::testing::internal::CaptureStderr();
  slot.start([]() -> std::optional<prewarm::Prewarmed> { throw std::runtime_error("no GPU today"); });
  EXPECT_FALSE(slot.take().has_value());
  ::testing::internal::GetCapturedStderr();
}

TEST_F(GpuChoice, TheDefaultPrewarmOpensAGpuAndARendererThatParkingReleases) {
  auto prewarmed = prewarm::open_default();
  ASSERT_TRUE(prewarmed.has_value());
  ASSERT_TRUE(prewarmed->renderer);
  EXPECT_EQ(prewarmed->renderer->format(), gpu::TextureFormat::Bgra8Unorm);
  // The sRGB twin that X11 windows take was made already: switching makes nothing.
  const auto made = prewarmed->renderer->pipelines_made();
  prewarmed->renderer->set_format(prewarmed->gpu->device, gpu::TextureFormat::Bgra8UnormSrgb);
  EXPECT_EQ(prewarmed->renderer->pipelines_made(), made);
  // The layers' pipelines and the middles' wait for the window's first frame, behind which their
  // warm-up comes.
  const PipelineKey composite{false, gpu::TextureFormat::Bgra8UnormSrgb, false, false, kCompositeKind};
  const PipelineKey in_layers{false, kLayerFormat, false, false, 0};
  const PipelineKey middles{false, gpu::TextureFormat::Bgra8UnormSrgb, false, false, kSolidKind};
  const auto& store = *prewarmed->gpu->pipelines;
  EXPECT_TRUE(store.deferred(composite) && store.deferred(in_layers)) << "the prewarm made the layers' pipelines";
  EXPECT_TRUE(store.deferred(middles)) << "the prewarm made the middles' pipeline";
  {
    const auto layers = prewarm::start_layer_warm_up(prewarmed->gpu, gpu::TextureFormat::Bgra8UnormSrgb);
    ASSERT_NE(layers, nullptr);
  }
  EXPECT_FALSE(store.deferred(composite) || store.deferred(in_layers) || store.deferred(middles))
      << "the layers' warm-up left them";
  // The kinds' warm-up frame comes along unwaited-for, on the same device, and keeps it until
  // dropped.
  ASSERT_TRUE(prewarmed->warm_up);
  EXPECT_EQ(prewarmed->warm_up->gpu, prewarmed->gpu);
  ASSERT_EQ(prewarmed->warm_up->renderers.size(), 5U) << "a frame of each kind";
  for (const auto& renderer : prewarmed->warm_up->renderers) {
    EXPECT_EQ(renderer->format(), gpu::TextureFormat::Bgra8UnormSrgb);
  }
  const std::weak_ptr<gpu::vk::DeviceState> device_state = prewarmed->gpu->device.state;
  prewarmed->warm_up.reset();
  warmup::park_gpu(std::move(prewarmed->gpu), std::move(prewarmed->renderer));
  EXPECT_TRUE(device_state.expired()) << "the renderer kept nothing of its device";
}

class OneModeSurface final : public gpu::Surface {
 public:
  explicit OneModeSurface(gpu::CompositeAlphaMode mode) : mode_(mode) {}
  std::optional<gpu::SurfaceConfiguration> get_default_config(const gpu::Adapter&, std::uint32_t width,
                                                               std::uint32_t height) override {
    gpu::SurfaceConfiguration config;
    config.width = width;
    config.height = height;
    return config;
  }
  gpu::SurfaceCapabilities get_capabilities(const gpu::Adapter&) override {
    gpu::SurfaceCapabilities caps;
    caps.alpha_modes = {mode_};
    return caps;
  }
  void configure(gpu::Device&, const gpu::SurfaceConfiguration&) override {}

 private:
  gpu::CompositeAlphaMode mode_;
};

TEST_F(GpuChoice, ATranslucentWindowNeedsASurfaceThatCanBeTranslucent) {
  const Gpu gpu{instance, adapter, device, device.queue()};
  OneModeSurface opaque(gpu::CompositeAlphaMode::Opaque);
  OneModeSurface premultiplied(gpu::CompositeAlphaMode::PreMultiplied);
  EXPECT_FALSE(translucency::serves(gpu, opaque, {}, true));
  EXPECT_TRUE(translucency::serves(gpu, opaque, {}, false));
  EXPECT_TRUE(translucency::serves(gpu, premultiplied, {}, true));
  // lavapipe is the only adapter: an opaque-only surface keeps it, as does a translucent one.
  EXPECT_EQ(translucency::prefer(instance, opaque, adapter).state, adapter.state);
  EXPECT_EQ(translucency::prefer(instance, premultiplied, adapter).state, adapter.state);
  // No adapter makes the opaque-only surface translucent: the GPU serves it as well as any.
  EXPECT_TRUE(translucency::serves_best(gpu, opaque, {}));
  EXPECT_TRUE(translucency::serves_best(gpu, premultiplied, {}));
  auto chosen = Gpu::try_for(instance, &premultiplied, {}, true);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ((*chosen)->adapter.info().name, adapter.info().name);
}

TEST(PipelineCacheFile, IsTheOverrideElseTheProgramsFolderOfTheUsersCache) {
  const std::string program = program_invocation_short_name;
  const struct {
    const char* name;
    std::optional<std::string> dir, xdg, home;
    std::optional<std::string> file;
  } rows[] = {
      {"the override wins", "/o", "/x", "/h", "/o/vulkan-pipelines"},
      {"the user's cache", std::nullopt, "/x", "/h", "/x/" + program + "/vulkan-pipelines"},
      {"a relative cache home is no cache home", std::nullopt, "rel", "/h", "/h/.cache/" + program + "/vulkan-pipelines"},
      {"an empty override is none", "", std::nullopt, "/h", "/h/.cache/" + program + "/vulkan-pipelines"},
      {"nowhere", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto env = [](const char* name, const std::optional<std::string>& value) {
      return value ? support::ScopedEnv(name, *value) : support::ScopedEnv(name, std::nullopt);
    };
    const auto dir = env("KIVRA_PIPELINE_CACHE_DIR", row.dir);
    const auto xdg = env("XDG_CACHE_HOME", row.xdg);
    const auto home = env("HOME", row.home);
    const auto file = pipeline_cache_file();
    EXPECT_EQ(file ? std::optional(file->string()) : std::nullopt, row.file);
  }
}

TEST_F(GpuChoice, TheGpusCompiledPipelinesAreKeptInThePipelineCacheFile) {
  const support::TempDir dir;
  const support::ScopedEnv cache("KIVRA_PIPELINE_CACHE_DIR", dir.path().string());
  auto gpu = Gpu::try_new(instance);
  ASSERT_TRUE(gpu.has_value());
  ASSERT_TRUE((*gpu)->pipelines->pipeline({}).compiled);
  (*gpu)->pipelines->save();
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "vulkan-pipelines"));
}

}  // namespace
}  // namespace kivra::render
