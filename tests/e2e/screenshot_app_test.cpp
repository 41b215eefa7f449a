// Screenshots in the running app: `tavrin app --hidden` under an X server of the test's own
// (1280 × 800, the root painted red, openbox managing it), driven through `tavrin screenshot`.

#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "support/cloud_standin.hpp"
#include "support/drag_picture.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xdnd_target.hpp"
#include "support/xvfb.hpp"
#include "tavrin_launch.hpp"
#include "window_shot.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A PNG's header fields, its pHYs figures and its pixels (as 8-bit RGBA), read with libpng.
struct Decoded {
  std::uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = 0;
  png_uint_32 phys_x = 0, phys_y = 0;
  int phys_unit = -1;
  std::vector<std::uint8_t> rgba;
};

std::optional<Decoded> decode(const fs::path& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Decoded out;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return std::nullopt;
  }
  png_init_io(png, file);
  png_read_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.bit_depth = png_get_bit_depth(png, info);
  out.colour_type = png_get_color_type(png, info);
  png_get_pHYs(png, info, &out.phys_x, &out.phys_y, &out.phys_unit);
  out.rgba.resize(std::size_t(out.width) * out.height * 4);
  for (std::uint32_t y = 0; y < out.height; ++y) rows.push_back(out.rgba.data() + std::size_t(y) * out.width * 4);
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(file);
  return out;
}

class ScreenshotApp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_->ok()) GTEST_SKIP() << display_->why();
    ASSERT_EQ(x11test::run({"xsetroot", "-solid", "red"}), 0);
    support::Launch wm;
    wm.program = x11test::find_program("openbox");
    ASSERT_FALSE(wm.program.empty()) << "openbox is not on PATH";
    wm_.emplace(wm);
    ASSERT_TRUE(x11test::eventually([] { return x11test::window_manager_running(); }, 30s));
    fs::create_directories(data_ / "run");
    fs::permissions(data_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    write_settings_without_language_detection(data_.path());
    support::write_file(data_ / "onboarding-complete", "");
    // The desktop folder of the test's own home, named as the XDG user folders name it.
    fs::create_directories(data_ / "config");
    support::write_file(data_ / "config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Work desk\"\n");
    before_launch();
    app_.emplace(launch({"app", "--hidden"}));
    ASSERT_TRUE(support::eventually([&] { return app_ready(data_.path()); }, 60s)) << app_->err_so_far();
    // Before onboarding is done the main window opens even so, in the middle of the display, where
    // the tests' shots and probes expect it. Commands are answered before it maps: wait for it.
    std::string window;
    ASSERT_TRUE(support::eventually([&] { return !(window = x11test::visible_window("Tavrin")).empty(); }, 60s))
        << app_->err_so_far();
    // A window maps before its first frame, and until that frame the red root shows through it:
    // a shot taken then would hold no main window. Wait until the middle of the screen is drawn.
    const auto [x, y, width, height] = x11test::window_frame(window);
    ASSERT_TRUE(support::eventually(
        [&] {
          const auto screen = window_shot::rgb_of({"import", "-window", "root"}, data_.path(), 1280, 800);
          if (!screen) return false;
          const auto p = screen->at(x + width / 2, y + height / 2);
          return !(p[0] > 200 && p[1] < 60 && p[2] < 60);
        },
        60s))
        << "the main window drew its first frame\n" << app_->err_so_far();
  }
  void TearDown() override {
    if (!app_) return;
    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait(30s).status, 0) << app_->err_so_far();
  }
  support::Launch launch(std::vector<std::string> args) const {
    auto l = tavrin_launch(data_.path(), std::move(args));
    l.env["XDG_RUNTIME_DIR"] = (data_ / "run").string();
    l.env["HOME"] = home_.path().string();
    l.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
    for (const auto& [name, value] : extra_env_) l.env[name] = value;
    return l;
  }
  support::Outcome tavrin(std::vector<std::string> args) const { return support::run(launch(std::move(args))); }
  std::string process_log() const { return support::read_file(data_ / "logs" / "process.log"); }
  virtual void before_launch() {}
  std::map<std::string, std::string> extra_env_;
  // The path a `tavrin screenshot` printed.
  static fs::path printed_path(const support::Outcome& shot) {
    std::string said = shot.out;
    while (!said.empty() && said.back() == '\n') said.pop_back();
    return said;
  }
  // Waits for the shot's card to show and the shot to slide in to its place, which the red root
  // at the middle of its picture's left edge shows (the card slides in sideways); answers the
  // card's window, empty when either never came.
  std::string card_slid_in() const {
    std::string card;
    // On a machine as busy as a loaded CI run a card may take half a minute to show and draw.
    if (!support::eventually([&] { return !(card = x11test::visible_window("Tavrin screenshot")).empty(); }, 60s))
      return {};
    // The pointer rests on the card, which holds it while a slow machine draws and reads its
    // picture; left alone it would go five seconds after it appeared. A card does not yet learn of
    // a pointer that came before its first frame, so the pointer moves a pixel at each look, as a
    // hand on the mouse does.
    const auto [x, y, width, height] = x11test::window_frame(card);
    int nudge = 0;
    const auto rest_on_card = [&] {
      nudge ^= 1;
      x11test::run({"xdotool", "mousemove", std::to_string(x + width / 2 + nudge), std::to_string(y + 109)});
    };
    rest_on_card();
    const auto red = [](const std::array<int, 3>& p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; };
    const bool slid = support::eventually(
        [&] {
          rest_on_card();
          const auto seen = window_shot::rgb_of({"import", "-window", card}, data_.path(), 272, 200);
          return seen && red(seen->at(22, 109));
        },
        60s);
    return slid ? card : std::string{};
  }

  std::optional<x11test::Xvfb> display_{std::in_place, std::vector<std::string>{"-screen", "0", "1280x800x24"}};
  std::optional<support::Child> wm_;
  support::TempDir data_;
  support::TempDir home_;
  std::optional<support::Child> app_;
};

