// `tavrin app -- --scene NAME --snap FILE` draws a preview scene headless, without a display, and
// writes its picture: each scene of the table against its golden picture under tests/e2e/golden,
// with the scratch data folder's "settings.json" kept as it was and nothing else written for the
// scene. TAVRIN_GOLDEN_OUT names a folder that receives every picture taken under its golden's
// name (look at each before committing it).

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <sstream>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/nlohmann_json.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "tavrin_launch.hpp"

namespace fs = std::filesystem;

// Named, since the build joins the test files into one unit.
namespace preview_scene_e2e {
namespace {

struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

std::optional<Picture> read_png(const fs::path& path) {
  const std::string bytes = support::read_file(path);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (bytes.empty() || !png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Picture p;
  p.width = image.width, p.height = image.height;
  p.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr)) return std::nullopt;
  return p;
}

// The pixels with a channel more than `tolerance` off.
std::size_t pixels_off(const Picture& a, const Picture& b, int tolerance) {
  std::size_t off = 0;
  for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
    for (std::size_t c = 0; c < 4; ++c) {
      if (std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])) > tolerance) {
        ++off;
        break;
      }
    }
  }
  return off;
}

// The files under a folder, by path relative to it, logs left out.
std::set<std::string> files_under(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const auto name = fs::relative(entry.path(), folder).string();
    if (entry.is_regular_file() && !name.starts_with("logs/")) names.insert(name);
  }
  return names;
}

struct SceneShot {
  const char* scene;
  const char* golden;
  // Pixels off by more than `tolerance` in a channel, in thousandths of the picture.
  int tolerance;
  int per_mille_off;
  // The moment pictured, for a scene whose layer fades in: its first frame otherwise. The run
  // gets there in steps of a tenth of a second: each step is a whole software render of the
  // picture, a second or more of the processor in a sanitizer build, and the finished fade is
  // the same picture at sixty steps a second.
  const char* at = nullptr;
};

// The sample meetings pane; the HUD lab (every pixel within 2/255); the first-run account page;
// the Sounds dialog once it has faded in, with the miniature HUD its paint step draws into the
// mock screen (the whole capsule under the screen's top edge).
const SceneShot kShots[] = {
    {"meetings", "scene-meetings.png", 8, 5},
    {"linux-hud-lab", "scene-linux-hud-lab.png", 2, 0},
    {"onboarding", "scene-onboarding.png", 8, 5},
    {"sound-sets-playing", "scene-sound-sets-playing.png", 8, 1, "1"},
};

