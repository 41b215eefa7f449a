// The Kivra test app's headless runs, as a developer starts them: no display, the window rendered
// offscreen on lavapipe, the outputs checked on disk and on the two standard streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/file.hpp"
#include "base/process.hpp"
#include "kivra/render/offscreen.hpp"
#include "support/otlp_collector.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The PNG's width and height from its header; (0, 0) when it is none.
std::pair<std::uint32_t, std::uint32_t> png_size(const fs::path& path) {
  const std::string bytes = file_text(path);
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
  const auto word = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
  };
  return {word(16), word(20)};
}

// Half a second of red, then half a second of blue, 64 x 36 at 10 frames a second.
bool make_red_then_blue_clip(const std::string& path) {
  const auto made = base::process::run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=64x36:r=10:d=0.5",
                                        "-f", "lavfi", "-i", "color=c=blue:s=64x36:r=10:d=0.5", "-filter_complex",
                                        "[0:v][1:v]concat=n=2:v=1:a=0", "-pix_fmt", "yuv420p", "-c:v", "libx264", path});
  return made && *made == 0;
}

std::string probe(const fs::path& path) {
  auto piped = base::process::start_piped({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                                           "-show_entries", "stream=codec_name,width,height,nb_read_frames", "-of",
                                           "csv=p=0", path.string()});
  if (!piped) return "?";
  auto out = base::file::read_all(piped->out.get());
  (void)piped->child.wait();
  return out.value_or("?");
}

class HeadlessRun : public ::testing::Test {
 protected:
  support::Outcome run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    support::Launch launch;
    launch.program = support::built(KIVRA_TEST_APP);
    launch.args = std::move(args);
    launch.env = std::move(env);
    launch.unset_env.push_back("DISPLAY");
    // lavapipe on a busy machine: generous, never a timing bound.
    launch.timeout = std::chrono::minutes(4);
    return support::run(launch);
  }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  support::TempDir dir_;
};

TEST_F(HeadlessRun, TheStillSnapshotMatchesItsGoldenAndEndsWithTwoSummaries) {
  const auto outcome = run({"--scene", "still", "--snap", at("s.png"), "--size", "300x200"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const fs::path golden = support::in_tree("tests/kivra_app/golden/still.png");
  if (std::getenv("KIVRA_RENDER_WRITE_GOLDEN") != nullptr) fs::copy_file(at("s.png"), golden, fs::copy_options::overwrite_existing);
  const auto got = kivra::render::read_png(at("s.png"), 600, 400);
  const auto want = kivra::render::read_png(golden, 600, 400);
  ASSERT_TRUE(got) << "not a 600 x 400 PNG";
  ASSERT_TRUE(want) << golden;
  int worst = 0;
  for (std::size_t i = 0; i < got->size(); ++i) worst = std::max(worst, std::abs(int((*got)[i]) - int((*want)[i])));
  EXPECT_LE(worst, 2);
  const auto err = lines_of(outcome.err);
  ASSERT_EQ(err.size(), 2U) << outcome.err;
  EXPECT_TRUE(std::regex_match(err[0], std::regex(R"(kivra: 1 frames at 60 fps, gpu init [0-9.]+ ms, first frame [0-9.]+ ms, frame cpu mean [0-9.]+ ms p50 [0-9.]+ p95 [0-9.]+ max [0-9.]+, [0-9]+ instances)")))
      << err[0];
  EXPECT_TRUE(std::regex_match(err[1], std::regex(R"(kivra: animating frames 0 \(cpu p50 0\.000 p95 0\.000 ms\), at-rest frames 0 \(the window draws none; forced cpu p50 0\.000 p95 0\.000 ms\), layout nodes [0-9]+, glyphs [0-9]+)")))
      << err[1];
}

TEST_F(HeadlessRun, TheSnapshotIsTheWindowsSizeAtTheScale) {
  struct Case {
    std::vector<std::string> args;
    std::pair<std::uint32_t, std::uint32_t> size;
  };
  const Case cases[] = {
      {{"--window", "main"}, {1960, 1520}},
      {{"--size", "300x200", "--scale", "3"}, {900, 600}},
      {{"--size", " 300 x 200.5"}, {600, 401}},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    args.insert(args.end(), {"--snap", at("size.png")});
    const auto outcome = run(args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(png_size(at("size.png")), c.size) << c.args.front();
  }
}

// What the app says of its main window reaches the run: the title-bar inset (kept, or none), a
// height that fits the content, colours written unconverted, and a transparent window's straight
// alpha.
TEST_F(HeadlessRun, TheAppsWindowSettingsShapeTheFrames) {
  const auto box_of = [](const nlohmann::json& tree, const std::string& key) {
    for (const auto& e : tree["elements"]) {
      if (e.value("key", "") == key) return e["rect"];
    }
    return nlohmann::json();
  };
  for (const auto& [flags, x] : {std::pair{std::vector<std::string>{"--lights"}, 67.0},
                                 std::pair{std::vector<std::string>{"--lights", "--no-inset"}, 0.0},
                                 std::pair{std::vector<std::string>{}, 0.0}}) {
    auto args = flags;
    args.insert(args.end(), {"--scene", "chrome", "--size", "300x200", "--tree", at("inset.json")});
    ASSERT_EQ(run(args).status, 0) << flags.size();
    EXPECT_EQ(box_of(nlohmann::json::parse(file_text(at("inset.json"))), "after-inset")[0], x) << flags.size();
  }

  // The chrome scene's content is 150 points tall.
  const auto fitted = run({"--fit", "--scene", "chrome", "--size", "300x200", "--snap", at("fit.png"), "--tree", at("fit.json")});
  ASSERT_EQ(fitted.status, 0) << fitted.err;
  EXPECT_EQ(png_size(at("fit.png")), (std::pair<std::uint32_t, std::uint32_t>{600, 300}));
  EXPECT_EQ(nlohmann::json::parse(file_text(at("fit.json")))["viewport"], nlohmann::json({300.0, 150.0}));

  // Blended and written as sRGB by the runtime, the still scene's card comes out as the golden's:
  // an sRGB target would have converted it a second time.
  ASSERT_EQ(run({"--srgb-output", "--scene", "still", "--size", "300x200", "--snap", at("plain.png")}).status, 0);
  const auto plain = kivra::render::read_png(at("plain.png"), 600, 400);
  const auto golden = kivra::render::read_png(support::in_tree("tests/kivra_app/golden/still.png"), 600, 400);
  ASSERT_TRUE(plain && golden);
  const std::size_t card = (137 * 600 + 152) * 4;
  for (std::size_t c = 0; c < 4; ++c) EXPECT_NEAR((*plain)[card + c], (*golden)[card + c], 2) << c;

  // The playground opens on a scene the app names; a name it does not know is refused, and an
  // app without a playground has nothing to open.
  EXPECT_EQ(run({"--playground-app", "--playground", "still", "--snap", at("pg.png")}).status, 0);
  const auto unknown = run({"--playground-app", "--playground", "zz", "--snap", at("zz.png")});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(unknown.err.starts_with("no story \"zz\" in the playground; it has: Window/General/Settings, still, list, lights"))
      << unknown.err;
  EXPECT_TRUE(unknown.err.ends_with(", live-values, popin, fade, jump, spring-overshoot, bgsnap, cards, spinner, slide, About\n")) << unknown.err;
  // A bad variant ends the run before anything is drawn, with the message alone.
  const std::pair<std::vector<std::string>, std::string> refusals[] = {
      {{"--playground", "--variant", "3x"}, "no variant \"3x\" of \"Window/General/Settings\"; it has: Light, Dark, Compact\n"},
      {{"--playground", "About", "--variant", "1"}, "\"About\" has no variants\n"},
      {{"--scene", "Still"}, "no scene \"Still\"; scenes: still, list, lights, place, menus, playground, record, queue, "
                             "buttons, hold, chrome, glass, grow, video, live-values, popin, fade, jump, spring-overshoot, bgsnap, cards, "
                             "spinner, slide\n"},
  };
  for (const auto& [args, message] : refusals) {
    std::vector<std::string> full{"--playground-app"};
    full.insert(full.end(), args.begin(), args.end());
    full.insert(full.end(), {"--snap", at("bad.png")});
    const auto refused = run(full);
    EXPECT_EQ(refused.status, 2) << message;
    EXPECT_EQ(refused.err, message);
  }
  EXPECT_FALSE(fs::exists(at("bad.png")));
  // The story opens on its stage in the variant asked for.
  ASSERT_EQ(run({"--playground-app", "--playground", "settings", "--variant", "dark", "--tree", at("story.json")}).status, 0);
  EXPECT_NE(file_text(at("story.json")).find("card Dark"), std::string::npos);
  EXPECT_FALSE(fs::exists(at("zz.png")));
  EXPECT_EQ(run({"--playground", "zz", "--snap", at("zz.png")}).status, 0);

  ASSERT_EQ(run({"--transparent", "--scene", "glass", "--size", "100x100", "--snap", at("glass.png")}).status, 0);
  const auto glass = kivra::render::read_png(at("glass.png"), 200, 200);
  ASSERT_TRUE(glass);
  const std::size_t middle = (100 * 200 + 100) * 4;
  // Half-transparent red, straight: the colour at full strength and half the alpha.
  EXPECT_NEAR((*glass)[middle], (*golden)[card], 3);
  EXPECT_NEAR((*glass)[middle + 1], (*golden)[card + 1], 3);
  EXPECT_NEAR((*glass)[middle + 3], 128, 2);
  EXPECT_EQ((*glass)[3], 0) << "nothing painted at the corner";
}

// A window that fits its content follows a later change of its content's height on a spring, as
// a host moves it: 60 points before the grow scene's second block comes in at 0.3 s, a height
// on the device pixel grid between the two while it moves, and 140 once it has settled.
TEST_F(HeadlessRun, AFittedWindowFollowsItsContentsNewHeightOnASpring) {
  const auto height_at = [&](const char* frames) {
    const auto outcome = run({"--fit", "--scene", "grow", "--size", "300x200", "--fps", "20", "--frames", frames, "--tree",
                              at("grow.json")});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return nlohmann::json::parse(file_text(at("grow.json")))["viewport"][1].get<double>();
  };
  EXPECT_EQ(height_at("5"), 60.0);
  const double moving = height_at("10");
  EXPECT_GT(moving, 60.0);
  EXPECT_LT(moving, 140.0);
  EXPECT_EQ(moving * 2, std::round(moving * 2)) << "whole device pixels";
  EXPECT_EQ(height_at("60"), 140.0);
}

// The video scene plays a clip on the run's clock (half a second of red, then blue): each dumped
// frame shows the clip's frame of its time, the same bytes in another run; the tree gives the
// player's state, and a file that is not there fails with its message and the grey placeholder.
TEST_F(HeadlessRun, AVideoElementPlaysOnTheRunsClockAndAMissingFileFails) {
  const std::string clip = at("clip.mp4");
  ASSERT_TRUE(make_red_then_blue_clip(clip)) << "ffmpeg made no clip";
  const auto video_of = [](const nlohmann::json& tree, const std::string& key) {
    for (const auto& e : tree["elements"]) {
      if (e.value("key", "") == key) return e.value("video", nlohmann::json());
    }
    return nlohmann::json();
  };
  const auto whole = run({"--scene", "video", "--size", "300x200", "--fps", "10", "--frames", "12", "--out", at("d"),
                          "--tree", at("v.json")},
                         {{"KIVRA_TEST_APP_VIDEO", clip}});
  ASSERT_EQ(whole.status, 0) << whole.err;
  // The clip's middle at (80, 52) points and the missing file's at (48, 114), at scale 2.
  const auto pixel = [&](const std::string& name, std::size_t x, std::size_t y) {
    const auto pixels = kivra::render::read_png(dir_ / name, 600, 400);
    if (!pixels) return std::array<int, 3>{-1, -1, -1};
    const std::size_t i = (y * 600 + x) * 4;
    return std::array<int, 3>{(*pixels)[i], (*pixels)[i + 1], (*pixels)[i + 2]};
  };
  const auto red = pixel("d/frame_0002.png", 160, 104);
  EXPECT_TRUE(red[0] > 200 && red[2] < 60) << red[0] << "," << red[1] << "," << red[2];
  const auto blue = pixel("d/frame_0007.png", 160, 104);
  EXPECT_TRUE(blue[2] > 200 && blue[0] < 60) << blue[0] << "," << blue[1] << "," << blue[2];
  for (const int c : pixel("d/frame_0007.png", 96, 228)) EXPECT_NEAR(c, 70, 2) << "the grey placeholder";

  const auto tree = nlohmann::json::parse(file_text(at("v.json")));
  const auto ended = video_of(tree, "clip");
  EXPECT_EQ(ended["kind"], "video");
  EXPECT_EQ(ended["state"], "ended");
  EXPECT_EQ(ended["time"], 1.0);
  EXPECT_EQ(ended["size"], nlohmann::json({64, 36}));
  EXPECT_FALSE(ended.contains("error"));
  const auto failed = video_of(tree, "broken");
  EXPECT_EQ(failed["state"], "failed");
  EXPECT_TRUE(failed.value("error", "").starts_with("the video player can't open /nonexistent/")) << failed;

  const auto part = run({"--scene", "video", "--size", "300x200", "--fps", "10", "--frames", "4", "--out", at("e"),
                         "--tree", at("p.json")},
                        {{"KIVRA_TEST_APP_VIDEO", clip}});
  ASSERT_EQ(part.status, 0) << part.err;
  const auto playing = video_of(nlohmann::json::parse(file_text(at("p.json"))), "clip");
  EXPECT_EQ(playing["state"], "playing");
  EXPECT_EQ(playing["time"], 0.3);
  EXPECT_EQ(file_text(dir_ / "e" / "frame_0002.png"), file_text(dir_ / "d" / "frame_0002.png"));
}

TEST_F(HeadlessRun, FramesAreDumpedFromTheStartFrameEveryNth) {
  ASSERT_EQ(run({"--scene", "list", "--size", "300x200", "--frames", "10", "--out", at("all")}).status, 0);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(fs::exists(dir_ / "all" / ("frame_000" + std::to_string(i) + ".png"))) << i;
  EXPECT_FALSE(fs::exists(dir_ / "all" / "frame_0010.png"));
  ASSERT_EQ(run({"--scene", "list", "--size", "300x200", "--frames", "10", "--start", "0.5", "--every", "3", "--out",
                 at("every")})
                .status,
            0);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_ / "every")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"frame_0000.png", "frame_0003.png", "frame_0006.png", "frame_0009.png"}));
  // Frame 30 of the run is the first one dumped: the same pixels as a run's frame 30 snapshot.
  ASSERT_EQ(run({"--scene", "list", "--size", "300x200", "--snap", at("f30.png"), "--at", "0.5"}).status, 0);
  EXPECT_EQ(file_text(dir_ / "every" / "frame_0000.png"), file_text(at("f30.png")));
}