TEST_F(ScreenshotApp, AShotOfTheDisplayIsSavedToTheDesktopFolderAndPutOnTheClipboard) {
  const auto off = tavrin({"screenshot"});
  EXPECT_NE(off.status, 0);
  EXPECT_NE((off.out + off.err).find("Labs › Screenshots is off; turn it on with `tavrin settings set labs.screenshots on`"),
            std::string::npos)
      << off.out << off.err;

  ASSERT_EQ(tavrin({"settings", "set", "labs.screenshots", "on"}).status, 0);
  const auto shot = tavrin({"screenshot"});
  ASSERT_EQ(shot.status, 0) << shot.out << shot.err << process_log();
  const fs::path saved = printed_path(shot);
  EXPECT_EQ(saved.parent_path(), home_ / "Work desk");
  EXPECT_TRUE(std::regex_match(saved.filename().string(),
                               std::regex(R"(Tavrin Screenshot \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d\.png)")))
      << saved;

  const auto png = decode(saved);
  ASSERT_TRUE(png) << "not a PNG: " << saved;
  EXPECT_EQ(png->width, 1280U);
  EXPECT_EQ(png->height, 800U);
  EXPECT_EQ(png->bit_depth, 8);
  EXPECT_EQ(png->colour_type, PNG_COLOR_TYPE_RGB_ALPHA);
  EXPECT_EQ(png->phys_unit, PNG_RESOLUTION_METER);
  EXPECT_EQ(png->phys_x, 2835U);
  EXPECT_EQ(png->phys_y, 2835U);
  const std::size_t at = (std::size_t(10) * png->width + 10) * 4;
  EXPECT_EQ((std::array{png->rgba[at], png->rgba[at + 1], png->rgba[at + 2], png->rgba[at + 3]}),
            (std::array<std::uint8_t, 4>{255, 0, 0, 255}));

  // The clipboard holds the picture and the file.
  std::string targets;
  ASSERT_EQ(x11test::run({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"}, &targets), 0);
  EXPECT_TRUE(x11test::contains(targets, "image/png")) << targets;
  EXPECT_TRUE(x11test::contains(targets, "text/uri-list")) << targets;
  std::string bytes;
  ASSERT_EQ(x11test::run({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, &bytes), 0);
  EXPECT_TRUE(bytes == support::read_file(saved)) << "the clipboard's image/png differs from the file";
  std::string uris;
  ASSERT_EQ(x11test::run({"xclip", "-selection", "clipboard", "-t", "text/uri-list", "-o"}, &uris), 0);
  EXPECT_TRUE(x11test::contains(uris, "Work%20desk/Tavrin%20Screenshot%20")) << uris;

  // A second shot of the same second takes the next number; one that cannot be saved (the folder's
  // parent is a file) fails with the save's error, its picture on the clipboard all the same.
  support::write_file(home_ / "plain", "x");
  ASSERT_EQ(tavrin({"settings", "set", "screenshots.folder", (home_ / "plain" / "shots").string()}).status, 0);
  const auto refused = tavrin({"screenshot"});
  EXPECT_NE(refused.status, 0);
  EXPECT_TRUE(x11test::contains(refused.out + refused.err, "could not create")) << refused.out << refused.err;
  EXPECT_TRUE(support::eventually([&] { return x11test::contains(process_log(), "could not save the screenshot"); }, 30s));
  std::string after;
  ASSERT_EQ(x11test::run({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"}, &after), 0);
  EXPECT_TRUE(x11test::contains(after, "image/png")) << after;
  EXPECT_FALSE(x11test::contains(after, "text/uri-list")) << after;
}

TEST_F(ScreenshotApp, ASavedShotShowsItsCardInTheLowerRightCornerUntilItSlidesAway) {
  if (!x11test::have("xdotool") || !x11test::have("xwininfo") || !x11test::have("import"))
    GTEST_SKIP() << "xdotool, x11-utils and imagemagick are installed by scripts/setup";
  ASSERT_EQ(tavrin({"settings", "set", "labs.screenshots", "on"}).status, 0);
  EXPECT_TRUE(x11test::visible_window("Tavrin screenshot").empty()) << "the card waits hidden for a shot";
  const auto shot = tavrin({"screenshot"});
  ASSERT_EQ(shot.status, 0) << shot.out << shot.err << process_log();

  // The display's picture, 240 × 150 points, slides in to 16 points inside the card's lower right
  // corner: (16, 34) to (256, 184) of the window. The red root shows at its left edge (the main
  // window sits in the middle of the display), the window's background outside the card.
  const std::string card = card_slid_in();
  ASSERT_FALSE(card.empty()) << "the card slid in to its place with the shot\n" << process_log();
  const auto [x, y, width, height] = x11test::window_frame(card);
  EXPECT_EQ(width, 272);
  EXPECT_EQ(height, 200);
  EXPECT_EQ(x + width, 1280) << "at the display's right edge";
  EXPECT_EQ(y + height, 800) << "and its bottom";
  const auto red = [](const std::array<int, 3>& p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; };
  const auto seen = window_shot::rgb_of({"import", "-window", card}, data_.path(), 272, 200);
  ASSERT_TRUE(seen);
  if (const char* out = std::getenv("TAVRIN_GOLDEN_OUT"))
    x11test::run({"import", "-window", card, "png:" + (fs::path(out) / "screenshot-card.png").string()}, nullptr, {},
                 30s);
  // No compositing manager runs: the window is cut to the card it draws, so on the screen the red
  // root shows in the margins around the picture and in its rounded corners, never black.
  const auto screen = window_shot::rgb_of({"import", "-window", "root"}, data_.path(), 1280, 800);
  ASSERT_TRUE(screen);
  if (const char* out = std::getenv("TAVRIN_GOLDEN_OUT"))
    x11test::run({"import", "-window", "root", "-crop", "300x220+980+580", "png:" + (fs::path(out) / "screenshot-card-screen.png").string()},
                 nullptr, {}, 30s);
  // (The main window covers the card's left part: the probes keep right of it.)
  EXPECT_TRUE(red(screen->at(x + 200, y + 8))) << "the screen above the card";
  EXPECT_TRUE(red(screen->at(x + 262, y + 190))) << "and in the margin right of and below the picture";
  EXPECT_TRUE(red(screen->at(x + 255, y + 34))) << "and in the picture's rounded top right corner";
  EXPECT_FALSE(red(screen->at(x + 200, y + 100))) << "not on the picture, whose middle is the main window";
  // The pointer leaving lets it go (the countdown's timing is the card's unit tests').
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "10", "10"}), 0);
  EXPECT_TRUE(support::eventually([&] { return x11test::visible_window("Tavrin screenshot").empty(); }, 30s)) << "the card went away";
}

// A compositing manager coming and going while the app runs: under xcompmgr the card's window is
// translucent (32 bits deep, whole), and once it has stopped the next card is cut to what it draws
// again (24 bits deep, its bounding shape the picture's).
TEST_F(ScreenshotApp, TheCardIsTranslucentUnderACompositingManagerAndCutToItsPictureWithoutOne) {
  if (!x11test::have("xdotool") || !x11test::have("xwininfo") || !x11test::have("xcompmgr"))
    GTEST_SKIP() << "xdotool, x11-utils and xcompmgr are installed by scripts/setup";
  ASSERT_EQ(tavrin({"settings", "set", "labs.screenshots", "on"}).status, 0);
  // What xwininfo says of the card's window: its depth and whether it has a bounding shape.
  // (Under xcompmgr the screen's red root is not drawn, so the card is waited for by its window.)
  const auto card_window = [&](std::string& info, std::string& shape) {
    std::string card;
    if (!support::eventually([&] { return !(card = x11test::visible_window("Tavrin screenshot")).empty(); }, 60s))
      return false;
    const auto [x, y, width, height] = x11test::window_frame(card);
    x11test::run({"xdotool", "mousemove", std::to_string(x + width / 2), std::to_string(y + 109)});
    // Its first frame gives the cut; a busy machine draws it late.
    if (!support::eventually([&] {
          x11test::run({"xwininfo", "-shape", "-id", card}, &shape);
          return !x11test::contains(shape, "Window shape extents:  0x0");
        }, 30s))
      return false;
    std::this_thread::sleep_for(1s);
    x11test::run({"xwininfo", "-id", card}, &info);
    x11test::run({"xwininfo", "-shape", "-id", card}, &shape);
    return true;
  };
  std::optional<support::Child> compositor;
  support::Launch xcompmgr;
  xcompmgr.program = x11test::find_program("xcompmgr");
  compositor.emplace(xcompmgr);
  // The manager takes its selection as it starts, and the app hears of it at once.
  std::this_thread::sleep_for(2s);
  ASSERT_EQ(tavrin({"screenshot"}).status, 0) << process_log();
  std::string info, shape;
  ASSERT_TRUE(card_window(info, shape)) << process_log();
  EXPECT_TRUE(x11test::contains(info, "Depth: 32")) << info;
  EXPECT_TRUE(x11test::contains(shape, "No window shape defined")) << shape;
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "10", "10"}), 0);
  EXPECT_TRUE(support::eventually([&] { return x11test::visible_window("Tavrin screenshot").empty(); }, 30s));

  // The manager stops: the app hears its selection go, and the next card is cut to its picture.
  compositor->signal(SIGTERM);
  (void)compositor->wait(30s);
  compositor.reset();
  ASSERT_EQ(x11test::run({"xsetroot", "-solid", "red"}), 0);
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(tavrin({"screenshot"}).status, 0) << process_log();
  ASSERT_TRUE(card_window(info, shape)) << process_log();
  EXPECT_TRUE(x11test::contains(info, "Depth: 24")) << info;
  // The cut follows the card as it slides in and settles; a busy machine draws its last frames late.
  const std::string card = x11test::visible_window("Tavrin screenshot");
  EXPECT_TRUE(support::eventually([&] {
    x11test::run({"xwininfo", "-shape", "-id", card}, &shape);
    return x11test::contains(shape, "Window shape extents:  240x150+16+34");
  }, 30s)) << shape;
}

// The card opens the shot in the editor: the Box tool, a drag over the shot and Ctrl+S save a
// second file with the box in the mark colour over the first file's pixels, which stays as it was;
// Ctrl+C puts the same picture on the clipboard, and Escape closes the editor.
TEST_F(ScreenshotApp, AClickOnTheCardOpensTheEditorWhereADrawnBoxIsSavedInANewFileAndCopied) {
  if (!x11test::have("xdotool") || !x11test::have("xwininfo") || !x11test::have("import"))
    GTEST_SKIP() << "xdotool, x11-utils and imagemagick are installed by scripts/setup";
  const fs::path shots = home_ / "shots";
  ASSERT_EQ(tavrin({"settings", "set", "labs.screenshots", "on"}).status, 0);
  ASSERT_EQ(tavrin({"settings", "set", "screenshots.folder", shots.string()}).status, 0);
  const auto shot = tavrin({"screenshot"});
  ASSERT_EQ(shot.status, 0) << shot.out << shot.err << process_log();
  const fs::path first = printed_path(shot);
  const std::string first_bytes = support::read_file(first);
  const auto original = decode(first);
  ASSERT_TRUE(original);
  ASSERT_EQ(original->width, 1280U);

  // Once the picture slid in, the pointer rests on it, which holds the card, and clicks it.
  const std::string card = card_slid_in();
  ASSERT_FALSE(card.empty()) << "the card slid in to its place with the shot\n" << process_log();
  const auto [cx, cy, cw, ch] = x11test::window_frame(card);
  const std::string px = std::to_string(cx + 136), py = std::to_string(cy + 109);
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", px, py}), 0);
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(x11test::run({"xdotool", "click", "1"}), 0);
  std::string editor;
  ASSERT_TRUE(
      support::eventually([&] { return !(editor = x11test::visible_window("Tavrin screenshot editor")).empty(); }, 30s))
      << "the click on the card opens the editor\n"
      << process_log() << app_->err_so_far();
  EXPECT_TRUE(support::eventually([&] { return x11test::visible_window("Tavrin screenshot").empty(); }, 30s))
      << "the card closes";
  const auto [ex, ey, ew, eh] = x11test::window_frame(editor);
  EXPECT_EQ(ew, 1280);
  EXPECT_EQ(eh, 800);

  // 1280 × 800 pixels at scale 1 in a 1280 × 800 area: zoom 0.81, the shot 1036 × 648 points at
  // (122, 96), in a panel 1052 × 704 at (114, 48) whose third tool button is the box.
  constexpr double kZoom = 0.81;
  constexpr int kShotX = 122, kShotY = 96;
  const auto panel_pixel = [](const window_shot::Shot& s) { return s.at(114 + 300, 48 + 2); };
  // Waits until the editor's window shows what `seen_enough` looks for.
  const auto editor_shows = [&](const auto& seen_enough) {
    return support::eventually(
        [&] {
          const auto seen = window_shot::rgb_of({"import", "-window", editor}, data_.path(), 1280, 800);
          return seen && seen_enough(*seen);
        },
        30s);
  };
  const auto near = [](const std::array<int, 3>& a, const std::array<int, 3>& b, int by) {
    return std::abs(a[0] - b[0]) <= by && std::abs(a[1] - b[1]) <= by && std::abs(a[2] - b[2]) <= by;
  };
  constexpr std::array<int, 3> kMarkColour{0xff, 0x3b, 0x30};
  // White once the panel has ended its entrance and stands where the clicks below land.
  ASSERT_TRUE(editor_shows([&](const window_shot::Shot& s) { return near(panel_pixel(s), {255, 255, 255}, 5); }))
      << "the panel fades in";
  if (const char* out = std::getenv("TAVRIN_GOLDEN_OUT"))
    x11test::run({"import", "-window", editor, "png:" + (fs::path(out) / "screenshot-editor.png").string()}, nullptr, {},
                 30s);
  const auto move = [&](int x, int y) {
    ASSERT_EQ(x11test::run({"xdotool", "mousemove", std::to_string(ex + x), std::to_string(ey + y)}), 0);
    std::this_thread::sleep_for(150ms);
  };
  move(114 + 92, 48 + 24);
  ASSERT_EQ(x11test::run({"xdotool", "click", "1"}), 0);
  std::this_thread::sleep_for(300ms);
  // From (100, 100) to (300, 250) of the shown shot: (123.5, 123.5) to (370.4, 308.6) in pixels.
  const int x0 = 100, y0 = 100, x1 = 300, y1 = 250;
  move(kShotX + x0, kShotY + y0);
  ASSERT_EQ(x11test::run({"xdotool", "mousedown", "1"}), 0);
  std::this_thread::sleep_for(150ms);
  for (int i = 1; i <= 4; ++i) move(kShotX + x0 + (x1 - x0) * i / 4, kShotY + y0 + (y1 - y0) * i / 4);
  ASSERT_EQ(x11test::run({"xdotool", "mouseup", "1"}), 0);
  // The save waits for the box to show, as a user's would: the middles of its top and bottom
  // edges, with a few pixels either side for the stroke.
  const auto red_across = [&](const window_shot::Shot& s, int x, int y) {
    for (int dy = -4; dy <= 4; ++dy)
      if (near(s.at(std::uint32_t(x), std::uint32_t(y + dy)), kMarkColour, 12)) return true;
    return false;
  };
  ASSERT_TRUE(editor_shows([&](const window_shot::Shot& s) {
    const int mid = kShotX + (x0 + x1) / 2;
    return red_across(s, mid, kShotY + y0) && red_across(s, mid, kShotY + y1);
  })) << "the drag draws the box\n"
      << process_log();
  ASSERT_EQ(x11test::run({"xdotool", "keydown", "ctrl"}), 0);
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(x11test::run({"xdotool", "key", "s"}), 0);
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(x11test::run({"xdotool", "keyup", "ctrl"}), 0);

  fs::path second;
  ASSERT_TRUE(support::eventually(
      [&] {
        for (const auto& entry : fs::directory_iterator(shots)) {
          if (entry.path() != first && entry.path().extension() == ".png") second = entry.path();
        }
        return !second.empty() && decode(second).has_value();
      },
      30s))
      << "Ctrl+S saves a second file\n"
      << process_log();
  EXPECT_TRUE(std::regex_match(second.filename().string(),
                               std::regex(R"(Tavrin Screenshot \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d( \(\d+\))?\.png)")))
      << second;
  EXPECT_TRUE(support::read_file(first) == first_bytes) << "the first file is left as it was";
  const auto edited = decode(second);
  ASSERT_EQ(edited->width, 1280U);
  ASSERT_EQ(edited->height, 800U);
  EXPECT_EQ(edited->phys_x, 2835U);

  const double bx0 = x0 / kZoom, by0 = y0 / kZoom, bx1 = x1 / kZoom, by1 = y1 / kZoom;
  const auto pixel = [](const Decoded& d, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * d.width + x) * 4;
    return std::array<int, 3>{d.rgba[i], d.rgba[i + 1], d.rgba[i + 2]};
  };
  const auto mark_red = [&](const std::array<int, 3>& p) { return near(p, kMarkColour, 2); };
  // The middle of each edge is the mark colour.
  const auto mx = static_cast<std::uint32_t>((bx0 + bx1) / 2), my = static_cast<std::uint32_t>((by0 + by1) / 2);
  std::string not_red;
  for (const auto& [x, y] : std::vector<std::pair<double, double>>{{mx, by0}, {mx, by1}, {bx0, my}, {bx1, my}}) {
    if (!mark_red(pixel(*edited, std::uint32_t(std::lround(x)), std::uint32_t(std::lround(y)))))
      not_red += " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
  }
  EXPECT_TRUE(not_red.empty()) << "the box's edges are not the mark colour at" << not_red << "\n" << process_log();
  // Every pixel more than 6 pixels from the box's edges is the first file's.
  std::size_t changed = 0;
  for (std::uint32_t y = 0; y < 800; ++y) {
    for (std::uint32_t x = 0; x < 1280; ++x) {
      const double inside_x = std::min(std::abs(x - bx0), std::abs(x - bx1));
      const double inside_y = std::min(std::abs(y - by0), std::abs(y - by1));
      const bool near_vertical = inside_x <= 6 && y >= by0 - 6 && y <= by1 + 6;
      const bool near_horizontal = inside_y <= 6 && x >= bx0 - 6 && x <= bx1 + 6;
      if (near_vertical || near_horizontal) continue;
      if (pixel(*edited, x, y) != pixel(*original, x, y)) ++changed;
    }
  }
  EXPECT_EQ(changed, 0U) << "pixels away from the box differ from the shot";
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(shots)) ++files;
  EXPECT_EQ(files, 2U);

  // Ctrl+C puts the same picture on the clipboard.
  std::string before;
  x11test::run({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, &before);
  ASSERT_EQ(x11test::run({"xdotool", "keydown", "ctrl"}), 0);
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(x11test::run({"xdotool", "key", "c"}), 0);
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(x11test::run({"xdotool", "keyup", "ctrl"}), 0);
  const fs::path copied = data_ / "copied.png";
  std::optional<Decoded> pasted;
  EXPECT_TRUE(support::eventually(
      [&] {
        std::string bytes;
        if (x11test::run({"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, &bytes) != 0 || bytes == before)
          return false;
        support::write_file(copied, bytes);
        pasted = decode(copied);
        return pasted.has_value();
      },
      30s))
      << "Ctrl+C copies the edited shot\n"
      << process_log();
  if (pasted) EXPECT_TRUE(pasted->rgba == edited->rgba) << "the clipboard's picture is the saved file's";

  // Escape closes the editor.
  ASSERT_EQ(x11test::run({"xdotool", "key", "Escape"}), 0);
  EXPECT_TRUE(support::eventually([&] { return x11test::visible_window("Tavrin screenshot editor").empty(); }, 30s))
      << "Escape closes the editor\n"
      << process_log();
}

// In the editor the Text tool writes a typed word where the shot was clicked and a crop drag
// keeps only its area: Ctrl+S shows its status in the toolbar and saves a file of the crop's
// size, with the word in it over the first file's pixels.
TEST_F(ScreenshotApp, TheEditorsTextToolAndCropSaveAFileOfTheCropsSizeWithTheWordAndShowTheStatus) {
  if (!x11test::have("xdotool") || !x11test::have("xwininfo") || !x11test::have("import"))
    GTEST_SKIP() << "xdotool, x11-utils and imagemagick are installed by scripts/setup";
  const fs::path shots = home_ / "shots";
  ASSERT_EQ(tavrin({"settings", "set", "labs.screenshots", "on"}).status, 0);
  ASSERT_EQ(tavrin({"settings", "set", "screenshots.folder", shots.string()}).status, 0);
  const auto shot = tavrin({"screenshot"});
  ASSERT_EQ(shot.status, 0) << shot.out << shot.err << process_log();
  const fs::path first = printed_path(shot);
  const auto original = decode(first);
  ASSERT_TRUE(original);
  ASSERT_EQ(original->width, 1280U);

  const std::string card = card_slid_in();
  ASSERT_FALSE(card.empty()) << "the card slid in to its place with the shot\n" << process_log();
  const auto [cx, cy, cw, ch] = x11test::window_frame(card);
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", std::to_string(cx + 136), std::to_string(cy + 109)}), 0);
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(x11test::run({"xdotool", "click", "1"}), 0);
  std::string editor;
  ASSERT_TRUE(
      support::eventually([&] { return !(editor = x11test::visible_window("Tavrin screenshot editor")).empty(); }, 30s))
      << process_log() << app_->err_so_far();
  const auto [ex, ey, ew, eh] = x11test::window_frame(editor);
  ASSERT_EQ(ew, 1280);

  // The layout of the editor test above: zoom 0.81, the shot at (122, 96), the panel at (114, 48),
  // its toolbar 8 points in with 32-point buttons 2 apart, the status after the fifth.
  constexpr double kZoom = 0.81;
  constexpr int kShotX = 122, kShotY = 96, kPanelX = 114, kPanelY = 48;
  std::optional<window_shot::Shot> faded_in;
  ASSERT_TRUE(support::eventually(
      [&] {
        faded_in = window_shot::rgb_of({"import", "-window", editor}, data_.path(), 1280, 800);
        if (!faded_in) return false;
        const auto p = faded_in->at(kPanelX + 300, kPanelY + 2);
        return p[0] > 200 && p[1] > 200 && p[2] > 200;
      },
      30s))
      << "the panel fades in";
  // Ink in the status's place, 124 × 24 points after the fifth tool: pixels darker than the white
  // panel.
  const auto ink_in = [](const window_shot::Shot& shot, std::uint32_t left, std::uint32_t top) {
    int ink = 0;
    for (std::uint32_t y = top; y < top + 24; ++y)
      for (std::uint32_t x = left; x < left + 124; ++x) {
        const auto p = shot.at(x, y);
        if (std::max({p[0], p[1], p[2]}) < 200) ++ink;
      }
    return ink;
  };
  EXPECT_EQ(ink_in(*faded_in, kPanelX + 182, kPanelY + 12), 0) << "no status before the save";
  // Read in a small area of the display once the keys and clicks are given.
  const auto status_ink = [&] {
    const std::string area = "124x24+" + std::to_string(ex + kPanelX + 182) + "+" + std::to_string(ey + kPanelY + 12);
    const auto seen = window_shot::rgb_of({"import", "-window", "root", "-crop", area}, data_.path(), 124, 24);
    return seen ? ink_in(*seen, 0, 0) : -1;
  };

  const auto move = [&](int x, int y) {
    ASSERT_EQ(x11test::run({"xdotool", "mousemove", std::to_string(ex + x), std::to_string(ey + y)}), 0);
    std::this_thread::sleep_for(150ms);
  };
  // A release is taken on the overlay's next frame: a small move after it brings one.
  const auto nudge = [&] {
    std::this_thread::sleep_for(150ms);
    ASSERT_EQ(x11test::run({"xdotool", "mousemove_relative", "1", "0"}), 0);
    std::this_thread::sleep_for(300ms);
  };
  // A tool is chosen by two clicks (choosing it again keeps it): on a slow machine the overlay may
  // take one press's release only once the pointer has left the button.
  const auto tool = [&](int index) {
    move(kPanelX + 8 + index * 34 + 16, kPanelY + 8 + 16);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(x11test::run({"xdotool", "click", "1"}), 0);
      nudge();
    }
  };
  // The word at (450, 300) of the shown shot, over the main window in the middle of the display.
  tool(3);
  move(kShotX + 450, kShotY + 300);
  ASSERT_EQ(x11test::run({"xdotool", "click", "1"}), 0);
  nudge();
  ASSERT_EQ(x11test::run({"xdotool", "type", "--delay", "80", "word"}), 0);
  std::this_thread::sleep_for(300ms);
  // Choosing the crop commits the word; the crop from (400, 250) to (700, 450) of the shown shot.
  // The crop shades the shot outside it: a point away from it darkens once the drag is taken.
  const auto outside = [&]() -> int {
    const auto seen = window_shot::rgb_of({"import", "-window", editor}, data_.path(), 1280, 800);
    if (!seen) return -1;
    const auto p = seen->at(kShotX + 100, kShotY + 100);
    return p[0] + p[1] + p[2];
  };
  const int unshaded = outside();
  ASSERT_GE(unshaded, 0);
  const int x0 = 400, y0 = 250, x1 = 700, y1 = 450;
  // On a busy machine the overlay can miss the tool's press or the drag's first move: the drag is
  // made again until the shade shows.
  bool shaded = false;
  for (int attempt = 0; attempt < 3 && !shaded; ++attempt) {
    tool(4);
    move(kShotX + x0, kShotY + y0);
    ASSERT_EQ(x11test::run({"xdotool", "mousedown", "1"}), 0);
    std::this_thread::sleep_for(150ms);
    for (int i = 1; i <= 4; ++i) move(kShotX + x0 + (x1 - x0) * i / 4, kShotY + y0 + (y1 - y0) * i / 4);
    ASSERT_EQ(x11test::run({"xdotool", "mouseup", "1"}), 0);
    nudge();
    shaded = support::eventually(
        [&] {
          const int now = outside();
          return now >= 0 && now < unshaded - 60;
        },
        10s);
  }
  ASSERT_TRUE(shaded) << "the crop shades the shot outside it\n" << process_log();
  if (const char* out = std::getenv("TAVRIN_GOLDEN_OUT"))
    x11test::run({"import", "-window", editor, "png:" + (fs::path(out) / "screenshot-editor-crop.png").string()},
                 nullptr, {}, 30s);
  ASSERT_EQ(x11test::run({"xdotool", "keydown", "ctrl"}), 0);
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(x11test::run({"xdotool", "key", "s"}), 0);
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(x11test::run({"xdotool", "keyup", "ctrl"}), 0);
  // The status shows for two seconds from the save: read in a small area, as often as it takes.
  EXPECT_TRUE(support::eventually([&] { return status_ink() > 10; }, 30s)) << "the toolbar shows the save's status";

  fs::path second;
  ASSERT_TRUE(support::eventually(
      [&] {
        for (const auto& entry : fs::directory_iterator(shots)) {
          if (entry.path() != first && entry.path().extension() == ".png") second = entry.path();
        }
        return !second.empty() && decode(second).has_value();
      },
      30s))
      << "Ctrl+S saves a second file\n"
      << process_log();
  const auto cropped = decode(second);
  const double want_w = (x1 - x0) / kZoom, want_h = (y1 - y0) / kZoom;
  ASSERT_NEAR(double(cropped->width), want_w, 3.0) << "the file is the crop's size";
  ASSERT_NEAR(double(cropped->height), want_h, 3.0);

  const auto pixel = [](const Decoded& d, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * d.width + x) * 4;
    return std::array<int, 3>{d.rgba[i], d.rgba[i + 1], d.rgba[i + 2]};
  };
  // The crop's origin in the first file: the offset near x0 / zoom, y0 / zoom at which its lower
  // half, away from the word, is the first file's pixels.
  const auto differing = [&](int dx, int dy, std::uint32_t from_x, std::uint32_t to_x, std::uint32_t from_y,
                             std::uint32_t to_y) {
    std::size_t off = 0;
    for (std::uint32_t y = from_y; y < to_y; ++y)
      for (std::uint32_t x = from_x; x < to_x; ++x)
        if (dx + int(x) < 0 || dy + int(y) < 0 || dx + int(x) >= int(original->width) ||
            dy + int(y) >= int(original->height) ||
            pixel(*cropped, x, y) != pixel(*original, std::uint32_t(dx + int(x)), std::uint32_t(dy + int(y))))
          ++off;
    return off;
  };
  std::optional<std::pair<int, int>> origin;
  const int ox = int(std::lround(x0 / kZoom)), oy = int(std::lround(y0 / kZoom));
  for (int dy = oy - 3; dy <= oy + 3 && !origin; ++dy)
    for (int dx = ox - 3; dx <= ox + 3 && !origin; ++dx)
      if (differing(dx, dy, 0, cropped->width, 120, cropped->height) == 0) origin = {dx, dy};
  ASSERT_TRUE(origin) << "the crop holds the first file's pixels away from the word";
  // The word starts at (450, 300) of the shown shot: (62, 62) of the crop, about 22 pixels high.
  const std::size_t word = differing(origin->first, origin->second, 50, 200, 40, 90);
  EXPECT_GT(word, 50U) << "the typed word is drawn into the saved file";
}

// The card's picture dragged onto another application's window hands it the saved file.
TEST_F(ScreenshotApp, TheCardDraggedOntoAnotherApplicationsWindowDropsTheShotsFile) {
  if (!x11test::have("xdotool") || !x11test::have("xwininfo") || !x11test::have("import"))
    GTEST_SKIP() << "xdotool, x11-utils and imagemagick are installed by scripts/setup";
  const fs::path shots = home_ / "shots";
  ASSERT_EQ(tavrin({"settings", "set", "labs.screenshots", "on"}).status, 0);
  ASSERT_EQ(tavrin({"settings", "set", "screenshots.folder", shots.string()}).status, 0);
  x11test::XdndTarget target(true, 100, 100, 200);
  ASSERT_TRUE(target.ok());
  const auto shot = tavrin({"screenshot"});
  ASSERT_EQ(shot.status, 0) << shot.out << shot.err << process_log();
  const std::string said = printed_path(shot).string();

  const std::string card = card_slid_in();
  ASSERT_FALSE(card.empty()) << "the card slid in to its place with the shot\n" << process_log();
  const auto [cx, cy, cw, ch] = x11test::window_frame(card);
  const auto [tx, ty, tw, th] = x11test::window_frame(std::to_string(target.window()));
  ASSERT_GT(tw, 0);
  const auto xdotool = [](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return x11test::run(args);
  };
  xdotool({"mousemove", std::to_string(cx + 136), std::to_string(cy + 109)});
  std::this_thread::sleep_for(300ms);
  xdotool({"mousedown", "1"});
  std::this_thread::sleep_for(200ms);
  xdotool({"mousemove", std::to_string(cx + 120), std::to_string(cy + 100)});
  std::this_thread::sleep_for(200ms);
  xdotool({"mousemove", std::to_string(cx + 100), std::to_string(cy + 90)});
  std::this_thread::sleep_for(200ms);
  xdotool({"mousemove", std::to_string(tx + tw / 2), std::to_string(ty + th / 2)});
  EXPECT_TRUE(support::eventually(
      [&] {
        if (target.positions() > 0) return true;
        xdotool({"mousemove_relative", "1", "0"});
        return false;
      },
      60s))
      << "the drag reaches the other window\n"
      << process_log() << app_->err_so_far();
  // Under the pointer, the card's own picture keeps the place it had from the pointer where the
  // press became a drag, at the first or second move: the picture lies at (16, 34) of the card's
  // window (the card at (0, 18), the picture 16 points into it), give or take a pixel of rounding.
  std::optional<x11test::SeenPicture> picture;
  std::pair<int, int> offset;
  const auto near = [&](int x, int y) { return std::abs(offset.first - x) <= 1 && std::abs(offset.second - y) <= 1; };
  EXPECT_TRUE(support::eventually(
      [&] {
        picture = x11test::drag_picture_on_screen();
        const auto pointer = x11test::pointer_on_screen();
        if (!picture || !pointer) return false;
        offset = {picture->x - pointer->first, picture->y - pointer->second};
        return near(16 - 120, 34 - 100) || near(16 - 100, 34 - 90);
      },
      60s))
      << (picture ? std::to_string(offset.first) + "," + std::to_string(offset.second) : "no picture");
  if (picture) {
    // At most 240 × 168 points, give or take the pixel a picture between pixels covers.
    EXPECT_TRUE(picture->width >= 48 && picture->width <= 241 && picture->height >= 32 && picture->height <= 169)
        << picture->width << " x " << picture->height << ": the picture's own size";
  }
  xdotool({"mouseup", "1"});
  std::string uri = "file://";
  for (const char c : said) uri += c == ' ' ? std::string("%20") : std::string(1, c);
  EXPECT_TRUE(support::eventually([&] { return !target.dropped().empty(); }, 30s)) << "the drop is read";
  EXPECT_EQ(target.dropped(), uri + "\r\n");
  // The drop is read before the app hears the drag has ended and takes the picture down.
  EXPECT_TRUE(support::eventually([] { return !x11test::drag_picture_on_screen(); }, 30s))
      << "the picture goes with the drag";
  EXPECT_TRUE(x11test::visible_window("Tavrin screenshot editor").empty()) << "a drag opens no editor";
}

// The picker of `tavrin screenshot --pick`: an area dragged out over the display is saved as a
// file of its size; a drag under 36 points a side saves nothing and leaves the picker open for
// the next one.
TEST_F(ScreenshotApp, ThePickerSavesTheAreaDraggedOutAndIgnoresOneTooSmall) {
  if (!x11test::have("xdotool") || !x11test::have("xwininfo") || !x11test::have("import"))
    GTEST_SKIP() << "xdotool, x11-utils and imagemagick are installed by scripts/setup";
  const fs::path shots = home_ / "picked";
  ASSERT_EQ(tavrin({"settings", "set", "labs.screenshots", "on"}).status, 0);
  ASSERT_EQ(tavrin({"settings", "set", "screenshots.folder", shots.string()}).status, 0);
  const auto saved = [&] {
    std::vector<fs::path> out;
    if (!fs::exists(shots)) return out;
    for (const auto& entry : fs::directory_iterator(shots))
      if (entry.path().extension() == ".png") out.push_back(entry.path());
    return out;
  };
  // Opens the picker and waits until it covers the display: the red root is hidden under it.
  const auto open_picker = [&]() -> std::string {
    const auto opened = tavrin({"screenshot", "--pick"});
    EXPECT_EQ(opened.status, 0) << opened.out << opened.err << process_log();
    EXPECT_TRUE(x11test::contains(opened.out, "Opened the screenshot picker")) << opened.out;
    std::string picker;
    EXPECT_TRUE(support::eventually(
        [&] { return !(picker = x11test::visible_window("Tavrin screenshot picker")).empty(); }, 30s))
        << process_log() << app_->err_so_far();
    if (picker.empty()) return picker;
    const auto dimmed = [](const std::array<int, 3>& p) { return p[0] < 200 || p[1] > 60 || p[2] > 60; };
    EXPECT_TRUE(support::eventually(
        [&] {
          const auto seen = window_shot::rgb_of({"import", "-window", "root"}, data_.path(), 1280, 800);
          return seen && dimmed(seen->at(40, 40)) && dimmed(seen->at(1200, 40));
        },
        30s))
        << "the picker dims the display";
    return picker;
  };
  // The size badge beside the pointer, white on the opaque picker (Xvfb has no compositor).
  const auto badge_near = [&](int x, int y) {
    const auto seen = window_shot::rgb_of({"import", "-window", "root"}, data_.path(), 1280, 800);
    if (!seen) return false;
    for (int py = std::max(y - 60, 0); py < std::min(y + 60, 800); py += 2)
      for (int px = std::max(x - 150, 0); px < std::min(x + 150, 1280); px += 2) {
        const auto p = seen->at(std::uint32_t(px), std::uint32_t(py));
        if (p[0] > 200 && p[1] > 200 && p[2] > 200) return true;
      }
    return false;
  };
  const auto move = [&](int x, int y) {
    ASSERT_EQ(x11test::run({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}), 0);
    std::this_thread::sleep_for(150ms);
  };
  // Presses, waits for the size badge (the picker took the press), drags on and releases.
  const auto drag = [&](int x0, int y0, int x1, int y1) {
    move(x0, y0);
    ASSERT_EQ(x11test::run({"xdotool", "mousedown", "1"}), 0);
    std::this_thread::sleep_for(150ms);
    for (int i = 1; i <= 4; ++i) {
      move(x0 + (x1 - x0) * i / 4, y0 + (y1 - y0) * i / 4);
      if (i == 2) {
        ASSERT_TRUE(support::eventually([&] { return badge_near((x0 + x1) / 2, (y0 + y1) / 2); }, 30s))
            << "the drag shows its size";
      }
    }
    ASSERT_EQ(x11test::run({"xdotool", "mouseup", "1"}), 0);
  };

  ASSERT_FALSE(open_picker().empty());
  if (const char* out = std::getenv("TAVRIN_GOLDEN_OUT"))
    x11test::run({"import", "-window", "root", "png:" + (fs::path(out) / "screenshot-picker.png").string()}, nullptr,
                 {}, 30s);
  drag(100, 100, 300, 220);
  ASSERT_TRUE(support::eventually([&] { return saved().size() == 1 && decode(saved()[0]).has_value(); }, 30s))
      << "the area is saved\n"
      << process_log() << app_->err_so_far();
  const auto area = decode(saved()[0]);
  if (const char* out = std::getenv("TAVRIN_GOLDEN_OUT")) fs::copy_file(saved()[0], fs::path(out) / "picked-area.png", fs::copy_options::overwrite_existing);
  EXPECT_EQ(area->width, 200U);
  EXPECT_EQ(area->height, 120U);
  // Left of the main window, which sits in the middle of the display, the red root shows: the
  // picker's dim is left out of the shot.
  const std::size_t at = (std::size_t(60) * area->width + 10) * 4;
  EXPECT_EQ((std::array<int, 3>{area->rgba[at], area->rgba[at + 1], area->rgba[at + 2]}), (std::array<int, 3>{255, 0, 0}))
      << "the shot holds the red root, not the picker's dim";
  EXPECT_TRUE(support::eventually([&] { return x11test::visible_window("Tavrin screenshot picker").empty(); }, 30s))
      << "the picker closes after the pick";

  ASSERT_FALSE(open_picker().empty());
  drag(400, 300, 430, 330);
  // Under 36 points a side: the badge goes, and the picker stays for another drag, which is the one
  // saved.
  ASSERT_TRUE(support::eventually([&] { return !badge_near(415, 315); }, 30s)) << "the small drag ends";
  drag(500, 300, 560, 350);
  ASSERT_TRUE(support::eventually([&] { return saved().size() == 2; }, 30s)) << process_log();
  std::optional<Decoded> second;
  for (const auto& path : saved()) {
    auto png = decode(path);
    ASSERT_TRUE(png) << path;
    if (png->width != 200) second = png;
  }
  ASSERT_TRUE(second);
  EXPECT_EQ(second->width, 60U);
  EXPECT_EQ(second->height, 50U);
}

// Signed in, with a microphone, so that the listener runs and its keyboard tap hears the
// screenshot shortcut.
class ScreenshotAppListening : public ScreenshotApp {
 protected:
  void before_launch() override {
    write_signed_in_account(data_.path());
    support::Launch sox;
    sox.program = "/usr/bin/sox";
    sox.args = {"-n", "-r", "48000", "-c", "1", "-b", "16", (data_ / "tone.wav").string(), "synth", "30", "sine", "440"};
    ASSERT_EQ(support::run(sox).status, 0);
    extra_env_["TAVRIN_AUDIO_FIXTURE"] = (data_ / "tone.wav").string();
    extra_env_["TAVRIN_URL"] = standin_.url();
  }
  void listening() const {
    ASSERT_TRUE(support::eventually([&] { return x11test::contains(process_log(), "dictation listener started"); }, 60s))
        << process_log();
  }
  support::CloudStandIn standin_;
};

// The screenshot shortcut opens the picker, Space switches it to windows, and a click on another
// application's window saves that window alone, at its size.
TEST_F(ScreenshotAppListening, TheShortcutsPickerInWindowModeSavesTheWindowUnderThePointer) {
  if (!x11test::have("xdotool") || !x11test::have("xwininfo") || !x11test::have("import"))
    GTEST_SKIP() << "xdotool, x11-utils and imagemagick are installed by scripts/setup";
  const fs::path shots = home_ / "picked";
  ASSERT_EQ(tavrin({"settings", "set", "labs.screenshots", "on"}).status, 0);
  ASSERT_EQ(tavrin({"settings", "set", "screenshots.folder", shots.string()}).status, 0);
  support::Launch window;
  window.program = support::built(KEY_WINDOW_EXE);
  window.args = {"--size", "300", "200", "00ff00", "--active", "Probe", "Probe notes"};
  support::Child probe(window);
  ASSERT_TRUE(support::eventually([&] { return probe.err_so_far().find("ready") != std::string::npos; }, 30s));
  std::string id;
  ASSERT_TRUE(support::eventually(
      [&] {
        std::string out;
        if (x11test::run({"xdotool", "search", "--onlyvisible", "--class", "Probe"}, &out) != 0) return false;
        id = out.substr(0, out.find('\n'));
        return !id.empty();
      },
      30s));
  const auto frame = x11test::window_frame(id);
  ASSERT_EQ(frame[2], 300);
  ASSERT_EQ(frame[3], 200);
  const int cx = frame[0] + frame[2] / 2, cy = frame[1] + frame[3] / 2;
  ASSERT_NO_FATAL_FAILURE(listening());

  // Super+Shift+4, pressed and let go as a hand does (Command is Super on this desktop).
  ASSERT_EQ(x11test::run({"xdotool", "keydown", "super+shift", "sleep", "0.2", "key", "4", "sleep", "0.2", "keyup",
                          "shift", "sleep", "0.2", "keyup", "super"}),
            0);
  ASSERT_TRUE(support::eventually([] { return !x11test::visible_window("Tavrin screenshot picker").empty(); }, 30s))
      << process_log() << app_->err_so_far();
  ASSERT_EQ(x11test::run({"xdotool", "key", "space"}), 0);
  // In window mode the picker names the window under the pointer in a badge: white text on its
  // dark pill, beside the pointer.
  const auto badge_at = [&](int x, int y) {
    const auto seen = window_shot::rgb_of({"import", "-window", "root"}, data_.path(), 1280, 800);
    if (!seen) return false;
    int white = 0;
    for (int py = std::max(y - 80, 0); py < std::min(y + 80, 800); py += 2)
      for (int px = std::max(x - 200, 0); px < std::min(x + 200, 1280); px += 2) {
        const auto p = seen->at(std::uint32_t(px), std::uint32_t(py));
        white += p[0] > 220 && p[1] > 220 && p[2] > 220 ? 1 : 0;
      }
    return white > 20;
  };
  ASSERT_TRUE(support::eventually(
      [&] {
        x11test::run({"xdotool", "mousemove", std::to_string(cx + 1), std::to_string(cy)});
        x11test::run({"xdotool", "mousemove", std::to_string(cx), std::to_string(cy)});
        return badge_at(cx, cy);
      },
      30s))
      << "the picker names the window under the pointer\n"
      << process_log();
  if (const char* out = std::getenv("TAVRIN_GOLDEN_OUT"))
    x11test::run({"import", "-window", "root", "png:" + (fs::path(out) / "picker-window-mode.png").string()}, nullptr,
                 {}, 30s);
  ASSERT_EQ(x11test::run({"xdotool", "click", "1"}), 0);
  std::vector<fs::path> saved;
  ASSERT_TRUE(support::eventually(
      [&] {
        saved.clear();
        if (fs::exists(shots))
          for (const auto& entry : fs::directory_iterator(shots))
            if (entry.path().extension() == ".png") saved.push_back(entry.path());
        return saved.size() == 1 && decode(saved[0]).has_value();
      },
      30s))
      << process_log();
  const auto shot = decode(saved[0]);
  EXPECT_EQ(shot->width, 300U);
  EXPECT_EQ(shot->height, 200U);
  // The window alone: its green, with neither the picker's dim nor the red root.
  const std::size_t middle = (std::size_t(100) * shot->width + 150) * 4;
  EXPECT_EQ((std::array<int, 3>{shot->rgba[middle], shot->rgba[middle + 1], shot->rgba[middle + 2]}),
            (std::array<int, 3>{0, 255, 0}));
  EXPECT_TRUE(support::eventually([&] { return x11test::visible_window("Tavrin screenshot picker").empty(); }, 30s));
}

}  // namespace
