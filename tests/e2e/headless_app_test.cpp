// `tavrin app -- <Kivra arguments>` as a developer starts it on a machine without a screen: the
// desktop app's window drawn offscreen, with nothing of the desktop app itself started.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <csignal>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"
#include "tavrin_launch.hpp"
#include "window_shot.hpp"

namespace fs = std::filesystem;

namespace {

// The data folder of someone past onboarding and signed in, with meetings enabled: two
// finished meetings with transcripts and named speakers, on fixed dates long past, and three
// dictations in the history. The window a motion script drives is then the one users have.
void write_signed_in_folder(const fs::path& data) {
  support::write_file(data / "onboarding-complete", "");
  write_signed_in_account(data);
  support::write_file(data / "settings.json", R"({"language_detection": false, "ui_language": "en", "meetings": {"enabled": true}})");
  const auto meeting = [&](const char* id, const char* title, const char* created, const std::string& lines) {
    const fs::path folder = data / "meetings" / id;
    fs::create_directories(folder);
    support::write_file(folder / "manifest.json",
                        std::string(R"({"schema_version":1,"id":")") + id + R"(","title":")" + title +
                            R"(","status":"complete","created_at_ms":)" + created + R"(,"duration_ms":20000,"app":"Zoom",)"
                            R"("system":{"file":"system.wav","samples":0,"dropped_packets":0,"text":"whole"},)"
                            R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0,"text":"whole"}})");
    support::write_file(folder / "transcript.ndjson", lines);
    support::write_file(folder / "transcript.md", std::string("# ") + title + "\n");
  };
  meeting("m1", "Budget review", "1741946400000",
          R"({"source":"system","start_ms":0,"end_ms":5000,"text":"Welcome to the budget review.","speaker":"SPEAKER_00","name":"Mari"})" "\n"
          R"({"source":"microphone","start_ms":6000,"end_ms":9000,"text":"Thanks, let us start.","speaker":"SPEAKER_01"})" "\n"
          R"({"source":"system","start_ms":40000,"end_ms":48000,"text":"Revenue grew this quarter.","speaker":"SPEAKER_00","name":"Mari"})" "\n");
  meeting("s1", "Standup", "1742032800000",
          R"({"source":"system","start_ms":0,"end_ms":900,"text":"Hello there.","speaker":"SPEAKER_00"})" "\n"
          R"({"source":"system","start_ms":1000,"end_ms":1900,"text":"Good morning.","speaker":"SPEAKER_01","name":"Jaan"})" "\n");
  support::write_file(data / "history.json",
                      R"({"version":1,"next_id":4,"entries":[)"
                      R"({"id":1,"timestamp_ms":1700000000000,"kind":"dictation","raw_text":"one","final_text":"One."},)"
                      R"({"id":2,"timestamp_ms":1700000060000,"kind":"dictation","raw_text":"two","final_text":"Two."},)"
                      R"({"id":3,"timestamp_ms":1700000120000,"kind":"send","raw_text":"three","final_text":"Three.","application":"Mail"}]})");
}

class HeadlessApp : public ::testing::Test {
 protected:
  support::Outcome app(std::vector<std::string> kivra_args, const std::map<std::string, std::string>& env = {}) const {
    std::vector<std::string> args = {"app", "--"};
    args.insert(args.end(), kivra_args.begin(), kivra_args.end());
    auto launch = tavrin_launch(data_.path(), std::move(args));
    // The budget is only what the test sets.
    for (const char* budget : {"KIVRA_COMMIT_BUDGET_MS", "KIVRA_FRAME_BUDGET_MS"}) {
      if (!env.contains(budget)) launch.unset_env.emplace_back(budget);
    }
    for (const auto& [name, value] : env) launch.env[name] = value;
    // The sound, font and shader caches go beside the data folder, so that it shows what Tavrin
    // itself wrote.
    launch.env["XDG_CONFIG_HOME"] = (scratch_.path() / "config").string();
    launch.env["XDG_CACHE_HOME"] = (scratch_.path() / "cache").string();
    launch.unset_env.push_back("DISPLAY");
    launch.unset_env.push_back("WAYLAND_DISPLAY");
    // lavapipe under the sanitizers on a busy machine: generous, never a timing bound (a story's
    // 71 frames of the whole playground took over four minutes on two busy cores; the entry's own
    // ten minutes stay the outer bound).
    launch.timeout = std::chrono::minutes(8);
    return support::run(launch);
  }
  fs::path at(const std::string& name) const { return scratch_.path() / name; }
  // A picture (980 x 760 unless told) within 0.5 % of its golden (a channel more than 8 off
  // counts); the picture goes to TAVRIN_GOLDEN_OUT under the golden's name when it is set.
  void like_golden(const fs::path& picture, const char* golden, std::uint32_t width = 980, std::uint32_t height = 760) const {
    SCOPED_TRACE(golden);
    if (const char* keep = std::getenv("TAVRIN_GOLDEN_OUT")) {
      fs::copy_file(picture, fs::path(keep) / golden, fs::copy_options::overwrite_existing);
    }
    const auto got = window_shot::rgb_of({"convert", picture.string()}, scratch_.path(), width, height);
    ASSERT_TRUE(got) << "not a " << width << " x " << height << " picture";
    const auto want = window_shot::rgb_of({"convert", (support::in_tree("tests/e2e/golden") / golden).string()},
                                          scratch_.path(), width, height);
    ASSERT_TRUE(want);
    EXPECT_LE(window_shot::pixels_off(*got, *want, 8) * 200, std::size_t{width} * height) << "more than 0.5 % off";
  }
  std::set<std::string> data_entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(data_.path())) names.insert(entry.path().string());
    return names;
  }
  support::TempDir data_;
  support::TempDir scratch_;
};

