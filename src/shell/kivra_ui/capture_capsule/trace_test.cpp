#include "kivra_ui/capture_capsule/trace.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_ui/capture_capsule/overlay.hpp"
#include "kivra_ui/capture_capsule/view.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui::capture_capsule {
namespace {

// The capsule's view and frame step in a headless runtime, with the present hook called after
// every frame as the overlay host calls it.
struct TracedCapsule {
  explicit TracedCapsule(std::optional<std::filesystem::path> path)
      : file(path.value_or("")),
        runtime(CapsuleScene{}, kivra::testing::text_config(640, 424), [](CapsuleScene& s) { return view::build(s, view::Context{}); }),
        harness(runtime),
        present(trace::present_hook([path] { return path; })) {
    runtime.set_tick_hook([s = &runtime.state()](double t, kivra::states::States&, kivra::el::tx::Tx& tx) {
      return step(*s, tx, t);
    });
  }
  void frames(int count) {
    for (int i = 0; i < count; ++i) {
      harness.advance(1.0 / 60);
      present(runtime);
    }
  }
  std::string written() {
    if (auto* trace = runtime.motion_trace()) trace->flush();
    return support::read_file(file);
  }
  std::filesystem::path file;
  kivra::runtime::Runtime<CapsuleScene> runtime;
  kivra::testing::HarnessCore harness;
  std::function<void(kivra::runtime::RuntimeCore&)> present;
};

// Whether any line of `text` gives a value of the channel declared as `name`.
bool has_values_of(const std::string& declarations, const std::string& text, const std::string& name) {
  const auto declared = declarations.find(R"("name":")" + name + '"');
  if (declared == std::string::npos) return false;
  const auto id_at = declarations.rfind(R"({"id":)", declared);
  const std::string id = declarations.substr(id_at + 6, declarations.find(',', id_at) - id_at - 6);
  for (auto at = text.find(R"("c":[)"); at != std::string::npos; at = text.find(R"("c":[)", at + 1)) {
    const auto list = text.substr(at + 5, text.find("]]", at) - at - 4);
    if (list.starts_with("[" + id + ",") || list.find("],[" + id + ",") != std::string::npos) return true;
  }
  return false;
}

TEST(CapsuleTrace, TheFileIsMadeAtTheFirstFrameAndTheShellsWidthOnlyWhileItShows) {
  support::UiLanguageGuard language;
  support::TempDir dir;
  const auto file = dir / "capsule.trace";
  support::write_file(file, "an older trace\n");
  TracedCapsule capsule(file);
  capsule.frames(1);
  ASSERT_TRUE(capsule.runtime.motion().scene.trace.has_value());
  auto text = capsule.written();
  // Truncated, then the header.
  EXPECT_TRUE(text.starts_with(R"({"type":"header","launch":"tavrin-capture-capsule","width":640,"height":424,"hz":120,)"))
      << text;
  EXPECT_EQ(text.find("an older trace"), std::string::npos);

  // Hidden: no shell, so no channel. A recording then shows the shell, first at opacity 0 while
  // its placement waits a frame, then growing in: its width is traced from then on.
  capsule.runtime.state().updates.push_back(CapsuleUpdate::capture_state(0));
  capsule.runtime.request_rebuild();
  capsule.frames(30);
  text = capsule.written();
  EXPECT_NE(text.find(R"("name":"content.alpha","kind":"level")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("name":"shell.width","kind":"position")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("name":"content.blur","kind":"level")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("host":"capsule")"), std::string::npos) << text;

  // Gone: the shell fades to nothing and its width stops being written.
  capsule.runtime.state().updates.push_back(CapsuleUpdate::of(CapsuleUpdate::Kind::recording_gone));
  capsule.frames(90);
  const auto before = capsule.written().size();
  capsule.frames(30);
  text = capsule.written();
  const auto later = text.substr(before);
  const auto channels = trace::channels_of(capsule.runtime);
  if (channels) {
    EXPECT_LE(channels->content_alpha, 0.001F);
    EXPECT_FALSE(channels->shell_width.has_value());
  }
  EXPECT_TRUE(has_values_of(text, text, "shell.width")) << text;
  EXPECT_FALSE(has_values_of(text, later, "shell.width")) << later;
}

TEST(CapsuleTrace, WithoutAPathOrWithOneThatCannotBeMadeNothingIsTraced) {
  support::UiLanguageGuard language;
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> path;
  };
  support::TempDir dir;
  const Case cases[] = {
      {"unset", std::nullopt},
      {"a folder that does not exist", dir / "missing" / "capsule.trace"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TracedCapsule capsule(c.path);
    capsule.runtime.state().updates.push_back(CapsuleUpdate::capture_state(0));
    capsule.frames(5);
    EXPECT_FALSE(capsule.runtime.motion().scene.trace.has_value());
    // The capsule still draws its recording.
    EXPECT_TRUE(trace::channels_of(capsule.runtime).has_value());
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace tavrin::kivra_ui::capture_capsule