// A run draws only the frames it writes; those it skips change nothing of the ones it writes:
// from 0.4 s, across the motion scenes' change at half a second and a scripted scroll, every sixth
// frame and the snapshot at 0.65 s are the same pixels as in a run that writes every frame.
TEST_F(HeadlessRun, TheFramesARunDoesNotWriteChangeNothingOfThoseItDoes) {
  struct Case {
    const char* scene;
    const char* script;  // none: the scene moves by itself
    const char* size = "300x200";
  };
  const Case cases[] = {
      {"fade", nullptr},
      {"spring-overshoot", nullptr},
      {"cards", nullptr},
      {"popin", nullptr},
      {"list", R"([{"t":0.42,"type":"move","x":120,"y":100},{"t":0.45,"type":"wheel","dy":-120}])"},
      {"live-values", R"([{"t":0.42,"type":"move","x":360,"y":220},{"t":0.45,"type":"wheel","dy":-300}])", "560x440"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scene);
    const std::string name = c.scene;
    const std::string all = at(name + "-all");
    const std::string sparse = at(name + "-sparse");
    const std::string snap = at(name + ".png");
    // At scale 1: what is compared is one run's pixels against another's, which a quarter of the
    // pixels shows as well.
    std::vector<std::string> args{"--scene", c.scene, "--size", c.size, "--scale", "1", "--start", "0.4", "--frames", "25"};
    if (c.script) {
      std::ofstream(dir_ / (name + ".json")) << c.script;
      args.insert(args.end(), {"--script", at(name + ".json")});
    }
    auto every_frame = args;
    every_frame.insert(every_frame.end(), {"--out", all});
    ASSERT_EQ(run(every_frame).status, 0);
    auto some_frames = args;
    some_frames.insert(some_frames.end(), {"--every", "6", "--out", sparse, "--snap", snap, "--at", "0.65"});
    ASSERT_EQ(run(some_frames).status, 0);
    std::set<std::string> pictures;
    for (const char* frame : {"frame_0000.png", "frame_0006.png", "frame_0012.png", "frame_0018.png", "frame_0024.png"}) {
      const std::string every = file_text(fs::path(all) / frame);
      ASSERT_FALSE(every.empty()) << frame;
      EXPECT_EQ(file_text(fs::path(sparse) / frame), every) << frame;
      pictures.insert(every);
    }
    EXPECT_FALSE(fs::exists(fs::path(sparse) / "frame_0001.png"));
    EXPECT_EQ(file_text(snap), file_text(fs::path(all) / "frame_0015.png")) << "the snapshot at 0.65 s";
    EXPECT_GT(pictures.size(), 1U) << "the scene moves over the frames compared";
  }
}

TEST_F(HeadlessRun, AVideoIsEncodedByFfmpegAndABadExtensionRendersNothing) {
  const auto outcome = run({"--scene", "still", "--size", "300x200", "--video", at("v.mp4"), "--frames", "30"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.err.find("kivra: wrote " + at("v.mp4") + " (30 frames at 60 fps)\n"), std::string::npos) << outcome.err;
  EXPECT_EQ(probe(at("v.mp4")), "h264,600,400,30\n");
  const auto bad = run({"--video", at("v.mkv")});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "--video " + at("v.mkv") + ": use a .mp4, .mov or .webm file\n");
}