// One scene drawn headless against its golden picture, the data folder left as it was.
void snap_like_golden(const SceneShot& shot) {
  support::TempDir data;
  const std::string settings = R"({"language_detection": false, "indicator_position": "bottom"})";
  support::write_file(data / "settings.json", settings);
  const auto written = fs::last_write_time(data / "settings.json");
  const auto before = files_under(data.path());
  support::TempDir out;
  const fs::path picture = out / "scene.png";

  std::vector<std::string> args{"app", "--", "--scene", shot.scene, "--snap", picture.string()};
  if (shot.at) args.insert(args.end(), {"--at", shot.at, "--fps", "10"});
  auto launch = tavrin_launch(data.path(), std::move(args));
  launch.unset_env.insert(launch.unset_env.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
  // A software render of a 1960 x 1520 picture in a sanitizer build on a busy machine.
  launch.timeout = std::chrono::seconds(300);
  const auto run = support::run(launch);
  ASSERT_EQ(run.status, 0) << run.err;

  const auto got = read_png(picture);
  ASSERT_TRUE(got) << "no picture at " << picture;
  EXPECT_EQ(got->width, 1960U);
  EXPECT_EQ(got->height, 1520U);
  if (const char* keep = std::getenv("TAVRIN_GOLDEN_OUT")) {
    fs::copy_file(picture, fs::path(keep) / shot.golden, fs::copy_options::overwrite_existing);
  }
  const auto golden = read_png(support::in_tree("tests/e2e/golden") / shot.golden);
  ASSERT_TRUE(golden) << shot.golden;
  ASSERT_EQ(golden->width, got->width);
  ASSERT_EQ(golden->height, got->height);
  EXPECT_LE(pixels_off(*got, *golden, shot.tolerance) * 1000, std::size_t(got->width) * got->height * shot.per_mille_off);

  EXPECT_EQ(support::read_file(data / "settings.json"), settings);
  EXPECT_EQ(fs::last_write_time(data / "settings.json"), written);
  EXPECT_EQ(files_under(data.path()), before) << "a preview writes nothing into the data folder";
}

TEST(PreviewScene, SnapDrawsTheSceneHeadlessLikeItsGoldenAndWritesNothingOfTheUsers) {
  for (const SceneShot& shot : kShots) {
    SCOPED_TRACE(shot.scene);
    snap_like_golden(shot);
    if (HasFatalFailure()) return;
  }
}

// The Sounds dialog's miniature HUD is drawn by a paint hook after the window's content, and a
// snapshot leaves out the frames before it: the miniature it shows as the dialog comes in is the
// same, byte for byte, as that of a run that draws every frame.
TEST(PreviewScene, TheSoundsMiniatureSnapsAsInARunThatDrawsEveryFrame) {
  support::TempDir data;
  support::write_file(data / "settings.json", R"({"language_detection": false, "indicator_position": "bottom"})");
  support::TempDir out;
  const auto headless = [&](std::vector<std::string> tail) {
    std::vector<std::string> args{"app", "--", "--scene", "sound-sets-playing", "--fps", "10"};
    args.insert(args.end(), tail.begin(), tail.end());
    auto launch = tavrin_launch(data.path(), std::move(args));
    launch.unset_env.insert(launch.unset_env.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
    launch.timeout = std::chrono::seconds(300);
    return support::run(launch);
  };
  const auto every = headless({"--frames", "2", "--out", (out / "every").string()});
  ASSERT_EQ(every.status, 0) << every.err;
  const auto snapped = headless({"--at", "0.1", "--snap", (out / "snap.png").string()});
  ASSERT_EQ(snapped.status, 0) << snapped.err;
  const std::string drawn = support::read_file(out / "every" / "frame_0001.png");
  ASSERT_FALSE(drawn.empty());
  EXPECT_NE(support::read_file(out / "every" / "frame_0000.png"), drawn) << "the dialog moves between the frames";
  EXPECT_TRUE(support::read_file(out / "snap.png") == drawn) << "the snapshot at 0.1 s is the second frame";
}

// The sample meeting with its actions menu open, every pixel within 2/255: a test of its own, so
// that the scenes above keep their time limit.
TEST(PreviewScene, TheMeetingsActionsStorySnapsLikeItsGolden) {
  // Once the actions menu has faded in: half a second, in five steps, since each simulated step
  // of a software render in a sanitizer build costs seconds on a busy machine.
  snap_like_golden({"meetings-actions", "scene-meetings-actions.png", 2, 0, "0.5"});
}

// Where the kit's success green shows in one band of a picture: its count and its leftmost and
// rightmost columns.
struct GreenSpan {
  std::size_t count = 0;
  std::uint32_t left = 0, right = 0;
};

GreenSpan green_in(const Picture& p, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
  GreenSpan span{0, x1, x0};
  for (std::uint32_t y = y0; y < std::min(y1, p.height); ++y) {
    for (std::uint32_t x = x0; x < std::min(x1, p.width); ++x) {
      const std::uint8_t* c = &p.rgba[(std::size_t(y) * p.width + x) * 4];
      if (c[1] > 150 && c[1] > c[0] + 60 && c[1] > c[2] + 60) {
        ++span.count;
        span.left = std::min(span.left, x);
        span.right = std::max(span.right, x);
      }
    }
  }
  return span;
}

// The frames a headless run counted as animating and as at rest.
std::pair<int, int> frame_counts(const std::string& err) {
  const auto number_after = [&](std::string_view label) {
    const auto at = err.find(label);
    return at == std::string::npos ? -1 : std::atoi(err.c_str() + at + label.size());
  };
  return {number_after("animating frames "), number_after("at-rest frames ")};
}

// Screen recording on and granted: the permission row is built "Allowed" and plays its pop as
// it is first shown. At 0.05 s only the kept "Allow" shows (the check and the ending wait 0.1 s);
// near 0.14 s the check and "ed" are in and the whole control has dipped about its centre; by
// 0.8 s it is whole again, like its golden, and the window has stopped drawing. One headless run
// takes the three pictures: at 60 frames a second, the frames dumped from 0.05 s every fifth
// frame are those of 0.05 s and 0.133 s, and the snapshot is the frame of 0.8 s.
TEST(PreviewScene, AGrantedPermissionRowPopsAndFadesItsCheckInThenSettlesLikeItsGolden) {
  // The control's band on the page: right of the row's texts, the height of its pill.
  constexpr std::uint32_t x0 = 1500, x1 = 1960, y0 = 480, y1 = 640;
  support::TempDir data;
  support::write_file(data / "settings.json", R"({"language_detection": false, "indicator_position": "bottom"})");
  support::TempDir out;
  const fs::path frames = out / "frames";
  fs::create_directories(frames);
  auto launch = tavrin_launch(data.path(), {"app", "--", "--scene", "linux-marvex", "--snap", (out / "scene.png").string(),
                                            "--at", "0.8", "--fps", "60", "--out", frames.string(), "--start", "0.05",
                                            "--frames", "6", "--every", "5"});
  launch.unset_env.insert(launch.unset_env.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
  // Forty-nine software renders of the whole picture in a sanitizer build: three quarters of a
  // minute alone on two cores, five minutes beside a two-core run. The entry is this test's own,
  // so the wait may take most of the entry's ten minutes.
  launch.timeout = std::chrono::seconds(540);
  const auto run = support::run(launch);
  ASSERT_EQ(run.status, 0) << run.err;
  if (const char* keep = std::getenv("TAVRIN_GOLDEN_OUT"); keep && fs::exists(out / "scene.png")) {
    fs::copy_file(out / "scene.png", fs::path(keep) / "scene-linux-marvex.png", fs::copy_options::overwrite_existing);
  }
  const auto early = read_png(frames / "frame_0000.png");
  const auto dipped = read_png(frames / "frame_0005.png");
  const auto settled = read_png(out / "scene.png");
  ASSERT_TRUE(early && dipped && settled) << run.err;
  const GreenSpan first = green_in(*early, x0, x1, y0, y1);
  const GreenSpan middle = green_in(*dipped, x0, x1, y0, y1);
  const GreenSpan last = green_in(*settled, x0, x1, y0, y1);
  ASSERT_GT(last.count, 0U) << "the settled control shows its check and its word in green";
  EXPECT_GT(first.count, 0U) << "\"Allow\" shows from the first frame";
  EXPECT_GT(first.left, last.left + 20) << "no check yet";
  EXPECT_LT(first.right + 20, last.right) << "no \"ed\" yet";
  EXPECT_GT(middle.count, first.count) << "the check and the ending have come in";
  const auto width = [](const GreenSpan& s) { return int(s.right) - int(s.left); };
  EXPECT_LE(width(middle), width(last) - 3) << "dipped: " << width(middle) << " against " << width(last);
  EXPECT_GE(width(middle), width(last) * 9 / 10);
  EXPECT_LT(std::abs((int(middle.left) + int(middle.right)) - (int(last.left) + int(last.right))), 4)
      << "about its centre";

  const auto [moving, resting] = frame_counts(run.err);
  EXPECT_GE(moving, 30) << run.err;
  EXPECT_GE(resting, 5) << "the window stops drawing once the pop ends\n" << run.err;

  const auto golden = read_png(support::in_tree("tests/e2e/golden") / "scene-linux-marvex.png");
  ASSERT_TRUE(golden) << "scene-linux-marvex.png";
  ASSERT_EQ(golden->width, settled->width);
  ASSERT_EQ(golden->height, settled->height);
  EXPECT_LE(pixels_off(*settled, *golden, 8) * 1000, std::size_t(golden->width) * golden->height * 5);
}

// Every onboarding scene draws headless and ends well, and none of them reads or writes the
// user's files: no onboarding file, no new "settings.json", the existing one untouched. Four run
// at once, each in a data folder of its own.
TEST(PreviewScene, EveryOnboardingSceneDrawsHeadlessAndWritesNothingOfTheUsers) {
  const std::vector<std::string> scenes = {
      "onboarding", "onboarding-estonian", "onboarding-russian", "onboarding-signing-in",
      "onboarding-sign-in-failed", "onboarding-paste", "onboarding-sentence", "onboarding-sentence-listening",
      "onboarding-sentence-landed", "onboarding-meetings", "windows-onboarding-microphone", "linux-onboarding",
      "linux-onboarding-permissions", "linux-onboarding-denied", "linux-onboarding-stale", "linux-onboarding-restart",
      "linux-onboarding-sentence", "linux-onboarding-reopen", "linux-onboarding-meetings"};
  const std::string settings = R"({"language_detection": false})";
  struct Run {
    std::string scene;
    support::TempDir data, out;
    std::set<std::string> before;
    std::optional<support::Child> child;
  };
  for (std::size_t first = 0; first < scenes.size(); first += 4) {
    std::vector<std::unique_ptr<Run>> runs;
    for (std::size_t i = first; i < std::min(first + 4, scenes.size()); ++i) {
      auto run = std::make_unique<Run>();
      run->scene = scenes[i];
      support::write_file(run->data / "settings.json", settings);
      run->before = files_under(run->data.path());
      auto launch = tavrin_launch(run->data.path(), {"app", "--", "--scene", scenes[i], "--snap",
                                                     (run->out / "scene.png").string(), "--size", "490x380"});
      launch.unset_env.insert(launch.unset_env.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
      run->child.emplace(launch);
      runs.push_back(std::move(run));
    }
    for (auto& run : runs) {
      SCOPED_TRACE(run->scene);
      const auto ended = run->child->wait(std::chrono::seconds(300));
      EXPECT_EQ(ended.status, 0) << ended.err;
      const auto got = read_png(run->out / "scene.png");
      ASSERT_TRUE(got) << "no picture";
      EXPECT_EQ(got->width, 980U);
      EXPECT_EQ(support::read_file(run->data / "settings.json"), settings);
      EXPECT_EQ(files_under(run->data.path()), run->before) << "a preview writes nothing into the data folder";
    }
  }
}

// The HUD lab's controls, pressed in the real program's "linux-hud-lab" scene. The scene has no host
// attached, so Save hands over nothing and keeps reading "Save"; nothing is written. Two runs at
// once, each in a data folder of its own: the first sets a slider and a look, copies, presses
// "Rows" within its whole number and saves; the second sets a slider, resets, copies and turns
// auto level off.
TEST(PreviewScene, TheHudLabScenesControlsChangeTheTuningAndTheirButtonsText) {
  const std::string content = "columns/pane-side/pane/hud-lab-scroll-area/hud-lab-scroll/inset/content/";
  const std::string sliders = content + "dot-scope-sliders/";
  const auto tap = [](double t, const std::string& key) {
    return nlohmann::json{{"t", t}, {"type", "tap"}, {"key", key}};
  };
  struct Run {
    nlohmann::json script;
    support::TempDir data, out;
    std::set<std::string> before;
    std::optional<support::Child> child;
  };
  Run runs[2];
  // The middle of a track is position 0.5: "Noise floor" -55 dB, "Rows" 9 as it was.
  runs[0].script = {tap(0.1, sliders + "dot-noise-floor/track"),
                    tap(0.3, content + "dot-scope-choices/dot-processing/segments/segment2"), tap(0.5, "dot-scope-copy"),
                    tap(0.7, sliders + "dot-rows/track"), tap(0.9, "dot-scope-save")};
  runs[1].script = {tap(0.1, sliders + "dot-noise-floor/track"), tap(0.3, "dot-scope-reset"), tap(0.5, "dot-scope-copy"),
                    tap(0.7, content + "dot-scope-choices/dot-auto-level")};
  const std::string settings = R"({"language_detection": false})";
  for (auto& run : runs) {
    support::write_file(run.data / "settings.json", settings);
    support::write_file(run.out / "script.json", run.script.dump());
    run.before = files_under(run.data.path());
    // Tall enough that every slider is on screen.
    auto launch = tavrin_launch(run.data.path(), {"app", "--", "--scene", "linux-hud-lab", "--size", "980x2400", "--fps",
                                                  "10", "--frames", "14", "--script", (run.out / "script.json").string(),
                                                  "--tree", (run.out / "tree.json").string()});
    launch.unset_env.insert(launch.unset_env.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
    run.child.emplace(launch);
  }
  std::vector<std::map<std::string, nlohmann::json>> trees;
  for (auto& run : runs) {
    const auto ended = run.child->wait(std::chrono::seconds(300));
    ASSERT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(support::read_file(run.data / "settings.json"), settings);
    EXPECT_EQ(files_under(run.data.path()), run.before) << "no save without a host, and the scene writes nothing";
    std::map<std::string, nlohmann::json> by_path;
    const auto tree = nlohmann::json::parse(support::read_file(run.out / "tree.json"));
    for (const auto& e : tree["elements"]) {
      by_path[e.value("path", "")] = e;
    }
    trees.push_back(std::move(by_path));
  }
  const auto text = [&](std::size_t run, const std::string& path) { return trees[run][path].value("text", "?"); };
  const auto label = [&](std::size_t run, const std::string& key) {
    return trees[run]["columns/pane-side/pane/pane-header/" + key].value("label", "?");
  };
  const auto rect = [&](std::size_t run, const std::string& path) { return trees[run][path]["rect"]; };

  EXPECT_EQ(text(0, sliders + "dot-noise-floor/heading/value"), "-55 dB");
  EXPECT_EQ(text(0, sliders + "dot-rows/heading/value"), "9");
  EXPECT_EQ(text(0, sliders + "dot-release/heading/value"), "0.15 s");
  EXPECT_EQ(text(0, sliders + "dot-gain/heading/value"), "1.00x");
  const std::string looks = content + "dot-scope-choices/dot-processing/segments/";
  EXPECT_EQ(rect(0, looks + "indicator"), rect(0, looks + "segment2")) << "Pulse is chosen";
  EXPECT_EQ(label(0, "dot-scope-copy"), "Copied") << "a drag within the same whole number changes nothing";
  EXPECT_EQ(label(0, "dot-scope-save"), "Save") << "with no host, the save was not taken";

  EXPECT_EQ(text(1, sliders + "dot-noise-floor/heading/value"), "-60 dB") << "Reset brings back the defaults";
  EXPECT_EQ(label(1, "dot-scope-copy"), "Copy values") << "auto level changed after the copy";
  EXPECT_EQ(label(1, "dot-scope-save"), "Save");
  // Auto level is off in the second run: its switch's thumb has left where the first run's sits.
  const std::string thumb = content + "dot-scope-choices/dot-auto-level/switch/control/thumb";
  ASSERT_TRUE(rect(0, thumb).is_array());
  EXPECT_LT(rect(1, thumb)[0].get<double>(), rect(0, thumb)[0].get<double>());
}

// The Activity page, reached by no live run mode, in the real program's "linux-activity" scene: its
// picture against its golden (nothing selected, ages in whole hours), and a tap on the newest row
// showing that event's facts and record.
TEST(PreviewScene, TheActivitySceneListsItsEventsAndATapShowsTheNewestRecord) {
  const std::string settings = R"({"language_detection": false})";
  support::TempDir data, out;
  support::write_file(data / "settings.json", settings);
  const auto before = files_under(data.path());
  const std::string list = "columns/pane-side/pane/activity-body/list-column/activity-scroll-area/activity-scroll/inset/activity-list/";
  support::write_file(out / "script.json",
                      nlohmann::json::array({{{"t", 0.2}, {"type", "tap"}, {"key", list + "activity-event0"}}}).dump());
  auto snap = tavrin_launch(data.path(), {"app", "--", "--scene", "linux-activity", "--snap", (out / "scene.png").string()});
  snap.unset_env.insert(snap.unset_env.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
  snap.timeout = std::chrono::seconds(300);
  auto tapped = tavrin_launch(data.path(), {"app", "--", "--scene", "linux-activity", "--fps", "10", "--frames", "6", "--script",
                                            (out / "script.json").string(), "--tree", (out / "tree.json").string()});
  tapped.unset_env.insert(tapped.unset_env.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
  tapped.timeout = std::chrono::seconds(300);
  const auto snapped = support::run(snap);
  ASSERT_EQ(snapped.status, 0) << snapped.err;
  const auto got = read_png(out / "scene.png");
  ASSERT_TRUE(got);
  if (const char* keep = std::getenv("TAVRIN_GOLDEN_OUT")) {
    fs::copy_file(out / "scene.png", fs::path(keep) / "scene-linux-activity.png", fs::copy_options::overwrite_existing);
  }
  const auto golden = read_png(support::in_tree("tests/e2e/golden") / "scene-linux-activity.png");
  ASSERT_TRUE(golden);
  ASSERT_EQ(golden->width, got->width);
  ASSERT_EQ(golden->height, got->height);
  EXPECT_LE(pixels_off(*got, *golden, 8) * 1000, std::size_t(got->width) * got->height * 3);

  const auto ran = support::run(tapped);
  ASSERT_EQ(ran.status, 0) << ran.err;
  std::map<std::string, std::string> texts;
  const auto tree = nlohmann::json::parse(support::read_file(out / "tree.json"));
  for (const auto& e : tree["elements"]) {
    texts[e.value("path", "")] = e.value("text", "");
  }
  const std::string detail = "columns/pane-side/pane/activity-body/activity-detail/";
  const std::string body = detail + "activity-detail-scroll-area/activity-detail-scroll/inset/body/";
  EXPECT_EQ(texts[detail + "detail-header/title/detail-title"], "Voice commands resumed on USB Mic");
  EXPECT_EQ(texts[body + "facts/event/value"], "state");
  EXPECT_TRUE(texts[body + "raw"].starts_with(R"({"kind":"state",)")) << texts[body + "raw"];
  EXPECT_EQ(texts["columns/pane-side/pane/pane-header/listener-status/state"], "Enabled");
  EXPECT_EQ(texts["columns/pane-side/pane/pane-header/listener-status/device"], "USB Mic");
  EXPECT_EQ(support::read_file(data / "settings.json"), settings);
  EXPECT_EQ(files_under(data.path()), before) << "a preview writes nothing into the data folder";
}

// A scripted pick in the real program's headless run: aimed at the newest activity row, it
// answers that row or what lies on top of it, where the run's listing has it under the point;
// in a scope nothing answers it answers none.
TEST(PreviewScene, AScriptedPickAnswersTheElementTheListingHasUnderItsPoint) {
  const std::string settings = R"({"language_detection": false})";
  support::TempDir data, out;
  support::write_file(data / "settings.json", settings);
  const std::string row = "columns/pane-side/pane/activity-body/list-column/activity-scroll-area/activity-scroll/inset/activity-list/activity-event0";
  support::write_file(out / "script.json", nlohmann::json::array({{{"t", 0.2}, {"type", "pick"}, {"key", row}},
                                                                  {{"t", 0.2}, {"type", "pick"}, {"key", row}, {"scope", "no-such-key"}}})
                                               .dump());
  auto launch = tavrin_launch(data.path(), {"app", "--", "--scene", "linux-activity", "--fps", "10", "--frames", "4", "--script",
                                            (out / "script.json").string(), "--tree", (out / "tree.json").string()});
  launch.unset_env.insert(launch.unset_env.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
  launch.timeout = std::chrono::seconds(300);
  const auto ran = support::run(launch);
  ASSERT_EQ(ran.status, 0) << ran.err;
  std::vector<nlohmann::json> answers;
  std::istringstream lines(ran.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("kivra-picked ")) answers.push_back(nlohmann::json::parse(line.substr(13)));
  }
  ASSERT_EQ(answers.size(), 2U) << ran.out;
  ASSERT_TRUE(answers[0]["path"].is_string()) << answers[0];
  const std::string picked = answers[0]["path"];
  EXPECT_TRUE(picked == row || picked.starts_with(row + "/")) << picked;
  EXPECT_TRUE(answers[1]["path"].is_null()) << answers[1];
  const auto tree = nlohmann::json::parse(support::read_file(out / "tree.json"));
  const auto listed = std::ranges::find_if(tree["elements"], [&](const auto& e) { return e.value("path", "") == picked; });
  ASSERT_NE(listed, tree["elements"].end()) << picked;
  const auto& rect = (*listed)["rect"];
  const double x = answers[0]["at"][0];
  const double y = answers[0]["at"][1];
  EXPECT_TRUE(x >= rect[0].get<double>() && x <= rect[0].get<double>() + rect[2].get<double>() && y >= rect[1].get<double>() &&
              y <= rect[1].get<double>() + rect[3].get<double>())
      << rect << " " << answers[0]["at"];
}

}  // namespace
}  // namespace preview_scene_e2e