TEST_F(HeadlessApp, TheSnapshotIsTheSameEveryRunAndStartsNothingOfTheDesktopApp) {
  for (const char* name : {"a.png", "b.png"}) {
    const auto outcome = app({"--snap", at(name).string(), "--size", "490x380"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
  }
  // No discovery file, no log, no settings: the run never reached the desktop app's start.
  EXPECT_EQ(data_entries(), std::set<std::string>{});
  const auto shot = window_shot::rgb_of({"convert", at("a.png").string()}, scratch_.path());
  ASSERT_TRUE(shot) << "not a 980 x 760 picture";
  bool one_colour = true;
  for (std::size_t i = 3; i < shot->rgb.size() && one_colour; i += 3) one_colour = shot->rgb.compare(i, 3, shot->rgb, 0, 3) == 0;
  EXPECT_FALSE(one_colour);
  EXPECT_EQ(support::read_file(at("a.png")), support::read_file(at("b.png")));
}

TEST_F(HeadlessApp, ListsItsScenesAndRefusesAVideoItCannotWrite) {
  const auto scenes = app({"--list-scenes"});
  EXPECT_EQ(scenes.status, 0) << scenes.err;
  EXPECT_EQ(scenes.out, "live\nportal-mouse\n");
  const auto video = app({"--video", at("v.mkv").string()});
  EXPECT_EQ(video.status, 2);
  EXPECT_EQ(video.err, "--video " + at("v.mkv").string() + ": use a .mp4, .mov or .webm file\n");
  EXPECT_FALSE(fs::exists(at("v.mkv")));
  EXPECT_EQ(data_entries(), std::set<std::string>{});
}

TEST_F(HeadlessApp, WithThePlaygroundOnItListsEveryPreviewSceneInTheRegistrysOrder) {
  const auto on = support::run(tavrin_launch(data_.path(), {"labs", "on", "playground"}));
#ifndef TAVRIN_DEVELOPER_CHANNEL
  // Only development builds (the test builds) offer the playground; elsewhere the switch is
  // refused and changes nothing.
  EXPECT_NE(on.err.find("unknown Labs feature playground"), std::string::npos) << on.err;
  EXPECT_EQ(app({"--playground", "--list-scenes"}).out, "live\nportal-mouse\n");
  GTEST_SKIP() << "not a development build: the playground is not offered";
#endif
  ASSERT_EQ(on.status, 0) << on.err;
  const auto scenes = app({"--playground", "--list-scenes"});
  ASSERT_EQ(scenes.status, 0) << scenes.err;
  std::vector<std::string> names;
  for (std::size_t at = 0; at < scenes.out.size();) {
    const auto end = scenes.out.find('\n', at);
    names.push_back(scenes.out.substr(at, end - at));
    at = end == std::string::npos ? scenes.out.size() : end + 1;
  }
  ASSERT_EQ(names.size(), 127U) << scenes.out;
  EXPECT_EQ(names[0], "live");
  EXPECT_EQ(names[1], "portal");
  EXPECT_EQ(names[65], "meetings");
  EXPECT_EQ(names[104], "linux-hud-lab");
  EXPECT_EQ(names.back(), "linux-onboarding-meetings");
  // The meetings and settings stories at their places in the registry.
  const std::pair<std::size_t, const char*> stories[] = {
      {42, "linux-general-settings"}, {46, "linux-settings-ducking"}, {48, "sound-sets"}, {49, "sound-sets-playing"},
      {53, "linux-settings-recording"}, {54, "linux-settings-permissions"}, {55, "linux-settings-permissions-stale"},
      {56, "linux-settings-pause-browser"}, {58, "linux-settings-dev-channel"}, {60, "linux-test-build"}, {65, "meetings"},
      {67, "meetings-settings"}, {69, "meetings-vocabulary-empty"}, {70, "meetings-summaries"},
      {71, "meetings-summaries-unavailable"}, {72, "meetings-summaries-tavrin"}, {73, "meetings-summaries-own-ai"},
      {74, "meetings-summaries-no-agent"}, {75, "meetings-summaries-agent-problem"}, {77, "meetings-allow"},
      {79, "meetings-calendar-denied"}, {80, "meetings-off"}, {82, "meetings-settings-live"}, {84, "meetings-actions"},
      {90, "meetings-speakers"}, {91, "meetings-speakers-remember"}, {92, "meetings-speakers-saved"},
      {93, "meetings-speakers-add"}, {94, "meetings-speakers-adding"}, {95, "meetings-playing"},
      {96, "meetings-speaker-menu"}, {97, "meetings-editing"}, {98, "meetings-chapters"}, {99, "meetings-empty"},
      {104, "linux-hud-lab"}, {106, "linux-labs-link"}, {114, "linux-production"}, {115, "linux-activity"},
      {116, "toggle-cancel"}};
  for (const auto& [at, name] : stories) EXPECT_EQ(names[at], name) << at;
  // Without the switch the headless variant's two, whatever the settings say.
  EXPECT_EQ(app({"--list-scenes"}).out, "live\nportal-mouse\n");
}

// The desktop run hosts the main window as a desk host: one frame of the 1400 x 1000 backdrop at
// scale 1 with the 980 x 760 window centred on it, at (210, 120), its shadow below it. The
// window's frame trace has its size and places its keyed elements in the frame's line.
TEST_F(HeadlessApp, TheDesktopRunDrawsTheMainWindowAtItsPlacedFrameOverTheBackdrop) {
  const fs::path back = at("back.png");
  std::string said;
  ASSERT_EQ(x11test::run({"convert", "-size", "1400x1000", "xc:#3366cc", back.string()}, &said), 0) << said;
  const auto outcome = app({"--desktop", back.string(), "--scale", "1", "--frames", "1", "--out", at("d").string(),
                            "--trace", at("t.jsonl").string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(data_entries(), std::set<std::string>{});
  std::istringstream trace(support::read_file(at("t.jsonl")));
  std::vector<std::string> trace_lines;
  for (std::string line; std::getline(trace, line);) trace_lines.push_back(line);
  ASSERT_EQ(trace_lines.size(), 3U) << support::read_file(at("t.jsonl"));
  EXPECT_EQ(trace_lines[2], R"({"frames":1,"type":"summary"})");
  EXPECT_EQ(trace_lines[0], R"({"clock":"virtual","height":760.0,"hz":60.0,"launch":"kivra","platform":"kivra",)"
                            R"("scale":1.0,"type":"header","units":"pt","width":980.0})");
  EXPECT_TRUE(trace_lines[1].starts_with(R"({"e":[[1,)")) << trace_lines[1];
  EXPECT_NE(trace_lines[1].find(R"("m":[{"cls":"kivra","host":"kivra","id":1,)"), std::string::npos) << trace_lines[1];
  const auto shot = window_shot::rgb_of({"convert", (at("d") / "frame_0000.png").string()}, scratch_.path(), 1400, 1000);
  ASSERT_TRUE(shot) << "not a 1400 x 1000 picture";
  const std::array<int, 3> backdrop{0x33, 0x66, 0xcc};
  EXPECT_EQ(shot->at(5, 5), backdrop);
  EXPECT_EQ(shot->at(150, 500), backdrop) << "left of the window and its shadow";
  EXPECT_NE(shot->at(900, 500), backdrop) << "the window's content";
  EXPECT_NE(shot->at(1185, 500), backdrop) << "the window's right edge is at 1190";
  EXPECT_EQ(shot->at(1230, 500), backdrop) << "right of the window and its shadow";
  const auto below = shot->at(700, 888);
  EXPECT_LT(below[2], backdrop[2]) << "its shadow darkens the backdrop below it";
}

// The desktop run refuses what it cannot show before drawing anything, and writes the frames of
// its range: from the first recorded one, every second one with --every 2, numbered from 0, with
// one first-pixels line and its summary.
TEST_F(HeadlessApp, TheDesktopRunRefusesWhatItCannotShowAndWritesTheFramesOfItsRange) {
  const fs::path back = at("back.png");
  std::string said;
  ASSERT_EQ(x11test::run({"convert", "-size", "400x300", "xc:#808080", back.string()}, &said), 0) << said;
  const auto listed = app({"--desktop", back.string(), "--list-scenes"});
  EXPECT_EQ(listed.status, 2);
  EXPECT_EQ(listed.err, "--list-scenes lists one window's scenes; drop --desktop\n");
  EXPECT_EQ(listed.out, "");
  // The options refuse a size of 0; one over lavapipe's largest texture reaches the run.
  const auto empty = app({"--desktop", back.string(), "--size", "9000x100", "--out", at("none").string()});
  EXPECT_EQ(empty.status, 2);
  EXPECT_TRUE(empty.err.ends_with("--desktop: the output, 9000x100 points at --scale 2, must be 1 to 16384 pixels a side\n"))
      << empty.err;
  EXPECT_FALSE(fs::exists(at("none")));
  // A backdrop's size is read from its header before anything decodes it.
  std::string header = "\x89PNG\r\n\x1a\n";
  header += std::string("\0\0\0\x0dIHDR\0\0\x40\x01\0\0\0\x0a\x08\x06\0\0\0", 21);
  support::write_file(at("wide.png"), header);
  const auto wide = app({"--desktop", at("wide.png").string(), "--scale", "1", "--size", "100x100"});
  EXPECT_EQ(wide.status, 2);
  EXPECT_TRUE(wide.err.ends_with(at("wide.png").string() + ": 16385x10 pixels; a backdrop is at most 16384 pixels a side\n"))
      << wide.err;

  const auto ran = app({"--desktop", back.string(), "--scale", "1", "--fps", "10", "--start", "0.2", "--frames", "3",
                        "--every", "2", "--out", at("d").string(), "--first-pixels"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(at("d"))) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"frame_0000.png", "frame_0002.png"}));
  const std::regex line(
      R"(kivra-first-pixels \{"frame_cpu_ms":[0-9.e+-]+,"gpu_init_ms":[0-9.e+-]+,"headless_ms":[0-9.e+-]+,"pixel_bytes":480000\})");
  std::size_t first_lines = 0;
  std::istringstream out(ran.out);
  for (std::string l; std::getline(out, l);) first_lines += l.starts_with("kivra-first-pixels ") ? 1 : 0;
  EXPECT_EQ(first_lines, 1U) << ran.out;
  EXPECT_TRUE(std::regex_search(ran.out, line)) << ran.out;
  // Frames 0 to 4: the two before the range and the three in it.
  EXPECT_NE(ran.err.find("kivra: desktop of 1 windows, 5 frames in "), std::string::npos) << ran.err;
  const auto shot = window_shot::rgb_of({"convert", (at("d") / "frame_0000.png").string()}, scratch_.path(), 400, 300);
  ASSERT_TRUE(shot) << "not a 400 x 300 picture";
}

// The desktop run composes on the GPU what the window's own render shows: over a backdrop of
// one grey, at scale 2, the main window sits centred on the 1440 x 900 display at (230, 70)
// points, its middle the same pixel as the headless snapshot's, its corner cut round and its
// shadow below it.
TEST_F(HeadlessApp, TheDesktopRunShowsTheMainWindowAsItsOwnRenderDoesWithCornersAndAShadow) {
  const fs::path back = at("grey.png");
  std::string said;
  ASSERT_EQ(x11test::run({"convert", "-size", "2880x1800", "xc:rgb(128,128,128)", back.string()}, &said), 0) << said;
  const auto ran = app({"--desktop", back.string(), "--frames", "1", "--out", at("d").string()});
  ASSERT_EQ(ran.status, 0) << ran.err;
  const auto shot = window_shot::rgb_of({"convert", (at("d") / "frame_0000.png").string()}, scratch_.path(), 2880, 1800);
  ASSERT_TRUE(shot) << "not a 2880 x 1800 picture";
  const auto near = [](const std::array<int, 3>& a, const std::array<int, 3>& b, int within) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (std::abs(a[c] - b[c]) > within) return false;
    }
    return true;
  };
  const std::array<int, 3> grey{128, 128, 128};
  EXPECT_TRUE(near(shot->at(10, 10), grey, 1));
  const auto own = app({"--snap", at("main.png").string()});
  ASSERT_EQ(own.status, 0) << own.err;
  const auto main = window_shot::rgb_of({"convert", at("main.png").string()}, scratch_.path(), 1960, 1520);
  ASSERT_TRUE(main) << "not a 1960 x 1520 picture";
  EXPECT_TRUE(near(shot->at(460 + 980, 140 + 760), main->at(980, 760), 2));
  EXPECT_TRUE(near(shot->at(460 + 600, 140 + 400), main->at(600, 400), 2));
  // The window's corner pixel lies outside its 20-pixel rounding: the backdrop (a little
  // shadowed) shows there, not the window's own corner.
  EXPECT_NE(shot->at(460, 140), main->at(0, 0));
  EXPECT_GT(shot->at(460, 140)[0], 90);
  const auto below = shot->at(1440, 140 + 1520 + 20);
  EXPECT_LT(below[0], 126) << "the shadow darkens the backdrop 10 points below the window";
  EXPECT_TRUE(near(shot->at(1440, 1790), grey, 1)) << "far below, the backdrop";
}