TEST_F(HeadlessRun, AStripTilesItsRegionsAndRefusesOneOutsideTheFrame) {
  const auto outcome = run({"--scene", "still", "--size", "300x200", "--strip", at("st.png"), "--crop", "0,0,100,50",
                            "--crop", "0,60,50,20", "--frames", "5", "--cols", "2"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(png_size(at("st.png")), (std::pair<std::uint32_t, std::uint32_t>{408, 460}));
  const auto outside = run({"--strip", at("o.png"), "--frames", "1", "--crop", "2147483647,0,2,1"});
  EXPECT_EQ(outside.status, 2);
  EXPECT_EQ(outside.err, "--crop outside the frame\n");
  EXPECT_FALSE(fs::exists(at("o.png")));
}

TEST_F(HeadlessRun, ScenesThemesAndTheFrameTrace) {
  const auto scenes = run({"--list-scenes"});
  EXPECT_EQ(scenes.status, 0);
  EXPECT_TRUE(scenes.out.starts_with("still\nlist\nlights\nplace\nmenus\nplayground\nrecord\nqueue\n")) << scenes.out;
  // Only exactly "light" is light: both other runs give the dark window's pixels.
  ASSERT_EQ(run({"--snap", at("dark.png"), "--size", "60x40"}).status, 0);
  ASSERT_EQ(run({"--snap", at("odd.png"), "--size", "60x40", "--theme", "Light"}).status, 0);
  ASSERT_EQ(run({"--snap", at("light.png"), "--size", "60x40", "--theme", "light"}).status, 0);
  EXPECT_EQ(file_text(at("dark.png")), file_text(at("odd.png")));
  EXPECT_NE(file_text(at("dark.png")), file_text(at("light.png")));
  // The trace: its header, then one line per frame, the first defining and placing the window's
  // keyed elements, and the closing summary.
  const auto trace = run({"--scene", "still", "--trace", at("t.jsonl"), "--frames", "3", "--fps", "10"});
  ASSERT_EQ(trace.status, 0) << trace.err;
  auto lines = lines_of(file_text(at("t.jsonl")));
  ASSERT_EQ(lines.size(), 5U) << file_text(at("t.jsonl"));
  EXPECT_EQ(lines.back(), R"({"frames":3,"type":"summary"})");
  lines.pop_back();
  const auto header = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(header.at("clock"), "virtual");
  EXPECT_EQ(header.at("hz"), 10.0);
  std::vector<double> times;
  for (std::size_t i = 1; i < lines.size(); ++i) times.push_back(nlohmann::json::parse(lines[i]).at("t").get<double>());
  EXPECT_EQ(times, (std::vector<double>{0, 100, 200}));
  const auto first = nlohmann::json::parse(lines[1]);
  ASSERT_TRUE(first.contains("m")) << lines[1];
  EXPECT_EQ(first.at("m").size(), first.at("e").size());
}

TEST_F(HeadlessRun, ScriptsReachTheWindowAndTheirRefusalsEndTheRun) {
  const auto script = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return at(name);
  };
  struct Case {
    const char* name;
    const char* script;
    const char* err;
  };
  const Case refusals[] = {
      {"nope", R"([{"t":0,"type":"tap","key":"nope"}])", "script: no element with key nope\n"},
      {"menu", R"([{"t":0.1,"menu":"nope"}])", "script menu: "},
      {"popup", R"([{"t":0.1,"type":"menu-pick","id":"one"}])", "script pop-up menu: no pop-up menu is open\n"},
      {"dialog", R"([{"t":0.1,"type":"file-dialog","path":"/tmp/x"}])", "script file dialog: "},
      {"shortcut", R"([{"t":0.1,"type":"shortcut","chord":"cmd+shift+k"}])", "script shortcut: "},
  };
  for (const auto& c : refusals) {
    const auto outcome = run({"--scene", "menus", "--size", "300x200", "--script", script(std::string(c.name) + ".json", c.script)});
    EXPECT_EQ(outcome.status, 2) << c.name;
    EXPECT_TRUE(outcome.err.starts_with(c.err)) << c.name << ": " << outcome.err;
  }
  // A tap at time 0 finds its element (the zero-second pre-step); the pop-up menu it opens is
  // answered, and the app's own menu item is picked. At --fps 10 the picks at 0.3 s act before
  // frame 3, the last one the run renders: a frame later would be too late.
  const auto picked = run({"--scene", "menus", "--size", "300x200", "--fps", "10", "--frames", "4", "--script",
                           script("picks.json", R"([{"t":0,"type":"tap","key":"menu"},
                                                    {"t":0.3,"type":"menu-pick","id":"two"},
                                                    {"t":0.3,"menu":"say-hello"}])")});
  EXPECT_EQ(picked.status, 0) << picked.err;
  EXPECT_NE(picked.out.find("kivra-test-app: popup two\n"), std::string::npos) << picked.out;
  EXPECT_NE(picked.out.find("kivra-test-app: menu say-hello\n"), std::string::npos) << picked.out;
  // A scripted paste goes where Control+V would: into the field the tap focused.
  const auto pasted = run({"--text-field", "--fps", "10", "--frames", "3", "--script",
                           script("paste.json", R"([{"t":0,"type":"tap","x":100,"y":38},{"t":0.1,"paste":"pasted"}])")});
  EXPECT_EQ(pasted.status, 0) << pasted.err;
  EXPECT_NE(pasted.out.find("kivra-test-app: text pasted\n"), std::string::npos) << pasted.out;
}

// A scripted pick prints what lies under its point, as the frame before it drew the window: the
// element there, the root over empty space, none in a scope nothing answers; the tree lists the
// element where the pick found it.
TEST_F(HeadlessRun, ScriptedPicksAnswerTheElementUnderTheirPointAndTheTreeListsIt) {
  std::ofstream(dir_ / "pick.json") << R"([{"t":0.1,"type":"pick","x":50,"y":30},
                                           {"t":0.1,"type":"pick","x":280,"y":190},
                                           {"t":0.1,"type":"pick","key":"menu","scope":"nowhere"}])";
  const auto picked = run({"--scene", "menus", "--size", "300x200", "--fps", "10", "--frames", "3", "--script",
                           at("pick.json"), "--tree", at("pick-tree.json")});
  ASSERT_EQ(picked.status, 0) << picked.err;
  std::vector<nlohmann::json> answers;
  for (const std::string& line : lines_of(picked.out)) {
    if (line.starts_with("kivra-picked ")) answers.push_back(nlohmann::json::parse(line.substr(13)));
  }
  ASSERT_EQ(answers.size(), 3U) << picked.out;
  EXPECT_EQ(answers[0]["path"], "menu");
  EXPECT_EQ(answers[0]["key"], "menu");
  EXPECT_EQ(answers[0]["at"], nlohmann::json::array({50.0, 30.0}));
  EXPECT_EQ(answers[1]["path"], "") << "the root";
  EXPECT_TRUE(answers[1]["key"].is_null());
  EXPECT_TRUE(answers[2]["path"].is_null()) << answers[2];
  const auto tree = nlohmann::json::parse(file_text(at("pick-tree.json")));
  const auto menu = std::ranges::find_if(tree["elements"], [](const auto& e) { return e.value("key", "") == "menu"; });
  ASSERT_NE(menu, tree["elements"].end());
  EXPECT_EQ((*menu)["rect"], nlohmann::json::array({20.0, 20.0, 200.0, 40.0}));

  std::ofstream(dir_ / "bad-pick.json") << R"([{"t":0.1,"type":"pick"}])";
  const auto refused = run({"--scene", "menus", "--size", "300x200", "--script", at("bad-pick.json")});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("pick needs a \"key\" or an \"x\" and a \"y\""), std::string::npos) << refused.err;
}

// A worker queues a closure through the app handle during frame 4 (0.4 s at 10 fps): frame 5's
// tree shows what it did, so it ran before that frame's advance laid the window out; frame 4's
// does not.
// The tree's "animated" lists what moved since the run began, each track once, in order: the
// queued text's fade is there from the frame it entered.
TEST_F(HeadlessRun, AClosureQueuedBeforeAFrameRunsBeforeItsAdvance) {
  const auto tree_at = [&](const char* frames) {
    const auto outcome = run({"--scene", "queue", "--size", "100x60", "--fps", "10", "--frames", frames, "--tree", at("q.json")});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return nlohmann::json::parse(file_text(at("q.json")));
  };
  const auto has_queued = [](const nlohmann::json& tree) {
    return std::ranges::any_of(tree["elements"], [](const auto& e) { return e.value("key", "") == "queued"; });
  };
  const auto fading = nlohmann::json::array({"queued", "presence", true});
  const auto before = tree_at("5");
  EXPECT_FALSE(has_queued(before));
  EXPECT_FALSE(std::ranges::any_of(before["animated"], [&](const auto& a) { return a[0] == "queued"; })) << before["animated"];
  for (const char* frames : {"6", "8"}) {
    const auto after = tree_at(frames);
    EXPECT_TRUE(has_queued(after)) << frames;
    const auto& animated = after["animated"];
    EXPECT_EQ(std::ranges::count(animated, fading), 1) << frames << animated;
    EXPECT_TRUE(std::ranges::is_sorted(animated) && std::ranges::adjacent_find(animated) == animated.end()) << animated;
    for (const auto& a : animated) EXPECT_TRUE(a.size() == 3 && a[0].is_string() && a[1].is_string() && a[2].is_boolean()) << a;
  }
}

TEST_F(HeadlessRun, PlacementFirstPixelsTreeAndChrome) {
  const auto placed = run({"--scene", "place", "--size", "300x200", "--frames", "40", "--tree", at("placed.json")});
  ASSERT_EQ(placed.status, 0) << placed.err;
  const auto out = lines_of(placed.out);
  EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const std::string& l) { return l.starts_with("kivra-placed "); }), 1)
      << placed.out;
  EXPECT_NE(placed.out.find("kivra-placed {\"display\":0,\"frame\":[120.0,80.0,300.0,200.0],\"t\":0.5}\n"),
            std::string::npos)
      << placed.out;
  const std::string tree = file_text(at("placed.json"));
  EXPECT_FALSE(tree.ends_with("\n"));
  EXPECT_TRUE(tree.starts_with("{\n  \"accessibility\": ")) << tree.substr(0, 80);
  EXPECT_EQ(nlohmann::json::parse(tree)["placed"]["t"], 0.5);

  const auto first = run({"--scene", "still", "--size", "300x200", "--first-pixels", "--tree", at("still.json")});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::regex line(R"(kivra-first-pixels \{"frame_cpu_ms":[0-9.e+-]+,"gpu_init_ms":[0-9.e+-]+,"headless_ms":[0-9.e+-]+,"pixel_bytes":960000,"readback_ms":[0-9.e+-]+,"runtime_ms":[0-9.e+-]+,"state_ms":[0-9.e+-]+\})");
  const auto first_out = lines_of(first.out);
  EXPECT_EQ(std::count_if(first_out.begin(), first_out.end(), [&](const std::string& l) { return std::regex_match(l, line); }), 1)
      << first.out;
  const auto still = nlohmann::json::parse(file_text(at("still.json")));
  EXPECT_FALSE(still.contains("placed"));
  bool card = false;
  for (const auto& e : still["elements"]) card = card || (e.value("key", "") == "card-a" && e["rect"] == nlohmann::json({16.0, 44.5, 120.0, 48.0}));
  EXPECT_TRUE(card) << still["elements"].dump();

  const auto chrome = run({"--lights", "--scene", "lights", "--size", "300x200", "--chrome", "--snap", at("c.png")});
  ASSERT_EQ(chrome.status, 0) << chrome.err;
  EXPECT_NE(chrome.err.find("kivra: chrome: lights-button overlaps the traffic lights at [10.0, 8.0, 60.0, 20.0]\n"),
            std::string::npos)
      << chrome.err;
  EXPECT_NE(chrome.err.find("kivra: chrome: traffic lights at [7.0, 6.0, 14.0, 14.0], 1 overlapping elements\n"),
            std::string::npos)
      << chrome.err;
  // The first light is painted into the frame: its centre is (255, 95, 87).
  const auto pixels = kivra::render::read_png(at("c.png"), 600, 400);
  ASSERT_TRUE(pixels);
  const std::size_t centre = (26 * 600 + 28) * 4;
  EXPECT_EQ((std::array{(*pixels)[centre], (*pixels)[centre + 1], (*pixels)[centre + 2]}),
            (std::array<std::uint8_t, 3>{255, 95, 87}));
}

// The app's GPU hook encodes every frame in place of the renderer, and its report comes after the
// summaries.
TEST_F(HeadlessRun, TheGpuHookDrawsTheFramesAndReportsLast) {
  const auto outcome = run({"--gpu-hook", "--scene", "still", "--size", "60x40", "--frames", "3", "--snap", at("h.png")});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto pixels = kivra::render::read_png(at("h.png"), 120, 80);
  ASSERT_TRUE(pixels);
  std::size_t orange = 0;
  for (std::size_t i = 0; i < pixels->size(); i += 4) {
    orange += (*pixels)[i] == 255 && (*pixels)[i + 1] == 188 && (*pixels)[i + 2] == 0 && (*pixels)[i + 3] == 255;
  }
  EXPECT_EQ(orange, 120U * 80U) << "the hook's clear, not the still scene";
  const auto err = lines_of(outcome.err);
  ASSERT_EQ(err.size(), 4U) << outcome.err;
  EXPECT_TRUE(err[2].starts_with("kivra: animating frames ")) << err[2];
  EXPECT_EQ(err[3], "kivra-test-app: gpu hook drew 3 frames");
}

