#include "kivra/tooling/windows.hpp"

#include <gtest/gtest.h>

#include "kivra/window/fake_hosts_test.hpp"

namespace kivra::tooling {
namespace {

using window::testing::FakeSpec;

TEST(WindowSpecs, FlattenPutsEachSpecificationBeforeItsChildren) {
  auto state = std::make_shared<window::testing::FakeHostState>();
  auto main = std::make_unique<FakeSpec>("main", state);
  auto settings = std::make_unique<FakeSpec>("settings", state);
  settings->children_.push_back(std::make_unique<FakeSpec>("about", state));
  main->children_.push_back(std::move(settings));
  main->children_.push_back(std::make_unique<FakeSpec>("help", state));
  windows::SpecList specs;
  specs.push_back(std::move(main));
  specs.push_back(std::make_unique<FakeSpec>("hud", state));
  const auto flat = flatten_specs(std::move(specs));
  std::vector<std::string> keys;
  for (const auto& s : flat) keys.push_back(s->key());
  EXPECT_EQ(keys, (std::vector<std::string>{"main", "settings", "about", "help", "hud"}));
  EXPECT_FALSE(check_window_keys(flat));
}

}  // namespace
}  // namespace kivra::tooling
