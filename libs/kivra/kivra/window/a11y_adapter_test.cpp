// The link between a window and the accessibility service: nothing is built before a client
// asks, the first update after it carries the whole tree, requests from other threads run in
// order on the window, and a poisoned lock drops what arrives without stopping the program.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "kivra/a11y/tree.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/window/a11y_adapter.hpp"
#include "kivra/window/a11y_atspi.hpp"
#include "platform/atspi_server.hpp"

namespace kivra::a11y {
namespace {

// The adapter's backend in tests: what the window sent, in order.
struct RecordingAdapter final : Backend {
  std::vector<TreeUpdate>* updates;
  std::vector<bool>* focus_changes;
  RecordingAdapter(std::vector<TreeUpdate>* u, std::vector<bool>* f) : updates(u), focus_changes(f) {}
  void send(const TreeUpdate& update) override { updates->push_back(update); }
  void focus(bool focused) override { focus_changes->push_back(focused); }
};

struct Model {
  int presses = 0;
};

el::El view(Model&) {
  return el::group().column().child(
      el::group().key("save").role_text("button").size(80, 24).on_press(
          el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
              [](states::States& s, el::tx::Tx&) { ++s.get<Model>().presses; })).child(el::text("Save")));
}

struct Rig {
  Rig() {
    runtime = std::make_unique<runtime::Runtime<Model>>(Model{}, testing::text_config(), view);
    harness = std::make_unique<testing::HarnessCore>(*runtime);
    harness->advance(0.0);
    auto made = Adapter::with_backend(
        [&](std::shared_ptr<Shared> s) {
          shared = s;
          return std::make_unique<RecordingAdapter>(&updates, &focus_changes);
        },
        [this] { ++wakes; });
    adapter = std::move(made->first);
    link.emplace(std::move(made->second));
  }
  NodeId save_id() const {
    for (const auto& n : runtime->arena().nodes) {
      if (n.key == "save") return n.id.value << 16;
    }
    return 0;
  }
  std::unique_ptr<runtime::Runtime<Model>> runtime;
  std::unique_ptr<testing::HarnessCore> harness;
  std::vector<TreeUpdate> updates;
  std::vector<bool> focus_changes;
  std::shared_ptr<Shared> shared;
  std::atomic<int> wakes{0};
  std::unique_ptr<Adapter> adapter;
  std::optional<AccessibilityLink> link;
};

TEST(A11yLink, NothingIsBuiltUntilAClientAsksThenOneFullUpdateAndOnlyChanges) {
  Rig rig;
  for (int i = 0; i < 2; ++i) {
    service(*rig.runtime, rig.adapter.get(), *rig.link, "main", true);
    rig.harness->advance(0.016);
  }
  EXPECT_TRUE(rig.updates.empty());
  EXPECT_FALSE(rig.runtime->accessibility().active());
  request_tree(*rig.shared);
  EXPECT_EQ(rig.wakes, 1);
  service(*rig.runtime, rig.adapter.get(), *rig.link, "main", false);
  send_update(*rig.runtime, *rig.adapter, *rig.link);
  send_update(*rig.runtime, *rig.adapter, *rig.link);
  ASSERT_EQ(rig.updates.size(), 1U) << "the second frame changed nothing";
  ASSERT_TRUE(rig.updates[0].tree);
  EXPECT_EQ(rig.updates[0].tree->root, kWindowId);
  TreeState mirror;
  EXPECT_EQ(mirror.apply(rig.updates[0]), "");
  EXPECT_EQ(mirror.find(kWindowId)->label, "main");
  rig.adapter->focus(true);
  EXPECT_EQ(rig.focus_changes, std::vector<bool>{true});
}

TEST(A11yLink, RequestsBeforeAServiceStepRunInOrderInOneFrame) {
  Rig rig;
  request_tree(*rig.shared);
  service(*rig.runtime, rig.adapter.get(), *rig.link, "main", true);
  request_action(*rig.shared, ActionRequest{Action::Click, rig.save_id(), {}});
  request_action(*rig.shared, ActionRequest{Action::Click, rig.save_id(), {}});
  request_action(*rig.shared, ActionRequest{Action::Click, kWindowId, {}});
  EXPECT_EQ(service(*rig.runtime, rig.adapter.get(), *rig.link, "main", false), 2U) << "the window's node refuses";
  rig.harness->advance(0.016);
  EXPECT_EQ(rig.runtime->state().presses, 2);
}

TEST(A11yLink, APoisonedLockDropsRequestsAndStillWakes) {
  Rig rig;
  try {
    auto guard = rig.shared->lock.try_lock_unpoisoned();
    throw std::runtime_error("fault while held");
  } catch (const std::runtime_error&) {
  }
  request_tree(*rig.shared);
  request_action(*rig.shared, ActionRequest{Action::Click, rig.save_id(), {}});
  EXPECT_EQ(rig.wakes, 2);
  const Taken taken = rig.link->take();
  EXPECT_FALSE(taken.requested);
  EXPECT_TRUE(taken.requests.empty());
  EXPECT_EQ(service(*rig.runtime, rig.adapter.get(), *rig.link, "main", true), 0U);
  EXPECT_TRUE(rig.updates.empty());
}

// The diagnostics as a session writes them, in a fresh process so that the switch is read there
// for the first time: an empty value turns them on, and changing the variable later changes nothing.
TEST(A11yLinkDeathTest, AnEmptyLogSwitchWritesTheDiagnosticsAndIsReadOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto session = [] {
    ::setenv("KIVRA_A11Y_LOG", "", 1);
    Rig rig;
    request_tree(*rig.shared);
    request_action(*rig.shared, ActionRequest{Action::Click, rig.save_id(), {}});
    service(*rig.runtime, rig.adapter.get(), *rig.link, "main", true);
    ::setenv("KIVRA_A11Y_LOG", "0", 1);
    request_action(*rig.shared, ActionRequest{Action::Click, kWindowId, {}});
    service(*rig.runtime, rig.adapter.get(), *rig.link, "main", true);
    std::exit(0);
  };
  EXPECT_EXIT(session(), ::testing::ExitedWithCode(0),
              "kivra: a11y \"main\": activated\n"
              "kivra: a11y \"main\": queued on Click NodeId\\([0-9]+\\)\n"
              "kivra: a11y update: [0-9]+ nodes in [0-9]+ us\n"
              "kivra: a11y \"main\": refused on Click NodeId\\(1\\)\n");
}

// A screen reader that asks for a role's name hears one for every role a tree may hold: a
// switch is a "toggle button", a tab a "page tab", a list row a "list item", never "unknown".
TEST(AtspiRoles, EveryRoleHasItsAtspiName) {
  for (int r = 0; r <= static_cast<int>(Role::MenuListOption); ++r) {
    const auto role = static_cast<Role>(r);
    const std::string name = ::platform::atspi_server::role_name(atspi::role_number(role));
    EXPECT_EQ(name == "unknown", role == Role::Unknown) << role_name(role) << ": " << name;
  }
  EXPECT_STREQ(::platform::atspi_server::role_name(atspi::role_number(Role::Switch)), "toggle button");
  EXPECT_STREQ(::platform::atspi_server::role_name(atspi::role_number(Role::MenuItem)), "menu item");
  EXPECT_STREQ(::platform::atspi_server::role_name(atspi::role_number(Role::Tab)), "page tab");
  EXPECT_STREQ(::platform::atspi_server::role_name(atspi::role_number(Role::ListItem)), "list item");
}

}  // namespace
}  // namespace kivra::a11y