// A middle-button click reaches the element that takes that button, a reopen runs the app's
// hook, and a scroll without a target acts where the last tap left the pointer.
TEST_F(HeadlessRun, OtherButtonsReopenAndAnUntargetedScroll) {
  std::ofstream(dir_ / "b.json") << R"([{"t":0,"type":"click","button":"middle","key":"middle"},
                                        {"t":0.1,"type":"click","button":"back","key":"middle"},
                                        {"t":0.2,"reopen":true}])";
  const auto buttons = run({"--scene", "buttons", "--size", "300x200", "--fps", "10", "--frames", "4", "--script",
                            at("b.json"), "--tree", at("b.tree.json")});
  ASSERT_EQ(buttons.status, 0) << buttons.err;
  const auto out = lines_of(buttons.out);
  EXPECT_EQ(std::count(out.begin(), out.end(), "kivra-test-app: middle press"), 1) << "the back button is not taken";
  EXPECT_EQ(std::count(out.begin(), out.end(), "kivra-test-app: reopen"), 1) << buttons.out;
  const auto tree = nlohmann::json::parse(file_text(at("b.tree.json")));
  bool reopened = false;
  for (const auto& e : tree["elements"]) reopened = reopened || e.value("key", "") == "reopened";
  EXPECT_TRUE(reopened) << "the window was rebuilt after the hook";

  const auto row0_y = [&](const char* script) {
    std::ofstream(dir_ / "s.json") << script;
    const auto outcome = run({"--scene", "list", "--size", "300x200", "--frames", "40", "--script", at("s.json"),
                              "--tree", at("s.tree.json")});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const auto tree = nlohmann::json::parse(file_text(at("s.tree.json")));
    for (const auto& e : tree["elements"]) {
      if (e.value("key", "") == "row-0") return e["rect"][1].get<double>();
    }
    return -1.0;
  };
  const double still = row0_y(R"([{"t":0,"type":"tap","x":100,"y":100}])");
  const double scrolled = row0_y(R"([{"t":0,"type":"tap","x":100,"y":100},{"t":0.1,"type":"scroll","dy":-60}])");
  EXPECT_EQ(still, 16.0);
  EXPECT_LT(scrolled, still) << "the list under the pointer scrolled";
}

// A scripted event acts before the first frame whose time reaches its own: a middle click at
// 0.1 s, released at once, with --fps 10 is pressed before frame 1, the last of a two-frame run;
// a one-frame run never reaches it.
TEST_F(HeadlessRun, AnEventActsBeforeTheFirstFrameThatReachesItsTime) {
  std::ofstream(dir_ / "c.json") << R"([{"t":0.1,"type":"click","button":"middle","key":"middle","hold":0}])";
  const auto presses = [&](const char* frames) {
    const auto outcome = run({"--scene", "buttons", "--size", "300x200", "--fps", "10", "--frames", frames, "--script", at("c.json")});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const auto out = lines_of(outcome.out);
    return std::count(out.begin(), out.end(), "kivra-test-app: middle press");
  };
  EXPECT_EQ(presses("2"), 1);
  EXPECT_EQ(presses("1"), 0);
}

// The "hold" row holds a press for half a second of the runtime's clock: a tap's release 0.08 s in
// is kept, the row shows its pressed red until the hold is up, and only then does the press count.
// A scroll without a target meanwhile acts at the kept release; a lost window focus drops it.
TEST_F(HeadlessRun, AHeldPressKeepsItsReleaseUntilTheHoldIsUp) {
  const auto script = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return at(name);
  };
  const auto presses = [](const std::string& out) {
    const auto lines = lines_of(out);
    return std::count(lines.begin(), lines.end(), "kivra-test-app: hold press");
  };
  const auto tapped = run({"--scene", "hold", "--size", "300x200", "--fps", "10", "--frames", "7", "--out", at("d"),
                           "--script", script("tap.json", R"([{"t":0.1,"type":"tap","key":"hold"}])")});
  ASSERT_EQ(tapped.status, 0) << tapped.err;
  EXPECT_EQ(presses(tapped.out), 1) << tapped.out;
  // The row's centre, (136, 36) points, at scale 2.
  const auto centre = [&](int frame) {
    char name[32];
    std::snprintf(name, sizeof name, "d/frame_%04d.png", frame);
    const auto pixels = kivra::render::read_png(at(name), 600, 400);
    if (!pixels) return std::string("none");
    const std::size_t i = (72 * 600 + 272) * 4;
    const int r = (*pixels)[i];
    const int b = (*pixels)[i + 2];
    return r > 150 && b < 100 ? std::string("red") : b > 150 && r < 100 ? std::string("blue") : std::string("other");
  };
  // Pressed before frame 1 at the runtime's 0.0 s, so held through 0.5 s: frame 5 is released,
  // its press colour fading out (over 0.25 s), and gone by frame 6.
  const std::vector<std::string> looks = {centre(0), centre(1), centre(2), centre(3), centre(4), centre(5), centre(6)};
  EXPECT_EQ(looks, (std::vector<std::string>{"blue", "red", "red", "red", "red", "other", "blue"}));

  const auto row1_y = [&](const fs::path& tree) {
    const auto parsed = nlohmann::json::parse(file_text(tree));
    for (const auto& e : parsed["elements"]) {
      if (e.value("key", "") == "row-1") return e["rect"][1].get<double>();
    }
    return -1.0;
  };
  // The pointer leaves the list after the release; the scroll still acts in the list, and the
  // kept release counts where it was made.
  const auto scrolled = run({"--scene", "hold", "--size", "300x200", "--fps", "10", "--frames", "8", "--tree",
                             at("s.json"), "--script",
                             script("scroll.json", R"([{"t":0,"type":"tap","key":"hold"},
                                                       {"t":0.1,"type":"move","x":290,"y":100},
                                                       {"t":0.2,"type":"scroll","dy":-60}])")});
  ASSERT_EQ(scrolled.status, 0) << scrolled.err;
  EXPECT_LT(row1_y(at("s.json")), 60.0) << "the list under the kept release scrolled";
  EXPECT_EQ(presses(scrolled.out), 1) << scrolled.out;

  const auto blurred = run({"--scene", "hold", "--size", "300x200", "--fps", "10", "--frames", "8", "--script",
                            script("blur.json", R"([{"t":0,"type":"tap","key":"hold"},{"t":0.2,"focus":false}])")});
  ASSERT_EQ(blurred.status, 0) << blurred.err;
  EXPECT_EQ(presses(blurred.out), 0) << "a lost focus cancels the held press with its kept release";
}

// "--keys top-right" draws a scripted chord's cap in that corner of the dumped frames and leaves
// the rest of the picture and the tree alone; "--pointer" rings a press.
TEST_F(HeadlessRun, KeycapsShowInTheFramesAndNeverInTheTree) {
  std::ofstream(dir_ / "k.json") << R"([{"t":0.05,"type":"key","name":"k","cmd":true},
                                        {"t":0.05,"type":"tap","x":50,"y":150}])";
  const auto frames = [&](const std::string& name, std::vector<std::string> more) {
    // The eighth frame alone is compared: the run draws and writes the first and that one.
    std::vector<std::string> args = {"--size", "300x200", "--script", at("k.json"), "--frames", "8", "--every", "7", "--out",
                                     at(name), "--tree", at(name + ".json")};
    args.insert(args.end(), more.begin(), more.end());
    const auto outcome = run(args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    return kivra::render::read_png(dir_ / name / "frame_0007.png", 600, 400);
  };
  const auto plain = frames("plain", {});
  const auto keys = frames("keys", {"--keys", "top-right", "--pointer"});
  ASSERT_TRUE(plain && keys);
  // Where the two frames differ: the cap's box and the ripple's.
  std::size_t top_right = 0;
  std::size_t ripple = 0;
  std::size_t elsewhere = 0;
  for (std::uint32_t y = 0; y < 400; ++y) {
    for (std::uint32_t x = 0; x < 600; ++x) {
      const std::size_t i = (std::size_t{y} * 600 + x) * 4;
      if (std::equal(plain->begin() + i, plain->begin() + i + 4, keys->begin() + i)) continue;
      if (x >= 300 && y < 200) {
        ++top_right;
      } else if (x >= 40 && x < 160 && y >= 240 && y < 360) {
        ++ripple;
      } else {
        ++elsewhere;
      }
    }
  }
  EXPECT_GT(top_right, 1000U) << "a cap of 34 points' height";
  EXPECT_GT(ripple, 100U) << "the ring around the press";
  EXPECT_EQ(elsewhere, 0U);
  EXPECT_EQ(file_text(at("plain.json")), file_text(at("keys.json")));
  // After 1.5 s the cap has gone.
  const auto late = frames("late", {"--keys", "top-right", "--start", "2"});
  const auto late_plain = frames("late-plain", {"--start", "2"});
  ASSERT_TRUE(late && late_plain);
  EXPECT_EQ(*late, *late_plain);
}

TEST_F(HeadlessRun, ThePlaygroundSnapshotShowsItsStage) {
  const std::vector<std::string> base = {"--scene", "playground", "--size", "300x200", "--playground", "--snap"};
  const auto with = [&](std::vector<std::string> more) {
    auto args = base;
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  };
  ASSERT_EQ(with({at("stage.png")}).status, 0);
  EXPECT_EQ(png_size(at("stage.png")), (std::pair<std::uint32_t, std::uint32_t>{480, 220}));
  ASSERT_EQ(with({at("whole.png"), "--whole-window"}).status, 0);
  EXPECT_EQ(png_size(at("whole.png")), (std::pair<std::uint32_t, std::uint32_t>{600, 400}));
  ASSERT_EQ(with({at("card.png"), "--crop", "stage-card"}).status, 0);
  EXPECT_EQ(png_size(at("card.png")), (std::pair<std::uint32_t, std::uint32_t>{160, 80}));
  const auto outside = with({at("o.png"), "--crop", "outside"});
  EXPECT_EQ(outside.status, 2);
  EXPECT_EQ(outside.err,
            "--crop outside: no element on the playground's stage has that key or path; --whole-window searches the "
            "whole window\n");
  EXPECT_FALSE(fs::exists(at("o.png")));
}

