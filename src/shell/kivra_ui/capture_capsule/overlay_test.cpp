#include "kivra_ui/capture_capsule/overlay.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "capture_host/pen_and_ink.hpp"
#include "kivra/app/app.hpp"
#include "kivra/overlay_host/host.hpp"

namespace tavrin::kivra_ui::capture_capsule {
namespace {

using Tag = CapsuleAction::Tag;
using Kind = capture_host::CaptureRequest::Kind;

TEST(CaptureCapsuleStart, StartMakesTheOverlaysAndGoesOnWithoutItsFeedThread) {
  kivra::app::App app(kivra::app::MainWindow{"capsule test"});
  std::vector<std::string> spawned;
  std::optional<bool> ink_shows;
  int sinks = 0;
  StartHooks hooks;
  hooks.show_overlays = [] { return false; };
  hooks.make_ink = [&](kivra::app::App&, bool show) {
    ink_shows = show;
    return kivra::overlay::OverlayHandleBase{};
  };
  hooks.register_sink = [&](const CapsuleHandle&) { ++sinks; };
  hooks.spawn = [&](std::string name, std::function<void(std::stop_token)> body) -> base::Result<std::jthread> {
    spawned.push_back(name);
    if (name == "capture-capsule") return std::unexpected(base::Report("no threads left"));
    return base::try_spawn(std::move(name), std::move(body));
  };
  base::log::Capture log;
  const auto started = feed::start(app, hooks);
  EXPECT_EQ(spawned, (std::vector<std::string>{"tavrin-capsule-meter", "capture-capsule"}));
  const auto warnings = log.find("could not start the capture capsule's thread");
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_NE(warnings[0].field("error")->find("no threads left"), std::string::npos);
  EXPECT_FALSE(started.show_overlays);
  EXPECT_EQ(ink_shows, false);
  EXPECT_EQ(sinks, 1);
  ASSERT_NE(started.picker.pending, nullptr);
}

TEST(CaptureCapsuleStart, TheCapsuleOverlayDrawsWithTheTextSystemItMeasuresWith) {
  for (const bool show : {false, true}) {
    auto config = overlay_config(show);
    EXPECT_EQ(config.name, "Tavrin capture");
    EXPECT_EQ(config.width, 640);
    EXPECT_EQ(config.height, 424);
    EXPECT_EQ(config.capture_excluded, !show);
    EXPECT_EQ(config.text, shared_text_system());
    kivra::overlay::OverlayHost<CapsuleScene> host(std::move(config), CapsuleScene{});
    EXPECT_EQ(host.runtime().layout().text, shared_text_system());
  }
  EXPECT_EQ(&text_system(), shared_text_system().get());
}

TEST(CaptureCapsuleActions, ActionsBecomeTheHostsRequests) {
  std::vector<capture_host::CaptureRequest> sent;
  feed::register_shell(feed::ShellLink{[&](const capture_host::CaptureRequest& r) -> base::Result<void> {
                                         sent.push_back(r);
                                         return {};
                                       },
                                       nullptr});
  feed::set_pointer_source([] { return std::pair{300.0, 200.0}; });
  auto pen_and_ink = std::make_shared<capture_host::PenAndInk>();
  for (const Tag tag : {Tag::confirm, Tag::mode1, Tag::mode2, Tag::paste, Tag::inspect})
    feed::dispatch(CapsuleAction::of(tag), *pen_and_ink);
  ASSERT_EQ(sent.size(), 5U);
  using TargetKind = capture_host::CaptureTarget::Kind;
  EXPECT_EQ(sent[0].kind, Kind::target);
  EXPECT_EQ(sent[0].target, (capture_host::CaptureTarget{TargetKind::display, 300, 200}));
  EXPECT_EQ(sent[1].kind, Kind::annotate);
  EXPECT_EQ(sent[1].command, capture_host::AnnotateCommand::stop);
  EXPECT_EQ(sent[2].kind, Kind::discard);
  EXPECT_EQ(sent[3].kind, Kind::paste_latest);
  EXPECT_EQ(sent[4].kind, Kind::inspect_latest);

  // The picker's click takes the confirm's place before the candidate under the pointer does;
  // each is taken once, and is sent as the target it names, after a finish of any capture that
  // records, so that a target chosen while recording starts its own capture.
  picker::Picker picker;
  picker.pending = std::make_shared<picker::PendingSelection>();
  picker.pending->picked = picker::PickTarget{2, 77, 40, 50, 0, 0};
  picker.pending->candidate = picker::PickTarget{3, 0, 10, 20, 200, 100};
  auto sink = feed::action_sink(picker, pen_and_ink);
  base::log::Capture sends;
  sink(CapsuleAction::of(Tag::confirm));
  picker.pending->candidate = picker::PickTarget{3, 0, 10, 20, 200, 100};
  sink(CapsuleAction::of(Tag::confirm));
  sink(CapsuleAction::of(Tag::confirm));
  ASSERT_EQ(sent.size(), 10U);
  for (const std::size_t finish : {5U, 7U}) {
    EXPECT_EQ(sent[finish].kind, Kind::annotate);
    EXPECT_EQ(sent[finish].command, capture_host::AnnotateCommand::stop);
  }
  EXPECT_EQ(sent[6].target, (capture_host::CaptureTarget{TargetKind::window, 40, 50, 0, 0, 77}));
  EXPECT_EQ(sent[8].target, (capture_host::CaptureTarget{TargetKind::area, 10, 20, 200, 100}));
  EXPECT_EQ(sent[9].kind, Kind::target);
  EXPECT_EQ(sent[9].target, (capture_host::CaptureTarget{TargetKind::display, 300, 200}));
  EXPECT_FALSE(picker.pending->picked.has_value());
  EXPECT_EQ(picker.pending->candidate.kind, -1);
  const auto named = sends.find("the capture capsule sends the picked target");
  ASSERT_EQ(named.size(), 2U);
  EXPECT_EQ(*named[0].field("target"), "Window(77)");

  // Before the listener is there, or when relaunching fails: a warning, nothing sent.
  base::log::Capture log;
  feed::register_shell(std::nullopt);
  feed::dispatch(CapsuleAction::of(Tag::mode2), *pen_and_ink);
  feed::dispatch(CapsuleAction::of(Tag::restart), *pen_and_ink);
  const auto unreached = log.find("the capture capsule could not reach the listener");
  ASSERT_EQ(unreached.size(), 1U);
  EXPECT_EQ(*unreached[0].field("error"), "Tavrin is starting");
  EXPECT_EQ(log.find("could not restart Tavrin for a capture permission").size(), 1U);
  EXPECT_EQ(sent.size(), 10U);
  feed::set_pointer_source(nullptr);
}

// While choosing, the listener's Escape cancels and its capture shortcut confirms; without the
// route the keys are the listener's own.
TEST(CaptureCapsuleActions, TheChoosingRouteTakesTheCaptureKeys) {
  std::vector<CapsuleUpdate::Kind> posted;
  auto pen_and_ink = std::make_shared<capture_host::PenAndInk>();
  auto& pen = pen_and_ink->pen;
  auto route = register_choosing_route(pen_and_ink, [&](CapsuleUpdate u) { posted.push_back(u.kind); });
  EXPECT_TRUE(pen.key_handler_registered());
  EXPECT_TRUE(pen.call_key_handler(1));
  EXPECT_TRUE(pen.call_key_handler(0));
  EXPECT_EQ(posted, (std::vector{CapsuleUpdate::Kind::cancel_choice, CapsuleUpdate::Kind::confirm_choice}));
  route.reset();
  EXPECT_FALSE(pen.key_handler_registered());
  EXPECT_FALSE(pen.call_key_handler(1));
}

}  // namespace
}  // namespace tavrin::kivra_ui::capture_capsule