// The script's events go through the desk: an element no visible window has and a menu item no
// window knows stop the run with their messages; a run with a script, a strip, a video and a
// tree writes them all, the tree with the windows list (a click on the bare desktop leaves the
// app inactive).
TEST_F(HeadlessApp, TheDesktopRunRoutesItsScriptAndWritesItsStripVideoAndTree) {
  const fs::path back = at("back.png");
  std::string said;
  ASSERT_EQ(x11test::run({"convert", "-size", "800x500", "xc:#808080", back.string()}, &said), 0) << said;
  support::write_file(at("lost.json"), R"([{"type":"click","key":"no-such-element","t":0.05}])");
  const auto lost = app({"--desktop", back.string(), "--scale", "1", "--fps", "10", "--frames", "2", "--script",
                         at("lost.json").string()});
  EXPECT_EQ(lost.status, 2);
  EXPECT_TRUE(lost.err.ends_with("script: no element with key no-such-element in a visible window\n")) << lost.err;
  support::write_file(at("menu.json"), R"([{"menu":"no-such-item","t":0}])");
  const auto menu = app({"--desktop", back.string(), "--scale", "1", "--frames", "1", "--script", at("menu.json").string()});
  EXPECT_EQ(menu.status, 2);
  EXPECT_NE(menu.err.find("script menu: "), std::string::npos) << menu.err;

  support::write_file(at("ok.json"), R"([{"focus":false,"t":0},{"type":"click","x":20,"y":20,"t":0.1}])");
  ASSERT_EQ(x11test::run({"convert", "-size", "1600x1000", "xc:#808080", at("big.png").string()}, &said), 0) << said;
  const auto ran = app({"--desktop", at("big.png").string(), "--scale", "1", "--fps", "10", "--frames", "3", "--script",
                        at("ok.json").string(), "--strip", at("s.png").string(), "--cols", "3", "--video",
                        at("v.mp4").string(), "--tree", at("tree.json").string(), "--at", "0.2"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_NE(ran.err.find("kivra: wrote " + at("v.mp4").string() + " (3 frames at 10 fps)\n"), std::string::npos) << ran.err;
  EXPECT_GT(fs::file_size(at("v.mp4")), 0U);
  std::string size;
  ASSERT_EQ(x11test::run({"identify", "-format", "%wx%h", at("s.png").string()}, &size), 0) << size;
  EXPECT_EQ(size, "4808x1000") << "three 1600-wide tiles with 4-pixel gaps";
  std::string tree = support::read_file(at("tree.json"));
  std::erase_if(tree, [](char c) { return c == ' ' || c == '\n'; });
  const std::regex windows(
      R"("windows":\[\{"focused":false,"frame":\[310(\.0)?,120(\.0)?,980(\.0)?,760(\.0)?\],"key":"main","visible":true\}\])");
  EXPECT_TRUE(std::regex_search(tree, windows)) << tree.substr(0, 300);
  EXPECT_NE(tree.find("\"elements\":"), std::string::npos) << "the selected window's own tree";
}

// "--playground" takes the names `tavrin window story` takes: a story id of the order table opens
// its story, where the playground's own finding alone refused it.
TEST_F(HeadlessApp, ThePlaygroundOpensTheStoryNamesTheWindowStoryCommandTakes) {
#ifndef TAVRIN_DEVELOPER_CHANNEL
  GTEST_SKIP() << "not a development build: the playground is not offered";
#endif
  const auto on = support::run(tavrin_launch(data_.path(), {"labs", "on", "playground"}));
  ASSERT_EQ(on.status, 0) << on.err;
  const auto opened = app({"--playground", "linux-activity", "--tree", at("tree.json").string()});
  ASSERT_EQ(opened.status, 0) << opened.err;
  EXPECT_NE(support::read_file(at("tree.json")).find("activity-list"), std::string::npos) << "the Activity page's story";
  const auto refused = app({"--playground", "no-such-story", "--snap", at("x.png").string()});
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(refused.err.starts_with("no story \"no-such-story\" in the playground")) << refused.err;
}

// A story opened by name far down the playground's list is shown there too: the sidebar's list
// scrolls to the story's row, which stands selected inside the list's view.
TEST_F(HeadlessApp, ThePlaygroundsListScrollsToTheStoryOpenedByName) {
#ifndef TAVRIN_DEVELOPER_CHANNEL
  GTEST_SKIP() << "not a development build: the playground is not offered";
#endif
  const auto on = support::run(tavrin_launch(data_.path(), {"labs", "on", "playground"}));
  ASSERT_EQ(on.status, 0) << on.err;
  const auto opened = app({"--playground", "linux-update-downloading", "--frames", "30", "--tree", at("tree.json").string()});
  ASSERT_EQ(opened.status, 0) << opened.err;
  const auto tree = nlohmann::json::parse(support::read_file(at("tree.json")));
  std::optional<nlohmann::json> list;
  std::vector<nlohmann::json> selected;
  for (const auto& element : tree.at("elements")) {
    const std::string key = element.value("key", "");
    if (key == "playground-list") list = element["rect"];
    if (key.starts_with("playground-item-") && element.value("fill", "#00000000") != "#00000000") selected.push_back(element["rect"]);
  }
  ASSERT_TRUE(list) << "the sidebar's list";
  ASSERT_EQ(selected.size(), 1U) << "one selected row";
  const double top = (*list)[1].get<double>();
  const double bottom = top + (*list)[3].get<double>();
  const double row = selected.front()[1].get<double>();
  EXPECT_GE(row, top) << "the story's row shows in the list";
  EXPECT_LE(row + selected.front()[3].get<double>(), bottom) << "the story's row shows in the list";
}

// A story opened by name plays from its start on the run's own clock, so a frame at a time shows
// the story as it stands then, however slowly the machine draws. The live notes call at 30 times
// its speed: at 1 s the capsule alone, half a minute in; at 8 s, four minutes in, the tour has
// opened the newest chapter's notes; then Tab brings the keyboard to the stage and the story's
// "h" hides the notes, as at 9.5 s. One run writes the three pictures. TAVRIN_GOLDEN_OUT
// receives them.
TEST_F(HeadlessApp, TheLiveNotesStoryPlaysOnTheRunsClockFromItsOpening) {
#ifndef TAVRIN_DEVELOPER_CHANNEL
  GTEST_SKIP() << "not a development build: the playground is not offered";
#endif
  // The window's language is the saved one; a new data folder's default is Estonian.
  support::write_file(data_ / "settings.json", R"({"language_detection": false, "ui_language": "en"})");
  const auto on = support::run(tavrin_launch(data_.path(), {"labs", "on", "playground"}));
  ASSERT_EQ(on.status, 0) << on.err;
  const std::string story = "prototypes-meetings-live-notes";
  const auto refused = app({"--playground", story, "--variant", "Notes sideways", "--snap", at("x.png").string()});
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err,
            "no variant \"Notes sideways\" of \"Prototypes/Meetings/Live notes\"; it has: Notes open, Notes hidden\n");
  EXPECT_FALSE(fs::exists(at("x.png")));

  support::write_file(at("keys.json"), R"([{"type":"key","name":"Tab","t":8.8},{"type":"key","name":"h","t":9}])");
  // At 10 frames a second, frames 0 and 70 from 1 s are those of 1 s and 8 s.
  // The window as wide as the stories window with both panels: a 980-point stage, which --snap crops to.
  const auto run = app({"--playground", story, "--size", "1446x760", "--scale", "1", "--fps", "10", "--script", at("keys.json").string(),
                        "--snap", at("hidden.png").string(), "--at", "9.5", "--out", at("frames").string(), "--start",
                        "1", "--frames", "71", "--every", "70"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The frames are the whole window's; --snap crops to the stage.
  like_golden(at("frames") / "frame_0000.png", "story-live-notes-early.png", 1446, 760);
  like_golden(at("frames") / "frame_0070.png", "story-live-notes-late.png", 1446, 760);
  like_golden(at("hidden.png"), "story-live-notes-hidden.png");
}

// The HUD's processing story, played at its opening: at 0.5 s its stage says "Processing"; the
// done step falls due 12 s in and the hide after it, so at 14 s it says "Hidden". One run writes
// both pictures.
TEST_F(HeadlessApp, AHudStoryPlaysItsStepsOnTheRunsClockFromItsOpening) {
#ifndef TAVRIN_DEVELOPER_CHANNEL
  GTEST_SKIP() << "not a development build: the playground is not offered";
#endif
  // The window's language is the saved one; a new data folder's default is Estonian.
  support::write_file(data_ / "settings.json", R"({"language_detection": false, "ui_language": "en"})");
  const auto on = support::run(tavrin_launch(data_.path(), {"labs", "on", "playground"}));
  ASSERT_EQ(on.status, 0) << on.err;
  const auto run = app({"--playground", "Prototypes/HUD/Processing", "--size", "1446x760", "--scale", "1", "--fps", "10", "--snap",
                        at("late.png").string(), "--at", "14", "--out", at("frames").string(), "--start", "0.5",
                        "--frames", "1"});
  ASSERT_EQ(run.status, 0) << run.err;
  like_golden(at("frames") / "frame_0000.png", "story-hud-processing-early.png", 1446, 760);
  like_golden(at("late.png"), "story-hud-processing-late.png");
}

// The capsule's buttons in a story's element tree as their keys without the counter.
std::set<std::string> capsule_story_buttons(const nlohmann::json& tree) {
  std::set<std::string> found;
  const std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
    if (node.is_object()) {
      if (node.contains("key") && node.contains("path") &&
          node["path"].get<std::string>().find("/capsule-story/") != std::string::npos && node.value("role", "") == "button") {
        const auto key = node["key"].get<std::string>();
        found.insert(key.substr(0, key.find('#')));
      }
      for (const auto& [name, child] : node.items()) walk(child);
    } else if (node.is_array()) {
      for (const auto& child : node) walk(child);
    }
  };
  walk(tree);
  return found;
}

// The capture capsule's choosing story draws the capsule on the stage with its three target chips;
// Record comes only once Screen is chosen, and the chosen chip is drawn apart. The element tree
// names them by key (their labels follow the app's language), and the two pictures differ.
TEST_F(HeadlessApp, TheCaptureCapsuleChoosingStoryShowsTheTargetChipsAndRecord) {
#ifndef TAVRIN_DEVELOPER_CHANNEL
  GTEST_SKIP() << "not a development build: the playground is not offered";
#endif
  const auto on = support::run(tavrin_launch(data_.path(), {"labs", "on", "playground"}));
  ASSERT_EQ(on.status, 0) << on.err;
  std::map<std::string, std::optional<window_shot::Shot>> shots;
  for (const std::string variant : {"Area", "Screen"}) {
    SCOPED_TRACE(variant);
    const auto run = app({"--playground", "prototypes-capture-capsule-choosing", "--variant", variant, "--size", "1446x300",
                          "--scale", "1", "--tree", at(variant + ".json").string(), "--snap", at(variant + ".png").string(),
                          "--at", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::set<std::string> want{"chip:Area", "chip:Window", "chip:Screen", "close"};
    if (variant == "Screen") want.insert("record");
    EXPECT_EQ(capsule_story_buttons(nlohmann::json::parse(support::read_file(at(variant + ".json")))), want);
    shots[variant] = window_shot::rgb_of({"convert", at(variant + ".png").string()}, scratch_.path(), 980, 300);
    ASSERT_TRUE(shots[variant]);
  }
  // The capsule's row at the stage's top: the Record button and the chosen chip's backing.
  EXPECT_GT(window_shot::pixels_off(*shots["Area"], *shots["Screen"], 8), 1000U);
}

// The recording and copied stories draw the capsule in those phases: Finish, Cancel and the pen
// while it records; Paste, Inspect and Close once the capture is copied, held there by the
// pointer over it two seconds on. The two pictures differ.
TEST_F(HeadlessApp, TheCaptureCapsuleRecordingAndCopiedStoriesShowTheirButtons) {
#ifndef TAVRIN_DEVELOPER_CHANNEL
  GTEST_SKIP() << "not a development build: the playground is not offered";
#endif
  const auto on = support::run(tavrin_launch(data_.path(), {"labs", "on", "playground"}));
  ASSERT_EQ(on.status, 0) << on.err;
  const std::map<std::string, std::set<std::string>> want{{"recording", {"finish", "cancel", "pen"}},
                                                          {"copied", {"paste", "inspect", "close"}}};
  std::map<std::string, std::optional<window_shot::Shot>> shots;
  for (const auto& [story, buttons] : want) {
    SCOPED_TRACE(story);
    const auto run = app({"--playground", "prototypes-capture-capsule-" + story, "--size", "1446x300", "--scale", "1",
                          "--tree", at(story + ".json").string(), "--snap", at(story + ".png").string(), "--at", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(capsule_story_buttons(nlohmann::json::parse(support::read_file(at(story + ".json")))), buttons);
    shots[story] = window_shot::rgb_of({"convert", at(story + ".png").string()}, scratch_.path(), 980, 300);
    ASSERT_TRUE(shots[story]);
  }
  EXPECT_GT(window_shot::pixels_off(*shots["recording"], *shots["copied"], 8), 1000U);
}

// The framework's own stories, each on its 520 x 300 stage two seconds after it opens (the story's
// "r" pressed as it opened): the card and its title flown to the right, with the card's drawn-box
// report and its places on the rewind tape; the growth list's second row open, the list scrolled
// under its stuck heading; the cached, layered and turned cards; every row of the virtual list selected; the drop
// target and the chip that drags its notes out; the run text with its blocks, strike, highlight,
// chip and link; the BGRA and NV12 pictures pushed to native surfaces.
TEST_F(HeadlessApp, TheFrameworkStoriesShowTheirKindsAtWork) {
#ifndef TAVRIN_DEVELOPER_CHANNEL
  GTEST_SKIP() << "not a development build: the playground is not offered";
#endif
  const auto on = support::run(tavrin_launch(data_.path(), {"labs", "on", "playground"}));
  ASSERT_EQ(on.status, 0) << on.err;
  for (const std::string story : {"flights", "growing-rows", "cache-layers",
                                  "virtual-selection", "drags-and-drops", "run-text-and-chips", "native-surfaces"}) {
    SCOPED_TRACE(story);
    std::vector<std::string> args{"--playground", "prototypes-kivra-" + story, "--scale", "1", "--snap", at(story + ".png").string(),
                                  "--at", "2"};
    // The growing list scrolled by 90 points at 1 s: its first heading stays stuck above the rows
    // that pass under it, and the rows fade at its edges.
    if (story == "growing-rows") {
      support::write_file(at("wheel.json"), R"([{"type":"wheel","key":"list","dy":-90,"t":1}])");
      args.insert(args.end(), {"--script", at("wheel.json").string()});
    }
    const auto run = app(args);
    ASSERT_EQ(run.status, 0) << run.err;
    like_golden(at(story + ".png"), ("story-kivra-" + story + ".png").c_str(), 520, 300);
  }
}

// The framework's media elements: the video story's element, half a second after the story
// opens, shows the poster (the clip's first frame, red) with its player ready at 0 s; at 2.5 s,
// a second and a half into the play that starts at 1 s, it shows the blue of the clip's last
// second, and the renderer has reported each frame it drew, 60 a second, at submission.
TEST_F(HeadlessApp, TheVideoStoryShowsItsPosterThenPlaysItsClip) {
#ifndef TAVRIN_DEVELOPER_CHANNEL
  GTEST_SKIP() << "not a development build: the playground is not offered";
#endif
  const auto on = support::run(tavrin_launch(data_.path(), {"labs", "on", "playground"}));
  ASSERT_EQ(on.status, 0) << on.err;
  struct Case {
    std::string name;
    std::string at;
    std::string state;
    double time;
    std::string timing;
  };
  for (const Case& c : {Case{"poster", "0.5", "ready", 0.0, ""},
                        Case{"playing", "2.5", "playing", 1.5, "The renderer has reported 150 of its frames at submission"}}) {
    SCOPED_TRACE(c.name);
    const auto run = app({"--playground", "prototypes-kivra-video", "--scale", "1", "--snap", at(c.name + ".png").string(), "--tree",
                          at(c.name + ".json").string(), "--at", c.at});
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, nlohmann::json> keyed;
    const auto tree = nlohmann::json::parse(support::read_file(at(c.name + ".json")));
    for (const auto& element : tree.at("elements")) {
      if (element.contains("key")) keyed[element["key"].get<std::string>()] = element;
    }
    ASSERT_TRUE(keyed["clip"].contains("video")) << keyed["clip"];
    const auto& player = keyed["clip"]["video"];
    EXPECT_EQ(player["state"], c.state);
    EXPECT_NEAR(player["time"].get<double>(), c.time, 0.05);
    EXPECT_EQ(player["duration"], 2.0);
    EXPECT_EQ(player["size"], nlohmann::json::parse("[160,90]"));
    // Before it plays the stage has no timing line.
    EXPECT_EQ(keyed.contains("timing") ? keyed["timing"].value("text", "") : "", c.timing);
    like_golden(at(c.name + ".png"), ("story-kivra-video-" + c.name + ".png").c_str(), 520, 300);
  }
}

// The recorder story's "r", pressed as it opens, records two seconds of the test tone on the run's
// virtual clock. At 0.8 s, where the tone swells to its loudest, the meter stands high; at 2.5 s
// the recording has ended and the WAV in the temporary folder holds exactly the two seconds
// (96,000 16-bit samples at 48 kHz): silent as the tone starts, loud at 0.8 s, the same every run.
TEST_F(HeadlessApp, TheRecorderStoryWritesTwoSecondsOfItsToneToAWavFile) {
#ifndef TAVRIN_DEVELOPER_CHANNEL
  GTEST_SKIP() << "not a development build: the playground is not offered";
#endif
  const auto on = support::run(tavrin_launch(data_.path(), {"labs", "on", "playground"}));
  ASSERT_EQ(on.status, 0) << on.err;
  const fs::path tmp = at("tmp");
  fs::create_directories(tmp);
  const fs::path wav = tmp / "tavrin-story-recording.wav";
  const auto recorded = [&](const std::string& until, const std::string& name) {
    const auto run = app({"--playground", "prototypes-kivra-recorder", "--scale", "1", "--snap", at(name + ".png").string(), "--tree",
                          at(name + ".json").string(), "--at", until},
                         {{"TMPDIR", tmp.string()}});
    EXPECT_EQ(run.status, 0) << run.err;
    std::map<std::string, nlohmann::json> keyed;
    const auto tree = nlohmann::json::parse(support::read_file(at(name + ".json")));
    for (const auto& element : tree.at("elements")) {
      if (element.contains("key")) keyed[element["key"].get<std::string>()] = element;
    }
    return keyed;
  };
  auto keyed = recorded("0.8", "recording");
  EXPECT_EQ(keyed["status"].value("text", ""), "Recording: 0.8 of 2.0 s");
  EXPECT_GT(keyed["level"]["rect"][2].get<double>(), 150.0) << "the meter at the tone's loudest";
  like_golden(at("recording.png"), "story-kivra-recorder.png", 520, 300);

  fs::remove(wav);
  keyed = recorded("2.5", "recorded");
  EXPECT_EQ(keyed["status"].value("text", ""), "Recorded 2.0 s to tavrin-story-recording.wav");
  const std::string bytes = support::read_file(wav);
  ASSERT_EQ(bytes.size(), 44U + 192'000U);
  const auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return v;
  };
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(24), 48'000U);
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(le32(40), 192'000U);
  // The loudest sample of 10 ms of the recording from `from` seconds, as a fraction of full scale.
  const auto peak = [&](double from) {
    int loudest = 0;
    const auto first = static_cast<std::size_t>(from * 48'000);
    for (std::size_t n = first; n < first + 480; ++n) {
      const auto sample = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[44 + 2 * n]) |
                                                    (static_cast<unsigned char>(bytes[45 + 2 * n]) << 8));
      loudest = std::max(loudest, std::abs(int{sample}));
    }
    return loudest / 32767.0;
  };
  EXPECT_LT(peak(0.0), 0.01);
  EXPECT_NEAR(peak(0.8), 0.3, 0.02);
  EXPECT_LT(peak(1.59), 0.01);
}

// The window's frame trace: a header, a line that defines and places every traced element, and
// then lines that carry nothing of an element while nothing moves; the same every run but for the
// frames' CPU times.
TEST_F(HeadlessApp, TheFrameTraceDefinesItsElementsOnceAndIsTheSameEveryRun) {
  const auto traced = [&](const std::string& name, bool all) {
    std::vector<std::string> args{"--trace", at(name).string(), "--size", "300x200", "--frames", "30"};
    if (all) args.emplace_back("--trace-all");
    const auto outcome = app(args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::vector<std::string> lines;
    std::istringstream text(support::read_file(at(name)));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    // The last line is the closing summary, which counts the frame lines.
    EXPECT_EQ(lines.empty() ? "" : lines.back(), R"({"frames":30,"type":"summary"})");
    if (!lines.empty()) lines.pop_back();
    return lines;
  };
  const auto lines = traced("t.jsonl", false);
  ASSERT_EQ(lines.size(), 31U);
  const auto header = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(header["clock"], "virtual");
  EXPECT_EQ(header["width"], 300.0);
  EXPECT_EQ(header["height"], 200.0);
  const auto first = nlohmann::json::parse(lines[1]);
  ASSERT_TRUE(first.contains("m")) << lines[1];
  ASSERT_TRUE(first.contains("e")) << lines[1];
  EXPECT_EQ(first["m"].size(), first["e"].size()) << "every element defined is placed";
  std::set<std::uint32_t> defined;
  for (const auto& m : first["m"]) defined.insert(m["id"].get<std::uint32_t>());
  for (const auto& e : first["e"]) EXPECT_TRUE(defined.contains(e[0].get<std::uint32_t>())) << e;
  bool resting = false;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const auto frame = nlohmann::json::parse(lines[i]);
    for (const char* key : {"t", "n", "quality"}) EXPECT_TRUE(frame.contains(key)) << key << " in " << lines[i];
    if (resting) {
      for (const char* key : {"m", "e", "g"}) EXPECT_FALSE(frame.contains(key)) << key << " at rest in " << lines[i];
    }
    resting = !frame["quality"]["animating"].get<bool>();
  }
  EXPECT_TRUE(resting) << "the window comes to rest within its 30 frames";

  const auto all = traced("all.jsonl", true);
  ASSERT_GE(all.size(), 2U);
  EXPECT_GT(nlohmann::json::parse(all[1])["m"].size(), first["m"].size()) << "the unkeyed elements by their paths";

  const auto again = traced("again.jsonl", false);
  const std::regex cpu(R"("cpu_ms":[0-9.e+-]+)");
  ASSERT_EQ(again.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(std::regex_replace(again[i], cpu, "\"cpu_ms\":0"), std::regex_replace(lines[i], cpu, "\"cpu_ms\":0"))
        << "line " << i;
  }
}

// `tavrin app -- --native --trace FILE --frames N` on the test's own X server.
support::Launch native_trace(const fs::path& data, const fs::path& scratch, const x11test::Xvfb& display,
                             const fs::path& trace, int frames, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args{"app", "--", "--native", "--trace", trace.string(), "--frames", std::to_string(frames)};
  args.insert(args.end(), extra.begin(), extra.end());
  auto launch = tavrin_launch(data, std::move(args));
  launch.env["XDG_CONFIG_HOME"] = (scratch / "config").string();
  launch.env["XDG_CACHE_HOME"] = (scratch / "cache").string();
  launch.env["DISPLAY"] = display.display();
  launch.unset_env.push_back("WAYLAND_DISPLAY");
  launch.timeout = std::chrono::minutes(4);
  return launch;
}

// A trace file's lines, each a JSON object; the test fails at a line that is not one, or at a
// last line cut before its line feed.
std::vector<nlohmann::json> trace_lines(const fs::path& file) {
  const std::string text = support::read_file(file);
  std::vector<nlohmann::json> lines;
  EXPECT_TRUE(text.empty() || text.ends_with("\n")) << "cut mid-line: " << text.substr(text.size() > 200 ? text.size() - 200 : 0);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    EXPECT_TRUE(parsed.is_object()) << "line " << lines.size() << ": " << line.substr(0, 200);
    lines.push_back(std::move(parsed));
  }
  return lines;
}

// The window in its own event loop, on the test's own X server, writes its frame trace on the
// wall clock: each frame's line with the instant its texture was handed to the X server, and at
// the end the surface's figures and the intervals' summary, on standard error and as the file's
// last line.
TEST_F(HeadlessApp, ANativeTraceTimesEachFramesPresentAndEndsWithItsSummary) {
  x11test::Xvfb display({"-screen", "0", "1280x1024x24"});
  if (!display.ok()) GTEST_SKIP() << display.why();
  const auto outcome = support::run(native_trace(data_.path(), scratch_.path(), display, at("t.jsonl"), 60));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::ifstream in(at("t.jsonl"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 62U) << outcome.err;
  const auto summary = nlohmann::json::parse(lines.back(), nullptr, false);
  EXPECT_EQ(summary.value("type", ""), "summary") << lines.back();
  EXPECT_EQ(summary.value("frames", 0), 60) << lines.back();
  lines.pop_back();
  EXPECT_NE(lines[0].find(R"("clock":"wall")"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(R"("timestamp":"cpu-submit")"), std::string::npos) << lines[0];
  const std::regex timed(R"("present_ms":-?[0-9])");
  const auto presented =
      std::count_if(lines.begin() + 1, lines.end(), [&](const std::string& l) { return std::regex_search(l, timed); });
  EXPECT_GE(presented, 55) << lines[1];
  EXPECT_NE(outcome.err.find("kivra: frames main: "), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("present: 60 frames, "), std::string::npos) << outcome.err;
}

// A window that comes to rest before its frame count ends the trace by itself: past onboarding
// the main window draws its page and rests, and the run ends with status 0 and the summary.
TEST_F(HeadlessApp, ANativeTraceOfAWindowAtRestEndsBeforeItsCount) {
  x11test::Xvfb display({"-screen", "0", "1280x1024x24"});
  if (!display.ok()) GTEST_SKIP() << display.why();
  write_signed_in_folder(data_.path());
  const auto outcome = support::run(native_trace(data_.path(), scratch_.path(), display, at("t.jsonl"), 2000));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_FALSE(outcome.timed_out);
  const auto lines = trace_lines(at("t.jsonl"));
  ASSERT_GE(lines.size(), 3U);
  EXPECT_EQ(lines.back().value("type", ""), "summary");
  EXPECT_LT(lines.back().value("frames", 2000), 2000) << "ended at rest, not at the count";
  EXPECT_EQ(lines.back().value("frames", 0), static_cast<int>(lines.size()) - 2);
}

// A window that opens narrower than the wide form shows the sidebar's rail from its first frame:
// the sidebar never glides in from its wide form.
TEST_F(HeadlessApp, ANarrowWindowOpensWithTheSidebarsRailFromItsFirstFrame) {
  x11test::Xvfb display({"-screen", "0", "1280x1024x24"});
  if (!display.ok()) GTEST_SKIP() << display.why();
  write_signed_in_folder(data_.path());
  const auto outcome = support::run(native_trace(data_.path(), scratch_.path(), display, at("t.jsonl"), 60, {"--size", "600x700"}));
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto lines = trace_lines(at("t.jsonl"));
  ASSERT_GE(lines.size(), 3U);
  EXPECT_EQ(lines.front().value("width", 0.0), 600.0) << lines.front().dump();
  std::optional<std::uint32_t> sidebar;
  for (const auto& m : lines[1].value("m", nlohmann::json::array())) {
    if (m.value("nm", "") == "columns/sidebar") sidebar = m["id"].get<std::uint32_t>();
  }
  ASSERT_TRUE(sidebar) << lines[1].dump().substr(0, 400);
  std::size_t placed = 0;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    for (const auto& e : lines[i].value("e", nlohmann::json::array())) {
      if (e[0].get<std::uint32_t>() != *sidebar) continue;
      ++placed;
      EXPECT_EQ(e[3].get<double>(), 48.0) << "frame " << i - 1 << ": " << e.dump();
    }
  }
  EXPECT_GE(placed, 1U) << "placed in the first frame";
}

// A terminate at any moment of a trace leaves whole lines and the closing summary: the signal
// ends the run as its end would. Sent at a few moments from the start (the window animates its
// onboarding page all the while, so that no run ends at rest first).
TEST_F(HeadlessApp, ANativeTraceEndedByATerminateClosesWithWholeLinesAndItsSummary) {
  x11test::Xvfb display({"-screen", "0", "1280x1024x24"});
  if (!display.ok()) GTEST_SKIP() << display.why();
  for (const int after_ms : {400, 1200, 2500}) {
    SCOPED_TRACE(after_ms);
    const fs::path file = at("t" + std::to_string(after_ms) + ".jsonl");
    support::Child child(native_trace(data_.path(), scratch_.path(), display, file, 100000));
    // Once the trace has a frame line or two, then a while longer.
    ASSERT_TRUE(support::eventually([&] { return fs::exists(file) && fs::file_size(file) > 0; }, std::chrono::seconds(60)));
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
    child.signal(SIGTERM);
    const auto outcome = child.wait(std::chrono::seconds(60));
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const auto lines = trace_lines(file);
    ASSERT_GE(lines.size(), 2U);
    EXPECT_EQ(lines.front().value("type", ""), "header");
    EXPECT_EQ(lines.back().value("type", ""), "summary");
  }
}

// Whether the process `pid` handles SIGTERM itself (the caught signals of /proc/<pid>/status).
bool catches_terminate(pid_t pid) {
  std::istringstream status(support::read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1U) != 0;
  }
  return false;
}

// A terminate as soon as the run can take one, before its window has opened the trace, still
// leaves the file: its header and a summary of no frames (or of the frames it got to draw).
TEST_F(HeadlessApp, ANativeTraceEndedBeforeItsWindowOpensStillLeavesItsFile) {
  x11test::Xvfb display({"-screen", "0", "1280x1024x24"});
  if (!display.ok()) GTEST_SKIP() << display.why();
  const fs::path file = at("t.jsonl");
  support::Child child(native_trace(data_.path(), scratch_.path(), display, file, 100000));
  ASSERT_TRUE(support::eventually([&] { return catches_terminate(child.pid()); }, std::chrono::seconds(60)));
  child.signal(SIGTERM);
  const auto outcome = child.wait(std::chrono::seconds(60));
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  const auto lines = trace_lines(file);
  ASSERT_GE(lines.size(), 2U) << outcome.err;
  EXPECT_EQ(lines.front().value("type", ""), "header");
  EXPECT_EQ(lines.back().value("type", ""), "summary");
  EXPECT_EQ(lines.back().value("frames", -1), static_cast<int>(lines.size()) - 2);
}

// KIVRA_COMMIT_BUDGET_MS tells of the window's commits over it, a line a second at most; the
// budget's old variable does nothing.
TEST_F(HeadlessApp, TheCommitBudgetTellsOfSlowCommitsAtMostOnceASecond) {
  const auto began = std::chrono::steady_clock::now();
  const auto over = app({"--snap", at("s.png").string()}, {{"KIVRA_COMMIT_BUDGET_MS", "0.001"}});
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
  ASSERT_EQ(over.status, 0) << over.err;
  std::size_t lines = 0;
  std::istringstream err(over.err);
  for (std::string line; std::getline(err, line);) {
    if (!line.starts_with("kivra: commit took ")) continue;
    ++lines;
    EXPECT_NE(line.find(" ms, over KIVRA_COMMIT_BUDGET_MS=0.001: view "), std::string::npos) << line;
  }
  EXPECT_GE(lines, 1U) << over.err;
  EXPECT_LE(lines, static_cast<std::size_t>(seconds) + 1) << "at most a line a second: " << over.err;

  const auto old = app({"--snap", at("old.png").string()}, {{"KIVRA_FRAME_BUDGET_MS", "0.001"}});
  ASSERT_EQ(old.status, 0) << old.err;
  EXPECT_EQ(old.err.find("kivra: commit took "), std::string::npos) << old.err;
}

// The texts an element tree draws, in order (its accessibility part left out).
std::vector<std::string> drawn_texts(const nlohmann::json& tree) {
  std::vector<std::string> found;
  const std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& node) {
    if (node.is_object()) {
      if (node.contains("text") && node["text"].is_string()) found.push_back(node["text"].get<std::string>());
      for (const auto& [name, child] : node.items()) walk(child);
    } else if (node.is_array()) {
      for (const auto& child : node) walk(child);
    }
  };
  walk(tree.at("elements"));
  return found;
}

// The overlays are windows of the tooling's runs after the main one; an unknown key is refused
// before anything is drawn.
TEST_F(HeadlessApp, ListsTheOverlaysAsWindowsAfterMainAndRefusesAnUnknownOne) {
  const auto listed = app({"--list-windows"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "main\nhud\nmeeting\nmeeting-recording\ncapture\nscreenshot-thumbnail\nscreenshot-editor\n");
  const auto unknown = app({"--window", "mic", "--snap", at("mic.png").string()});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "no window mic; use --list-windows\n");
  EXPECT_FALSE(fs::exists(at("mic.png")));
  EXPECT_EQ(data_entries(), std::set<std::string>{});
}

// Each overlay runs at its own size with what the app would send it played on the run's clock:
// nothing shows before the first message; then the HUD's capsule as its painter draws it while
// recording, an offered call, a recording whose transcript turns arrive, and the capture capsule
// recording, stopped and copied.
TEST_F(HeadlessApp, AnOverlayWindowShowsWhatTheAppSendsItOnTheRunsClock) {
  struct Case {
    std::string window;
    std::string at;
    float width, height;
    std::vector<std::string> texts;
    const char* golden = nullptr;
  };
  const std::vector<Case> cases{
      {"hud", "1.5", 320, 128, {}, "window-hud-recording.png"},
      {"meeting", "0.1", 420, 64, {}},
      {"meeting", "1", 420, 64, {"Zoom call detected", "…", "Not now", "Record"}, "window-meeting-offer.png"},
      {"meeting-recording", "0.1", 640, 48, {}},
      {"meeting-recording", "2", 640, 48, {"Design review", "00:01 · 1.1 TB left", "+1"}},
      {"meeting-recording", "5", 640, 48, {"Design review", "00:04 · 1.1 TB left", "+3"}},
      {"capture", "0.1", 640, 424, {}},
      {"capture", "1.5", 640, 424, {"0:01"}},
      {"capture", "3.5", 640, 424, {"Processing…"}},
      {"capture", "4.5", 640, 424, {"Copied", "Copied"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window + " at " + c.at);
    const std::string name = c.window + "-" + c.at;
    const auto run = app({"--window", c.window, "--scale", "1", "--at", c.at, "--snap", at(name + ".png").string(), "--tree",
                          at(name + ".json").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto tree = nlohmann::json::parse(support::read_file(at(name + ".json")));
    EXPECT_EQ(tree["viewport"], nlohmann::json::array({c.width, c.height}));
    EXPECT_EQ(drawn_texts(tree), c.texts);
    const auto w = static_cast<std::uint32_t>(c.width), h = static_cast<std::uint32_t>(c.height);
    if (c.golden) {
      like_golden(at(name + ".png"), c.golden, w, h);
      continue;
    }
    // Before the first message the window is empty: one colour throughout.
    if (c.at == "0.1") {
      const auto shot = window_shot::rgb_of({"convert", at(name + ".png").string()}, scratch_.path(), w, h);
      ASSERT_TRUE(shot);
      bool one_colour = true;
      for (std::size_t i = 3; i < shot->rgb.size() && one_colour; i += 3) one_colour = shot->rgb.compare(i, 3, shot->rgb, 0, 3) == 0;
      EXPECT_TRUE(one_colour);
    }
  }
}

TEST_F(HeadlessApp, TheHelpIsKivrasOwn) {
  const auto help = app({"-h"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_EQ(help.out, "");
  EXPECT_EQ(std::count(help.err.begin(), help.err.end(), '\n'), 49) << help.err;
  EXPECT_TRUE(help.err.starts_with("usage: <app> [window]\n")) << help.err;
  EXPECT_EQ(data_entries(), std::set<std::string>{});
}

}  // namespace

namespace {

// The finding lines of a motion list (each finding is followed by a "  # " line saying why it
// stays), or of a findings file.
std::vector<std::string> finding_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("  # ")) out.push_back(line);
  }
  return out;
}

// One gated run of the app's motion for each case, twice: each exits 0, writes exactly the findings
// its list in tests/e2e/motion/ keeps (without the reasons), and the same file the second time.
// The findings go to "{name}{run}" in the scratch folder, which is also the evidence files' stem.
struct MotionCase {
  std::string name;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

// The runs of `cases` with the app's data in `data` and everything else in `scratch`.
void judge_motion(const fs::path& data, const fs::path& scratch, const std::vector<MotionCase>& cases) {
  const fs::path lists = support::in_tree("tests/e2e/motion");
  for (const MotionCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string first;
    for (int run = 0; run < 2; ++run) {
      const fs::path findings = scratch / (c.name + std::to_string(run));
      std::vector<std::string> kivra_args = {"app", "--", "--scale", "1"};
      kivra_args.insert(kivra_args.end(), c.args.begin(), c.args.end());
      auto launch = tavrin_launch(data, std::move(kivra_args));
      launch.env["XDG_CONFIG_HOME"] = (scratch / "config").string();
      launch.env["XDG_CACHE_HOME"] = (scratch / "cache").string();
      launch.env["KIVRA_MOTION_GATE"] = findings.string();
      for (const auto& [key, value] : c.env) launch.env[key] = value;
      launch.unset_env.push_back("DISPLAY");
      launch.unset_env.push_back("WAYLAND_DISPLAY");
      launch.timeout = std::chrono::minutes(4);
      const auto outcome = support::run(launch);
      ASSERT_EQ(outcome.status, 0) << outcome.err;
      const std::string text = support::read_file(findings);
      if (run == 0) {
        first = text;
        EXPECT_EQ(finding_lines(text), finding_lines(support::read_file(lists / (c.name + ".txt")))) << text;
      } else {
        EXPECT_EQ(text, first) << "the same file twice";
      }
    }
  }
}

}  // namespace

// The motion gate judges the app's own window as a signed-in user has it, from its start with the
// sidebar clicked to Meetings, History and back, and the meetings scene with a row opened, the
// list wheeled ten steps and the actions menu opened and closed with Escape.
TEST_F(HeadlessApp, TheMotionGateJudgesTheWindowAndTheMeetingsScene) {
  const fs::path lists = support::in_tree("tests/e2e/motion");
  const auto script = [&](const std::string& name) { return (lists / (name + ".json")).string(); };
  write_signed_in_folder(data_.path());
  judge_motion(data_.path(), scratch_.path(), {
      {"main_window", {"--script", script("main_window"), "--frames", "210"}, {{"TZ", "UTC"}}},
      {"meetings", {"--script", script("meetings"), "--scene", "meetings", "--frames", "240"}, {}},
  });
}

// Every page of the sidebar entered and left, from a signed-in user's window: each switch
// replaces the page at once, and nothing of one page glides into the next.
TEST_F(HeadlessApp, TheMotionGateJudgesEveryPaneSwitch) {
  write_signed_in_folder(data_.path());
  const auto script = support::in_tree("tests/e2e/motion/pane_switches.json").string();
  judge_motion(data_.path(), scratch_.path(), {{"pane_switches", {"--script", script, "--frames", "276"}, {{"TZ", "UTC"}}}});
}

// The Meetings pane, the dialogs and the menus of a signed-in user's window: a meeting opened,
// another chosen, its actions menu opened and closed, the view switched to the meetings settings
// and back; the Replace words dialog and the shortcut-mode explainer opened and closed with
// Escape; the history's retention menu and a meeting's actions menu opened and closed.
TEST_F(HeadlessApp, TheMotionGateJudgesTheMeetingsPaneDialogsAndMenus) {
  const fs::path lists = support::in_tree("tests/e2e/motion");
  const auto script = [&](const std::string& name) { return (lists / (name + ".json")).string(); };
  write_signed_in_folder(data_.path());
  judge_motion(data_.path(), scratch_.path(), {
      {"meetings_pane", {"--script", script("meetings_pane"), "--frames", "300"}, {{"TZ", "UTC"}}},
      {"dialogs", {"--script", script("dialogs"), "--frames", "260"}, {{"TZ", "UTC"}}},
      {"menus", {"--script", script("menus"), "--frames", "300"}, {{"TZ", "UTC"}}},
  });
}

// A meeting's transcript as the user reads and names it, in a signed-in user's window whose first
// meeting runs to thirty turns of two speakers: the meeting opened, its transcript wheeled down
// and back up, the second speaker's chip opened, a name typed and taken with Enter, the first
// speaker's chip opened and closed with Escape; then the other meeting, with its notes, opened and
// the first again.
TEST_F(HeadlessApp, TheMotionGateJudgesATranscriptReadAndNamed) {
  write_signed_in_folder(data_.path());
  std::string lines;
  for (int i = 0; i < 30; ++i) {
    const bool mari = i % 2 == 0;
    lines += nlohmann::json({{"source", mari ? "system" : "microphone"},
                             {"start_ms", i * 6000},
                             {"end_ms", i * 6000 + 5000},
                             {"text", "Line " + std::to_string(i) + " of the budget review, said at some length so that it wraps."},
                             {"speaker", mari ? "SPEAKER_00" : "SPEAKER_01"}})
                 .dump();
    if (mari) lines.insert(lines.size() - 1, R"(,"name":"Mari")");
    lines += '\n';
  }
  support::write_file(data_.path() / "meetings" / "m1" / "transcript.ndjson", lines);
  // The other meeting has its notes, which its page shows above the transcript.
  support::write_file(data_.path() / "meetings" / "s1" / "manifest.json",
                      R"({"schema_version":1,"id":"s1","title":"Standup","status":"complete","created_at_ms":1742032800000,)"
                      R"("duration_ms":20000,"app":"Zoom","system":{"file":"system.wav","samples":0,"dropped_packets":0,"text":"whole"},)"
                      R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0,"text":"whole"},)"
                      R"("notes":{"title":"Standup","summary":"Everyone is on track; the release goes out on Friday."}})");
  const auto script = support::in_tree("tests/e2e/motion/meeting_transcript.json").string();
  judge_motion(data_.path(), scratch_.path(), {{"meeting_transcript", {"--script", script, "--frames", "500"}, {{"TZ", "UTC"}}}});
  // The opened meeting shows its whole transcript, not only the lines its row read, and the name
  // taken labels the second speaker's turns.
  const auto run = app({"--scale", "1", "--script", script, "--at", "5", "--tree", at("named.json").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto texts = drawn_texts(nlohmann::json::parse(support::read_file(at("named.json"))));
  for (const char* text : {"Line 0 of the budget review, said at some length so that it wraps.", "Jaan", "Mari"}) {
    EXPECT_NE(std::ranges::find(texts, text), texts.end()) << text;
  }
  EXPECT_EQ(std::ranges::find(texts, "Speaker 2"), texts.end());
  const auto notes = app({"--scale", "1", "--script", script, "--at", "6.8", "--tree", at("notes.json").string()});
  ASSERT_EQ(notes.status, 0) << notes.err;
  const auto shown = drawn_texts(nlohmann::json::parse(support::read_file(at("notes.json"))));
  EXPECT_NE(std::ranges::find(shown, "Everyone is on track; the release goes out on Friday."), shown.end());
}

// A call recorded now (another process holds its lock), with Labs › Follow live transcript on:
// its rolling transcript arrives on the run's clock, each line at its end. Twenty-four lines are
// in before the Meetings pane opens; three more land while the transcript follows its end, three
// while the user has wheeled it up, and two after the wheel has brought it back to the end.
TEST_F(HeadlessApp, TheMotionGateJudgesALiveTranscriptArriving) {
  write_signed_in_folder(data_.path());
  support::write_file(data_.path() / "settings.json",
                      R"({"language_detection": false, "ui_language": "en", "meetings": {"enabled": true}, "labs": {"follow_live_transcript": true}})");
  const fs::path folder = data_.path() / "meetings" / "r1";
  fs::create_directories(folder);
  const int lock = ::open((folder / "active.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  support::write_file(folder / "manifest.json",
                      R"({"schema_version":1,"id":"r1","title":"Weekly sync","status":"recording","created_at_ms":1742119200000,)"
                      R"("app":"Zoom","system":{"file":"system.wav","samples":0,"dropped_packets":0},)"
                      R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0}})");
  const std::vector<int> arrivals = {1500, 1900, 2300, 3300, 3900, 4500, 6300, 6900};
  std::string rolling;
  for (int n = 0; n < 24 + static_cast<int>(arrivals.size()); ++n) {
    const int end_ms = n < 24 ? 10 * (n + 1) : arrivals[static_cast<std::size_t>(n - 24)];
    rolling += nlohmann::json({{"source", "system"},
                               {"start_ms", std::max(0, end_ms - 900)},
                               {"end_ms", end_ms},
                               {"text", "Line " + std::to_string(n) + ": we went through the numbers and the plan for next week."},
                               {"speaker", n % 2 == 0 ? "SPEAKER_00" : "SPEAKER_01"}})
                   .dump() +
               "\n";
  }
  support::write_file(folder / "transcript.rolling.ndjson", rolling);
  const auto script = support::in_tree("tests/e2e/motion/live_transcript.json").string();
  judge_motion(data_.path(), scratch_.path(), {{"live_transcript", {"--script", script, "--frames", "480"}, {{"TZ", "UTC"}}}});
  // Where the script leaves each element at a moment of its run: none when it is not drawn.
  const auto rect_at = [&](const char* moment, const std::string& key) -> std::optional<std::array<double, 4>> {
    const fs::path tree = at(std::string("live-") + moment + ".json");
    if (!fs::exists(tree)) {
      const auto run = app({"--scale", "1", "--script", script, "--at", moment, "--tree", tree.string()}, {{"TZ", "UTC"}});
      EXPECT_EQ(run.status, 0) << run.err;
    }
    const auto listing = nlohmann::json::parse(support::read_file(tree), nullptr, false);
    if (!listing.is_object()) return std::nullopt;
    for (const auto& e : listing.value("elements", nlohmann::json::array())) {
      if (e.value("key", "") != key) continue;
      const auto& r = e.at("rect");
      return std::array<double, 4>{r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()};
    }
    return std::nullopt;
  };
  const auto view = rect_at("2.2", "meeting-transcript");
  ASSERT_TRUE(view);
  const auto in_view = [&](const char* moment, const std::string& key) {
    const auto r = rect_at(moment, key);
    return r && (*r)[1] >= (*view)[1] && (*r)[1] + (*r)[3] <= (*view)[1] + (*view)[3] + 0.5;
  };
  EXPECT_TRUE(in_view("2.2", "turn25")) << "following, the newest line shows";
  EXPECT_TRUE(in_view("2.2", "listening"));
  // Wheeled up, the view stays where the user put it while three lines land below it.
  const auto read = rect_at("3.2", "turn21");
  ASSERT_TRUE(read);
  EXPECT_TRUE(in_view("3.2", "turn21"));
  EXPECT_EQ(rect_at("5.0", "turn21"), read) << "the lines that landed moved nothing in view";
  EXPECT_FALSE(in_view("5.0", "turn29"));
  // Wheeled back to the end, it follows again: the lines that land after show.
  EXPECT_TRUE(in_view("7.9", "turn31"));
  EXPECT_TRUE(in_view("7.9", "listening"));
  ::close(lock);
}

// The searches of a signed-in user's window, with Labs › Settings search on: the meetings search
// typed into with a meeting open, to a query that matches nothing and back, then another meeting
// chosen; the settings search typed into on General and on Dictation.
TEST_F(HeadlessApp, TheMotionGateJudgesTheSearches) {
  const fs::path lists = support::in_tree("tests/e2e/motion");
  const auto script = [&](const std::string& name) { return (lists / (name + ".json")).string(); };
  write_signed_in_folder(data_.path());
  support::write_file(data_.path() / "settings.json",
                      R"({"language_detection": false, "ui_language": "en", "meetings": {"enabled": true}, "labs": {"settings_search": true}})");
  judge_motion(data_.path(), scratch_.path(), {
      {"meetings_search", {"--script", script("meetings_search"), "--frames", "300"}, {{"TZ", "UTC"}}},
      {"settings_search", {"--script", script("settings_search"), "--frames", "330"}, {{"TZ", "UTC"}}},
  });
}

// A new user's first run (an empty data folder, so the app's own first language, Estonian): both
// permissions asked for, the steps in the sidebar pressed, the language menu opened and closed.
TEST_F(HeadlessApp, TheMotionGateJudgesTheFirstRun) {
  const auto script = support::in_tree("tests/e2e/motion/onboarding.json").string();
  judge_motion(data_.path(), scratch_.path(), {{"onboarding", {"--script", script, "--frames", "290"}, {{"TZ", "UTC"}}}});
}

// The overlays through their scenes: the HUD's whole story (recording, processing, done, its fade)
// at 30 frames a second so that it fits 300 frames, its capsule judged through its painted track;
// the meeting capsule offering a call; the recording pill as its turns arrive (at 50 frames a
// second, so that the last turn, at 4.5 s, has time to settle); the capture capsule opened, stopped
// and copied; a saved screenshot's card sliding in and, five seconds on, away; the screenshot editor
// opened on a shot and closed.
TEST_F(HeadlessApp, TheMotionGateJudgesTheOverlays) {
  judge_motion(data_.path(), scratch_.path(), {
      {"hud", {"--window", "hud", "--fps", "30", "--frames", "300"}, {{"MOTION_GATE_DUMP", "|hud/capsule"}}},
      {"meeting", {"--window", "meeting", "--frames", "120"}, {}},
      {"meeting_recording", {"--window", "meeting-recording", "--fps", "50", "--frames", "300"}, {}},
      {"capture", {"--window", "capture", "--frames", "300"}, {}},
      {"screenshot_thumbnail", {"--window", "screenshot-thumbnail", "--frames", "360"}, {}},
      {"screenshot_editor", {"--window", "screenshot-editor", "--frames", "240"}, {}},
  });
  // The capsule's painted track, one snap line a frame while it shows, in the dump beside the
  // HUD's findings.
  const std::string dump = support::read_file(at("hud0.dump"));
  ASSERT_TRUE(dump.starts_with("hud/capsule\n")) << dump.substr(0, 200);
  EXPECT_NE(dump.find("\n     0 ["), std::string::npos) << "from the first frame";
  EXPECT_NE(dump.find(" op 1.000 "), std::string::npos) << "shown at full opacity";
  EXPECT_EQ(dump.find("\nhud/"), std::string::npos) << "no other track matches";
}