TEST_F(HeadlessRun, TheRecordSceneWritesTheSameWavEveryTime) {
  for (const char* name : {"a.wav", "b.wav"}) {
    const auto outcome = run({"--scene", "record", "--size", "60x40", "--frames", "121"}, {{"KIVRA_TEST_APP_WAV", at(name)}});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
  }
  EXPECT_EQ(fs::file_size(at("a.wav")), 192'044U);
  EXPECT_EQ(file_text(at("a.wav")), file_text(at("b.wav")));
}

TEST_F(HeadlessRun, TwoRunsOfOneScriptGiveTheSameBytes) {
  std::ofstream(dir_ / "s.json") << R"([{"t":0.05,"type":"scroll","x":100,"y":100,"dy":-120}])";
  std::string outs[2];
  for (int r = 0; r < 2; ++r) {
    const std::string n = std::to_string(r);
    const auto outcome = run({"--scene", "list", "--size", "300x200", "--script", at("s.json"), "--frames", "6",
                              "--out", at("d" + n), "--video", at("v" + n + ".mov"), "--snap", at("s" + n + ".png")});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    outs[r] = outcome.out;
  }
  EXPECT_EQ(outs[0], outs[1]);
  for (int i = 0; i < 6; ++i) {
    const std::string name = "frame_000" + std::to_string(i) + ".png";
    EXPECT_EQ(file_text(dir_ / "d0" / name), file_text(dir_ / "d1" / name)) << name;
  }
  EXPECT_EQ(file_text(at("s0.png")), file_text(at("s1.png")));
  EXPECT_EQ(file_text(at("v0.mov")), file_text(at("v1.mov")));
}

// The desktop run plays the window server over the test app's panes, at scale 1 on an 800 x 600
// grey backdrop: a click where "glass" (letting the pointer through) lies over "under" reaches
// "under"; the floating "palette" stays above "under" after "under" is pressed and raised; the
// last window pressed is the focused one; and the picture shows the stack bottom to top, cut
// round; the key palette grows by a scripted resize, its shadow below its new edge.
TEST_F(HeadlessRun, TheDesktopRunStacksItsWindowsAndRoutesTheScriptsClicks) {
  std::vector<std::uint8_t> grey(800 * 600 * 4, 128);
  for (std::size_t i = 3; i < grey.size(); i += 4) grey[i] = 255;
  ASSERT_TRUE(kivra::render::write_png(dir_ / "back.png", 800, 600, grey));
  std::ofstream(dir_ / "clicks.json") << R"([{"type":"click","x":250,"y":150,"t":0.1},
                                            {"type":"click","x":320,"y":220,"t":0.2},
                                            {"type":"click","x":100,"y":100,"t":0.3},
                                            {"type":"click","x":320,"y":220,"t":0.4},
                                            {"type":"resize","dw":100,"dh":50,"t":0.45,"dur":0.1}])";
  const auto outcome = run({"--desk-windows", "--desktop", at("back.png"), "--scale", "1", "--fps", "10", "--frames", "8",
                            "--script", at("clicks.json"), "--snap", at("desk.png"), "--tree", at("tree.json"), "--at",
                            "0.7"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::vector<std::string> presses;
  for (const std::string& line : lines_of(outcome.out)) {
    if (line.starts_with("kivra-test-app: press ")) presses.push_back(line.substr(22));
  }
  EXPECT_EQ(presses, (std::vector<std::string>{"under", "palette", "under", "palette"}));
  EXPECT_NE(outcome.err.find("kivra: desktop of 4 windows, 8 frames in "), std::string::npos) << outcome.err;

  const auto tree = nlohmann::json::parse(file_text(at("tree.json")));
  std::vector<std::pair<std::string, bool>> focus;
  for (const auto& w : tree.at("windows")) focus.emplace_back(w.at("key").get<std::string>(), w.at("focused").get<bool>());
  EXPECT_EQ(focus, (std::vector<std::pair<std::string, bool>>{
                       {"main", false}, {"under", false}, {"glass", false}, {"palette", true}}));
  EXPECT_EQ(tree.at("windows").at(2).at("frame"), nlohmann::json::parse("[200.0, 100.0, 300.0, 200.0]"));
  EXPECT_EQ(tree.at("windows").at(3).at("frame"), nlohmann::json::parse("[300.0, 200.0, 300.0, 200.0]"))
      << "the key window took the scripted resize";

  const auto pixels = kivra::render::read_png(at("desk.png"), 800, 600);
  ASSERT_TRUE(pixels);
  const auto rgb = [&](int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * 800 + x) * 4;
    return std::array<int, 3>{(*pixels)[i], (*pixels)[i + 1], (*pixels)[i + 2]};
  };
  const auto greenest = [](const std::array<int, 3>& c) { return c[1] > c[0] && c[1] > c[2]; };
  const auto reddest = [](const std::array<int, 3>& c) { return c[0] > c[1] && c[0] > c[2]; };
  const auto bluest = [](const std::array<int, 3>& c) { return c[2] > c[0] && c[2] > c[1]; };
  EXPECT_TRUE(greenest(rgb(250, 150))) << "under, raised, covers the glass";
  EXPECT_TRUE(bluest(rgb(450, 150))) << "the glass where nothing is above it";
  EXPECT_TRUE(reddest(rgb(320, 220))) << "the floating palette over under";
  // Under's corner pixel is cut round: the backdrop, a little shadowed, shows there.
  EXPECT_FALSE(greenest(rgb(50, 50)));
  EXPECT_GE(rgb(50, 50)[0], 120);
  EXPECT_TRUE(reddest(rgb(550, 380))) << "the palette grew into a new target";
  EXPECT_LT(rgb(450, 415)[0], 120) << "the grown palette's shadow below it";
  EXPECT_EQ(rgb(600, 100), (std::array<int, 3>{128, 128, 128}));
}

// The video scene in a desktop run: the clip's frame of the run's time is drawn in the window's
// pane, red at 0.2 s and blue at 0.7 s, where its element lies in the window's place on the desk.
TEST_F(HeadlessRun, TheDesktopRunDrawsAVideoPanesFrames) {
  const std::string clip = at("clip.mp4");
  ASSERT_TRUE(make_red_then_blue_clip(clip)) << "ffmpeg made no clip";
  std::vector<std::uint8_t> grey(800 * 600 * 4, 128);
  for (std::size_t i = 3; i < grey.size(); i += 4) grey[i] = 255;
  ASSERT_TRUE(kivra::render::write_png(dir_ / "back.png", 800, 600, grey));
  const auto snap = [&](const char* name, const char* time) {
    const auto outcome = run({"--scene", "video", "--size", "300x200", "--desktop", at("back.png"), "--scale", "1", "--fps",
                              "10", "--frames", "9", "--snap", at(name), "--at", time, "--tree", at("desk.json")},
                             {{"KIVRA_TEST_APP_VIDEO", clip}});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    // The clip's element is 128 x 72 points inside 16 points of padding: its middle.
    const auto frame = nlohmann::json::parse(file_text(at("desk.json"))).at("windows").at(0).at("frame");
    const double x = frame.at(0).get<double>() + 16 + 64;
    const double y = frame.at(1).get<double>() + 16 + 36;
    const auto [width, height] = png_size(at(name));
    const auto pixels = kivra::render::read_png(at(name), width, height);
    if (!pixels || x < 0 || y < 0 || x >= width || y >= height) return std::array<int, 3>{-1, -1, -1};
    const std::size_t i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
    return std::array<int, 3>{(*pixels)[i], (*pixels)[i + 1], (*pixels)[i + 2]};
  };
  const auto red = snap("red.png", "0.2");
  EXPECT_TRUE(red[0] > 200 && red[1] < 60 && red[2] < 60) << red[0] << "," << red[1] << "," << red[2];
  const auto blue = snap("blue.png", "0.7");
  EXPECT_TRUE(blue[2] > 200 && blue[0] < 60 && blue[1] < 60) << blue[0] << "," << blue[1] << "," << blue[2];
}

// Through the desk, an event at time 0 finds the window stepped and laid out once, a pop-up
// menu's answer reaches the window that has it open, and an app menu item the key window.
TEST_F(HeadlessRun, TheDesktopRunAnswersPopUpAndAppMenusThroughItsKeyWindow) {
  const std::vector<std::uint8_t> grey(400 * 300 * 4, 128);
  ASSERT_TRUE(kivra::render::write_png(dir_ / "back.png", 400, 300, grey));
  std::ofstream(dir_ / "picks.json") << R"([{"t":0,"type":"tap","key":"menu"},
                                           {"t":0.3,"type":"menu-pick","id":"two"},
                                           {"t":0.3,"menu":"say-hello"}])";
  const auto picked = run({"--scene", "menus", "--desktop", at("back.png"), "--scale", "1", "--fps", "10", "--frames",
                           "4", "--script", at("picks.json")});
  EXPECT_EQ(picked.status, 0) << picked.err;
  EXPECT_NE(picked.out.find("kivra-test-app: popup two\n"), std::string::npos) << picked.out;
  EXPECT_NE(picked.out.find("kivra-test-app: menu say-hello\n"), std::string::npos) << picked.out;
}

// The app's frame override draws the main window in the desktop run, and its report is the
// window's last word after the run's summary; a window hidden at start is neither drawn nor
// composed, so its override draws nothing and the frame is the backdrop alone.
TEST_F(HeadlessRun, TheDesktopRunDrawsThroughTheAppsFrameOverrideAndPrintsItsReportLast) {
  // Room for the 980 x 760 main window and its shadow below it.
  std::vector<std::uint8_t> grey(1200 * 900 * 4, 128);
  for (std::size_t i = 3; i < grey.size(); i += 4) grey[i] = 255;
  ASSERT_TRUE(kivra::render::write_png(dir_ / "back.png", 1200, 900, grey));
  const auto pixel_of = [&](const std::string& png, double x, double y) {
    const auto pixels = kivra::render::read_png(png, 1200, 900);
    if (!pixels || x < 0 || y < 0 || x >= 1200 || y >= 900) return std::array<int, 3>{-1, -1, -1};
    const std::size_t i = (static_cast<std::size_t>(y) * 1200 + static_cast<std::size_t>(x)) * 4;
    return std::array<int, 3>{(*pixels)[i], (*pixels)[i + 1], (*pixels)[i + 2]};
  };
  const auto shown = run({"--gpu-hook", "--scene", "still", "--desktop", at("back.png"), "--scale", "1", "--fps", "10",
                          "--frames", "3", "--snap", at("shown.png"), "--at", "0.2", "--tree", at("shown.json")});
  ASSERT_EQ(shown.status, 0) << shown.err;
  auto err = lines_of(shown.err);
  ASSERT_GE(err.size(), 2U) << shown.err;
  EXPECT_TRUE(err[err.size() - 2].starts_with("kivra: desktop of 1 windows, 3 frames in ")) << shown.err;
  EXPECT_EQ(err.back(), "kivra-test-app: gpu hook drew 3 frames") << "after the summary, and the run ends well";
  const auto frame = nlohmann::json::parse(file_text(at("shown.json"))).at("windows").at(0).at("frame");
  const double mid_x = frame.at(0).get<double>() + frame.at(2).get<double>() / 2;
  const double mid_y = frame.at(1).get<double>() + frame.at(3).get<double>() / 2;
  EXPECT_EQ(pixel_of(at("shown.png"), mid_x, mid_y), (std::array<int, 3>{255, 188, 0})) << "the override's orange";
  const double below = frame.at(1).get<double>() + frame.at(3).get<double>() + 10;
  EXPECT_LT(pixel_of(at("shown.png"), mid_x, below)[0], 126) << "its shadow";

  const auto hidden = run({"--gpu-hook", "--starts-hidden", "--scene", "still", "--desktop", at("back.png"), "--scale",
                           "1", "--fps", "10", "--frames", "3", "--snap", at("hidden.png"), "--at", "0.2"});
  ASSERT_EQ(hidden.status, 0) << hidden.err;
  err = lines_of(hidden.err);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), "kivra-test-app: gpu hook drew 0 frames");
  EXPECT_EQ(pixel_of(at("hidden.png"), mid_x, mid_y), (std::array<int, 3>{128, 128, 128})) << "the backdrop alone";
  EXPECT_EQ(pixel_of(at("hidden.png"), mid_x, below), (std::array<int, 3>{128, 128, 128})) << "and no shadow";
}

