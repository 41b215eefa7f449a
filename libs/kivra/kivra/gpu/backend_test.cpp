#include "kivra/gpu/backend.hpp"

#include <gtest/gtest.h>

#include "kivra/gpu/testing/vulkan_fixture.hpp"
#include "support/scoped_env.hpp"

namespace kivra::gpu {
namespace {

using BackendChoice = testing::GpuTest;

struct ChoiceGuard {
  std::optional<GpuBackend> saved = backend::app_choice();
  ~ChoiceGuard() { backend::set_app_choice(saved); }
};

TEST(BackendRule, EnvironmentWinsExactlyAndCaseSensitively) {
  ChoiceGuard guard;
  struct Case {
    const char* name;
    const char* env;  // nullptr: unset
    std::optional<GpuBackend> app;
    bool wants;
  };
  const Case cases[] = {
      {"nothing set: the default", nullptr, std::nullopt, true},
      {"metal over Portable", "metal", GpuBackend::Portable, true},
      {"vulkan over Portable", "vulkan", GpuBackend::Portable, true},
      {"capital M is ignored", "Metal", GpuBackend::Portable, false},
      {"an unknown value is ignored", "opengl", std::nullopt, true},
      {"the app chose Metal", nullptr, GpuBackend::Metal, true},
  };
  for (const auto& c : cases) {
    support::ScopedEnv env(backend::ENV, "");
    if (c.env != nullptr) {
      env.set(c.env);
    } else {
      ::unsetenv(backend::ENV);
    }
    backend::set_app_choice(c.app);
    EXPECT_EQ(backend::wants_metal(), c.wants) << c.name;
  }
}

TEST(BackendRule, ShortfallNoticeIsPrintedOnceAndOnlyForMissingFeatures) {
  ChoiceGuard guard;
  support::ScopedEnv env(backend::ENV, "");
  ::unsetenv(backend::ENV);
  backend::set_app_choice(std::nullopt);

  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(backend::gives_way(Features{0, feature::TIMESTAMP_QUERY | feature::IMMEDIATES}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(backend::shortfall().empty());

  // An explicit choice is never overridden, and nothing is told.
  backend::set_app_choice(GpuBackend::Metal);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(backend::gives_way(Features{0, std::uint64_t{1} << 9}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(backend::shortfall().empty());
  backend::set_app_choice(std::nullopt);

  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(backend::gives_way(Features{0, (std::uint64_t{1} << 9) | feature::TIMESTAMP_QUERY}));
  EXPECT_FALSE(backend::gives_way(Features{0, std::uint64_t{1} << 9}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kivra: the compositor wants SHADER_F16, which Kivra's Vulkan backend lacks; drawing without them\n");
  EXPECT_EQ(backend::shortfall(), (Features{0, std::uint64_t{1} << 9}));
}

TEST_F(BackendChoice, DescribesTheDeviceWithTheReasonForTheChoice) {
  ChoiceGuard guard;
  support::ScopedEnv env(backend::ENV, "");
  const std::string adapter_name = device.adapter_info().name;
  struct Case {
    const char* env;
    std::optional<GpuBackend> app;
    std::string reason;
  };
  const Case cases[] = {
      {"metal", GpuBackend::Portable, "KIVRA_GPU_BACKEND=metal"},
      {"vulkan", std::nullopt, "KIVRA_GPU_BACKEND=vulkan"},
      {nullptr, std::nullopt, "the default"},
      {nullptr, GpuBackend::Metal, "App::gpu_backend chose it"},
      {"Metal", GpuBackend::Portable, "App::gpu_backend chose Portable, which this build does not have"},
  };
  for (const auto& c : cases) {
    if (c.env != nullptr) {
      env.set(c.env);
    } else {
      ::unsetenv(backend::ENV);
    }
    backend::set_app_choice(c.app);
    EXPECT_EQ(backend::describe(device), "Kivra's Vulkan backend on " + adapter_name + " (" + c.reason + ")");
    EXPECT_TRUE(backend::serves(device, Features{0, feature::TIMESTAMP_QUERY}));
  }
}

}  // namespace
}  // namespace kivra::gpu