// A backdrop as wide as a backdrop may be is taken: of a 16384 x 10 picture, black on its left
// half and white on its right, the 200 x 100 output shows the middle, black then white.
TEST_F(HeadlessRun, TheDesktopRunTakesABackdropOfTheLargestSide) {
  std::vector<std::uint8_t> halves(16384 * 10 * 4, 255);
  for (std::size_t y = 0; y < 10; ++y) {
    for (std::size_t x = 0; x < 8192; ++x) std::fill_n(halves.begin() + static_cast<std::ptrdiff_t>((y * 16384 + x) * 4), 3, 0);
  }
  ASSERT_TRUE(kivra::render::write_png(dir_ / "wide.png", 16384, 10, halves));
  const auto ran = run({"--starts-hidden", "--desktop", at("wide.png"), "--scale", "1", "--size", "200x100", "--frames",
                        "1", "--snap", at("wide-desk.png")});
  ASSERT_EQ(ran.status, 0) << ran.err;
  const auto pixels = kivra::render::read_png(at("wide-desk.png"), 200, 100);
  ASSERT_TRUE(pixels);
  EXPECT_EQ((*pixels)[(50 * 200 + 10) * 4], 0);
  EXPECT_EQ((*pixels)[(50 * 200 + 190) * 4], 255);
}

// The desktop run traces the selected window on its own clock: the header has that window's size,
// and every frame adds a line.
TEST_F(HeadlessRun, TheDesktopRunTracesItsSelectedWindowsFrames) {
  const std::vector<std::uint8_t> grey(400 * 300 * 4, 128);
  ASSERT_TRUE(kivra::render::write_png(dir_ / "back.png", 400, 300, grey));
  const auto traced = run({"--desk-windows", "--window", "palette", "--desktop", at("back.png"), "--scale", "1",
                           "--fps", "10", "--frames", "3", "--trace", at("desk.jsonl")});
  ASSERT_EQ(traced.status, 0) << traced.err;
  const auto lines = lines_of(file_text(at("desk.jsonl")));
  ASSERT_EQ(lines.size(), 5U) << file_text(at("desk.jsonl"));
  EXPECT_EQ(lines.back(), R"({"frames":3,"type":"summary"})");
  const auto header = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(header.at("clock"), "virtual");
  EXPECT_EQ(std::pair(header.at("width").get<double>(), header.at("height").get<double>()), std::pair(200.0, 150.0))
      << "the palette's size";
  EXPECT_EQ(nlohmann::json::parse(lines[3]).at("t"), 200.0);
}

// The live-values scene's element of `key` in a tree file; null when it is not listed.
nlohmann::json live_element(const fs::path& tree, const std::string& key) {
  const auto json = nlohmann::json::parse(file_text(tree));
  for (const auto& e : json["elements"]) {
    if (e.value("key", "") == key) return e;
  }
  return nullptr;
}

int live_builds(const std::string& out) {
  return static_cast<int>(std::ranges::count_if(lines_of(out), [](const std::string& l) { return l.starts_with("kivra-test-app: build "); }));
}

// The largest difference of one channel between a frame and its golden in tests/kivra_render;
// KIVRA_RENDER_WRITE_GOLDEN writes the golden instead.
int worst_against_golden(const fs::path& frame, const std::string& name, std::uint32_t width, std::uint32_t height) {
  const fs::path golden = support::in_tree("tests/kivra_render/" + name);
  if (std::getenv("KIVRA_RENDER_WRITE_GOLDEN") != nullptr) fs::copy_file(frame, golden, fs::copy_options::overwrite_existing);
  const auto got = kivra::render::read_png(frame, width, height);
  const auto want = kivra::render::read_png(golden, width, height);
  if (!got || !want) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < got->size(); ++i) worst = std::max(worst, std::abs(int((*got)[i]) - int((*want)[i])));
  return worst;
}

// A worker thread publishes at 0.2 s: the box takes the opacity and the label the text, laid
// out again at its new width, and the view was built once; the frames before and after match
// their goldens.
TEST_F(HeadlessRun, TheLiveValuesSceneShowsAWorkersValuesWithoutBuildingTheView) {
  const auto before = run({"--scene", "live-values", "--size", "560x440", "--fps", "10", "--frames", "2", "--tree", at("before.json")});
  ASSERT_EQ(before.status, 0) << before.err;
  const auto after = run({"--scene", "live-values", "--size", "560x440", "--fps", "10", "--frames", "4", "--tree",
                          at("after.json"), "--out", at("frames")});
  ASSERT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(live_builds(after.out), 1) << after.out;
  const auto box = live_element(at("before.json"), "box");
  const auto label = live_element(at("before.json"), "label");
  ASSERT_FALSE(box.is_null() || label.is_null());
  EXPECT_EQ(box["opacity"], 1.0);
  EXPECT_EQ(label["text"], "0:00");
  const auto box_then = live_element(at("after.json"), "box");
  const auto label_then = live_element(at("after.json"), "label");
  ASSERT_FALSE(box_then.is_null() || label_then.is_null());
  EXPECT_EQ(box_then["opacity"], 0.25);
  EXPECT_EQ(label_then["text"], "12:05");
  EXPECT_GT(label_then["rect"][2].get<double>(), label["rect"][2].get<double>()) << "laid out at the new text's width";
  EXPECT_LE(worst_against_golden(dir_ / "frames" / "frame_0000.png", "live_values_before.png", 1120, 880), 2);
  EXPECT_LE(worst_against_golden(dir_ / "frames" / "frame_0003.png", "live_values_after.png", 1120, 880), 2);
}

// The kit's bar over the scene's 40 rows (a range of 600) after a wheel scroll to 300: where
// its sources put it, flashed and fading in overlay mode, held while the pointer is in the
// right 20 points; the view is never built again.
TEST_F(HeadlessRun, TheLiveValuesScrollBarMovesAndFadesWithoutBuildingTheView) {
  // A scripted run whose tree goes to bar.json, and which builds the view once.
  const auto scripted = [&](const char* script, const char* frames) {
    const auto outcome = run({"--scene", "live-values", "--size", "560x440", "--fps", "10", "--frames", frames, "--script",
                              at(script), "--tree", at("bar.json")});
    ASSERT_EQ(outcome.status, 0) << script << " " << frames << outcome.err;
    EXPECT_EQ(live_builds(outcome.out), 1) << script << " " << frames << outcome.out;
  };
  std::ofstream(dir_ / "wheel.json") << R"([{"t":0.1,"type":"move","x":360,"y":220},{"t":0.5,"type":"wheel","dy":-300}])";
  std::ofstream(dir_ / "held.json") << R"([{"t":0.1,"type":"move","x":360,"y":220},{"t":0.5,"type":"wheel","dy":-300},
                                          {"t":0.6,"type":"move","x":542,"y":220}])";
  struct Case {
    const char* script;
    const char* frames;
    double low;  // the track's opacity, inclusive
    double high;
  };
  const Case cases[] = {
      {"wheel.json", "7", 0.5, 0.99},     // 0.1 s into the fade
      {"wheel.json", "14", 0.0, 0.05},    // 0.8 s in: all but gone
      {"held.json", "14", 1.0, 1.0},      // the pointer by the bar holds it
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.script) + " " + c.frames;
    ASSERT_NO_FATAL_FAILURE(scripted(c.script, c.frames));
    EXPECT_EQ(live_element(at("bar.json"), "row-0")["rect"], nlohmann::json::array({160.0, -280.0, 400.0, 25.0})) << name;
    const auto track = live_element(at("bar.json"), "scroll-bar");
    ASSERT_FALSE(track.is_null()) << name;
    const double opacity = track["opacity"].get<double>();
    EXPECT_TRUE(opacity >= c.low && opacity <= c.high) << name << ": " << opacity;
    if (opacity < 0.05) continue;  // a bar that is not drawn keeps its laid-out box
    // The container's right edge is at 560: the track at (w - 14, 2, 14, 396) in it, the slot
    // at (2, 118.8, 10, 158.4) in the track, drawn on whole half points.
    EXPECT_EQ(track["rect"], nlohmann::json::array({546.0, 22.0, 14.0, 396.0})) << name;
    const auto slot = live_element(at("bar.json"), "thumb-slot");
    const auto thumb = live_element(at("bar.json"), "thumb");
    EXPECT_EQ(slot["rect"], nlohmann::json::array({548.0, 141.0, 10.0, 158.0})) << name;
    EXPECT_EQ(thumb["rect"][0], 552.0) << name;
    EXPECT_EQ(thumb["rect"][2], 6.0) << name;
  }

  // Dragging the thumb to the bottom scrolls to the range's end; a press on the track below the
  // thumb pages at once (by the viewport less 40 points) and again 0.3 s later.
  std::ofstream(dir_ / "drag.json") << R"([{"t":0.3,"type":"move","x":555,"y":100},{"t":0.5,"type":"drag","x":555,"y":100,"dy":380}])";
  std::ofstream(dir_ / "page.json") << R"([{"t":0.3,"type":"move","x":555,"y":380},{"t":0.5,"type":"down","x":555,"y":380},
                                          {"t":1.2,"type":"up","x":555,"y":380}])";
  struct Scrolled {
    const char* script;
    const char* frames;
    double row_top;  // 20 less the offset
  };
  const Scrolled scrolled[] = {
      {"drag.json", "20", -580.0},
      {"page.json", "6", -340.0},  // the press's own frame
      {"page.json", "8", -340.0},  // 0.2 s on
      {"page.json", "9", -580.0},  // 0.3 s on: the second page, to the end
  };
  for (const auto& c : scrolled) {
    const std::string name = std::string(c.script) + " " + c.frames;
    ASSERT_NO_FATAL_FAILURE(scripted(c.script, c.frames));
    EXPECT_EQ(live_element(at("bar.json"), "row-0")["rect"][1], c.row_top) << name;
  }
}


// One keyed element's rectangle and opacity (x, y, w, h, opacity) in each frame of a trace
// (`--trace`), by the frame's time in milliseconds; the trace names a placement only when it
// changes, so the last one holds.
std::map<double, std::array<double, 5>> live_trace_rects(const fs::path& trace, const std::string& key) {
  std::map<double, std::array<double, 5>> out;
  std::set<int> ids;
  std::optional<std::array<double, 5>> last;
  for (const std::string& line : lines_of(file_text(trace))) {
    const auto frame = nlohmann::json::parse(line);
    if (!frame.contains("t")) continue;
    for (const auto& m : frame.value("m", nlohmann::json::array())) {
      const std::string name = m.at("nm");
      if (name == key || name.ends_with("/" + key)) ids.insert(m.at("id").get<int>());
    }
    for (const auto& e : frame.value("e", nlohmann::json::array())) {
      if (ids.contains(e.at(0).get<int>())) last = {e.at(1), e.at(2), e.at(3), e.at(4), e.at(5)};
    }
    if (last) out[frame.at("t").get<double>()] = *last;
  }
  return out;
}

// In the motion trace an overlay bar flashed by a wheel scroll at 0.5 s fades by itself, frame
// by frame, from all but 1 to all but gone 0.75 s later, and then to nothing.
TEST_F(HeadlessRun, TheLiveValuesScrollBarFadesOverThreeQuartersOfASecondInTheMotionTrace) {
  std::ofstream(dir_ / "wheel.json") << R"([{"t":0.1,"type":"move","x":360,"y":220},{"t":0.5,"type":"wheel","dy":-300}])";
  const auto outcome = run({"--scene", "live-values", "--size", "560x440", "--fps", "20", "--frames", "36", "--script",
                            at("wheel.json"), "--trace", at("fade.jsonl")});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(live_builds(outcome.out), 1) << outcome.out;
  const auto bar = live_trace_rects(dir_ / "fade.jsonl", "scroll-bar");
  ASSERT_TRUE(bar.contains(450) && bar.contains(550) && bar.contains(1250) && bar.contains(1750)) << "one line per frame";
  EXPECT_EQ(bar.at(450)[4], 0.0) << "hidden before the scroll";
  EXPECT_GT(bar.at(550)[4], 0.9) << "flashed";
  double before = 1.0;
  for (auto at = bar.find(550); at != bar.find(1250); ++at) {
    EXPECT_LT(at->second[4], before) << "fading at " << at->first << " ms";
    before = at->second[4];
  }
  EXPECT_GT(bar.at(900)[4], 0.05) << "not gone half way";
  EXPECT_LT(bar.at(1250)[4], 0.02) << "all but gone 0.75 s after the scroll";
  EXPECT_EQ(bar.at(1750)[4], 0.0);
}

// Content of 400.5 points (a range of 0.5) collapses the bar: no track, slot or thumb, fully
// opaque, and a drag along it scrolls nothing; one more half point (a range of 1) is a bar again.
TEST_F(HeadlessRun, TheLiveValuesScrollBarCollapsesForARangeOfHalfAPoint) {
  std::ofstream(dir_ / "drag.json") << R"([{"t":0.3,"type":"move","x":555,"y":100},{"t":0.5,"type":"drag","x":555,"y":100,"dy":380}])";
  struct Case {
    const char* content;
    double height;   // of the track, the slot and the thumb
    double row_top;  // 20 less the offset the drag reached
  };
  const Case cases[] = {{"400.5", 0.0, 20.0}, {"401", 396.0, 19.0}};
  for (const auto& c : cases) {
    const auto outcome = run({"--scene", "live-values", "--size", "560x440", "--fps", "10", "--frames", "20", "--script",
                              at("drag.json"), "--tree", at("bar.json")},
                             {{"KIVRA_TEST_APP_LIVE_HEIGHT", c.content}});
    ASSERT_EQ(outcome.status, 0) << c.content << outcome.err;
    EXPECT_EQ(live_builds(outcome.out), 1) << c.content << outcome.out;
    EXPECT_EQ(live_element(at("bar.json"), "row-0")["rect"][1], c.row_top) << c.content;
    EXPECT_EQ(live_element(at("bar.json"), "scroll-bar")["rect"][3], c.height) << c.content;
    if (c.height != 0) continue;
    EXPECT_EQ(live_element(at("bar.json"), "scroll-bar")["opacity"], 1.0) << c.content;
    EXPECT_EQ(live_element(at("bar.json"), "thumb-slot")["rect"][3], 0.0) << c.content;
    EXPECT_EQ(live_element(at("bar.json"), "thumb")["rect"][3], 0.0) << c.content;
  }
}

// Content that grows while nobody scrolls (a worker adds lines under the rows at 0.5 s and
// again at 0.8 s, laid out again without a build) glides the thumb to its new length over the
// next frames; a wheel scroll heard while it glides puts it at its new length and place at once.
TEST_F(HeadlessRun, TheLiveValuesScrollBarGlidesOnGrowthAndAScrollSnapsIt) {
  const auto traced = [&](const char* script, const char* grow) {
    const auto outcome = run({"--scene", "live-values", "--size", "560x440", "--fps", "50", "--frames", "60", "--scroll-bars",
                              "always", "--script", at(script), "--trace", at("bar.jsonl")},
                             {{"KIVRA_TEST_APP_LIVE_GROW", grow}});
    EXPECT_EQ(outcome.status, 0) << script << outcome.err;
    EXPECT_EQ(live_builds(outcome.out), 1) << script << outcome.out;
    return live_trace_rects(dir_ / "bar.jsonl", "thumb-slot");
  };
  std::ofstream(dir_ / "still.json") << "[]";
  std::ofstream(dir_ / "wheel.json") << R"([{"t":0.54,"type":"wheel","x":360,"y":220,"dy":-100}])";
  const auto between = [](double v, double a, double b) { return v > std::min(a, b) + 0.5 && v < std::max(a, b) - 0.5; };

  const auto still = traced("still.json", "0.5,0.8");
  ASSERT_TRUE(still.contains(500) && still.contains(560) && still.contains(780) && still.contains(840) && still.contains(1000))
      << "one line per frame";
  const double first = still.at(500)[3];
  const double grown = still.at(780)[3];
  const double regrown = still.at(1000)[3];
  EXPECT_GT(first, grown + 10);
  EXPECT_GT(grown, regrown + 5);
  EXPECT_TRUE(between(still.at(560)[3], first, grown)) << still.at(560)[3] << " on its way from " << first << " to " << grown;
  EXPECT_TRUE(between(still.at(840)[3], grown, regrown)) << still.at(840)[3] << " on its way from " << grown << " to " << regrown;
  EXPECT_EQ(still.at(560)[1], 22.0) << "at the top: nothing scrolled";

  // The frame that hears the scroll shows the thumb where the still run arrives only later.
  const auto wheeled = traced("wheel.json", "0.5");
  ASSERT_TRUE(wheeled.contains(560));
  EXPECT_EQ(wheeled.at(560)[3], grown) << "snapped to its length";
  EXPECT_GT(wheeled.at(560)[1], 22.0 + 30) << "and to its place";
  EXPECT_EQ(wheeled.at(600), wheeled.at(560)) << "and stays there";
}

// On the run's clock a press held on the track below the thumb pages at once, 0.3 s later, and
// then every 60 ms, until the thumb reaches the pointer: 160 rows (a range of 3,600), pages of
// the viewport less 40 points.
TEST_F(HeadlessRun, TheLiveValuesScrollBarRepeatsAHeldPageEverySixtyMilliseconds) {
  std::ofstream(dir_ / "page.json") << R"([{"t":0.3,"type":"move","x":555,"y":380},{"t":0.5,"type":"down","x":555,"y":380},
                                          {"t":1.4,"type":"up","x":555,"y":380}])";
  const auto outcome = run({"--scene", "live-values", "--size", "560x440", "--fps", "50", "--frames", "75", "--script",
                            at("page.json"), "--trace", at("page.jsonl")},
                           {{"KIVRA_TEST_APP_LIVE_HEIGHT", "4000"}});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(live_builds(outcome.out), 1) << outcome.out;
  // The offset at each frame where it changed, by the first row's top.
  std::vector<std::pair<double, double>> pages;
  double offset = 0;
  for (const auto& [t, rect] : live_trace_rects(dir_ / "page.jsonl", "row-0")) {
    if (20 - rect[1] == offset) continue;
    offset = 20 - rect[1];
    pages.emplace_back(t, offset);
  }
  // At 3,240 the thumb's end (360.4 in the bar) has passed the pointer (358).
  const std::vector<std::pair<double, double>> want = {{500, 360},   {800, 720},   {860, 1080}, {920, 1440}, {980, 1800},
                                                       {1040, 2160}, {1100, 2520}, {1160, 2880}, {1220, 3240}};
  EXPECT_EQ(pages, want);
}

// With KIVRA_PERF=1 and a collector on the loopback interface, a headless run's slow interactions
// reach the collector: a handler that sleeps is blocked, one that computes is cpu, in a desktop
// run too; with only the endpoint set a headless run traces nothing.
TEST_F(HeadlessRun, SlowInteractionsReachTheLoopbackCollectorWithTheirCause) {
  const std::vector<std::uint8_t> grey(400 * 300 * 4, 128);
  ASSERT_TRUE(kivra::render::write_png(dir_ / "back.png", 400, 300, grey));
  const auto tapped = [&](const std::string& key, bool perf, bool desktop = false) {
    support::OtlpCollector collector;
    EXPECT_TRUE(collector.ok());
    const std::string script = at(key + ".json");
    std::ofstream(script) << R"([{"t":0.1,"type":"tap","key":")" << key << R"("}])";
    std::map<std::string, std::string> env{{"OTEL_EXPORTER_OTLP_ENDPOINT", "http://127.0.0.1:" + std::to_string(collector.port())}};
    if (perf) env["KIVRA_PERF"] = "1";
    std::vector<std::string> args{"--scene", "buttons", "--size", "300x200", "--frames", "20", "--script", script};
    // The desktop run's windows are measured as the headless run's window is.
    if (desktop) args.insert(args.end(), {"--desktop", at("back.png"), "--scale", "1"});
    const auto outcome = run(args, env);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::vector<nlohmann::json> roots;
    std::vector<nlohmann::json> spans;
    for (const auto& [head, body] : collector.requests()) {
      EXPECT_TRUE(head.starts_with("POST /v1/traces HTTP/1.1\r\n")) << head;
      const auto doc = nlohmann::json::parse(body);
      for (const auto& span : doc["resourceSpans"][0]["scopeSpans"][0]["spans"]) {
        spans.push_back(span);
        if (span["name"] == "ui.interaction") roots.push_back(span);
      }
    }
    EXPECT_EQ(collector.undecoded(), std::vector<std::string>{});
    // Each root's "update" child, which carries the handlers' time.
    for (auto& root : roots) {
      for (const auto& span : spans) {
        if (span.value("parentSpanId", "") == root["spanId"] && span["name"] == "update") root["update"] = span;
      }
    }
    return std::pair{roots, collector.requests().size()};
  };
  const auto value = [](const nlohmann::json& span, const std::string& key) {
    for (const auto& a : span["attributes"]) {
      if (a["key"] == key) return a["value"];
    }
    return nlohmann::json();
  };
  const auto [sleepy, _] = tapped("sleepy", true);
  ASSERT_EQ(sleepy.size(), 1U) << _ << " requests";
  EXPECT_EQ(value(sleepy[0], "kivra.cause")["stringValue"], "blocked") << sleepy[0];
  EXPECT_EQ(value(sleepy[0], "kivra.control")["stringValue"], "sleepy");
  EXPECT_GE(std::stoul(value(sleepy[0], "kivra.samples")["intValue"].get<std::string>()), 4U) << sleepy[0];
  ASSERT_TRUE(sleepy[0].contains("update")) << sleepy[0];
  EXPECT_GE(value(sleepy[0]["update"], "kivra.handler_ms")["doubleValue"].get<double>(), 30.0) << sleepy[0]["update"];
  const auto [busy, __] = tapped("busy", true);
  ASSERT_EQ(busy.size(), 1U);
  EXPECT_EQ(value(busy[0], "kivra.cause")["stringValue"], "cpu") << busy[0];
  const auto [desk, ___] = tapped("busy", true, true);
  ASSERT_EQ(desk.size(), 1U) << ___ << " requests";
  EXPECT_EQ(value(desk[0], "kivra.cause")["stringValue"], "cpu") << desk[0];
  const auto [none, requests] = tapped("sleepy", false);
  EXPECT_EQ(requests, 0U) << "a headless run needs KIVRA_PERF=1";

  // With no collector listening the run ends as it would untraced, and says nothing of it.
  std::uint16_t nobody = 0;
  {
    const support::OtlpCollector closed;  // a port that was just free
    nobody = closed.port();
  }
  const std::string script = at("quiet.json");
  std::ofstream(script) << R"([{"t":0.1,"type":"tap","key":"sleepy"}])";
  const std::vector<std::string> args{"--scene", "buttons", "--size", "300x200", "--frames", "20", "--script", script};
  const auto untraced = run(args);
  const auto unheard =
      run(args, {{"KIVRA_PERF", "1"}, {"OTEL_EXPORTER_OTLP_ENDPOINT", "http://127.0.0.1:" + std::to_string(nobody)}});
  EXPECT_EQ(unheard.status, 0) << unheard.err;
  const std::regex figures("[0-9]+(\\.[0-9]+)?");
  EXPECT_EQ(std::regex_replace(unheard.err, figures, "N"), std::regex_replace(untraced.err, figures, "N"));
}

}  // namespace

// A box sliding 6.4 pt over a second and a half at scale 1 is drawn between pixels on its way
// (its left edge covers part of a pixel column) and on whole pixels at rest (no column partly
// covered), and the motion gate finds nothing in the slide.
TEST_F(HeadlessRun, ASlowlySlidingBoxIsDrawnBetweenPixelsOnItsWayAndOnWholeOnesAtRest) {
  // The columns of the picture's middle row, from x 30 to 60, that are neither the background nor
  // the box's red.
  const auto partly_covered = [&](const std::string& png) {
    const auto pixels = kivra::render::read_png(png, 300, 200);
    if (!pixels) {
      ADD_FAILURE() << "not a 300 x 200 PNG: " << png;
      return std::vector<int>{};
    }
    const auto at_x = [&](int x) { return &(*pixels)[(std::size_t(80) * 300 + std::size_t(x)) * 4]; };
    const auto near = [](const std::uint8_t* a, const std::uint8_t* b) {
      for (int c = 0; c < 3; ++c) {
        if (std::abs(int(a[c]) - int(b[c])) > 8) return false;
      }
      return true;
    };
    std::vector<int> out;
    for (int x = 30; x < 60; ++x) {
      if (!near(at_x(x), at_x(5)) && !near(at_x(x), at_x(100))) out.push_back(x);
    }
    return out;
  };
  struct Case {
    const char* what;
    int frames;
  };
  // 45 frames at 60 fps are a quarter second into the slide; by 240 it has long come to rest on 46.
  const std::vector<Case> cases{{"on its way", 45}, {"at rest", 240}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string png = at(std::string("slide") + std::to_string(c.frames) + ".png");
    const std::string findings = at(std::string("slide") + std::to_string(c.frames) + ".txt");
    const auto outcome = run({"--scene", "slide", "--size", "300x200", "--scale", "1", "--frames", std::to_string(c.frames), "--snap", png},
                             {{"KIVRA_MOTION_GATE", findings}});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::vector<int> partly = partly_covered(png);
    if (c.frames == 240) {
      EXPECT_EQ(partly, std::vector<int>{}) << "whole pixels at rest";
      EXPECT_EQ(file_text(findings), "") << "the motion gate finds nothing in the slide";
    } else {
      EXPECT_EQ(partly.size(), 1U) << "one column partly covered by the moving edge";
    }
  }
}

// With KIVRA_MOTION_GATE naming a file, the run's motion findings land there, one a line; they
// never change the exit status, and a second run writes the same file.
TEST_F(HeadlessRun, TheMotionGateWritesEachScenesFindings) {
  struct Case {
    std::string scene;
    std::vector<std::string> kinds;  // the findings' kinds, in order
    std::vector<std::string> frames;
  };
  const std::vector<Case> cases{
      {"popin", {"pop-in"}, {"@30"}},
      {"fade", {}, {}},
      {"jump", {"jump"}, {"@30"}},
      {"spring-overshoot", {"overshoot"}, {"@30"}},
  };
  for (const Case& c : cases) {
    const std::string findings = at(c.scene + ".txt");
    const auto outcome = run({"--scene", c.scene, "--size", "300x200", "--frames", "60"}, {{"KIVRA_MOTION_GATE", findings}});
    ASSERT_EQ(outcome.status, 0) << c.scene << ": " << outcome.err;
    const std::string text = file_text(findings);
    std::vector<std::string> kinds;
    std::vector<std::string> frames;
    for (const std::string& line : lines_of(text)) {
      kinds.push_back(line.substr(0, line.find(' ')));
      const std::size_t at_sign = line.find(" @");
      frames.push_back(line.substr(at_sign + 1, line.find(' ', at_sign + 1) - at_sign - 1));
    }
    EXPECT_EQ(kinds, c.kinds) << c.scene << ":\n" << text;
    EXPECT_EQ(frames, c.frames) << c.scene << ":\n" << text;
    if (c.scene == "popin") {
      ASSERT_EQ(run({"--scene", c.scene, "--size", "300x200", "--frames", "60"}, {{"KIVRA_MOTION_GATE", findings}}).status, 0);
      EXPECT_EQ(file_text(findings), text) << "the same run twice";
      EXPECT_NE(text.find("card"), std::string::npos) << text;
    }
  }
  // The check families: a painted snap the element explains (so no "(pixels)" line), a z-order
  // swap, a loop that starts over, and a wheel-scrolled list with nothing to find.
  std::ofstream(dir_ / "rows.json") << R"([{"t":0.2,"type":"wheel","x":130,"y":90,"dy":-40},)"
                                       R"({"t":0.25,"type":"wheel","x":130,"y":90,"dy":-40},)"
                                       R"({"t":0.3,"type":"wheel","x":130,"y":90,"dy":-40},)"
                                       R"({"t":0.6,"type":"wheel","x":130,"y":90,"dy":40}])";
  struct Family {
    std::string scene;
    std::vector<std::string> script;
    std::vector<std::string> lines;  // the findings without their padding
  };
  const std::vector<Family> families{
      {"bgsnap", {}, {"snap panel @30 fill #202020ff → #fafafaff in one frame"}},
      {"cards", {}, {"snap card-a @30 z-order: paints over card-b in one frame"}},
      {"spinner", {}, {"loop-jump spinner @30 phase stepped 0.533 where it steps 0.017 a frame"}},
      {"list", {"--script", at("rows.json")}, {}},
  };
  for (const Family& c : families) {
    const std::string findings = at(c.scene + ".txt");
    std::vector<std::string> args{"--scene", c.scene, "--size", "300x200", "--frames", "60"};
    args.insert(args.end(), c.script.begin(), c.script.end());
    const auto outcome = run(args, {{"KIVRA_MOTION_GATE", findings}});
    ASSERT_EQ(outcome.status, 0) << c.scene << ": " << outcome.err;
    const std::string text = file_text(findings);
    std::vector<std::string> found;
    for (const std::string& line : lines_of(text)) {
      // "{kind:<16} {element:<44} @{frame:<4} {detail}" without the padding.
      std::istringstream in(line);
      std::string kind;
      std::string element;
      std::string frame;
      in >> kind >> element >> frame;
      std::string detail;
      std::getline(in >> std::ws, detail);
      found.push_back(kind + " " + element + " " + frame + " " + detail);
    }
    EXPECT_EQ(found, c.lines) << c.scene << ":\n" << text;
    ASSERT_EQ(run(args, {{"KIVRA_MOTION_GATE", findings}}).status, 0);
    EXPECT_EQ(file_text(findings), text) << c.scene << ": the same run twice";
  }
  // Evidence beside the findings: the dump of the card's track.
  const std::string findings = at("evidence.txt");
  const auto outcome = run({"--scene", "popin", "--size", "300x200", "--frames", "40"},
                           {{"KIVRA_MOTION_GATE", findings}, {"MOTION_GATE_DUMP", "|card"}, {"MOTION_GATE_SHEET", "|30|card"}});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const std::vector<std::string> dump = lines_of(file_text(findings + ".dump"));
  ASSERT_EQ(dump.size(), 11U) << file_text(findings + ".dump");
  EXPECT_TRUE(dump[0].ends_with("card")) << dump[0];
  EXPECT_TRUE(dump[1].starts_with("    30 [   40.0    40.0  120.0   80.0]")) << dump[1];
  EXPECT_EQ(png_size(findings + ".sheet.png"), (std::pair<std::uint32_t, std::uint32_t>{(75 + 6) * 9, 50 + 4 + 12}));
}
