// The main window's state in the running app: `tavrin app` under an X server and a session bus of
// the test's own makes the window's state from the data folder's settings, clears the mouse
// shortcut note with one replacement of "settings.json", lists its keyed elements through the
// developer channel, and takes settings changed from the command line over without writing them
// back.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cmath>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <numbers>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "support/dbus_daemon.hpp"
#include "support/global_shortcuts_standin.hpp"
#include "support/remote_desktop_standin.hpp"
#include "support/file_chooser_standin.hpp"
#include "support/keyring_session.hpp"
#include "support/nlohmann_json.hpp"
#include "support/cloud_standin.hpp"
#include "support/process.hpp"
#include "support/meeting_audio.hpp"
#include "support/otlp_collector.hpp"
#include "support/pulse_server.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "support/tree_paths.hpp"
#include "support/xvfb.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "screen_reader.hpp"
#include "served_vision_models.hpp"
#include "shared_app.hpp"
#include "portal_take.hpp"
#include "tavrin_launch.hpp"
#include "window_shot.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

#ifdef TAVRIN_DEVELOPER_CHANNEL
constexpr bool kListingBuilt = true;
#else
constexpr bool kListingBuilt = false;
#endif

// A 16 kHz mono 16-bit WAV of the samples, with the plain header the track writer writes.
void write_wav(const fs::path& path, const std::vector<float>& samples) {
  const auto count = static_cast<std::uint32_t>(samples.size());
  std::string wav(44 + std::size_t{count} * 2, '\0');
  const auto put = [&](std::size_t at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) wav[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  wav.replace(0, 4, "RIFF");
  put(4, 36 + count * 2, 4);
  wav.replace(8, 8, "WAVEfmt ");
  put(16, 16, 4);
  put(20, 1, 2);
  put(22, 1, 2);
  put(24, 16000, 4);
  put(28, 32000, 4);
  put(32, 2, 2);
  put(34, 16, 2);
  wav.replace(36, 4, "data");
  put(40, count * 2, 4);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto value = static_cast<std::int16_t>(std::clamp(samples[i], -1.0F, 1.0F) * 32767.0F);
    put(44 + std::size_t{i} * 2, static_cast<std::uint16_t>(value), 2);
  }
  support::write_file(path, wav);
}

// A soft tone of `count` samples, as a recording a speaker is added from.
void write_tone(const fs::path& path, std::size_t count) {
  std::vector<float> tone(count);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.1F * static_cast<float>(std::sin(static_cast<double>(i) / 10.0));
  write_wav(path, tone);
}

// The picture of the mapped window (or of a PNG file) as 8-bit RGB rows, through ImageMagick;
// empty when it cannot be read.
std::string window_rgb(const fs::path& scratch, const std::string& source) {
  const fs::path out = scratch / "shot.rgb";
  std::error_code error;
  fs::remove(out, error);
  std::vector<std::string> argv = source.ends_with(".png") ? std::vector<std::string>{"convert", source}
                                                            : std::vector<std::string>{"import", "-window", source};
  argv.insert(argv.end(), {"-depth", "8", "rgb:" + out.string()});
  if (x11test::run(argv, nullptr, {}, 30s) != 0) return {};
  return fs::exists(out) ? support::read_file(out) : std::string();
}

// Counts the times a file of a folder is replaced (renamed over) or written and closed.
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& folder) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~FolderWatch() {
    if (fd_ >= 0) close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  bool ok() const { return fd_ >= 0; }
  // The replacements of `name` seen so far.
  int replaced(const std::string& name) {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const auto got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && name == event->name) ++seen_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return seen_;
  }

 private:
  int fd_;
  int seen_ = 0;
};

// What a running app stands on: its X server, session bus and data folder, and the app. A test
// has one of its own, or shares its suite's with the tests before it that needed no fresh app.
struct AppStage {
  // A screen that holds the whole 980 x 760 window: on a smaller one the window sits partly off
  // it, where the pointer cannot reach and ImageMagick cannot see.
  std::optional<x11test::Xvfb> display{std::in_place, std::vector<std::string>{"-screen", "0", "1280x1024x24"}};
  std::optional<support::DbusDaemon> bus;
  support::TempDir data;
  std::optional<support::Child> app;
};

class MainWindowApp : public ::testing::Test {
 protected:
  MainWindowApp() : MainWindowApp(nullptr) {}
  // On `shared` when given (a suite's stage that outlives the test), else on a stage of its own.
  explicit MainWindowApp(AppStage* shared)
      : own_stage_(shared ? nullptr : std::make_unique<AppStage>()), stage_(shared ? *shared : *own_stage_) {}

  void SetUp() override {
    if (!kListingBuilt) GTEST_SKIP() << "the element listing is a test seam of developer builds";
    if (!display_->ok()) GTEST_SKIP() << display_->why();
    if (!x11test::have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
    if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
    // A shared stage's app runs on from the test before: its folder and bus are set up.
    if (app_) return;
    bus_.emplace();
    fs::create_directories(data_ / "run");
    fs::permissions(data_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    support::write_file(data_ / "onboarding-complete", "");
  }
  support::Launch launch(std::vector<std::string> args) const {
    auto l = tavrin_launch(data_.path(), std::move(args));
    l.env["XDG_RUNTIME_DIR"] = (data_ / "run").string();
    l.env["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
    for (const auto& [name, value] : extra_env_) l.env[name] = value;
    for (const auto& name : unset_env_) l.unset_env.push_back(name);
    return l;
  }
  // The app with meetings on and no vocabulary, its window on Meetings › Settings.
  void open_meetings_settings_with_no_vocabulary(const fs::path& settings) {
    support::write_file(settings, R"({"language_detection": false, "ui_language": "en", "meetings": {"enabled": true}})");
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(support::eventually([&] { return process_log().find("the main window's hosts attached") != std::string::npos; },
                                    60s))
        << process_log();
    ASSERT_EQ(support::run(launch({"window", "show", "meetings"})).status, 0);
    click("segment1");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(support::eventually([&] { return text_of("vocabulary-control") == "None"; }, 30s))
        << text_of("vocabulary-control").value_or("(not listed)") << process_log();
  }
  std::string process_log() const {
    std::error_code error;
    if (!fs::exists(data_ / "logs" / "process.log", error)) return "";
    return support::read_file(data_ / "logs" / "process.log");
  }
  bool mapped() const {
    std::string out;
    return x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &out) == 0 && !out.empty();
  }
  // POSTs one developer command to the running app; the reply's body, or none while it has no
  // local API yet.
  std::optional<nlohmann::json> developer(const std::string& body) const {
    std::error_code error;
    if (!fs::exists(data_ / "local-api.json", error)) return std::nullopt;
    // Read with the non-throwing parser and checked lookups: an answer of another shape (an
    // error, a file being replaced) is "not yet", never an abort of the whole test program.
    const auto document = nlohmann::json::parse(support::read_file(data_ / "local-api.json"), nullptr, false);
    if (!document.is_object() || !document.contains("token") || !document.contains("port")) return std::nullopt;
    const std::string request = "POST /dev/control HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                                document["token"].get<std::string>() +
                                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    const auto reply = support::body_of(support::raw_exchange(document["port"].get<std::uint16_t>(), request, 30s));
    auto parsed = nlohmann::json::parse(reply, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  }
  // Sends a developer command that acts, once: sent again it would act twice. The window's
  // thread has 2 s to answer, which a loaded machine can pass while the command still runs;
  // "developer-ui-timeout" counts as handed over, and the test waits for what it does.
  ::testing::AssertionResult handed_over(const std::string& body) const {
    const auto answer = developer(body);
    if (!answer) return ::testing::AssertionFailure() << "no answer to " << body;
    if (answer->value("status", "") == "ok" || answer->value("code", "") == "developer-ui-timeout") {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << body << " answered " << answer->dump();
  }
  // The answer to a developer command that acts on nothing it refuses, asked again while the
  // window's thread is too busy to answer in time.
  nlohmann::json refusal(const std::string& body) const {
    nlohmann::json answer;
    (void)support::eventually([&] {
      answer = developer(body).value_or(nlohmann::json());
      return answer.value("code", "") != "developer-ui-timeout" && !answer.is_null();
    }, 30s);
    return answer;
  }
  // The window's listing of its elements, asked again while the window's thread is too busy to
  // answer in its 2 s (a listing acts on nothing, so asking twice is safe); none while the app
  // gives no listing at all.
  std::optional<nlohmann::json> elements() const { return ask_listing(R"({"command":"elements"})"); }
  // The listing of the elements keyed `key` alone, which spares the window the words of all the
  // others.
  std::optional<nlohmann::json> keyed_listing(const std::string& key) const {
    return ask_listing(nlohmann::json{{"command", "elements"}, {"keys", nlohmann::json::array({key})}}.dump());
  }
  // The window's listing once it has settled: it has taken at least `pointer_inputs` presses,
  // releases and wheel steps, no input waits for its turn and, while `resting`, nothing moves;
  // of the elements keyed `key`, or of none. The app answers once it has, or after 1.5 s as it
  // stands (its "moving" and "input_pending" then say so), so that a wait on it costs one answer
  // rather than a poll of listings.
  std::optional<nlohmann::json> settled_listing(const std::optional<std::string>& key, std::uint64_t pointer_inputs = 0,
                                                bool resting = true) const {
    nlohmann::json body{{"command", "elements"},
                        {"settle", {{"pointer_inputs", pointer_inputs}, {"resting", resting}}},
                        {"keys", nlohmann::json::array()}};
    if (key) body["keys"].push_back(*key);
    return ask_listing(body.dump());
  }
  std::optional<nlohmann::json> ask_listing(const std::string& body) const {
    std::optional<nlohmann::json> answer;
    (void)support::eventually([&] {
      answer = developer(body);
      return !answer || answer->value("code", "") != "developer-ui-timeout";
    }, 30s);
    return answer;
  }
  // The element keyed `key` in a listing the window gave.
  static std::optional<nlohmann::json> listed_in(const std::optional<nlohmann::json>& listing, const std::string& key) {
    if (!listing || !listing->is_object() || listing->value("status", "") != "elements") return std::nullopt;
    for (const auto& e : listing->value("elements", nlohmann::json::array())) {
      if (e.is_object() && e.value("key", "") == key) return e;
    }
    return std::nullopt;
  }
  // The listed element with `key`, once the window lists it.
  std::optional<nlohmann::json> element(const std::string& key) const { return listed_in(keyed_listing(key), key); }
  // Whether the window lists an element keyed `key`; none while it gives no listing (a window's
  // thread too busy to answer in its 2 s).
  std::optional<bool> is_listed(const std::string& key) const {
    const auto listing = keyed_listing(key);
    if (!listing || !listing->is_object() || listing->value("status", "") != "elements") return std::nullopt;
    for (const auto& e : listing->value("elements", nlohmann::json::array())) {
      if (e.is_object() && e.value("key", "") == key) return true;
    }
    return false;
  }
  // The text the element with `key` shows, once it is listed.
  std::optional<std::string> text_of(const std::string& key) const {
    const auto e = element(key);
    if (!e) return std::nullopt;
    return e->value("text", "");
  }
  // Whether a listed element kept its place, within 2 points, between two listings: an entrance
  // that a loaded machine draws at a few frames a second creeps its last pixels for many seconds.
  static bool settled(const nlohmann::json& before, const nlohmann::json& after) {
    const auto& a = before["rect"];
    const auto& b = after["rect"];
    if (!a.is_array() || !b.is_array() || a.size() != 4 || b.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i) {
      if (std::abs(a[i].get<double>() - b[i].get<double>()) > 2.0) return false;
    }
    return true;
  }
  // A click at the middle of the listed element, as a user's pointer makes it, once its place
  // has settled: elements that enter or move glide there.
  void click(const std::string& key) {
    std::optional<nlohmann::json> e;
    ASSERT_TRUE(support::eventually([&] { return (e = in_place(key)).has_value(); }, 30s))
        << key << " is not listed or still moves: " << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
    click_at(*e, placed_inputs_);
  }
  // Whether a listing says the window is at rest: nothing moves and no input waits for its turn.
  static bool at_rest(const std::optional<nlohmann::json>& listing) {
    return listing && listing->is_object() && listing->value("moving", true) == false &&
           listing->value("input_pending", true) == false;
  }
  // The listed element with `key` once the window has come to rest, which the app tells in one
  // answer. A window that has not come to rest in 5 s (a motion that never ends) is asked as a
  // user would judge it: two listings half a second apart agree.
  std::optional<nlohmann::json> in_place(const std::string& key) const {
    placed_inputs_.reset();
    const auto now = std::chrono::steady_clock::now();
    if (!restless_since_ || now - *restless_since_ < 5s) {
      const auto listing = settled_listing(key);
      if (at_rest(listing)) {
        restless_since_.reset();
        placed_inputs_ = listing->value("pointer_inputs", std::uint64_t{0});
        return listed_in(listing, key);
      }
      if (!restless_since_) restless_since_ = now;
      return std::nullopt;
    }
    const auto first = keyed_listing(key);
    const auto before = listed_in(first, key);
    if (!before) return std::nullopt;
    if (at_rest(first)) {
      restless_since_.reset();
      return before;
    }
    std::this_thread::sleep_for(500ms);
    auto e = element(key);
    if (!e || !settled(*before, *e)) return std::nullopt;
    return e;
  }
  // The pointer inputs the window had taken by the listing `in_place` last found at rest, which
  // a click right after it waits past.
  mutable std::optional<std::uint64_t> placed_inputs_;
  // Since when the window's listings have said that something moves or input waits.
  mutable std::optional<std::chrono::steady_clock::time_point> restless_since_;
  // The presses, releases and wheel steps the window has taken; none while it gives no listing.
  std::optional<std::uint64_t> pointer_inputs() const {
    const auto answer = ask_listing(R"({"command":"elements","keys":[]})");
    if (!answer || !answer->is_object() || !answer->contains("pointer_inputs")) return std::nullopt;
    return (*answer)["pointer_inputs"].get<std::uint64_t>();
  }
  // Waits until the window has taken `count` pointer inputs and committed their turn. A click that
  // lands on another window (a menu of the desktop's) never reaches the count: the test's own
  // checks then tell what it did.
  void await_pointer_inputs(std::uint64_t count) const {
    (void)support::eventually([&] {
      const auto listing = settled_listing(std::nullopt, count, false);
      if (!listing || !listing->is_object()) return true;
      return listing->value("pointer_inputs", std::uint64_t{0}) >= count && listing->value("input_pending", true) == false;
    }, 30s);
  }
  // Turns the wheel over the pane until the element that `find` lists ends above y = 740 (the
  // window is 760 tall), for rows below the window's fold; whether it got there within 60 s.
  bool wheel_into_view(const std::function<std::optional<nlohmann::json>()>& find) {
    return support::eventually(
        [&] {
          const auto e = find();
          if (!e) return false;
          if ((*e)["rect"][1].get<double>() + (*e)["rect"][3].get<double>() < 740) return true;
          std::string id;
          if (x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id) != 0) return false;
          (void)x11test::run({"xdotool", "mousemove", "--window", id.substr(0, id.find('\n')), "600", "400", "click", "5"});
          std::this_thread::sleep_for(300ms);
          return false;
        },
        60s);
  }
  // The mapped window's picture once two a second apart agree, and the golden picture of that
  // name as RGB rows. TAVRIN_GOLDEN_OUT names a file for the picture taken, or a folder that
  // receives each picture under its golden's name (a test may compare several).
  void settled_window_and_golden(const std::string& golden_name, std::string& shot, std::string& golden) {
    std::string id;
    ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id), 0);
    id = id.substr(0, id.find('\n'));
    ASSERT_TRUE(support::eventually(
        [&] {
          shot = window_rgb(data_.path(), id);
          std::this_thread::sleep_for(1s);
          return !shot.empty() && window_rgb(data_.path(), id) == shot;
        },
        60s));
    if (const char* keep = std::getenv("TAVRIN_GOLDEN_OUT")) {
      const fs::path out = fs::is_directory(keep) ? fs::path(keep) / golden_name : fs::path(keep);
      x11test::run({"import", "-window", id, "png:" + out.string()}, nullptr, {}, 30s);
    }
    golden = window_rgb(data_.path(), support::in_tree("tests/e2e/golden/" + golden_name).string());
    ASSERT_EQ(golden.size(), shot.size()) << "the golden picture is as large as the window";
  }
  // The window, once two pictures a second apart agree, against its golden picture under
  // tests/e2e/golden (980 x 760): at most 0.5 % of the pixels off by more than 8 in a channel.
  void expect_window_like(const std::string& golden_name) {
    std::string shot;
    std::string golden;
    settled_window_and_golden(golden_name, shot, golden);
    if (HasFatalFailure()) return;
    std::size_t off = 0;
    for (std::size_t i = 0; i < shot.size(); i += 3) {
      for (std::size_t c = 0; c < 3; ++c) {
        if (std::abs(static_cast<unsigned char>(shot[i + c]) - static_cast<unsigned char>(golden[i + c])) > 8) {
          ++off;
          break;
        }
      }
    }
    EXPECT_LE(off, shot.size() / 3 / 200) << golden_name << ": pixels off the golden by more than 8/255";
  }
  // A first run that shows at the next start: the settings the app writes on its first start
  // come with the pending marker beside them. On by default, the language watch would fetch its
  // model from the public host during the take.
  void pend_first_run() {
    std::error_code error;
    fs::remove(data_ / "onboarding-complete", error);
    support::write_file(data_ / "settings.json", R"({"language_detection": false, "ui_language": "en"})");
    support::write_file(data_ / "onboarding-pending", "");
  }
  // The test's own sound server with an output and no microphone yet: its only source is the
  // output's monitor.
  static void speakers_only(support::PulseServer& sound) {
    sound.add_null_sink("speakers", "Speakers");
    sound.set_default_sink("speakers");
  }
  // The first listed element keyed `key` whose key path runs through `within`.
  std::optional<nlohmann::json> element_in(const std::string& within, const std::string& key) const {
    const auto listing = elements();
    if (!listing || !listing->is_object() || listing->value("status", "") != "elements") return std::nullopt;
    for (const auto& e : listing->value("elements", nlohmann::json::array())) {
      if (e.is_object() && e.value("key", "") == key && e.value("key_path", "").find(within + "/") != std::string::npos) {
        return e;
      }
    }
    return std::nullopt;
  }
  // The capability row `name` of the page's list of what the desktop's facilities do: its state
  // and its reason, empty while it is not listed.
  std::pair<std::string, std::string> capability_row(const std::string& name) const {
    const auto listing = elements();
    std::pair<std::string, std::string> found;
    if (!listing || !listing->is_object()) return found;
    for (const auto& e : listing->value("elements", nlohmann::json::array())) {
      const std::string path = e.is_object() ? e.value("key_path", "") : "";
      if (path.find("desktop-capabilities/") == std::string::npos || path.find("/" + name + "/") == std::string::npos) continue;
      if (e.value("key", "") == "state") found.first = e.value("text", "");
      if (e.value("key", "") == "description") found.second = e.value("text", "");
    }
    return found;
  }
  // TAVRIN_GOLDEN_OUT names a folder that receives the window's picture under `name`.
  void keep_window(const std::string& name) {
    const char* out = std::getenv("TAVRIN_GOLDEN_OUT");
    std::string id;
    if (!out || x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id) != 0) return;
    x11test::run({"import", "-window", id.substr(0, id.find('\n')), "png:" + (fs::path(out) / name).string()}, nullptr, {},
                 30s);
  }
  // Clicks `key` once it is listed and in place, as `click` does; whether it was there to click.
  bool try_click(const std::string& key) {
    const auto e = in_place(key);
    if (!e) return false;
    click_at(*e, placed_inputs_);
    return true;
  }
  // Opens a layer with a click on `opener` and clicks `choice` in it, until `done`. On a loaded
  // machine the window's layout runs ahead of its frames: a click placed from the listing can land
  // before the layer is drawn there, and closes it; a user would click again, and so does this.
  bool choose_in_layer(const std::string& opener, const std::string& choice, const std::function<bool()>& done) {
    return support::eventually([&] {
      if (done()) return true;
      const auto open = is_listed(choice);
      if (!open) return false;
      if (*open) {
        if (try_click(choice)) return support::eventually(done, 10s);
      } else if (try_click(opener)) {
        (void)support::eventually([&] { return is_listed(choice) == true; }, 10s);
      }
      return false;
    }, 120s);
  }
  // Opens a layer with a click on `opener` until `shown`, clicking again while `inside` is not
  // listed: the layer closed, as `choose_in_layer` tells.
  bool open_layer(const std::string& opener, const std::string& inside, const std::function<bool()>& shown) {
    return support::eventually([&] {
      if (shown()) return true;
      if (is_listed(inside) == false && try_click(opener)) {
        (void)support::eventually([&] { return is_listed(inside) == true; }, 10s);
      }
      return false;
    }, 120s);
  }
  // A click at the middle of a listed element; the next step starts once the window has taken
  // its press and release, counted from `taken` when the caller's listing told it.
  void click_at(const nlohmann::json& e, std::optional<std::uint64_t> taken = std::nullopt) {
    std::string id;
    ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id), 0);
    id = id.substr(0, id.find('\n'));
    const auto rect = e["rect"];
    const int x = static_cast<int>(rect[0].get<double>() + rect[2].get<double>() / 2);
    const int y = static_cast<int>(rect[1].get<double>() + rect[3].get<double>() / 2);
    if (!taken) taken = pointer_inputs();
    ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1"}), 0);
    // The next step starts once the window has handled the press and the release.
    if (taken) await_pointer_inputs(*taken + 2);
  }
  void start(std::vector<std::string> args = {"app"}) {
    app_.emplace(launch(std::move(args)));
    // A sanitized app beside a loaded suite can take over a minute to come up.
    ASSERT_TRUE(support::eventually([&] { return process_log().find("desktop event loop running") != std::string::npos; },
                                    120s))
        << app_->err_so_far() << process_log();
    ASSERT_TRUE(x11test::eventually([&] { return mapped(); }, 30s)) << process_log();
  }
  void quit() {
    const auto quit = support::run(launch({"quit"}));
    EXPECT_EQ(quit.out, "Quitting Tavrin\n") << quit.err;
    EXPECT_EQ(app_->wait(30s).status, 0);
    app_.reset();
  }

  // A first launch that signs in: a fake browser that notes each address it is given (its script's
  // tail after the note: "exit 0", or a fetch of the address as a real browser makes), private XDG
  // folders, and no desktop session the app would adapt to.
  void use_sign_in_browser(const support::CloudStandIn& cloud, const std::string& after_note) {
    for (const char* folder : {"share", "dirs", "config", "cache"}) fs::create_directories(data_ / folder);
    const fs::path browser = data_ / "browser";
    support::write_file(browser, "#!/bin/sh\necho \"$1\" >> '" + (data_ / "opened").string() + "'\n" + after_note);
    fs::permissions(browser, fs::perms::owner_all);
    extra_env_ = {{"TAVRIN_URL", cloud.url()},
                  {"BROWSER", browser.string()},
                  {"XDG_DATA_HOME", (data_ / "share").string()},
                  {"XDG_DATA_DIRS", (data_ / "dirs").string()},
                  {"XDG_CONFIG_HOME", (data_ / "config").string()},
                  {"XDG_CACHE_HOME", (data_ / "cache").string()}};
    // The Vulkan loader finds its drivers through XDG_DATA_DIRS: the window keeps lavapipe.
    const fs::path lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    if (fs::exists(lavapipe)) extra_env_["VK_ICD_FILENAMES"] = lavapipe.string();
    unset_env_ = {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION",
                  "XDG_SESSION_DESKTOP", "TAVRIN_TEST_MODEL"};
  }

  std::unique_ptr<AppStage> own_stage_;
  AppStage& stage_;
  std::optional<x11test::Xvfb>& display_ = stage_.display;
  std::optional<support::DbusDaemon>& bus_ = stage_.bus;
  support::TempDir& data_ = stage_.data;
  std::optional<support::Child>& app_ = stage_.app;
  std::map<std::string, std::string> extra_env_;
  std::vector<std::string> unset_env_;
};

// A suite whose tests that `Suite::shares_app` names run one after another on one app and one
// cloud stand-in, the others each on their own: a sanitizer build's start on the software GPU is
// most of such a test. The last sharing test quits the app as a test of its own app does; a
// sharing test that fails ends the shared app, so that the next starts a fresh one.
template <class Suite>
class AppSharingSuite : public MainWindowApp {
 protected:
  struct Shared {
    AppStage stage;
    support::CloudStandIn cloud;
  };
  AppSharingSuite()
      : MainWindowApp(sharing() ? &shared().stage : nullptr),
        own_cloud_(sharing() ? nullptr : std::make_unique<support::CloudStandIn>()),
        cloud_(sharing() ? shared().cloud : *own_cloud_) {}
  // Whether the current test shares the app.
  static bool sharing() { return Suite::shares_app(::testing::UnitTest::GetInstance()->current_test_info()->name()); }
  static Shared& shared() {
    if (!shared_) shared_ = std::make_unique<Shared>();
    return *shared_;
  }
  static void TearDownTestSuite() { shared_.reset(); }
  void TearDown() override {
    if (!sharing() || !shared_) return;
    const bool follows = ::shared_test_follows(Suite::shares_app);
    if (!HasFailure() && app_ && !follows) MainWindowApp::quit();
    if (HasFailure() || !follows) shared_.reset();
  }
  // A shared app is quit by the last test that shares it.
  void quit() {
    if (!sharing()) MainWindowApp::quit();
  }

  static inline std::unique_ptr<Shared> shared_;
  std::unique_ptr<support::CloudStandIn> own_cloud_;
  support::CloudStandIn& cloud_;
};

// The window's state is made by its one load: the note is cleared with one replacement of the
// file, the sidebar's brand is listed where it is drawn, and a setting changed from the
// command line is taken over without the window writing the file again.
// The listing that window tests wait on: of the keys asked for alone; once settled, after the
// pointer inputs asked for were taken, with nothing waiting or moving; and at its time, as the
// window stands, when the input asked for never comes.
TEST_F(MainWindowApp, ASettledListingAnswersOnceTheClickIsTakenAndAtItsTimeWithoutIt) {
  support::write_file(data_ / "settings.json", R"({"language_detection": false, "ui_language": "en"})");
  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return element("nav-general").has_value(); }, 60s)) << process_log();
  const auto keyed = keyed_listing("nav-general");
  ASSERT_TRUE(keyed && keyed->value("status", "") == "elements") << (keyed ? keyed->dump() : "no answer");
  ASSERT_EQ((*keyed)["elements"].size(), 1U) << keyed->dump();
  EXPECT_EQ((*keyed)["elements"][0]["key"], "nav-general");
  EXPECT_GT(elements().value_or(nlohmann::json())["elements"].size(), 1U) << "the whole listing has more";

  const auto taken = pointer_inputs();
  ASSERT_TRUE(taken.has_value());
  const auto asked = std::chrono::steady_clock::now();
  const auto unmet = settled_listing(std::nullopt, *taken + 2, false);
  ASSERT_TRUE(unmet && unmet->value("status", "") == "elements") << (unmet ? unmet->dump() : "no answer");
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 1s) << "answered before its time: " << unmet->dump();
  EXPECT_EQ(unmet->value("pointer_inputs", std::uint64_t{0}), *taken) << unmet->dump();
  EXPECT_TRUE((*unmet)["elements"].empty()) << unmet->dump();

  const auto nav = element("nav-general");
  ASSERT_TRUE(nav.has_value());
  std::string id;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id), 0);
  const auto& rect = (*nav)["rect"];
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--window", id.substr(0, id.find('\n')),
                          std::to_string(static_cast<int>(rect[0].get<double>() + rect[2].get<double>() / 2)),
                          std::to_string(static_cast<int>(rect[1].get<double>() + rect[3].get<double>() / 2)), "click", "1"}),
            0);
  std::optional<nlohmann::json> met;
  ASSERT_TRUE(support::eventually([&] {
    met = settled_listing("nav-general", *taken + 2);
    return met && met->value("pointer_inputs", std::uint64_t{0}) >= *taken + 2 && at_rest(met);
  }, 60s)) << (met ? met->dump() : "no answer");
  EXPECT_EQ((*met)["elements"].size(), 1U) << met->dump();
  quit();
}

TEST_F(MainWindowApp, TheNoteIsClearedOnceTheTitleIsListedAndAChangedSettingIsNotWrittenBack) {
  const auto settings = data_ / "settings.json";
  // A file as an earlier run of the app left it (nothing is left to normalise), with the note
  // that a load's repair of a mouse shortcut stores.
  support::write_file(settings, R"({"language_detection": false, "ui_language": "en"})");
  start();
  if (HasFatalFailure()) return;
  quit();
  auto document = nlohmann::json::parse(support::read_file(settings));
  document["mouse_shortcut_notice"] = true;
  support::write_file(settings, document.dump(2));
  std::error_code error;
  fs::remove(data_ / "logs" / "process.log", error);
  FolderWatch watch(data_.path());
  ASSERT_TRUE(watch.ok()) << "inotify: " << errno;
  start();
  if (HasFatalFailure()) return;

  std::optional<nlohmann::json> name;
  ASSERT_TRUE(support::eventually([&] { return (name = element("name")).has_value(); }, 60s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << app_->err_so_far() << process_log();
  const auto rect = (*name)["rect"];
  EXPECT_GE(rect[0].get<double>(), 10.0) << name->dump();
  EXPECT_LE(rect[0].get<double>() + rect[2].get<double>(), 220.0) << "inside the sidebar: " << name->dump();
  EXPECT_EQ((*name)["text"], "Tavrin");
  EXPECT_EQ(support::read_file(settings).find("mouse_shortcut_notice"), std::string::npos) << support::read_file(settings);
  EXPECT_EQ(watch.replaced("settings.json"), 1) << process_log();

  const auto set = support::run(launch({"settings", "set", "ui_language", "et"}));
  ASSERT_EQ(set.status, 0) << set.out << set.err;
  const auto written = support::read_file(settings);
  EXPECT_NE(written.find("\"et\""), std::string::npos) << written;
  // Turns of the window after the change: its adoption of the running app's settings leaves the
  // file as the command left it.
  for (int turn = 0; turn < 4; ++turn) {
    ASSERT_TRUE(element("name").has_value());
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_EQ(support::read_file(settings), written);
  quit();
}

// A help text shows as a tool tip once the pointer rests on its element: below the meetings
// pane's microphone-only button a grey bubble opens, which was not there before the pointer came.
// Start-up fetches the spoken-language model that the default settings (detection on) need,
// before any dictation asks for it; the model host here answers nothing, so the download fails,
// and the Dictation page says so under the detection switch.
TEST_F(MainWindowApp, StartUpFetchesTheLanguageModelAndTheDictationPageShowsItsFailure) {
  support::write_file(data_ / "settings.json", R"({"ui_language": "en"})");
  start();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually(
      [&] { return process_log().find("could not download the language detector") != std::string::npos; }, 90s))
      << process_log();
  EXPECT_NE(process_log().find("downloading the language detector"), std::string::npos) << process_log();
  ASSERT_EQ(support::run(launch({"window", "show", "dictation"})).status, 0);
  std::string shown;
  EXPECT_TRUE(support::eventually([&] {
    const auto line = element_in("language-model-state", "copy");
    shown = line ? line->value("text", "") : "";
    return shown.starts_with("The language model could not be downloaded: ");
  }, 30s)) << shown << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  quit();
}

// Three wheel clicks over the Dictation page, in a window too short for all of it, scroll the
// page: what was drawn lower in it is drawn higher by the distance its first section moved, pixel
// for pixel, as the window's wheel reaches the page's scroll view.
TEST_F(MainWindowApp, AWheelTurnOverTheDictationPageScrollsItsPicture) {
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(support::run(launch({"window", "show", "dictation"})).status, 0);
  std::string id;
  ASSERT_TRUE(support::eventually([&] {
    return x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id) == 0;
  }, 30s));
  id = id.substr(0, id.find('\n'));
  constexpr std::uint32_t kWidth = 980;
  constexpr std::uint32_t kHeight = 420;
  ASSERT_EQ(x11test::run({"xdotool", "windowsize", id, std::to_string(kWidth), std::to_string(kHeight)}), 0);
  const auto top_of = [&]() -> std::optional<double> {
    const auto section = element("listening");
    return section ? std::optional((*section)["rect"][1].get<double>()) : std::nullopt;
  };
  const auto resting = [&](std::optional<double>& at) {
    const auto before = top_of();
    std::this_thread::sleep_for(500ms);
    at = top_of();
    return at && before == at;
  };
  std::optional<double> top;
  ASSERT_TRUE(support::eventually([&] {
    const auto area = element("scroll-area");
    return area && (*area)["rect"][3].get<double>() < 400.0 && resting(top);
  }, 60s)) << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << process_log();
  const auto before = window_shot::rgb_of({"import", "-window", id}, data_.path(), kWidth, kHeight);
  ASSERT_TRUE(before);
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--window", id, "600", "250", "click", "5", "click", "5", "click", "5"}), 0);
  std::optional<double> moved;
  ASSERT_TRUE(support::eventually([&] { return resting(moved) && *moved < *top; }, 30s))
      << "the page's first section stayed at " << *top << ": " << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  const auto shift = static_cast<std::uint32_t>(*top - *moved);
  EXPECT_LE(shift, 120U) << "three lines of 40 points at most";
  const auto after = window_shot::rgb_of({"import", "-window", id}, data_.path(), kWidth, kHeight);
  ASSERT_TRUE(after);
  // Probes over the page's scroll view (below its header, above its bottom inset): each pixel now
  // is the one drawn `shift` lower before.
  std::size_t probes = 0;
  std::size_t same = 0;
  std::size_t changed = 0;
  for (std::uint32_t y = 90; y + shift < kHeight - 30; y += 7) {
    for (std::uint32_t x = 270; x < 950; x += 13) {
      const auto now = after->at(x, y);
      const auto was = before->at(x, y + shift);
      ++probes;
      bool near = true;
      for (int c = 0; c < 3; ++c) near = near && std::abs(now[c] - was[c]) <= 6;
      same += near ? 1 : 0;
      changed += now != before->at(x, y) ? 1 : 0;
    }
  }
  ASSERT_GT(probes, 0U) << "the page scrolled by " << shift;
  EXPECT_GT(changed, 0U) << "the picture moved";
  EXPECT_GE(same * 100, probes * 95) << same << " of " << probes << " probes show the page " << shift << " points higher";
}

TEST_F(MainWindowApp, RestingThePointerOnAButtonWithHelpOpensItsToolTipBelowIt) {
  start();
  if (HasFatalFailure()) return;
  click("nav-meetings");
  if (HasFatalFailure()) return;
  std::optional<nlohmann::json> button;
  ASSERT_TRUE(support::eventually(
      [&] {
        const auto before = element("start-in-person");
        if (!before) return false;
        std::this_thread::sleep_for(500ms);
        button = element("start-in-person");
        return button && (*button)["rect"] == (*before)["rect"];
      },
      60s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << app_->err_so_far() << process_log();
  std::string id;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id), 0);
  id = id.substr(0, id.find('\n'));
  const auto rect = (*button)["rect"];
  const int x = static_cast<int>(rect[0].get<double>() + rect[2].get<double>() / 2);
  const int bottom = static_cast<int>(std::ceil(rect[1].get<double>() + rect[3].get<double>()));
  // Inside the bubble's top padding: 6 points under the anchor, then 2 more.
  const int y = bottom + 8;
  const auto pixel = [&](const std::string& shot) {
    const std::size_t at = (static_cast<std::size_t>(y) * 980 + static_cast<std::size_t>(x)) * 3;
    return std::array<int, 3>{static_cast<unsigned char>(shot[at]), static_cast<unsigned char>(shot[at + 1]),
                              static_cast<unsigned char>(shot[at + 2])};
  };
  // The pointer starts away from every help text, so the spot shows the pane itself.
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--window", id, "600", "600"}), 0);
  std::string shot;
  ASSERT_TRUE(support::eventually([&] { return (shot = window_rgb(data_.path(), id)).size() == 980 * 760 * 3; }, 30s));
  const std::array<int, 3> pane = pixel(shot);
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(bottom - 4)}), 0);
  std::array<int, 3> seen{};
  const bool opened = support::eventually(
      [&] {
        shot = window_rgb(data_.path(), id);
        if (shot.size() != 980 * 760 * 3) return false;
        seen = pixel(shot);
        const bool grey = std::abs(seen[0] - seen[1]) <= 6 && std::abs(seen[1] - seen[2]) <= 6;
        return grey && std::abs(seen[1] - pane[1]) > 40;
      },
      60s);
  if (const char* keep = std::getenv("TAVRIN_GOLDEN_OUT")) {
    x11test::run({"import", "-window", id, std::string("png:") + keep}, nullptr, {}, 30s);
  }
  EXPECT_TRUE(opened) << "at " << x << "," << y << " the pane showed " << pane[0] << "," << pane[1] << "," << pane[2]
                      << " and now " << seen[0] << "," << seen[1] << "," << seen[2];
  quit();
}

// A new user's whole first launch, in one run of `tavrin app` and one relaunch: the window opens
// at the first-run page's fixed size on its account step, drawn as its golden picture; Return
// signs in through the browser against the cloud stand-in; the page waits at Permissions until a
// microphone is plugged into the test's sound server, then (XTEST granted) asks for the first
// sentence, which a real dictation with the shortcut lands; Next and "Start using Tavrin" finish
// setup, and the relaunch opens no first-run page until `tavrin onboarding reset` asks for it.
TEST_F(MainWindowApp, AFirstLaunchShowsTheFirstRunPage) {
  for (const char* tool : {"import", "convert", "xprop", "curl"}) {
    if (!x11test::have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  if (!fs::exists("/usr/bin/xdg-open")) GTEST_SKIP() << "xdg-open is missing";
  if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
  // A screen that holds the whole window, for its picture.
  display_.reset();
  display_.emplace(std::vector<std::string>{"-screen", "0", "1280x1024x24"});
  ASSERT_TRUE(display_->ok()) << display_->why();
  pend_first_run();
  const auto settings = data_ / "settings.json";
  support::PulseServer sound;
  speakers_only(sound);
  support::CloudStandIn cloud;
  cloud.script("POST", "/api/v1/speech-to-text",
               {{{"status", 200}, {"json", {{"text", "Hello, this is my first dictated sentence."}}}}});
  // The test browser: the real xdg-open finds it through BROWSER (no desktop variables, scratch
  // XDG folders); it records the address and follows it with curl, whose redirect reaches the
  // app's loopback callback. Like a real browser it returns at once.
  use_sign_in_browser(cloud, "curl -sL \"$1\" > /dev/null 2>&1 &\nexit 0\n");
  const auto key = [](const std::string& name) {
    std::string out;
    ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$", "windowfocus", "--sync"}, &out), 0);
    ASSERT_EQ(x11test::run({"xdotool", "key", name}, &out), 0);
  };
  const auto listed = [&] { return developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump(); };

  start();
  if (HasFatalFailure()) return;
  std::optional<nlohmann::json> account_title;
  ASSERT_TRUE(support::eventually([&] { return (account_title = element_in("page-account", "title")).has_value(); }, 60s))
      << listed() << process_log();
  EXPECT_EQ(account_title->value("text", ""), "Sign in to Tavrin");
  // Asked again while the window's thread is too busy to answer a listing in its 2 s.
  std::optional<nlohmann::json> page;
  ASSERT_TRUE(support::eventually([&] { return (page = element("first-run")).has_value(); }, 30s)) << listed();
  EXPECT_EQ((*page)["rect"][2], 980) << page->dump();
  EXPECT_EQ((*page)["rect"][3], 760) << page->dump();
  std::string window;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &window), 0);
  window = window.substr(0, window.find('\n'));
  // Laid out for one size: the hints hold the window at it.
  std::string hints;
  ASSERT_EQ(x11test::run({"xprop", "-id", window, "WM_NORMAL_HINTS"}, &hints), 0);
  EXPECT_NE(hints.find("minimum size: 980 by 760"), std::string::npos) << hints;
  EXPECT_NE(hints.find("maximum size: 980 by 760"), std::string::npos) << hints;
  // The first frames land a little after the window maps, and the page's entrance settles.
  const auto golden = window_shot::rgb_of(
      {"convert", support::in_tree("tests/e2e/golden/first-run-account.png").string()}, data_.path());
  ASSERT_TRUE(golden) << "the golden picture is as large as the window";
  std::optional<window_shot::Shot> shot;
  const auto off = [&] { return shot ? window_shot::pixels_off(*shot, *golden, 3) : std::size_t{980 * 760}; };
  const bool like = support::eventually(
      [&] {
        // Found again each time: a reading that failed names the window it was given.
        std::string found;
        if (x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &found) == 0 &&
            found.find('\n') != std::string::npos)
          window = found.substr(0, found.find('\n'));
        shot = window_shot::rgb_of({"import", "-window", window}, data_.path());
        return off() <= std::size_t{980 * 760 / 200};
      },
      // Each reading may take `import` its whole 30 s on a machine as busy as a loaded CI run.
      120s);
  if (const char* keep = std::getenv("TAVRIN_GOLDEN_OUT")) {
    x11test::run({"import", "-window", window, std::string("png:") + keep}, nullptr, {}, 30s);
  }
  EXPECT_TRUE(like) << off() << " pixels off the golden by more than 3/255";

  // Return presses the page's default button, "Sign in in the browser".
  key("Return");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return fs::exists(data_ / "tavrin-account.json"); }, 60s))
      << process_log();
  const auto opened = support::read_file(data_ / "opened");
  EXPECT_EQ(opened.find(cloud.url() + "/api/auth/mcp/authorize?"), 0U) << opened;
  EXPECT_EQ(std::ranges::count(opened, '\n'), 1) << opened;
  EXPECT_FALSE(cloud.requests("POST", "/api/auth/mcp/token").empty()) << "the stand-in saw the token exchange";
  // Signed in, the page stops at Permissions: the sound server lists no microphone. One plugged
  // in (a pipe source that speaks a tone in real time) is noticed without any input, and with
  // XTEST on this display everything is granted: the page moves on to the sentence.
  ASSERT_TRUE(support::eventually(
      [&] { return text_of("microphone").value_or("").find("No microphone found. Connect one, and Tavrin notices it") != std::string::npos; },
      60s))
      << listed() << process_log();
  const auto fifo = sound.add_pipe_source("desk_mic", "Desk microphone", "", "float32le", 16000, 1);
  sound.set_default_source("desk_mic");
  std::jthread speaking = support::speak_tone(fifo);
  // The row reads "Allowed" until the page moves on, which a listing that takes seconds on a busy
  // machine can find already done.
  ASSERT_TRUE(support::eventually([&] {
    return text_of("microphone-allow").value_or("") == "Allowed" || element_in("page-sentence", "title").has_value();
  }, 30s)) << text_of("microphone").value_or("(not listed)") << process_log();
  std::optional<nlohmann::json> sentence_title;
  ASSERT_TRUE(support::eventually([&] { return (sentence_title = element_in("page-sentence", "title")).has_value(); }, 60s))
      << text_of("first-run").value_or("(not listed)") << process_log();
  EXPECT_EQ(sentence_title->value("text", ""), "Say your first sentence");
  // A loaded machine may list the page before its last rows: each lookup waits.
  std::optional<nlohmann::json> cap;
  ASSERT_TRUE(support::eventually([&] { return (cap = element_in("page-sentence", "cap")).has_value(); }, 30s))
      << listed() << process_log();
  EXPECT_EQ(cap->value("text", ""), "Alt");
  EXPECT_TRUE(support::eventually([&] { return support::read_file(data_ / "onboarding-step") == "try-it"; }, 30s));

  // The sentence field has the keyboard focus as its page shows: no click puts the cursor there
  // before the dictation chord (Option alone by default: Alt on Linux).
  std::optional<nlohmann::json> field;
  ASSERT_TRUE(support::eventually([&] { return (field = element_in("page-sentence", "input")).has_value(); }, 30s))
      << listed();
  std::this_thread::sleep_for(700ms);  // the pre-roll fills
  ASSERT_EQ(x11test::run({"xdotool", "keydown", "Alt_L"}), 0);
  std::this_thread::sleep_for(2000ms);
  ASSERT_EQ(x11test::run({"xdotool", "keyup", "Alt_L"}), 0);
  const auto events = [&] {
    std::error_code missing;
    const auto file = data_ / "logs" / "live.ndjson";
    return fs::exists(file, missing) ? support::read_file(file) : std::string();
  };
  ASSERT_TRUE(support::eventually([&] { return events().find(R"("phase":"pasted")") != std::string::npos; }, 60s))
      << events() << process_log();
  ASSERT_TRUE(support::eventually(
      [&] { return element_in("page-sentence", "title").value_or(nlohmann::json::object()).value("text", "") == "That's how it works"; },
      60s))
      << text_of("page-sentence").value_or("(not listed)") << "\n" << events() << process_log();

  // Next, then the Meetings step's "Start using Tavrin".
  const auto before = support::read_file(settings);
  key("Return");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return element("page-meetings").has_value(); }, 30s)) << listed();
  key("Return");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return fs::exists(data_ / "onboarding-complete"); }, 30s)) << process_log();
  EXPECT_TRUE(support::eventually([&] { return !element("first-run").has_value(); }, 30s)) << listed();
  EXPECT_EQ(support::read_file(settings), before) << "no choice changed: the settings stay as they were";
  quit();

  // The relaunch opens on the panes.
  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return element("name").has_value(); }, 60s)) << listed() << process_log();
  for (int turn = 0; turn < 3; ++turn) {
    EXPECT_FALSE(element("first-run")) << listed();
    std::this_thread::sleep_for(300ms);
  }
  const auto reset = support::run(launch({"onboarding", "reset"}));
  EXPECT_EQ(reset.status, 0) << reset.err;
  EXPECT_EQ(reset.out, "Opened onboarding\n");
  EXPECT_LT(reset.elapsed, 8s);
  EXPECT_TRUE(support::eventually([&] { return element("first-run").has_value(); }, 30s)) << listed();
  quit();
}

// A first run of someone already signed in: the saved sign-in skips the account step, and the
// page waits at Permissions only while a probe is missing. Once the microphone is there (and
// XTEST grants key posting) the checklist is left by itself, with no key or click, and the step
// is recorded as "try-it".
TEST_F(MainWindowApp, AFirstRunWithASavedSignInLeavesTheChecklistByItselfOnceTheProbesAreGranted) {
  if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
  pend_first_run();
  write_signed_in_account(data_.path());
  support::CloudStandIn cloud;
  support::PulseServer sound;
  speakers_only(sound);
  extra_env_ = {{"TAVRIN_URL", cloud.url()}};
  unset_env_ = {"TAVRIN_TEST_MODEL"};  // the account step is then the real one
  const auto listed = [&] { return developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump(); };

  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually(
      [&] { return text_of("microphone").value_or("").find("No microphone found. Connect one, and Tavrin notices it") != std::string::npos; },
      60s))
      << listed() << process_log();
  EXPECT_TRUE(element("page-permissions").has_value()) << listed();
  EXPECT_FALSE(element("page-account").has_value()) << "the saved sign-in needs no account step";

  const auto fifo = sound.add_pipe_source("desk_mic", "Desk microphone", "", "float32le", 16000, 1);
  sound.set_default_source("desk_mic");
  std::jthread speaking = support::speak_tone(fifo);
  std::optional<nlohmann::json> title;
  ASSERT_TRUE(support::eventually([&] { return (title = element_in("page-sentence", "title")).has_value(); }, 60s))
      << listed() << process_log();
  EXPECT_EQ(title->value("text", ""), "Say your first sentence");
  EXPECT_TRUE(support::eventually([&] { return support::read_file(data_ / "onboarding-step") == "try-it"; }, 30s))
      << process_log();
  quit();
}

// The first sentence dictated on the sentence page lands in its field and the page moves on to
// "That's how it works" with Next, with no window manager and under one (openbox), which moves
// the keyboard focus as windows map: the HUD and the paste must not take the text away, nor a
// click beside the box, which blurs the field (under openbox the paste then went nowhere).
// A fresh install also listens for the spoken language with its local model in place, and a
// user may hold Alt with the pointer resting outside the window.
enum class Desktop { bare, openbox, composited, openbox_language_model };
class MainWindowFirstSentence : public MainWindowApp, public ::testing::WithParamInterface<Desktop> {};

TEST_P(MainWindowFirstSentence, TheDictatedSentenceLandsInTheFieldAndNextShows) {
  if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
  // A laptop's screen, shorter than the window's natural height.
  display_.reset();
  display_.emplace(std::vector<std::string>{"-screen", "0", "1280x800x24"});
  ASSERT_TRUE(display_->ok()) << display_->why();
  std::optional<support::Child> openbox;
  std::optional<support::Child> compositor;
  if (GetParam() != Desktop::bare) {
    support::Launch wm;
    wm.program = x11test::find_program("openbox");
    if (wm.program.empty()) GTEST_SKIP() << "openbox is installed by scripts/setup";
    openbox.emplace(wm);
    ASSERT_TRUE(x11test::eventually([] { return x11test::window_manager_running(); }, 30s));
  }
  const bool language_model = GetParam() == Desktop::openbox_language_model;
  if (GetParam() == Desktop::composited) {
    support::Launch manager;
    manager.program = x11test::find_program("xcompmgr");
    if (manager.program.empty()) GTEST_SKIP() << "xcompmgr is installed by scripts/setup";
    compositor.emplace(manager);
  }
  pend_first_run();
  write_signed_in_account(data_.path());
  support::CloudStandIn cloud;
  cloud.script("POST", "/api/v1/speech-to-text",
               {{{"status", 200}, {"json", {{"text", "Hello, this is my first dictated sentence."}}}},
                {{"status", 200}, {"json", {{"text", "And this is my second one."}}}}});
  support::PulseServer sound;
  speakers_only(sound);
  extra_env_ = {{"TAVRIN_URL", cloud.url()}};
  unset_env_ = {"TAVRIN_TEST_MODEL"};
  if (language_model) {
    support::write_file(data_ / "settings.json", R"({"language_detection": true, "ui_language": "en"})");
    extra_env_["TAVRIN_TEST_MODEL"] = "ready";
    unset_env_.clear();
  }
  const auto listed = [&] { return developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump(); };
  const auto events = [&] {
    std::error_code missing;
    const auto file = data_ / "logs" / "live.ndjson";
    return fs::exists(file, missing) ? support::read_file(file) : std::string();
  };

  start();
  if (HasFatalFailure()) return;
  // A microphone plugged in once the checklist waits for one, as a new user would.
  ASSERT_TRUE(support::eventually([&] { return element("page-permissions").has_value(); }, 60s)) << listed() << process_log();
  const auto fifo = sound.add_pipe_source("desk_mic", "Desk microphone", "", "float32le", 16000, 1);
  sound.set_default_source("desk_mic");
  std::jthread speaking = support::speak_tone(fifo);
  ASSERT_TRUE(support::eventually([&] { return support::read_file(data_ / "onboarding-step") == "try-it"; }, 90s))
      << listed() << process_log();
  std::optional<nlohmann::json> input;
  ASSERT_TRUE(support::eventually([&] { return (input = element_in("page-sentence", "input")).has_value(); }, 30s)) << listed();
  // A new user clicks into the box first, then on the window beside it, over the steps' column.
  click_at(*input);
  if (HasFatalFailure()) return;
  click_at(nlohmann::json{{"rect", {300, 600, 0, 0}}});
  if (HasFatalFailure()) return;
  // The pointer then rests outside the window, over the root, while Alt is held.
  if (language_model) ASSERT_EQ(x11test::run({"xdotool", "mousemove", "1270", "790"}), 0);
  std::this_thread::sleep_for(700ms);  // the pre-roll fills
  ASSERT_EQ(x11test::run({"xdotool", "keydown", "Alt_L"}), 0);
  std::this_thread::sleep_for(language_model ? 3000ms : 2000ms);
  ASSERT_EQ(x11test::run({"xdotool", "keyup", "Alt_L"}), 0);
  ASSERT_TRUE(support::eventually([&] { return events().find(R"("phase":"pasted")") != std::string::npos; }, 60s))
      << events() << process_log();
  ASSERT_TRUE(support::eventually(
      [&] { return element_in("page-sentence", "title").value_or(nlohmann::json::object()).value("text", "") == "That's how it works"; },
      60s))
      << listed() << "\n" << events() << process_log();
  EXPECT_TRUE(element_in("page-sentence", "next").has_value()) << listed();
  // The text stays: no later frame puts the empty field back.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(element_in("page-sentence", "title").value_or(nlohmann::json::object()).value("text", ""), "That's how it works")
      << listed();

  // Onboarding again from the command line, as a terminal in front asks for it.
  const auto reset = support::run(launch({"onboarding", "reset"}));
  ASSERT_EQ(reset.status, 0) << reset.err;
  ASSERT_TRUE(support::eventually(
      [&] { return element_in("page-sentence", "title").value_or(nlohmann::json::object()).value("text", "") == "Say your first sentence"; },
      60s))
      << listed() << process_log();
  std::this_thread::sleep_for(700ms);
  ASSERT_EQ(x11test::run({"xdotool", "keydown", "Alt_L"}), 0);
  std::this_thread::sleep_for(2000ms);
  ASSERT_EQ(x11test::run({"xdotool", "keyup", "Alt_L"}), 0);
  ASSERT_TRUE(support::eventually(
      [&] { return element_in("page-sentence", "title").value_or(nlohmann::json::object()).value("text", "") == "That's how it works"; },
      60s))
      << listed() << "\n" << events() << process_log();
  const auto pasted = [&] {
    const auto log = events();
    std::size_t count = 0;
    for (auto at = log.find(R"("phase":"pasted")"); at != std::string::npos; at = log.find(R"("phase":"pasted")", at + 1)) ++count;
    return count;
  };
  EXPECT_TRUE(support::eventually([&] { return pasted() == 2; }, 60s)) << events();
  quit();
  if (compositor) compositor->signal(SIGTERM);
  if (openbox) openbox->signal(SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, MainWindowFirstSentence,
                         ::testing::Values(Desktop::bare, Desktop::openbox, Desktop::composited, Desktop::openbox_language_model),
                         [](const ::testing::TestParamInfo<Desktop>& info) {
                           return info.param == Desktop::bare                ? "NoWindowManager"
                                  : info.param == Desktop::openbox           ? "Openbox"
                                  : info.param == Desktop::composited        ? "OpenboxAndCompositor"
                                                                             : "OpenboxWithTheLanguageModelAndThePointerOutside";
                         });

// The window's host attaches when the app starts: a launch-at-login request handed to the
// window's state, as its switch hands it, reaches the host's "login-item" worker, which writes
// the autostart entry; turning it off again removes the entry. Then the General pane's switch
// does the same from clicks, and the meetings settings' "Choose…" asks the desktop portal for a
// folder over the window and saves the answer.
TEST_F(MainWindowApp, ALaunchAtLoginRequestOfTheWindowReachesItsHostAndWritesTheAutostartEntry) {
  support::write_file(data_ / "settings.json",
                      R"({"language_detection": false, "ui_language": "en", "meetings": {"enabled": true}})");
  const auto entry = data_ / "config" / "autostart" / "tavrin.desktop";
  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return process_log().find("the main window's hosts attached") != std::string::npos; },
                                  60s))
      << process_log();

  const auto request = [&](int value) {
    EXPECT_TRUE(handed_over(R"({"command":"window-request","request":{"kind":2,"value":)" + std::to_string(value) + "}}"));
  };
  request(1);
  std::error_code error;
  ASSERT_TRUE(support::eventually([&] { return fs::exists(entry, error); }, 30s)) << process_log();
  const auto text = support::read_file(entry);
  const auto executable = fs::canonical(support::built(TAVRIN_EXE)).string();
  EXPECT_NE(text.find("Exec=" + executable + " app --hidden"), std::string::npos) << text;

  request(0);
  EXPECT_TRUE(support::eventually([&] { return !fs::exists(entry, error); }, 30s)) << process_log();

  // The switch itself: on writes the entry and moves its thumb to the right; a second click
  // removes the entry.
  ASSERT_EQ(support::run(launch({"window", "show", "settings"})).status, 0);
  const auto switch_on = [&] {
    const auto thumb = element_in("launch-at-login", "thumb");
    const auto track = element_in("launch-at-login", "control");
    if (!thumb || !track) return false;
    const auto centre = [](const nlohmann::json& e) { return e["rect"][0].get<double>() + e["rect"][2].get<double>() / 2; };
    return centre(*thumb) > centre(*track);
  };
  click("launch-at-login");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return fs::exists(entry, error); }, 30s)) << process_log();
  EXPECT_NE(support::read_file(entry).find("Exec=" + executable + " app --hidden"), std::string::npos);
  EXPECT_TRUE(support::eventually(switch_on, 30s)) << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  click("launch-at-login");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] { return !fs::exists(entry, error); }, 30s)) << process_log();
  EXPECT_TRUE(support::eventually([&] { return !switch_on(); }, 30s));

  // "Choose…" beside the transcripts folder: the portal's OpenFile asks for a folder over the
  // main window, and the folder it answers is saved and taken by the running app.
  support::FakeFileChooser portal(bus_->address());
  const auto chosen = data_ / "chosen-transcripts";
  fs::create_directories(chosen);
  ASSERT_EQ(support::run(launch({"window", "show", "meetings"})).status, 0);
  click("segment1");
  if (HasFatalFailure()) return;
  std::size_t reloads_before = 0;
  for (auto at = process_log().find("settings reloaded"); at != std::string::npos; at = process_log().find("settings reloaded", at + 1)) {
    ++reloads_before;
  }
  // The section is taller than the window: the wheel brings the row into view first.
  ASSERT_TRUE(wheel_into_view([&] { return element("choose-meeting-folder"); }))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << app_->err_so_far() << process_log();
  click("choose-meeting-folder");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return !portal.calls().empty(); }, 30s)) << process_log();
  std::string window;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &window), 0);
  char parent[32];
  std::snprintf(parent, sizeof parent, "x11:%llx", std::stoull(window.substr(0, window.find('\n'))));
  const auto call = portal.calls().front();
  EXPECT_EQ(call.method, "OpenFile");
  EXPECT_TRUE(call.directory);
  EXPECT_EQ(call.parent, parent);
  portal.respond(0, "file://" + chosen.string());
  EXPECT_TRUE(support::eventually(
      [&] {
        const auto document = nlohmann::json::parse(support::read_file(data_ / "settings.json"), nullptr, false);
        return document.is_object() &&
               document.value(nlohmann::json::json_pointer("/meetings/output_folder"), nlohmann::json()) == chosen.string();
      },
      30s))
      << support::read_file(data_ / "settings.json") << process_log();
  EXPECT_TRUE(support::eventually(
      [&] {
        std::size_t n = 0;
        const auto log = process_log();
        for (auto at = log.find("settings reloaded"); at != std::string::npos; at = log.find("settings reloaded", at + 1)) ++n;
        return n > reloads_before;
      },
      30s))
      << process_log();

  // The dictation shortcut's field records real presses: the current chord (Option, Alt_L here)
  // reaches the recorder and starts no dictation, and Control+Shift+D is stored as its keys.
  const auto settings = data_ / "settings.json";
  const auto stored_keys = [&] {
    const auto document = nlohmann::json::parse(support::read_file(settings), nullptr, false);
    return document.is_object() && document.contains("dictation_hotkey") ? document["dictation_hotkey"].value("keys", nlohmann::json())
                                                                         : nlohmann::json();
  };
  const auto live_log = [&] {
    std::error_code missing;
    return fs::exists(data_ / "logs" / "live.ndjson", missing) ? support::read_file(data_ / "logs" / "live.ndjson") : std::string();
  };
  ASSERT_EQ(support::run(launch({"window", "show", "dictation"})).status, 0);
  const auto record = [&] {
    std::optional<nlohmann::json> field;
    bool recording = false;
    ASSERT_TRUE(support::eventually([&] {
      recording = element_in("dictation-hotkey", "prompt").has_value();
      return recording || (field = element_in("dictation-shortcut", "keys")).has_value();
    }, 30s)) << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
    // Already recording (the field can take up a new recording as the last one is saved): the
    // keys go to it as they are.
    if (recording) return;
    click_at(*field);
    ASSERT_TRUE(support::eventually([&] { return element_in("dictation-hotkey", "prompt").has_value(); }, 30s))
        << "the field is recording: " << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  };
  // The field shows its prompt as it asks the host to watch the keyboard; on a loaded machine the
  // watch can start after the first press. Pressed again only while the field still records, so
  // no press reaches the dictation shortcut.
  const auto press_until = [&](const nlohmann::json& wanted, const std::function<void()>& press) {
    return support::eventually([&] {
      if (stored_keys() == wanted) return true;
      if (element_in("dictation-hotkey", "prompt")) {
        press();
        return support::eventually([&] { return stored_keys() == wanted; }, 5s);
      }
      return false;
    }, 60s);
  };
  record();
  if (HasFatalFailure()) return;
  const auto logged_before = live_log().size();
  const auto option = nlohmann::json::parse(R"([{"modifier":"option","side":"any"}])");
  EXPECT_TRUE(press_until(option, [] {
    (void)x11test::run({"xdotool", "keydown", "Alt_L"});
    std::this_thread::sleep_for(1s);
    (void)x11test::run({"xdotool", "keyup", "Alt_L"});
  })) << support::read_file(settings);
  EXPECT_EQ(live_log().substr(std::min(logged_before, live_log().size())).find("started"), std::string::npos) << live_log();
  record();
  if (HasFatalFailure()) return;
  const auto chord = nlohmann::json::parse(R"([{"modifier":"control","side":"any"},)"
                                           R"({"modifier":"shift","side":"any"},{"code":2,"label":"D"}])");
  EXPECT_TRUE(press_until(chord, [] { (void)x11test::run({"xdotool", "key", "ctrl+shift+d"}); }))
      << support::read_file(settings) << process_log();
  // However often the window was shown, its hosts attached once.
  const auto log = process_log();
  std::size_t attached = 0;
  for (auto at = log.find("the main window's hosts attached"); at != std::string::npos;
       at = log.find("the main window's hosts attached", at + 1)) {
    ++attached;
  }
  EXPECT_EQ(attached, 1U);
  quit();
}

// Recording a shortcut in the running window: the window's keys reach the shortcut monitor
// through the app's event filter, and the recorded chord is what "settings.json" holds.
// A tiling compositor gives the window the column it has, whatever the window asks for: sway
// tiles three windows on a 1280-pixel screen into 426-pixel columns. The window asks for no more
// than its narrow layout needs, and at 426 the sidebar is a rail and the Dictation page lays out
// whole: every element within the window, no row's control over its title.
TEST_F(MainWindowApp, InATilingCompositorsNarrowColumnTheDictationPageLaysOutWhole) {
  support::write_file(data_ / "settings.json", R"({"language_detection": false, "ui_language": "en"})");
  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return process_log().find("the main window's hosts attached") != std::string::npos; },
                                  60s))
      << process_log();
  std::string id;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id), 0);
  id = id.substr(0, id.find('\n'));
  std::string hints;
  ASSERT_EQ(x11test::run({"xprop", "-id", id, "WM_NORMAL_HINTS"}, &hints), 0);
  EXPECT_NE(hints.find("minimum size: 400 by 480"), std::string::npos) << hints;

  ASSERT_EQ(x11test::run({"xdotool", "windowsize", id, "426", "760"}), 0);
  ASSERT_TRUE(support::eventually([&] {
    const auto rail = element("sidebar");
    return rail && (*rail)["rect"][2].get<double>() < 60;
  }, 30s)) << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  ASSERT_TRUE(support::eventually([&] {
    const auto status = element_in("listening", "status");
    return status && status->value("text", "") != "Connecting\u2026";
  }, 30s)) << process_log();
  EXPECT_EQ(is_listed("sidebar-brand/name"), std::optional<bool>(false)) << "the rail shows the badge alone";
  // The pane's width eases to the new column: the page is read once it has come to rest there.
  ASSERT_TRUE(support::eventually([&] {
    const auto area = element_in("page-dictation", "scroll-area");
    return area && (*area)["rect"][0].get<double>() + (*area)["rect"][2].get<double>() <= 426.5;
  }, 30s)) << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  const auto listing = elements();
  ASSERT_TRUE(listing && listing->value("status", "") == "elements");
  // Every element of the page within the window and clear of the rail; each row's words (its
  // "copy") clear of the controls beside or below them.
  std::map<std::string, std::array<double, 4>> rects;
  for (const auto& e : listing->value("elements", nlohmann::json::array())) {
    const std::string path = e.value("key_path", "");
    const auto& rect = e["rect"];
    if (path.find("page-dictation/") == std::string::npos || !rect.is_array() || rect.size() != 4) continue;
    rects[path] = {rect[0].get<double>(), rect[1].get<double>(), rect[2].get<double>(), rect[3].get<double>()};
  }
  EXPECT_GT(rects.size(), 20u);
  const auto parent = [](const std::string& path) { return path.substr(0, path.rfind('/')); };
  std::size_t rows = 0;
  for (const auto& [path, r] : rects) {
    EXPECT_GE(r[0], 48.0 - 0.5) << path << " reaches into the rail";
    EXPECT_LE(r[0] + r[2], 426.0 + 0.5) << path << " reaches out of the window";
    if (!path.ends_with("/copy")) continue;
    ++rows;
    for (const auto& [other, o] : rects) {
      if (other == path || parent(other) != parent(path)) continue;
      const double across = std::min(r[0] + r[2], o[0] + o[2]) - std::max(r[0], o[0]);
      const double down = std::min(r[1] + r[3], o[1] + o[3]) - std::max(r[1], o[1]);
      EXPECT_FALSE(across > 0.5 && down > 0.5) << other << " covers " << path;
    }
  }
  EXPECT_GT(rows, 4u) << "the page's rows";
  if (x11test::have("import") && x11test::have("convert")) expect_window_like("main_window_dictation_narrow.png");
}

TEST_F(MainWindowApp, AShortcutRecordedFromRealKeysIsSavedWithItsKeyCodeAndModifiers) {
  const auto settings = data_ / "settings.json";
  // With Labs › Settings search on, for the search field this test types into.
  support::write_file(settings, R"({"language_detection": false, "ui_language": "en", "labs": {"settings_search": true}})");
  // A sound server of the test's own with two microphones, for the General page's picker.
  std::optional<support::PulseServer> sound;
  if (support::PulseServer::available()) {
    sound.emplace();
    sound->add_pipe_source("desk_mic", "Desk microphone");
    sound->add_pipe_source("usb_mic", "USB microphone");
  }
  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return process_log().find("the main window's hosts attached") != std::string::npos; },
                                  60s))
      << process_log();
  const auto reloads = [&] {
    const auto log = process_log();
    std::size_t n = 0;
    for (auto at = log.find("settings reloaded"); at != std::string::npos; at = log.find("settings reloaded", at + 1)) ++n;
    return n;
  };
  // The Dictation page of an X11 session, as its golden picture shows it: Tavrin's own shortcut
  // works here, so the page sends nobody to bind commands in the desktop's keyboard settings.
  if (x11test::have("import") && x11test::have("convert")) {
    // Once the runtime's status is in (the status line no longer "Connecting…").
    ASSERT_TRUE(support::eventually([&] {
      const auto status = element_in("listening", "status");
      return status && status->value("text", "") != "Connecting\u2026";
    }, 30s)) << process_log();
    EXPECT_EQ(is_listed("no-portal"), std::optional<bool>(false));
    EXPECT_EQ(is_listed("hold"), std::optional<bool>(false));
    expect_window_like("main_window_dictation.png");
    if (HasFatalFailure()) return;
  }
  const auto reloads_before = reloads();
  ASSERT_TRUE(handed_over(R"({"command":"record-shortcut","slot":0})"));
  // The keys go to the field once it records.
  ASSERT_TRUE(support::eventually([&] {
    const auto prompt = element_in("dictation-hotkey", "prompt");
    return prompt && prompt->value("text", "") == "Press shortcut";
  }, 30s)) << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  std::string out;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$", "windowfocus", "--sync"}, &out), 0);
  // Stored as its keys: each modifier with its side, then the key with its macOS code.
  const auto expected = nlohmann::json::parse(R"([{"modifier":"control","side":"any"},)"
                                              R"({"modifier":"shift","side":"any"},{"code":2,"label":"D"}])");
  const auto stored = [&] {
    const auto document = nlohmann::json::parse(support::read_file(settings), nullptr, false);
    return !document.is_discarded() && document.contains("dictation_hotkey") &&
           document["dictation_hotkey"]["keys"] == expected;
  };
  // The host's keyboard watch can start after the prompt shows: pressed again while it records.
  ASSERT_TRUE(support::eventually([&] {
    if (stored()) return true;
    if (element_in("dictation-hotkey", "prompt")) {
      (void)x11test::run({"xdotool", "key", "ctrl+shift+d"}, &out);
      return support::eventually(stored, 5s);
    }
    return false;
  }, 60s)) << support::read_file(settings) << process_log();
  // The window told the running app, which took the new settings.
  EXPECT_TRUE(support::eventually([&] { return reloads() > reloads_before; }, 30s)) << process_log();

  // Replace words opens on one empty row whose heard field takes the typing; Done saves the pair.
  // The search brings its row to the top of the page.
  click("settings-search");
  if (HasFatalFailure()) return;
  ASSERT_EQ(x11test::run({"xdotool", "type", "--delay", "20", "replace"}), 0);
  ASSERT_TRUE(support::eventually([&] { return !element("dictation-shortcut").has_value(); }, 30s)) << process_log();
  click("replace-words-control");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return element_in("replace-words", "heard").has_value(); }, 30s)) << process_log();
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(x11test::run({"xdotool", "type", "--delay", "20", " tav rin "}), 0);
  ASSERT_EQ(x11test::run({"xdotool", "key", "Tab"}), 0);
  ASSERT_EQ(x11test::run({"xdotool", "type", "--delay", "20", "Tavrin"}), 0);
  click("close-replace-words");
  if (HasFatalFailure()) return;
  const auto pair = nlohmann::json::parse(R"([{"matched_phrase":"tav rin","output":"Tavrin"}])");
  EXPECT_TRUE(support::eventually([&] {
    const auto document = nlohmann::json::parse(support::read_file(settings), nullptr, false);
    return !document.is_discarded() && document.value("replacements", nlohmann::json()) == pair;
  }, 30s)) << support::read_file(settings) << process_log();
  const auto listed = support::run(launch({"replacements", "list"}));
  EXPECT_NE(listed.out.find("tav rin"), std::string::npos) << listed.out << listed.err;
  EXPECT_NE(listed.out.find("Tavrin"), std::string::npos) << listed.out;

  // The microphone picker lists the system default and both microphones; choosing the second
  // writes its name.
  if (sound) {
    ASSERT_EQ(support::run(launch({"window", "show", "settings"})).status, 0);
    // The options' labels, from one listing: the open list follows each listing that comes in.
    std::vector<std::string> labels;
    const auto listed_both = [&] {
      labels.assign(3, "");
      const auto listing = developer(R"({"command":"elements"})");
      if (!listing || !listing->is_object()) return false;
      for (const auto& e : listing->value("elements", nlohmann::json::array())) {
        if (!e.is_object() || e.value("key", "") != "label") continue;
        for (int i = 0; i < 3; ++i) {
          if (e.value("key_path", "").find("option" + std::to_string(i) + "/") != std::string::npos) {
            labels[i] = e.value("text", "");
          }
        }
      }
      return labels == std::vector<std::string>{"System default", "Desk microphone", "USB microphone"};
    };
    EXPECT_TRUE(open_layer("microphone-control-trigger", "option0", listed_both))
        << testing::PrintToString(labels) << "\n"
        << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << app_->err_so_far() << process_log();
    EXPECT_TRUE(choose_in_layer("microphone-control-trigger", "option2", [&] {
      const auto document = nlohmann::json::parse(support::read_file(settings), nullptr, false);
      return document.is_object() && document.contains("microphone") && document["microphone"] == "USB microphone";
    })) << support::read_file(settings) << process_log();
  }

  // The Sounds row opens its dialog; choosing a set there saves it, and Close closes it.
  ASSERT_EQ(support::run(launch({"window", "show", "settings"})).status, 0);
  EXPECT_TRUE(choose_in_layer("sound-sets-open", "set-wood", [&] {
    const auto document = nlohmann::json::parse(support::read_file(settings), nullptr, false);
    return document.is_object() && document.value("sound_theme", "") == "wood";
  })) << support::read_file(settings) << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump()
      << process_log();
  // While a preview plays, the mock screen shows the miniature HUD, drawn with the HUD's shader
  // after the window's content: its amber beads, which nothing else in the dialog has. A preview
  // that ended before a picture was taken is played again.
  std::string window_id;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &window_id), 0);
  window_id = window_id.substr(0, window_id.find('\n'));
  // Each try reads one listing and, once the set's button reads "Play" (the preview that choosing
  // the set started has ended: a click on "Stop" might land after it ended and start one), plays
  // the set. Then it takes pictures with no listing between until the beads show, and plays the
  // set again each time the miniature has come and gone without them: a busy window takes ten
  // seconds or more to answer a listing, draws a preview's first frames seconds after the click,
  // and may draw no frame in the beads' part of a preview.
  std::size_t amber = 0;
  std::size_t most = 0;
  std::string tries;
  EXPECT_TRUE(support::eventually([&] {
    const auto listing = elements();
    if (!listing || !listing->is_object() || listing->value("status", "") != "elements") return false;
    std::optional<nlohmann::json> screen;
    std::optional<nlohmann::json> play;
    bool open = false;
    for (const auto& e : listing->value("elements", nlohmann::json::array())) {
      if (!e.is_object()) continue;
      const auto key = e.value("key", "");
      if (key == "sound-sets") open = true;
      if (key == "sound-sets-screen") screen = e;
      if (key == "play" && e.value("key_path", "").find("set-wood/") != std::string::npos) play = e;
    }
    if (!screen || !play) {
      if (!open) (void)try_click("sound-sets-open");
      return false;
    }
    if (play->value("text", "") != "Play") {
      tries += " waited";
      return false;
    }
    const auto rect = (*screen)["rect"];
    const int x0 = std::max(static_cast<int>(rect[0].get<double>()), 0);
    const int y0 = std::max(static_cast<int>(rect[1].get<double>()), 0);
    const int x1 = std::min(static_cast<int>(rect[0].get<double>() + rect[2].get<double>()), 980);
    const int y1 = std::min(static_cast<int>(rect[1].get<double>() + rect[3].get<double>()), 760);
    // A minute of previews from one listing, then a fresh listing.
    for (const auto listed = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() < listed + 60s;) {
      click_at(*play);
      tries += " played";
      // Without the miniature the mock screen is one colour inside its border and rounded corners.
      bool shown = false;
      bool gone = false;
      const auto until = std::chrono::steady_clock::now() + 30s;
      do {
        std::this_thread::sleep_for(200ms);
        const auto shot = window_rgb(data_.path(), window_id);
        if (shot.size() != std::size_t{980} * 760 * 3) continue;
        const auto at = [&](int x, int y) {
          return reinterpret_cast<const unsigned char*>(shot.data()) + (std::size_t(y) * 980 + x) * 3;
        };
        amber = 0;
        bool plain = true;
        const auto* ground = at(x0 + 8, y0 + 8);
        for (int y = y0; y < y1; ++y) {
          for (int x = x0; x < x1; ++x) {
            const auto* p = at(x, y);
            if (p[0] > 170 && p[1] > 110 && p[1] < 215 && p[2] < 140 && p[0] > p[2] + 70) ++amber;
            const bool inside = x >= x0 + 8 && x < x1 - 8 && y >= y0 + 8 && y < y1 - 8;
            for (int c = 0; c < 3 && inside && plain; ++c) plain = std::abs(p[c] - ground[c]) <= 6;
          }
        }
        most = std::max(most, amber);
        if (amber >= 20) {
          if (const char* keep = std::getenv("TAVRIN_GOLDEN_OUT")) {
            x11test::run({"import", "-window", window_id, std::string("png:") + keep}, nullptr, {}, 30s);
          }
          return true;
        }
        shown = shown || !plain;
        gone = shown && plain;
      } while (!gone && std::chrono::steady_clock::now() < until);
      // The preview ended once its miniature was no longer drawn; one never drawn asks for a
      // fresh listing.
      if (!gone) {
        tries += shown ? " (still drawn)" : " (not drawn)";
        return false;
      }
      tries += " (drawn without its beads)";
    }
    return false;
  }, 240s)) << "at most " << most << " amber pixels in the mock screen; tries:" << tries << process_log();
  click("close-sound-sets");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] { return !element("sound-sets").has_value(); }, 30s));
  quit();
}

}  // namespace

namespace {

// The updater against a feed the cloud stand-in serves: a key of the test's own signs it (the
// developer build trusts the key TAVRIN_TEST_UPDATE_KEY names), and it offers version 9.9.9,
// whose tree is a few small files.
class MainWindowUpdates : public MainWindowApp {
 protected:
  void SetUp() override {
    MainWindowApp::SetUp();
    if (IsSkipped()) return;
    ASSERT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key_, secret_key_);
    // The new version's tree, packed as the release packs it.
    const fs::path tree = data_ / "new-tree";
    fs::create_directories(tree / "bin");
    fs::create_directories(tree / "share" / "tavrin");
    new_program_ = "#!/bin/sh\necho \"Tavrin 9.9.9 $*\" > '" + (data_ / "relaunched").string() + "'\n";
    support::write_file(tree / "bin" / "tavrin", new_program_);
    fs::permissions(tree / "bin" / "tavrin", fs::perms::owner_all);
    support::write_file(tree / "share" / "tavrin" / "VERSION", "9.9.9\n");
    support::write_file(tree / "tavrin.install", "Tavrin 9.9.9\n");
    ASSERT_EQ(x11test::run({"tar", "--create", "--file", (data_ / "new.tar").string(), "--directory", tree.string(), "."}), 0);
    const std::string archive = support::read_file(data_ / "new.tar");
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(archive.data()), archive.size());
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    const nlohmann::json manifest{{"version", "9.9.9"},
                                  {"archive", cloud_.url() + "/updates/tavrin-9.9.9.tar"},
                                  {"size", archive.size()},
                                  {"sha256", hex},
                                  {"download_page", "https://tavrin.test/download"}};
    const std::string text = manifest.dump();
    std::string signed_text(text.size() + crypto_sign_BYTES, '\0');
    crypto_sign(reinterpret_cast<unsigned char*>(signed_text.data()), nullptr,
                reinterpret_cast<const unsigned char*>(text.data()), text.size(), secret_key_);
    cloud_.script("GET", "/updates/stable/manifest",
                  std::vector<nlohmann::json>(8, nlohmann::json{{"status", 200}, {"body_b64", base64(signed_text)}}));
    cloud_.script("GET", "/updates/tavrin-9.9.9.tar",
                  std::vector<nlohmann::json>(4, nlohmann::json{{"status", 200}, {"body_b64", base64(archive)}}));
    // The real xdg-open hands the download's address to a browser that notes it.
    use_sign_in_browser(cloud_, "exit 0");
    extra_env_["TAVRIN_TEST_UPDATER"] = "on";
    extra_env_["TAVRIN_TEST_UPDATE_KEY"] = base64(std::string(reinterpret_cast<const char*>(public_key_), sizeof public_key_));
    support::write_file(data_ / "settings.json", R"({"language_detection": false, "ui_language": "en"})");
  }
  static std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.find('\0'));
    return out;
  }
  // The sidebar's update control, once it reads `label`.
  ::testing::AssertionResult update_control_reads(const std::string& label) {
    if (support::eventually([&] { return text_of("sidebar-update").value_or("").find(label) != std::string::npos; }, 60s)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the update control reads " << text_of("sidebar-update").value_or("(not listed)")
                                         << "\n" << process_log();
  }
  // The entries beside an install folder that an update stages there.
  static std::vector<fs::path> staged_beside(const fs::path& installed) {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(installed.parent_path())) {
      if (entry.path().filename().string().starts_with(".Tavrin-update-")) out.push_back(entry.path());
    }
    return out;
  }

  // Installs the build into `prefix` as `cmake --install` does; its exit status.
  static int install_into(const fs::path& prefix) {
    const fs::path build = support::built("cmake_install.cmake").parent_path();
    return x11test::run({"cmake", "--install", build.string(), "--prefix", prefix.string()}, nullptr, {}, 120s);
  }
  // `tavrin` of the installed copy at `prefix`.
  support::Launch from_prefix(const fs::path& prefix, std::vector<std::string> args) const {
    auto l = launch(std::move(args));
    l.program = prefix / "bin" / "tavrin";
    return l;
  }
  void start_installed(const fs::path& prefix) {
    app_.emplace(from_prefix(prefix, {"app"}));
    ASSERT_TRUE(support::eventually([&] { return process_log().find("desktop event loop running") != std::string::npos; }, 120s))
        << app_->err_so_far() << process_log();
    ASSERT_TRUE(x11test::eventually([&] { return mapped(); }, 30s)) << process_log();
  }

  support::CloudStandIn cloud_;
  std::string new_program_;  // the new version's bin/tavrin, which notes how it was started
  unsigned char public_key_[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key_[crypto_sign_SECRETKEYBYTES];
};

// From the build tree there is no install to replace: the new version is offered as a download,
// the General page offers the update channel, and the control opens the download's address.
TEST_F(MainWindowUpdates, FromTheBuildTreeANewerVersionIsADownload) {
  if (!fs::exists("/usr/bin/xdg-open")) GTEST_SKIP() << "xdg-open is missing";
  start();
  const auto reply = support::run(launch({"check-for-updates"}));
  EXPECT_EQ(reply.out, "Checking for updates; Tavrin shows what it finds\n") << reply.err;
  ASSERT_TRUE(update_control_reads("Download update"));
  click("nav-general");
  EXPECT_TRUE(support::eventually([&] { return is_listed("update-channel-control-trigger") == true; }, 30s)) << process_log();
  keep_window("updates-build-tree.png");
  click("sidebar-update");
  EXPECT_TRUE(support::eventually([&] { return support::read_file(data_ / "opened") == "https://tavrin.test/download\n"; }, 30s));
  EXPECT_TRUE(cloud_.requests("GET", "/updates/tavrin-9.9.9.tar").empty());  // nothing downloaded

  // The Dev channel picked on the page is saved, and the check it starts asks the dev feed.
  ASSERT_TRUE(choose_in_layer("update-channel-control-trigger", "option1", [&] {
    return support::read_file(data_ / "settings.json").find(R"("channel": "dev")") != std::string::npos;
  })) << support::read_file(data_ / "settings.json");
  EXPECT_TRUE(support::eventually([&] { return !cloud_.requests("GET", "/updates/dev/manifest").empty(); }, 30s))
      << process_log();
  quit();
}

// An administrator's policy that turns updates off: the feed is never asked, the command says
// who manages updates, and the sidebar says so too.
TEST_F(MainWindowUpdates, AnAdministratorsPolicyTurnsUpdatesOff) {
  support::write_file(data_ / "policy.json", R"({"DisableUpdates": true})");
  extra_env_["TAVRIN_TEST_POLICY"] = (data_ / "policy.json").string();
  start();
  const auto reply = support::run(launch({"check-for-updates"}));
  EXPECT_NE(reply.status, 0);
  EXPECT_NE(reply.err.find("updates are managed by your organization"), std::string::npos) << reply.err;
  EXPECT_TRUE(support::eventually([&] { return text_of("update-status") == "Managed by your organization"; }, 30s))
      << text_of("update-status").value_or("(not listed)");
  EXPECT_TRUE(cloud_.requests("GET", "/updates/stable/manifest").empty());
  quit();
}

// From an installed copy (`cmake --install` into a folder of its own) the check that was due at
// start only offers the version; the command stages it beside the install, the quit exchanges
// the two trees, and the next start removes the old one.
TEST_F(MainWindowUpdates, AnInstalledCopyStagesTheUpdateAndTheQuitPutsItInPlace) {
  const support::TempDir installs;
  const fs::path prefix = installs / "tavrin";
  ASSERT_EQ(install_into(prefix), 0);
  ASSERT_TRUE(fs::is_regular_file(prefix / "tavrin.install"));
  ASSERT_NO_FATAL_FAILURE(start_installed(prefix));

  ASSERT_TRUE(update_control_reads("Switch to Stable 9.9.9"));
  EXPECT_TRUE(cloud_.requests("GET", "/updates/tavrin-9.9.9.tar").empty());
  EXPECT_TRUE(staged_beside(prefix).empty());
  const auto reply = support::run(from_prefix(prefix, {"check-for-updates"}));
  EXPECT_EQ(reply.out, "Checking for updates; Tavrin shows what it finds\n") << reply.err;
  ASSERT_TRUE(update_control_reads("Restart to update"));
  ASSERT_EQ(staged_beside(prefix).size(), 1u);
  EXPECT_EQ(support::read_file(staged_beside(prefix)[0] / "share" / "tavrin" / "VERSION"), "9.9.9\n");

  const auto quitting = support::run(from_prefix(prefix, {"quit"}));
  EXPECT_EQ(quitting.out, "Quitting Tavrin\n") << quitting.err;
  EXPECT_EQ(app_->wait(30s).status, 0);
  app_.reset();
  EXPECT_EQ(support::read_file(prefix / "share" / "tavrin" / "VERSION"), "9.9.9\n");
  EXPECT_EQ(support::read_file(prefix / "bin" / "tavrin"), new_program_);
  const auto old = staged_beside(prefix);
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(support::read_file(old[0] / "share" / "tavrin" / "VERSION"), "1.0.4\n");

  // The next start, of a real build in the new tree's place (the test's new version is a script),
  // removes the old tree.
  ASSERT_EQ(install_into(prefix), 0);
  const std::size_t earlier = app_starts(data_.path());
  app_.emplace(from_prefix(prefix, {"app"}));
  ASSERT_TRUE(support::eventually([&] { return app_starts(data_.path()) > earlier; }, 120s)) << process_log();
  EXPECT_TRUE(staged_beside(prefix).empty());
  quit();
}

// The sidebar's buttons as a user presses them: the offer downloads and stages the version, and
// "Restart to update" quits and opens the install's path again, which then holds the new version.
TEST_F(MainWindowUpdates, TheOfferAndTheRestartButtonOpenTheNewVersion) {
  const support::TempDir installs;
  const fs::path prefix = installs / "tavrin";
  ASSERT_EQ(install_into(prefix), 0);
  ASSERT_NO_FATAL_FAILURE(start_installed(prefix));
  ASSERT_TRUE(update_control_reads("Switch to Stable 9.9.9"));
  keep_window("updates-offer.png");
  click("sidebar-update");
  ASSERT_TRUE(update_control_reads("Restart to update"));
  keep_window("updates-ready.png");
  click("sidebar-update");
  EXPECT_EQ(app_->wait(60s).status, 0) << process_log();
  app_.reset();
  EXPECT_TRUE(support::eventually([&] { return support::read_file(data_ / "relaunched") == "Tavrin 9.9.9 app\n"; }, 30s))
      << process_log();
  EXPECT_EQ(support::read_file(prefix / "share" / "tavrin" / "VERSION"), "9.9.9\n");
}

// The sign-in as a new user meets it: `tavrin app` against the cloud stand-in, with a browser that
// the real xdg-open finds through BROWSER (scratch XDG folders, no desktop variables). The
// browser records each address it is handed and, when told to, follows the sign-in's address with
// curl, whose redirect reaches the app's loopback callback. Like a real browser it returns at
// once: the app answers its callback only after the opener has finished.
class MainWindowSignIn : public MainWindowApp {
 protected:
  void SetUp() override {
    // A screen that holds the whole window, which the server's usual one does not.
    display_.reset();
    display_.emplace(std::vector<std::string>{"-screen", "0", "1280x1024x24"});
    MainWindowApp::SetUp();
    if (IsSkipped()) return;
    if (!x11test::have("curl") || !fs::exists("/usr/bin/xdg-open")) GTEST_SKIP() << "curl or xdg-open is missing";
    support::write_file(data_ / "settings.json", R"({"language_detection": false, "ui_language": "en"})");
    for (const char* folder : {"share", "dirs"}) fs::create_directories(data_ / folder);
    const fs::path browser = data_ / "browser";
    support::write_file(browser, "#!/bin/sh\necho \"$1\" >> '" + (data_ / "opened").string() +
                                     "'\n[ -e '" + (data_ / "follow").string() + "' ] && curl -sL \"$1\" > /dev/null 2>&1 &\nexit 0\n");
    fs::permissions(browser, fs::perms::owner_all);
    extra_env_ = {{"TAVRIN_URL", cloud_.url()},
                  {"BROWSER", browser.string()},
                  {"XDG_DATA_HOME", (data_ / "share").string()},
                  {"XDG_DATA_DIRS", (data_ / "dirs").string()}};
    // The Vulkan loader finds its drivers through XDG_DATA_DIRS: the window keeps lavapipe.
    const fs::path lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    if (fs::exists(lavapipe)) extra_env_["VK_ICD_FILENAMES"] = lavapipe.string();
    unset_env_ = {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION",
                  "XDG_SESSION_DESKTOP", "TAVRIN_TEST_MODEL"};
  }
  void follow() { support::write_file(data_ / "follow", ""); }
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::error_code error;
    if (!fs::exists(data_ / "opened", error)) return lines;
    std::istringstream in(support::read_file(data_ / "opened"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool said(const std::string& key, const std::string& text) const {
    return text_of(key).value_or("").find(text) != std::string::npos;
  }
  fs::path account_file() const { return data_ / "tavrin-account.json"; }

  support::CloudStandIn cloud_;
};

// A key held while a dialog opens carries nothing into it: Space, held down from before the
// vocabulary dialog's row is clicked until after the dialog has taken the focus, types none of
// its repeats into the term field, and its release presses neither the dialog's default button
// (Done) nor the row behind. A key pressed in the dialog afterwards is the dialog's.
TEST_F(MainWindowApp, AKeyHeldWhileTheVocabularyDialogOpensReachesNothingInIt) {
  const auto settings = data_ / "settings.json";
  open_meetings_settings_with_no_vocabulary(settings);
  if (HasFatalFailure()) return;
  std::optional<nlohmann::json> row;
  ASSERT_TRUE(support::eventually([&] { return (row = in_place("vocabulary-control")).has_value(); }, 30s));
  // The key goes down first; the click opens the dialog while it is held, and the key stays
  // down long enough for its auto-repeats to reach the open dialog.
  ASSERT_EQ(x11test::run({"xdotool", "keydown", "space"}), 0);
  click_at(*row);
  if (HasFatalFailure()) {
    (void)x11test::run({"xdotool", "keyup", "space"});
    return;
  }
  const bool opened = support::eventually([&] { return element_in("vocabulary", "term").has_value(); }, 30s);
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(x11test::run({"xdotool", "keyup", "space"}), 0);
  ASSERT_TRUE(opened) << process_log();
  std::optional<nlohmann::json> done;
  ASSERT_TRUE(support::eventually([&] { return (done = in_place("close-vocabulary")).has_value(); }, 60s))
      << "the release closed the dialog: " << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  const auto term_text = [&] {
    const auto term = element_in("vocabulary", "term");
    return term ? term->value("text", std::string("(no text)")) : std::string("(not listed)");
  };
  EXPECT_EQ(term_text().find(' '), std::string::npos) << "the held key typed into the field: \"" << term_text() << "\"";
  EXPECT_EQ(nlohmann::json::parse(support::read_file(settings), nullptr, false).value("vocabulary", nlohmann::json()), nlohmann::json())
      << "Done was pressed: " << support::read_file(settings);
  // The dialog hears the keys pressed in it.
  ASSERT_EQ(x11test::run({"xdotool", "type", "--delay", "20", "kivra"}), 0);
  EXPECT_TRUE(support::eventually([&] { return term_text() == "kivra"; }, 30s)) << term_text();
  ASSERT_EQ(x11test::run({"xdotool", "key", "Escape"}), 0);
  EXPECT_TRUE(support::eventually([&] { return !element("vocabulary-scrim").has_value(); }, 30s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
}

// Under a Wayland session whose compositor gives no answer (its display is named, the window
// runs on the test's X display as it would on XWayland): start-up logs what it found, the
// Dictation and Screen recording pages list what each facility does there and why, and the
// status says each capability's state beside the platform's twelve.
TEST_F(MainWindowApp, UnderAWaylandSessionThePagesAndTheStatusSayWhatWorks) {
  support::write_file(data_ / "settings.json", R"({"ui_language": "en", "language_detection": false})");
  extra_env_ = {{"WAYLAND_DISPLAY", (data_ / "run" / "wayland-nobody").string()},
                {"XDG_SESSION_TYPE", "wayland"},
                {"XDG_CURRENT_DESKTOP", "sway"}};
  start();
  if (HasFatalFailure()) return;
  EXPECT_NE(process_log().find("session=wayland family=wlroots desktop=sway x11=yes globals=0"), std::string::npos)
      << process_log();
  const auto row = [&](const std::string& name) { return capability_row(name); };
  ASSERT_EQ(support::run(launch({"window", "show", "dictation"})).status, 0);
  EXPECT_TRUE(support::eventually([&] { return row("shortcuts").first == "Not on this desktop"; }, 30s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  EXPECT_NE(row("shortcuts").second.find("bindsym in sway"), std::string::npos) << row("shortcuts").second;
  EXPECT_NE(row("paste").second.find("press Ctrl+V to paste it"), std::string::npos) << row("paste").second;
  EXPECT_EQ(row("clipboard").first, "Works");
  EXPECT_EQ(row("overlays").first, "Works");
  EXPECT_EQ(row("capture").first, "") << "capture is the Screen recording page's";
  // No portal answers on the test's bus: the card with the commands to bind shows.
  EXPECT_EQ(is_listed("no-portal"), true);
  keep_window("wayland-dictation.png");

  const auto status = support::run(launch({"status", "--json"}));
  ASSERT_EQ(status.status, 0) << status.err;
  const auto reply = nlohmann::json::parse(status.out, nullptr, false);
  ASSERT_TRUE(reply.is_object()) << status.out;
  EXPECT_EQ(reply["capabilities"].size(), 12u) << status.out;
  const auto& desktop = reply["desktop"];
  EXPECT_EQ(desktop.value("session", ""), "wayland") << status.out;
  EXPECT_EQ(desktop.value("family", ""), "wlroots") << status.out;
  const std::map<std::string, std::string> states = {{"shortcuts", "unavailable"}, {"paste", "unavailable"},
                                                     {"clipboard", "works"},       {"capture", "unavailable"},
                                                     {"overlays", "works"}};
  for (const auto& [name, state] : states) {
    EXPECT_EQ(desktop["capabilities"][name].value("state", ""), state) << name << ": " << status.out;
    EXPECT_FALSE(desktop["capabilities"][name].value("reason", "").empty()) << name;
  }

  click("nav-annotate");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] { return row("capture").first == "Not on this desktop"; }, 30s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  EXPECT_NE(row("capture").second.find("no screen cast portal"), std::string::npos) << row("capture").second;
  // Drawn as listed: the capture row's state in the danger red, the overlays' in the success green.
  const auto state_rect = [&](const std::string& name) {
    std::optional<nlohmann::json> found;
    for (const auto& e : elements().value_or(nlohmann::json()).value("elements", nlohmann::json::array())) {
      const std::string path = e.value("key_path", "");
      if (e.value("key", "") == "state" && path.find("desktop-capabilities/") != std::string::npos &&
          path.find("/" + name + "/") != std::string::npos) {
        found = e["rect"];
      }
    }
    return found;
  };
  const auto tinted = [&](const window_shot::Shot& shot, const nlohmann::json& rect, int channel) {
    std::size_t count = 0;
    for (auto y = rect[1].get<std::uint32_t>(); y < rect[1].get<std::uint32_t>() + rect[3].get<std::uint32_t>(); ++y) {
      for (auto x = rect[0].get<std::uint32_t>(); x < rect[0].get<std::uint32_t>() + rect[2].get<std::uint32_t>(); ++x) {
        if (x >= shot.width || y >= shot.height) continue;
        const auto rgb = shot.at(x, y);
        const int others = std::max(rgb[(channel + 1) % 3], rgb[(channel + 2) % 3]);
        if (rgb[channel] > others + 60) ++count;
      }
    }
    return count;
  };
  std::string window_id;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &window_id), 0);
  window_id = window_id.substr(0, window_id.find('\n'));
  EXPECT_TRUE(support::eventually([&] {
    const auto capture = state_rect("capture");
    const auto overlays = state_rect("overlays");
    const auto shot = window_shot::rgb_of({"import", "-window", window_id}, data_.path());
    return capture && overlays && shot && tinted(*shot, *capture, 0) > 20 && tinted(*shot, *overlays, 1) > 20;
  }, 30s)) << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  keep_window("wayland-screen-recording.png");
  quit();
}

// A Wayland desktop whose portal offers global shortcuts (a stand-in for KDE's on the app's bus):
// the card with the commands to bind stays away, and the shortcuts work once the user allows them.
TEST_F(MainWindowApp, UnderAWaylandDesktopWithAShortcutsPortalThePortalCardStaysAway) {
  support::write_file(data_ / "portal.py",
                      "import dbus\nBUS_NAME = 'org.freedesktop.portal.Desktop'\n"
                      "MAIN_OBJ = '/org/freedesktop/portal/desktop'\nMAIN_IFACE = 'org.freedesktop.portal.GlobalShortcuts'\n"
                      "SYSTEM_BUS = False\n\ndef load(mock, parameters):\n"
                      "    mock.AddProperties(MAIN_IFACE, {'version': dbus.UInt32(1)})\n");
  support::Launch mock;
  mock.program = "/usr/bin/python3";
  mock.args = {"-m", "dbusmock", "--session", "-t", (data_ / "portal.py").string()};
  mock.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}};
  support::Child portal(mock);
  support::Launch ask;
  ask.program = "/usr/bin/dbus-send";
  ask.args = {"--bus=" + bus_->address(), "--print-reply", "--dest=org.freedesktop.portal.Desktop",
              "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties.Get",
              "string:org.freedesktop.portal.GlobalShortcuts", "string:version"};
  ask.timeout = 10s;
  if (!support::eventually([&] { return support::run(ask).status == 0; }, 30s))
    GTEST_SKIP() << "python3-dbusmock does not answer: " << portal.err_so_far();
  support::write_file(data_ / "settings.json", R"({"ui_language": "en", "language_detection": false})");
  extra_env_ = {{"WAYLAND_DISPLAY", (data_ / "run" / "wayland-nobody").string()},
                {"XDG_SESSION_TYPE", "wayland"},
                {"XDG_CURRENT_DESKTOP", "KDE"}};
  start();
  if (HasFatalFailure()) return;
  EXPECT_NE(process_log().find("family=kde desktop=KDE x11=yes globals=0 portal=GlobalShortcuts:1"), std::string::npos)
      << process_log();
  ASSERT_EQ(support::run(launch({"window", "show", "dictation"})).status, 0);
  EXPECT_TRUE(support::eventually([&] { return capability_row("shortcuts").first == "Works once you allow it"; }, 30s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  EXPECT_EQ(is_listed("no-portal"), false);
  const auto status = support::run(launch({"status", "--json"}));
  const auto reply = nlohmann::json::parse(status.out, nullptr, false);
  ASSERT_TRUE(reply.is_object()) << status.out << status.err;
  EXPECT_EQ(reply["desktop"]["capabilities"]["shortcuts"].value("state", ""), "needs-consent") << status.out;
  quit();
}

// GNOME on Wayland whose portal offers RemoteDesktop (a stand-in on the app's bus): before the
// first paste the Dictation page says the paste works with the user's one-time consent.
TEST_F(MainWindowApp, UnderGnomeWithARemoteDesktopPortalThePasteWaitsOnTheConsent) {
  support::FakeRemoteDesktop portal(bus_->address(), 2);
  support::write_file(data_ / "settings.json", R"({"ui_language": "en", "language_detection": false})");
  extra_env_ = {{"WAYLAND_DISPLAY", (data_ / "run" / "wayland-nobody").string()},
                {"XDG_SESSION_TYPE", "wayland"},
                {"XDG_CURRENT_DESKTOP", "GNOME"}};
  start();
  if (HasFatalFailure()) return;
  EXPECT_NE(process_log().find("portal=RemoteDesktop:2"), std::string::npos) << process_log();
  ASSERT_EQ(support::run(launch({"window", "show", "dictation"})).status, 0);
  EXPECT_TRUE(support::eventually([&] { return capability_row("paste").first == "Works once you allow it"; }, 30s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  EXPECT_NE(capability_row("paste").second.find("with your one-time consent"), std::string::npos)
      << capability_row("paste").second;
  EXPECT_EQ(portal.dialogs(), 0) << "nothing is asked before a paste";
  keep_window("wayland-paste-consent.png");
  quit();
}

// A Wayland desktop whose portal binds Tavrin's shortcuts (a stand-in of the portal's
// GlobalShortcuts on the app's bus): the dictation and paste-last shortcuts are bound with their
// chords under the fixed session token, the desktop's press starts a dictation and its release
// after a hold ends it, a rebind in the desktop's settings reaches the Dictation page, and the
// shortcut's field opens the desktop's dialog.
TEST_F(MainWindowApp, UnderAWaylandDesktopThePortalsPressAndReleaseDictateAndARebindReachesThePage) {
  support::CloudStandIn cloud;
  write_signed_in_account(data_.path());
  std::vector<float> tone(16000 * 6);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.2F * std::sin(static_cast<float>(i) * 0.1F);
  write_wav(data_ / "tone.wav", tone);
  support::FakeGlobalShortcuts portal(bus_->address(), 2);
  support::write_file(data_ / "settings.json", R"({"ui_language": "en", "language_detection": false})");
  extra_env_ = {{"WAYLAND_DISPLAY", (data_ / "run" / "wayland-nobody").string()},
                {"XDG_SESSION_TYPE", "wayland"},
                {"XDG_CURRENT_DESKTOP", "KDE"},
                {"TAVRIN_URL", cloud.url()},
                {"TAVRIN_AUDIO_FIXTURE", (data_ / "tone.wav").string()}};
  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return portal.bound().size() == 2; }, 30s)) << process_log();
  EXPECT_EQ(portal.session_token(), "tavrin");
  const auto bound = portal.bound();
  EXPECT_EQ(bound[0].id, "dictation");
  EXPECT_EQ(bound[0].description, "Start and stop dictation");
  EXPECT_EQ(bound[0].preferred_trigger, "ALT") << "the default chord, Option alone: Alt on Linux";
  EXPECT_EQ(bound[1].id, "paste-last");
  EXPECT_EQ(bound[1].preferred_trigger, "ALT+SHIFT+v");
  ASSERT_TRUE(support::eventually([&] {
    const auto status = support::run(launch({"status", "--json"}));
    return status.status == 0 && nlohmann::json::parse(status.out, nullptr, false)["listener"]["running"] == true;
  }, 90s)) << process_log();

  ASSERT_NO_FATAL_FAILURE(hold_through_the_portal(portal, 1000, data_.path(), [&] { return process_log(); }));
  const auto events = [&] { return live_events(data_.path()); };
  // The take ends, pasted or failed, before the app quits.
  EXPECT_TRUE(support::eventually([&] {
    const auto log = events();
    return log.find(R"("phase":"pasted")") != std::string::npos || log.find(R"("phase":"discarded")") != std::string::npos ||
           log.find(R"("failed")") != std::string::npos;
  }, 60s)) << events();

  ASSERT_EQ(support::run(launch({"window", "show", "dictation"})).status, 0);
  const auto shows = [&](const std::string& text) {
    const auto listing = elements();
    return listing && listing->dump().find(text) != std::string::npos;
  };
  EXPECT_TRUE(support::eventually([&] { return shows("Your desktop granted ALT"); }, 30s))
      << elements().value_or(nlohmann::json()).dump();
  // The desktop granted keys: the shortcuts work, on the page and in the status.
  EXPECT_TRUE(support::eventually([&] { return capability_row("shortcuts").first == "Works"; }, 30s))
      << elements().value_or(nlohmann::json()).dump();
  const auto status = support::run(launch({"status", "--json"}));
  const auto reply = nlohmann::json::parse(status.out, nullptr, false);
  ASSERT_TRUE(reply.is_object()) << status.out << status.err;
  EXPECT_EQ(reply["desktop"]["capabilities"]["shortcuts"].value("state", ""), "works") << status.out;
  portal.rebind("dictation", "Meta+F9");
  EXPECT_TRUE(support::eventually([&] { return shows("Your desktop granted Meta+F9"); }, 30s))
      << elements().value_or(nlohmann::json()).dump() << process_log();
  keep_window("wayland-portal-shortcuts.png");
  // The shortcut's field opens the desktop's own dialog of the shortcuts, not the recorder.
  click("dictation-shortcut-control");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] { return portal.configures() == 1; }, 30s)) << process_log();
  quit();
}

// The terminal loop under the same desktop: `tavrin listen` binds the shortcuts with the portal,
// and the desktop's press and release after a hold make one dictation.
TEST_F(MainWindowApp, UnderAWaylandDesktopThePortalsPressAndReleaseDictateInTheTerminalLoop) {
  support::CloudStandIn cloud;
  write_signed_in_account(data_.path());
  std::vector<float> tone(16000 * 6);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.2F * std::sin(static_cast<float>(i) * 0.1F);
  write_wav(data_ / "tone.wav", tone);
  support::FakeGlobalShortcuts portal(bus_->address());
  support::write_file(data_ / "settings.json", R"({"ui_language": "en", "language_detection": false})");
  extra_env_ = {{"WAYLAND_DISPLAY", (data_ / "run" / "wayland-nobody").string()},
                {"XDG_SESSION_TYPE", "wayland"},
                {"XDG_CURRENT_DESKTOP", "KDE"},
                {"TAVRIN_URL", cloud.url()},
                {"TAVRIN_AUDIO_FIXTURE", (data_ / "tone.wav").string()}};
  support::Child listen(launch({"listen"}));
  ASSERT_TRUE(support::eventually([&] { return portal.bound().size() == 2; }, 30s)) << listen.err_so_far() << process_log();
  EXPECT_EQ(portal.bound()[0].preferred_trigger, "ALT");
  ASSERT_TRUE(support::eventually([&] { return process_log().find("dictation listener started") != std::string::npos; }, 90s))
      << listen.err_so_far() << process_log();
  ASSERT_NO_FATAL_FAILURE(
      hold_through_the_portal(portal, 5000, data_.path(), [&] { return listen.err_so_far() + process_log(); }));
  const auto events = [&] { return live_events(data_.path()); };
  EXPECT_TRUE(support::eventually([&] {
    const auto log = events();
    // With no X window focused in a Wayland session the text waits on the clipboard.
    return log.find(R"("phase":"pasted")") != std::string::npos || log.find(R"("phase":"on_clipboard")") != std::string::npos ||
           log.find(R"("phase":"discarded")") != std::string::npos || log.find(R"("failed")") != std::string::npos;
  }, 60s)) << events() << listen.err_so_far();
  listen.signal(SIGINT);
  EXPECT_EQ(listen.wait(30s).status, 0) << listen.err_so_far();
}

// GNOME on Wayland without a shortcuts portal: the Dictation page says push-to-talk cannot work
// and offers a desktop shortcut; the press writes a custom keybinding running the toggle into
// GNOME's settings (a key file here), the command it holds toggles dictation, and the page's
// Remove takes it out of the list again.
TEST_F(MainWindowApp, UnderGnomeWithoutAPortalTheDesktopShortcutIsAddedOnRequestAndTogglesDictation) {
  if (!fs::exists("/usr/share/glib-2.0/schemas/org.gnome.settings-daemon.plugins.media-keys.gschema.xml"))
    GTEST_SKIP() << "GNOME's media-keys schema is not installed";
  support::CloudStandIn cloud;
  write_signed_in_account(data_.path());
  std::vector<float> tone(16000 * 6);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.2F * std::sin(static_cast<float>(i) * 0.1F);
  write_wav(data_ / "tone.wav", tone);
  support::write_file(data_ / "settings.json", R"({"ui_language": "en", "language_detection": false})");
  extra_env_ = {{"WAYLAND_DISPLAY", (data_ / "run" / "wayland-nobody").string()},
                {"XDG_SESSION_TYPE", "wayland"},
                {"XDG_CURRENT_DESKTOP", "GNOME"},
                {"GSETTINGS_BACKEND", "keyfile"},
                {"TAVRIN_URL", cloud.url()},
                {"TAVRIN_AUDIO_FIXTURE", (data_ / "tone.wav").string()}};
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(support::run(launch({"window", "show", "dictation"})).status, 0);
  ASSERT_TRUE(support::eventually([&] { return is_listed("add-gnome-shortcut") == true; }, 30s))
      << elements().value_or(nlohmann::json()).dump() << process_log();
  EXPECT_EQ(text_of("no-release").value_or("").find("Push-to-talk and shortcuts of modifiers alone need a key release"), 0u);
  EXPECT_EQ(is_listed("hold"), false) << "GNOME runs a shortcut's command on the press alone";
  EXPECT_EQ(is_listed("toggle"), true);
  const fs::path keyfile = data_ / "config" / "glib-2.0" / "settings" / "keyfile";
  EXPECT_FALSE(fs::exists(keyfile)) << "nothing is written before the user asks";
  click("add-gnome-shortcut");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return is_listed("remove-gnome-shortcut") == true; }, 30s))
      << elements().value_or(nlohmann::json()).dump();
  EXPECT_TRUE(support::eventually([&] { return elements().value_or(nlohmann::json()).dump().find(
                                                   "Ctrl+Alt+D toggles dictation") != std::string::npos; }, 30s));
  keep_window("gnome-desktop-shortcut.png");
  ASSERT_TRUE(fs::exists(keyfile));
  const std::string written = support::read_file(keyfile);
  EXPECT_NE(written.find("custom-keybindings=['/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/tavrin-dictation/']"),
            std::string::npos) << written;
  EXPECT_NE(written.find("binding='<Control><Alt>d'"), std::string::npos) << written;
  EXPECT_NE(written.find("name='Tavrin dictation'"), std::string::npos) << written;
  const auto command_at = written.find("command='");
  ASSERT_NE(command_at, std::string::npos) << written;
  const auto command = written.substr(command_at + 9, written.find('\'', command_at + 9) - command_at - 9);
  const auto program = launch({}).program;
  ASSERT_EQ(command, fs::canonical(program).string() + " dictation toggle") << written;

  // What GNOME runs on the keys: the command, once to start and once to stop.
  ASSERT_TRUE(support::eventually([&] {
    const auto status = support::run(launch({"status", "--json"}));
    return status.status == 0 && nlohmann::json::parse(status.out, nullptr, false)["listener"]["running"] == true;
  }, 90s)) << process_log();
  const auto events = [&] {
    std::error_code missing;
    const auto file = data_ / "logs" / "live.ndjson";
    return fs::exists(file, missing) ? support::read_file(file) : std::string();
  };
  const auto started = support::run(launch({"dictation", "toggle"}));
  ASSERT_EQ(started.status, 0) << started.out << started.err;
  ASSERT_TRUE(support::eventually([&] { return events().find(R"("phase":"started")") != std::string::npos; }, 30s)) << events();
  std::this_thread::sleep_for(1500ms);
  const auto stopped = support::run(launch({"dictation", "toggle"}));
  EXPECT_EQ(stopped.status, 0) << stopped.out << stopped.err;
  EXPECT_TRUE(support::eventually([&] {
    const auto log = events();
    return log.find(R"("phase":"pasted")") != std::string::npos || log.find(R"("phase":"discarded")") != std::string::npos ||
           log.find(R"("failed")") != std::string::npos;
  }, 60s)) << events();

  click("remove-gnome-shortcut");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] { return is_listed("add-gnome-shortcut") == true; }, 30s));
  const std::string after = support::read_file(keyfile);
  EXPECT_NE(after.find("custom-keybindings=[]"), std::string::npos) << after;
  EXPECT_EQ(after.find("command="), std::string::npos) << after;
  quit();
}

// The vocabulary dialog from the meetings settings' row: typed into with real keys, Done writes
// the term with its spelling, and the command line lists it. Then the Screen recording page from
// the sidebar: its switch turns captures on, and the permission reads "Allowed" (the X display
// opens and the session is no Wayland one).
TEST_F(MainWindowApp, TheVocabularyDialogSavesATypedTermAndScreenRecordingTurnsOn) {
  const auto settings = data_ / "settings.json";
  open_meetings_settings_with_no_vocabulary(settings);
  if (HasFatalFailure()) return;
  click("vocabulary-control");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return element_in("vocabulary", "term").has_value(); }, 30s)) << process_log();
  // The term field has the focus from the turn that first lists it. Done is found before the
  // typing: on a loaded machine a window busy with an edit may be too slow to list its elements
  // in time, and the keys and the click reach it in the order they were sent.
  std::optional<nlohmann::json> done;
  ASSERT_TRUE(support::eventually([&] { return (done = in_place("close-vocabulary")).has_value(); }, 60s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << app_->err_so_far() << process_log();
  ASSERT_EQ(x11test::run({"xdotool", "type", "--delay", "20", "cappuccino"}), 0);
  ASSERT_EQ(x11test::run({"xdotool", "key", "Tab"}), 0);
  ASSERT_EQ(x11test::run({"xdotool", "type", "--delay", "20", "capuchin"}), 0);
  click_at(*done);
  if (HasFatalFailure()) return;
  const auto terms = nlohmann::json::parse(R"([{"term":"cappuccino","sounds_like":["capuchin"]}])");
  EXPECT_TRUE(support::eventually([&] {
    const auto document = nlohmann::json::parse(support::read_file(settings), nullptr, false);
    return !document.is_discarded() && document.value("vocabulary", nlohmann::json()) == terms;
  }, 30s)) << support::read_file(settings) << process_log();
  EXPECT_TRUE(support::eventually([&] { return !element("vocabulary-scrim").has_value(); }, 30s));
  EXPECT_TRUE(support::eventually([&] { return text_of("vocabulary-control") == "1 term"; }, 30s))
      << text_of("vocabulary-control").value_or("(not listed)");
  const auto listed = support::run(launch({"vocabulary", "list"}));
  EXPECT_NE(listed.out.find("cappuccino"), std::string::npos) << listed.out << listed.err;

  click("nav-annotate");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return text_of("capture-shortcut").value_or("").find("Saved for when") != std::string::npos; },
                                  30s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  click("capture-enabled");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] {
    const auto document = nlohmann::json::parse(support::read_file(settings), nullptr, false);
    return !document.is_discarded() && document.value(nlohmann::json::json_pointer("/capture/enabled"), false);
  }, 30s)) << support::read_file(settings) << process_log();
  // Granted: the status reads "Allowed" (listed as its kept "Allow" and the ending that faded in)
  // beside the check, drawn in the kit's success green.
  EXPECT_TRUE(support::eventually([&] { return text_of("screen-recording-allow") == "Allow ed"; }, 30s))
      << text_of("screen-recording").value_or("(not listed)") << process_log();
  std::string window_id;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &window_id), 0);
  window_id = window_id.substr(0, window_id.find('\n'));
  // The probe: the check's pixel nearest the kit's success colour, in either appearance.
  const auto success = [](bool dark) {
    const std::string hex = kivra_theme_rozodedu::kit(dark).success.icon.hex();
    return std::array<int, 3>{std::stoi(hex.substr(1, 2), nullptr, 16), std::stoi(hex.substr(3, 2), nullptr, 16),
                              std::stoi(hex.substr(5, 2), nullptr, 16)};
  };
  const std::array<std::array<int, 3>, 2> successes = {success(false), success(true)};
  std::size_t green = 0;
  int nearest = 255;
  EXPECT_TRUE(support::eventually([&] {
    const auto check = element_in("screen-recording-allow-control", "check");
    const auto shot = window_rgb(data_.path(), window_id);
    if (!check || shot.size() != std::size_t{980} * 760 * 3) return false;
    if (const char* keep = std::getenv("TAVRIN_GOLDEN_OUT")) {
      x11test::run({"import", "-window", window_id, std::string("png:") + keep}, nullptr, {}, 30s);
    }
    const auto rect = (*check)["rect"];
    const int x0 = std::max(static_cast<int>(rect[0].get<double>()), 0);
    const int y0 = std::max(static_cast<int>(rect[1].get<double>()), 0);
    const int x1 = std::min(static_cast<int>(rect[0].get<double>() + rect[2].get<double>()), 980);
    const int y1 = std::min(static_cast<int>(rect[1].get<double>() + rect[3].get<double>()), 760);
    green = 0;
    nearest = 255;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const auto* p = reinterpret_cast<const unsigned char*>(shot.data()) + (std::size_t(y) * 980 + x) * 3;
        if (p[1] > 100 && p[1] > p[0] + 40 && p[1] > p[2] + 20) ++green;
        for (const auto& want : successes) {
          int off = 0;
          for (int c = 0; c < 3; ++c) off = std::max(off, std::abs(int{p[c]} - want[c]));
          nearest = std::min(nearest, off);
        }
      }
    }
    return green >= 6 && nearest <= 8;
  }, 30s)) << green << " green pixels in the check mark, the nearest " << nearest << "/255 off the success colour"
           << process_log();
  EXPECT_TRUE(support::eventually([&] { return element("how-start-keys").has_value(); }, 30s));
  quit();
}

// From the General pane: "Sign in" asks the browser, the row says to finish there until the
// browser follows the address, and the saved sign-in (0600) names the stand-in's user; "Manage"
// opens the service's app page, and "Sign out" removes the file.
TEST_F(MainWindowSignIn, TheGeneralPanesSignInSignsInAndTheAccountRowManagesAndSignsOut) {
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(support::run(launch({"window", "show", "settings"})).status, 0);
  ASSERT_TRUE(support::eventually([&] { return element("tavrin-sign-in").has_value(); }, 30s)) << process_log();
  EXPECT_FALSE(element("sidebar-account")) << "the general pane has its own account row";
  click("tavrin-sign-in");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return said("tavrin-account", "Finish signing in in your browser"); }, 30s))
      << text_of("tavrin-account").value_or("(not listed)") << process_log();
  ASSERT_TRUE(support::eventually([&] { return !opened().empty(); }, 30s)) << process_log();
  EXPECT_FALSE(fs::exists(account_file()));
  // The user finishes in the browser: the authorize address redirects to the app's callback.
  ASSERT_EQ(x11test::run({"curl", "-sL", "-o", "/dev/null", opened().front()}, nullptr, {}, 30s), 0);
  ASSERT_TRUE(support::eventually([&] { return fs::exists(account_file()); }, 30s)) << process_log();
  EXPECT_EQ(fs::status(account_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(support::eventually([&] { return said("tavrin-account", "Signed in as user@example.com"); }, 30s))
      << text_of("tavrin-account").value_or("(not listed)") << process_log();
  ASSERT_FALSE(opened().empty());
  EXPECT_NE(opened().front().find(cloud_.url() + "/api/auth/mcp/authorize?"), std::string::npos) << opened().front();

  fs::remove(data_ / "follow");
  click("tavrin-manage");
  ASSERT_TRUE(support::eventually([&] { return opened().size() == 2; }, 30s))
      << process_log() << testing::PrintToString(opened());
  EXPECT_EQ(opened().back(), cloud_.url() + "/app");
  click("tavrin-sign-out");
  ASSERT_TRUE(support::eventually([&] { return !fs::exists(account_file()); }, 30s)) << process_log();
  EXPECT_TRUE(support::eventually([&] { return element("tavrin-sign-in").has_value(); }, 30s));
  quit();
}

// From the history pane, the sidebar's card: while the browser has not answered the card says to
// finish there, and "Cancel" brings the invitation back without an account file. A second
// "Sign in", with a browser that follows the address, signs in: the saved sign-in (0600), no
// card any more, and the General pane names the user.
TEST_F(MainWindowSignIn, TheSidebarsCardShowsTheSignInUnderWayCancelEndsItAndASecondOneSignsIn) {
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(support::run(launch({"window", "show", "history"})).status, 0);
  ASSERT_TRUE(support::eventually([&] { return said("pane-title", "Dictation history"); }, 30s)) << process_log();
  click("sidebar-sign-in");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return said("sidebar-account", "Finish signing in in your browser"); }, 30s))
      << text_of("sidebar-account").value_or("(not listed)") << process_log();
  EXPECT_TRUE(support::eventually([&] { return !opened().empty(); }, 30s));
  click("sidebar-cancel-sign-in");
  ASSERT_TRUE(support::eventually(
      [&] { return said("sidebar-account", "Sign in to your Tavrin account to start dictating"); }, 30s))
      << text_of("sidebar-account").value_or("(not listed)") << process_log();
  EXPECT_FALSE(fs::exists(account_file()));

  follow();
  click("sidebar-sign-in");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return fs::exists(account_file()); }, 30s)) << process_log();
  EXPECT_EQ(fs::status(account_file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(support::eventually([&] { return !element("sidebar-account").has_value(); }, 30s))
      << text_of("sidebar-account").value_or("(not listed)");
  EXPECT_EQ(opened().size(), 2U) << testing::PrintToString(opened());
  ASSERT_EQ(support::run(launch({"window", "show", "settings"})).status, 0);
  EXPECT_TRUE(support::eventually([&] { return said("tavrin-account", "Signed in as user@example.com"); }, 30s))
      << text_of("tavrin-account").value_or("(not listed)") << process_log();
  quit();
}

}  // namespace

namespace {

// The history pane in the running app: dictations the store kept are listed, a row's copy button
// puts its text on the X clipboard, and "Clear all history" after its confirmation empties
// "history.json".
//
// The tests that read the list as it starts, and leave it so, share one app: a sanitizer build's
// start on the software GPU is most of such a test. Each begins on the history page with entry 38
// open (no selection in entry 39's texts) and a clipboard that holds none of the texts; a test
// that fails ends the shared app, so the next starts a fresh one.
class MainWindowHistory : public AppSharingSuite<MainWindowHistory> {
 public:
  static bool shares_app(const std::string& name) {
    static const std::set<std::string> names{
        "ATabAfterAPressShowsTheFocusRing",
        "ADragOverTheEntrysTextsAndControlCPutThemOnTheClipboard",
        "ARightClickOnTheEntrysTextOpensACopyMenuWhoseCopyReachesTheClipboard",
        "AControlClickOnTheEntrysTextIsAClickAndOpensNoMenu",
        "TheSelectionMenuClosesOnEscapeOrAClickOutsideAndReturnPicksItsItem",
        // Last of them: it replaces an entry's text and clears the history.
        "ARowsCopyReachesTheClipboardTheWheelScrollsTheListAndClearingEmptiesTheFile",
    };
    return names.contains(name);
  }

 protected:
  // The app running on from a test before, or a fresh one.
  void start() {
    if (!app_) {
      MainWindowApp::start();
      return;
    }
    ASSERT_TRUE(app_->running()) << process_log();
    ASSERT_TRUE(mapped()) << process_log();
    // A menu left open holds the pointer and the keyboard.
    (void)x11test::run({"xdotool", "key", "Escape"});
    ASSERT_TRUE(support::eventually([&] { return menu_window().empty(); }, 30s)) << "a menu stays open";
    // Another entry's detail ends any selection in entry 39's texts.
    ASSERT_EQ(support::run(launch({"window", "show", "history"})).status, 0);
    ASSERT_TRUE(support::eventually([&] {
      if (const auto e = element_in("history-detail", "final"); e && e->value("text", "") == "Two.") return true;
      (void)try_click("history-entry38");
      return false;
    }, 60s)) << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << process_log();
    // A clipboard that holds none of the entries' texts: held by xclip until the app takes it.
    const fs::path marker = data_ / "clipboard-marker";
    support::write_file(marker, "(the clipboard before this test)");
    clipboard_holder_.reset();
    support::Launch hold;
    hold.program = x11test::find_program("xclip");
    hold.args = {"-quiet", "-selection", "clipboard", "-i", marker.string()};
    clipboard_holder_.emplace(hold);
    ASSERT_TRUE(clipboard_is("(the clipboard before this test)"));
  }
  void SetUp() override {
    const bool fresh = !app_;
    if (fresh) {
      display_.reset();
      display_.emplace(std::vector<std::string>{"-screen", "0", "1280x1024x24"});
    }
    MainWindowApp::SetUp();
    if (IsSkipped()) return;
    if (!x11test::have("xclip")) GTEST_SKIP() << "xclip is not installed";
    // Signed in against the cloud stand-in, which transcribes a kept recording again.
    extra_env_["TAVRIN_URL"] = cloud_.url();
    if (!fresh) return;
    support::write_file(data_ / "settings.json",
                        R"({"language_detection": false, "ui_language": "en", "history_retention": "forever"})");
    write_signed_in_account(data_.path());
    fs::create_directories(data_ / "history-audio");
    write_wav(data_ / "history-audio" / "39.wav", support::meeting_noise(39, 16000));
    // Three dictations at the top of the list, over older ones enough to make it scroll.
    std::string entries;
    for (int id = 1; id <= 36; ++id) {
      entries += R"({"id":)" + std::to_string(id) + R"(,"timestamp_ms":)" + std::to_string(1600000000000 + id * 60000LL) +
                 R"(,"kind":"dictation","raw_text":"older","final_text":"Older )" + std::to_string(id) + R"(."},)";
    }
    support::write_file(data_ / "history.json",
                        R"({"version":1,"next_id":40,"entries":[)" + entries +
                        R"({"id":37,"timestamp_ms":1700000000000,"kind":"dictation","raw_text":"one","final_text":"One."},)"
                        R"({"id":38,"timestamp_ms":1700000060000,"kind":"dictation","raw_text":"two","final_text":"Two."},)"
                        R"({"id":39,"timestamp_ms":1700000120000,"kind":"send","raw_text":"three","final_text":"Three.","application":"Mail",)"
                        R"("recording_bytes":32044}]})");
  }
  std::optional<support::Child> clipboard_holder_;
  // The main window's X id.
  static std::string window_id() {
    std::string id;
    x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id);
    return id.substr(0, id.find('\n'));
  }
  // The last entry's detail texts (final, then raw), once two listings half a second apart find
  // them in one place: the detail has come to rest.
  std::optional<std::pair<nlohmann::json, nlohmann::json>> entry_texts(const std::string& final_wanted = "Three.") {
    std::optional<std::pair<nlohmann::json, nlohmann::json>> texts;
    support::eventually(
        [&] {
          const auto final_before = element_in("history-detail", "final");
          const auto raw_before = element_in("history-detail", "value");
          if (!final_before || !raw_before || final_before->value("text", "") != final_wanted) return false;
          std::this_thread::sleep_for(500ms);
          const auto final_text = element_in("history-detail", "final");
          const auto raw_text = element_in("history-detail", "value");
          if (!final_text || !raw_text || !settled(*final_before, *final_text) || !settled(*raw_before, *raw_text))
            return false;
          texts.emplace(*final_text, *raw_text);
          return true;
        },
        30s);
    return texts;
  }
  // Starts the app on the history page and opens the last entry, whose texts at rest are `texts`.
  void open_last_entry(std::optional<std::pair<nlohmann::json, nlohmann::json>>& texts, int id = 39,
                       const std::string& final_wanted = "Three.") {
    start();
    if (HasFatalFailure()) return;
    ASSERT_EQ(support::run(launch({"window", "show", "history"})).status, 0);
    click("history-entry" + std::to_string(id));
    if (HasFatalFailure()) return;
    texts = entry_texts(final_wanted);
    ASSERT_TRUE(texts) << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << process_log();
  }
  // A window point in the listed text `e`, on its middle line: `inset` points in from its start,
  // or 2 points before its end.
  static std::pair<std::string, std::string> text_point(const nlohmann::json& e, bool start, double inset = 1) {
    const auto rect = e["rect"];
    const double x = start ? rect[0].get<double>() + inset : rect[0].get<double>() + rect[2].get<double>() - 2;
    return std::pair{std::to_string(static_cast<int>(x)),
                     std::to_string(static_cast<int>(rect[1].get<double>() + rect[3].get<double>() / 2))};
  }
  // A pointer drag in the window from the start of the final text to the end of the raw one.
  static void drag_over_texts(const std::string& id, const nlohmann::json& final_text, const nlohmann::json& raw_text) {
    const auto [x0, y0] = text_point(final_text, true);
    const auto [x1, y1] = text_point(raw_text, false);
    ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--window", id, x0, y0, "mousedown", "1"}), 0);
    ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--window", id, x1, y0}), 0);
    ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--window", id, x1, y1}), 0);
    ASSERT_EQ(x11test::run({"xdotool", "mouseup", "1"}), 0);
  }
  static ::testing::AssertionResult clipboard_is(const std::string& wanted) {
    std::string pasted;
    const bool got = support::eventually(
        [&] {
          pasted.clear();
          return x11test::run({"xclip", "-o", "-selection", "clipboard"}, &pasted) == 0 && pasted == wanted;
        },
        30s);
    return got ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "the clipboard holds \"" << pasted << "\"";
  }
  // The open pop-up menu's X id, or empty.
  static std::string menu_window() {
    std::string found;
    if (x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^pop-up menu$"}, &found) != 0) return {};
    return found.substr(0, found.find('\n'));
  }
  // An open selection menu: its X id and geometry, its item's middle row.
  struct OpenMenu {
    std::string id;
    std::map<std::string, int> geometry;
    int width = 0;
    int middle = 0;
    // Whether the item's row is lit in a window picture of the menu.
    bool lit(const std::string& shot) const {
      if (shot.size() != std::size_t(width) * std::size_t(geometry.at("HEIGHT")) * 3) return false;
      const auto* p = reinterpret_cast<const unsigned char*>(shot.data()) + (std::size_t(middle) * std::size_t(width) + 8) * 3;
      return std::abs(p[0] - 0x3d) <= 16 && std::abs(p[1] - 0x6f) <= 16 && std::abs(p[2] - 0xd9) <= 16;
    }
  };
  // Right-clicks the main window `id` at (x, y) and moves the pointer over the menu's item until
  // the item is lit: the menu reads the pointer through its grab, taken on a thread of its own once
  // it shows, and then holds the pointer and the keyboard (it takes both before it reads either).
  void open_selection_menu(const std::string& id, const std::string& x, const std::string& y, OpenMenu& menu) {
    ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--window", id, x, y, "click", "3"}), 0);
    ASSERT_TRUE(support::eventually([&] { return !(menu.id = menu_window()).empty(); }, 30s)) << "no menu opened" << process_log();
    std::string geometry;
    ASSERT_EQ(x11test::run({"xdotool", "getwindowgeometry", "--shell", menu.id}, &geometry), 0);
    menu.geometry.clear();
    std::istringstream lines(geometry);
    for (std::string line; std::getline(lines, line);) {
      if (const auto eq = line.find('='); eq != std::string::npos) menu.geometry[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    }
    ASSERT_GT(menu.geometry["WIDTH"], 40) << geometry;
    ASSERT_GT(menu.geometry["HEIGHT"], 20) << geometry;
    menu.width = menu.geometry["WIDTH"];
    menu.middle = menu.geometry["HEIGHT"] / 2;
    int nudge = 0;
    ASSERT_TRUE(support::eventually(
        [&] {
          (void)x11test::run({"xdotool", "mousemove", std::to_string(menu.geometry["X"] + menu.width / 2 + (++nudge % 2)),
                              std::to_string(menu.geometry["Y"] + menu.middle)});
          return menu.lit(window_rgb(data_.path(), menu.id));
        },
        30s))
        << "the item under the pointer is not lit: " << geometry;
  }
  // Two wheel clicks over the listed element `e`, as a user's mouse wheel turns.
  void wheel_over(const nlohmann::json& e, const std::string& button) {
    const std::string id = window_id();
    ASSERT_FALSE(id.empty());
    const auto rect = e["rect"];
    const int x = static_cast<int>(rect[0].get<double>() + rect[2].get<double>() / 2);
    const int y = static_cast<int>(rect[1].get<double>() + rect[3].get<double>() / 2);
    ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", button,
                            "click", button}),
              0);
  }
};

// A dictation too long for its row ends in an ellipsis inside the row's text box: no ink between
// the text's box and the row's copy button, and the ellipsis in the box's last 10 points. Two
// pictures a second apart agree, so the truncated row is laid out the same every turn.
TEST_F(MainWindowHistory, ALongDictationEndsInAnEllipsisInsideItsRow) {
  std::string text;
  while (text.size() < 300) text += "Remember to send the quarterly planning notes to everyone on the list. ";
  support::write_file(data_ / "history.json",
                      R"({"version":1,"next_id":41,"entries":[{"id":40,"timestamp_ms":1700000000000,"kind":"dictation",)"
                      R"("raw_text":"long","final_text":")" + text + R"("}]})");
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(support::run(launch({"window", "show", "history"})).status, 0);
  std::optional<nlohmann::json> shown;
  std::optional<nlohmann::json> copy;
  ASSERT_TRUE(support::eventually(
      [&] {
        shown = element_in("history-entry40", "text");
        copy = element_in("history-entry40", "row-copy");
        return shown && copy;
      },
      30s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << app_->err_so_far() << process_log();
  std::string id;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id), 0);
  id = id.substr(0, id.find('\n'));
  std::string shot;
  ASSERT_TRUE(support::eventually(
      [&] {
        shot = window_rgb(data_.path(), id);
        std::this_thread::sleep_for(1s);
        return !shot.empty() && window_rgb(data_.path(), id) == shot;
      },
      60s));
  if (const char* keep = std::getenv("TAVRIN_GOLDEN_OUT")) {
    x11test::run({"import", "-window", id, std::string("png:") + keep}, nullptr, {}, 30s);
  }
  ASSERT_EQ(shot.size(), std::size_t{980} * 760 * 3);
  const auto rect = [](const nlohmann::json& e, std::size_t i) { return static_cast<int>(e["rect"][i].get<double>()); };
  // Now the listed element sits where it is drawn: the text's box and the copy button's left.
  shown = element_in("history-entry40", "text");
  copy = element_in("history-entry40", "row-copy");
  ASSERT_TRUE(shown && copy);
  const int left = rect(*shown, 0);
  const int top = rect(*shown, 1);
  const int right = left + rect(*shown, 2);
  const int bottom = top + rect(*shown, 3);
  const int button = rect(*copy, 0);
  ASSERT_GT(right - left, 100) << shown->dump();
  ASSERT_GT(button, right) << copy->dump();
  const auto pixel = [&](int x, int y) { return shot.substr((std::size_t(y) * 980 + std::size_t(x)) * 3, 3); };
  const std::string background = pixel(right + 1, top);
  std::size_t past = 0;
  std::size_t last = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = right; x < button; ++x) past += pixel(x, y) != background;
    for (int x = right - 10; x < right; ++x) last += pixel(x, y) != background;
  }
  EXPECT_EQ(past, 0U) << "no glyph runs past the text's box at " << right;
  EXPECT_GT(last, 0U) << "the ellipsis ends the box";
  quit();
}

// The keyboard's focus shows as a ring in the running window: after a press on a history entry
// (the pointer's use hides rings), a Tab moves the focus on and its ring's blue band appears.
TEST_F(MainWindowHistory, ATabAfterAPressShowsTheFocusRing) {
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(support::run(launch({"window", "show", "history"})).status, 0);
  ASSERT_TRUE(support::eventually([&] { return in_place("history-entry38").has_value(); }, 60s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << app_->err_so_far() << process_log();
  std::string id;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id), 0);
  id = id.substr(0, id.find('\n'));
  // The pixels of the rings' blue: strongly blue, and light.
  const auto blue_pixels = [&] {
    std::optional<int> count;
    (void)support::eventually([&] {
      const std::string shot = window_rgb(data_.path(), id);
      if (shot.size() != 980 * 760 * 3) return false;
      int n = 0;
      for (std::size_t i = 0; i + 2 < shot.size(); i += 3) {
        const int r = static_cast<unsigned char>(shot[i]);
        const int b = static_cast<unsigned char>(shot[i + 2]);
        n += b > 150 && b > r + 60 ? 1 : 0;
      }
      count = n;
      return true;
    }, 30s);
    return count;
  };
  click("history-entry38");
  if (HasFatalFailure()) return;
  // The press has been taken once its entry shows as the selected one.
  ASSERT_TRUE(support::eventually([&] { return text_of("history-detail").has_value() || in_place("history-copy").has_value(); }, 30s))
      << process_log();
  const std::optional<int> before = blue_pixels();
  ASSERT_TRUE(before);
  ASSERT_EQ(x11test::run({"xdotool", "key", "Tab"}), 0);
  std::optional<int> after;
  const bool ringed = support::eventually([&] { return (after = blue_pixels()) && *after > *before + 40; }, 60s);
  if (const char* keep = std::getenv("TAVRIN_GOLDEN_OUT")) {
    x11test::run({"import", "-window", id, std::string("png:") + keep}, nullptr, {}, 30s);
  }
  EXPECT_TRUE(ringed) << *before << " blue pixels before the Tab, " << after.value_or(-1) << " after";
  quit();
}

// The entry's texts are selected with the pointer as in a document: a drag from the start of the
// final text to the end of the raw transcript, then Control+C, puts both on the X clipboard, one
// line each; the label between them is no text of the selection.
TEST_F(MainWindowHistory, ADragOverTheEntrysTextsAndControlCPutThemOnTheClipboard) {
  std::optional<std::pair<nlohmann::json, nlohmann::json>> texts;
  open_last_entry(texts);
  if (HasFatalFailure()) return;
  const std::string id = window_id();
  ASSERT_FALSE(id.empty());
  drag_over_texts(id, texts->first, texts->second);
  if (HasFatalFailure()) return;
  ASSERT_EQ(x11test::run({"xdotool", "windowfocus", "--sync", id}), 0);
  ASSERT_EQ(x11test::run({"xdotool", "key", "ctrl+c"}), 0);
  EXPECT_TRUE(clipboard_is("Three.\nthree"));
  // TAVRIN_SHOT_OUT names a file for the window's picture with the selection painted.
  if (const char* keep = std::getenv("TAVRIN_SHOT_OUT")) {
    x11test::run({"import", "-window", id, std::string("png:") + keep}, nullptr, {}, 30s);
  }
  quit();
}

// A right click on the entry's transcript selects the word under the pointer and opens the
// selection menu at the pointer, an override-redirect window of its own; its one item, "Copy",
// is lit when hovered (it is enabled) and a click on it puts the word on the X clipboard. Inside
// a selection over both texts the menu keeps the selection and copies all of it.
TEST_F(MainWindowHistory, ARightClickOnTheEntrysTextOpensACopyMenuWhoseCopyReachesTheClipboard) {
  std::optional<std::pair<nlohmann::json, nlohmann::json>> texts;
  open_last_entry(texts);
  if (HasFatalFailure()) return;
  const auto& [final_text, raw_text] = *texts;
  const std::string id = window_id();
  ASSERT_FALSE(id.empty());
  // Right-clicks at the window point and picks "Copy" from the menu that opens.
  const auto copy_through_menu = [&](const std::string& x, const std::string& y) {
    OpenMenu menu;
    open_selection_menu(id, x, y, menu);
    if (HasFatalFailure()) return;
    const int width = menu.width;
    const int middle = menu.middle;
    // Its label is drawn on the lit row: light ink left of its middle, where "Copy" stands.
    const std::string shot = window_rgb(data_.path(), menu.id);
    std::size_t ink = 0;
    for (int y = middle - 6; y < middle + 6 && menu.lit(shot); ++y) {
      for (int x = 20; x < width / 2; ++x) {
        const auto* p = reinterpret_cast<const unsigned char*>(shot.data()) + (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
        ink += p[0] > 0x90 && p[1] > 0x90;
      }
    }
    EXPECT_GT(ink, 10U) << "the item shows no label";
    if (const char* keep = std::getenv("TAVRIN_SHOT_OUT")) {
      x11test::run({"import", "-window", menu.id, std::string("png:") + keep}, nullptr, {}, 30s);
    }
    ASSERT_EQ(x11test::run({"xdotool", "click", "1"}), 0);
    EXPECT_TRUE(support::eventually([&] { return menu_window().empty(); }, 30s)) << "the menu stays open";
  };

  // No selection yet: the word under the pointer is selected and copied.
  const auto [word_x, word_y] = text_point(raw_text, true, 3);
  copy_through_menu(word_x, word_y);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(clipboard_is("three"));

  // A selection from the start of the final text to the end of the transcript; a right click
  // inside it copies both texts, one line each.
  drag_over_texts(id, final_text, raw_text);
  if (HasFatalFailure()) return;
  copy_through_menu(word_x, word_y);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(clipboard_is("Three.\nthree"));
  quit();
}

// Control+click is no context-menu click on Linux: on the entry's transcript it opens no menu and
// reaches the text as a click, which ends the selection a double click made; the secondary
// button still opens the "Copy" menu.
TEST_F(MainWindowHistory, AControlClickOnTheEntrysTextIsAClickAndOpensNoMenu) {
  std::optional<std::pair<nlohmann::json, nlohmann::json>> texts;
  open_last_entry(texts);
  if (HasFatalFailure()) return;
  const auto& raw_text = texts->second;
  const std::string id = window_id();
  ASSERT_FALSE(id.empty());
  const auto [x, y] = text_point(raw_text, true, 3);
  const auto copy = [&] {
    ASSERT_EQ(x11test::run({"xdotool", "windowfocus", "--sync", id}), 0);
    ASSERT_EQ(x11test::run({"xdotool", "key", "ctrl+c"}), 0);
  };
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--window", id, x, y, "click", "--repeat", "2", "--delay", "80", "1"}), 0);
  copy();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(clipboard_is("three"));
  for (const char* held : {"ctrl", "super"}) {
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--window", id, x, y, "click", "--repeat", "2", "--delay", "80", "1"}), 0);
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(x11test::run({"xdotool", "keydown", held, "click", "1", "keyup", held}), 0);
    for (int look = 0; look < 6; ++look) {
      EXPECT_TRUE(menu_window().empty()) << held << "+click opened a menu";
      std::this_thread::sleep_for(250ms);
    }
  }
  OpenMenu menu;
  open_selection_menu(id, x, y, menu);
  if (HasFatalFailure()) return;
  ASSERT_EQ(x11test::run({"xdotool", "key", "Escape"}), 0);
  EXPECT_TRUE(support::eventually([&] { return menu_window().empty(); }, 30s));
  quit();
}

// The selection menu takes the keyboard while it is open: Escape closes it, and so does a click
// outside it, without copying; Return copies the lit item's text.
TEST_F(MainWindowHistory, TheSelectionMenuClosesOnEscapeOrAClickOutsideAndReturnPicksItsItem) {
  std::optional<std::pair<nlohmann::json, nlohmann::json>> texts;
  open_last_entry(texts);
  if (HasFatalFailure()) return;
  const std::string id = window_id();
  ASSERT_FALSE(id.empty());
  const auto [word_x, word_y] = text_point(texts->second, true, 3);
  const auto open = [&] {
    OpenMenu menu;
    open_selection_menu(id, word_x, word_y, menu);
  };
  const auto closes = [&] { return support::eventually([&] { return menu_window().empty(); }, 30s); };
  const auto clipboard = [] {
    std::string pasted;
    return x11test::run({"xclip", "-o", "-selection", "clipboard"}, &pasted) == 0 ? pasted : std::string();
  };

  open();
  if (HasFatalFailure()) return;
  ASSERT_EQ(x11test::run({"xdotool", "key", "Escape"}), 0);
  EXPECT_TRUE(closes()) << "Escape leaves the menu open";
  EXPECT_NE(clipboard(), "three") << "Escape copied";

  // A click on the window outside the menu, left of the texts.
  open();
  if (HasFatalFailure()) return;
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--window", id, "20", "20", "click", "1"}), 0);
  EXPECT_TRUE(closes()) << "a click outside leaves the menu open";
  EXPECT_NE(clipboard(), "three") << "a click outside copied";

  open();
  if (HasFatalFailure()) return;
  ASSERT_EQ(x11test::run({"xdotool", "key", "Return"}), 0);
  EXPECT_TRUE(closes()) << "Return leaves the menu open";
  EXPECT_TRUE(clipboard_is("three"));
  quit();
}

TEST_F(MainWindowHistory, ARowsCopyReachesTheClipboardTheWheelScrollsTheListAndClearingEmptiesTheFile) {
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(support::run(launch({"window", "show", "history"})).status, 0);
  ASSERT_TRUE(support::eventually([&] { return element("history-entry39").has_value(); }, 30s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << app_->err_so_far() << process_log();
  EXPECT_NE(text_of("history-entry39").value_or("").find("Send · Mail"), std::string::npos) << *text_of("history-entry39");
  std::optional<nlohmann::json> copy;
  ASSERT_TRUE(support::eventually([&] { return (copy = element_in("history-entry39", "row-copy")).has_value(); }, 30s));
  click_at(*copy);
  EXPECT_TRUE(clipboard_is("Three."));

  // Two wheel clicks down over the list scroll it 80 points (a line is 40), and two up bring it
  // back to its top.
  const auto top_of = [&] {
    const auto row = element("history-entry39");
    return row ? std::optional((*row)["rect"][1].get<double>()) : std::nullopt;
  };
  const auto row = element("history-entry39");
  ASSERT_TRUE(row && top_of());
  const double top = *top_of();
  wheel_over(*row, "5");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] { return top_of() == top - 80.0; }, 30s))
      << "the row's top went from " << top << " to " << top_of().value_or(-1.0);
  wheel_over(*row, "4");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] { return top_of() == top; }, 30s)) << top_of().value_or(-1.0);

  // With the recordings kept, the entry's recording is transcribed again by the stand-in, and
  // "Replace" keeps the old text as an earlier version in "history.json".
  const auto labs = support::run(launch({"labs", "on", "keep-recordings"}));
  ASSERT_EQ(labs.status, 0) << labs.out << labs.err;
  click("history-entry39");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return element("history-again").has_value(); }, 30s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << app_->err_so_far() << process_log();
  click("history-again");
  if (HasFatalFailure()) return;
  std::optional<nlohmann::json> model;
  ASSERT_TRUE(support::eventually([&] { return (model = element_in("again-model-content", "option0")).has_value(); }, 30s))
      << process_log();
  EXPECT_EQ((*model).value("text", ""), "Tavrin");
  click_at(*model);
  ASSERT_TRUE(support::eventually([&] { return element("again-start").has_value(); }, 30s)) << process_log();
  EXPECT_NE(text_of("again-language").value_or("").find("Tavrin"), std::string::npos) << text_of("again-language").value_or("");
  click("again-start");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return text_of("again-text") == "Hello world."; }, 60s))
      << text_of("again").value_or("(no again block)") << process_log();
  EXPECT_EQ(text_of("again-label"), "Transcribed again with Tavrin");
  click("again-replace");
  if (HasFatalFailure()) return;
  nlohmann::json replaced;
  EXPECT_TRUE(support::eventually(
      [&] {
        replaced = nlohmann::json::parse(support::read_file(data_ / "history.json"), nullptr, false);
        if (!replaced.is_object()) return false;
        for (const auto& e : replaced.value("entries", nlohmann::json::array())) {
          if (e.value("id", 0) != 39) continue;
          const auto versions = e.value("versions", nlohmann::json::array());
          return e.value("final_text", "") == "Hello world." && versions.size() == 1 &&
                 versions[0].value("final_text", "") == "Three.";
        }
        return false;
      },
      30s))
      << replaced.dump();
  EXPECT_EQ(cloud_.requests("POST", "/api/v1/speech-to-text").size(), 1U);

  click("history-retention-field");
  if (HasFatalFailure()) return;
  std::optional<nlohmann::json> clear;
  ASSERT_TRUE(support::eventually(
      [&] {
        const auto listing = developer(R"({"command":"elements"})");
        if (!listing || !listing->is_object() || listing->value("status", "") != "elements") return false;
        for (const auto& e : listing->value("elements", nlohmann::json::array())) {
          if (e.is_object() && e.value("key", "").starts_with("history-retention-item") &&
              e.value("text", "") == "Clear all history…") {
            clear = e;
            return true;
          }
        }
        return false;
      },
      30s));
  // The menu grows in: its item is clicked once it rests.
  click(clear->value("key", ""));
  click("history-confirm-clear");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually(
      [&] { return support::read_file(data_ / "history.json").find("\"entries\":[]") != std::string::npos; }, 30s))
      << support::read_file(data_ / "history.json");
  EXPECT_TRUE(support::eventually([&] { return element("history-empty").has_value(); }, 30s));
  quit();
}

// Presses count as in a document: a double click on the final text's first word selects the
// word, a triple click its whole line with the line feed, and Control+A everything the entry's
// detail shows; each Control+C puts what is selected on the X clipboard.
TEST_F(MainWindowHistory, ADoubleClickTakesAWordATripleClickALineAndControlAllTheEntrysTexts) {
  support::write_file(data_ / "history.json",
                      R"({"version":1,"next_id":41,"entries":[{"id":40,"timestamp_ms":1700000000000,"kind":"dictation",)"
                      R"("raw_text":"send the notes then call anna","final_text":"Send the notes.\nThen call Anna."}]})");
  // The desktop's double-click interval, as a user who clicks slowly sets it (2 s, the default
  // is 0.4 s): two presses 0.6 s apart are a double click. The presses are timed as the app
  // takes them, which on a busy machine may be well after xdotool sends them.
  fs::create_directories(data_ / "config" / "glib-2.0" / "settings");
  support::write_file(data_ / "config" / "glib-2.0" / "settings" / "keyfile",
                      "[org/gnome/desktop/peripherals/mouse]\ndouble-click=2000\n");
  extra_env_["GSETTINGS_BACKEND"] = "keyfile";
  std::optional<std::pair<nlohmann::json, nlohmann::json>> texts;
  open_last_entry(texts, 40, "Send the notes.\nThen call Anna.");
  if (HasFatalFailure()) return;
  const std::string id = window_id();
  ASSERT_FALSE(id.empty());
  // Inside "Send", on the first of the final text's two lines.
  const auto rect = texts->first["rect"];
  const std::string x = std::to_string(static_cast<int>(rect[0].get<double>() + 4));
  const std::string y = std::to_string(static_cast<int>(rect[1].get<double>() + rect[3].get<double>() / 4));
  const auto copy = [&] {
    ASSERT_EQ(x11test::run({"xdotool", "windowfocus", "--sync", id}), 0);
    ASSERT_EQ(x11test::run({"xdotool", "key", "ctrl+c"}), 0);
  };
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--window", id, x, y, "click", "--repeat", "2", "--delay", "600", "1"}), 0);
  copy();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(clipboard_is("Send"));
  // Three more presses at the same place take the line, whether they count on from the double
  // click (a fourth and fifth press still take the line) or start anew.
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--window", id, x, y, "click", "--repeat", "3", "--delay", "80", "1"}), 0);
  copy();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(clipboard_is("Send the notes.\n"));
  ASSERT_EQ(x11test::run({"xdotool", "key", "ctrl+a"}), 0);
  copy();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(clipboard_is("Send the notes.\nThen call Anna.\nsend the notes then call anna"));
  quit();
}

// Recorded meetings in the data folder, as the recorder leaves them, on fixed dates long past:
// a complete call with both tracks, a failed one and one whose transcript is damaged. The app
// plays through a private sound server, and the Meetings pane is on.
class MainWindowMeetings : public MainWindowApp {
 protected:
  void SetUp() override {
    display_.reset();
    display_.emplace(std::vector<std::string>{"-screen", "0", "1280x1024x24"});
    MainWindowApp::SetUp();
    if (IsSkipped()) return;
    for (const char* tool : {"import", "convert"}) {
      if (!x11test::have(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
    support::write_file(data_ / "settings.json",
                        R"({"language_detection": false, "ui_language": "en", "meetings": {"enabled": true}})");
    const fs::path folder = data_ / "meetings" / "m1";
    fs::create_directories(folder);
    support::write_file(folder / "manifest.json",
                        R"({"schema_version":1,"id":"m1","title":"Budget review","status":"complete",)"
                        R"("created_at_ms":1741946400000,"duration_ms":20000,"app":"Zoom",)"
                        R"("system":{"file":"system.wav","samples":320000,"dropped_packets":0,"text":"whole"},)"
                        R"("microphone":{"file":"microphone.wav","samples":320000,"dropped_packets":0,"text":"whole"}})");
    std::vector<float> tone(320000);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.1F * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 440.0 * static_cast<double>(i) / 16000.0));
    for (const char* track : {"system.wav", "microphone.wav"}) write_wav(folder / track, tone);
    support::write_file(folder / "transcript.ndjson",
                        R"({"source":"system","start_ms":0,"end_ms":5000,"text":"Welcome to the budget review.","speaker":"SPEAKER_00"})"
                        "\n"
                        R"({"source":"system","start_ms":40000,"end_ms":48000,"text":"Revenue grew this quarter.","speaker":"SPEAKER_00"})"
                        "\n");
    support::write_file(folder / "transcript.md", "# Budget review\n");
    // Its Markdown export, as the final transcript wrote it, with the manifest's digest of it.
    fs::create_directories(export_.parent_path());
    support::write_file(export_, kExport);
    std::string digest;
    if (x11test::run({"sha256sum", export_.string()}, &digest) != 0 || digest.size() < 64) GTEST_SKIP() << "sha256sum is missing";
    support::write_file(folder / "manifest.json",
                        R"({"schema_version":1,"id":"m1","title":"Budget review","status":"complete",)"
                        R"("created_at_ms":1741946400000,"duration_ms":20000,"app":"Zoom",)"
                        R"("system":{"file":"system.wav","samples":320000,"dropped_packets":0,"text":"whole"},)"
                        R"("microphone":{"file":"microphone.wav","samples":320000,"dropped_packets":0,"text":"whole"},)"
                        R"("export_path":")" + export_.string() + R"(","export_sha256":")" + digest.substr(0, 64) + R"("})");
    const fs::path failed = data_ / "meetings" / "c1";
    fs::create_directories(failed);
    support::write_file(failed / "manifest.json",
                        R"({"schema_version":1,"id":"c1","title":"Planning","status":"failed","created_at_ms":1741860000000,)"
                        R"("error":"The microphone stopped",)"
                        R"("system":{"file":"system.wav","samples":0,"dropped_packets":0},)"
                        R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0}})");
    const fs::path damaged = data_ / "meetings" / "d1";
    fs::create_directories(damaged);
    support::write_file(damaged / "manifest.json",
                        R"({"schema_version":1,"id":"d1","title":"Retrospective","status":"complete","created_at_ms":1741773600000,)"
                        R"("duration_ms":600000,"app":"Zoom",)"
                        R"("system":{"file":"system.wav","samples":0,"dropped_packets":0},)"
                        R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0}})");
    support::write_file(damaged / "transcript.ndjson", "{not json\n");
    support::write_file(damaged / "transcript.md", "x\n");
    extra_env_["TZ"] = "UTC";
    extra_env_["XDG_DATA_HOME"] = (data_ / "xdg").string();
    // The cloud stand-in transcribes a meeting sent again, once the test has signed in through
    // the window: the browser is a script that follows the sign-in address.
    if (!x11test::have("curl") || !fs::exists("/usr/bin/xdg-open")) GTEST_SKIP() << "curl or xdg-open is missing";
    extra_env_["TAVRIN_URL"] = cloud_.url();
    const fs::path browser = data_ / "browser";
    support::write_file(browser, "#!/bin/sh\ncurl -sL \"$1\" > /dev/null 2>&1 &\nexit 0\n");
    fs::permissions(browser, fs::perms::owner_all);
    extra_env_["BROWSER"] = browser.string();
    fs::create_directories(data_ / "dirs");
    extra_env_["XDG_DATA_DIRS"] = (data_ / "dirs").string();
    // The Vulkan loader finds its drivers through XDG_DATA_DIRS: the window keeps lavapipe.
    const fs::path lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
    if (fs::exists(lavapipe)) extra_env_["VK_ICD_FILENAMES"] = lavapipe.string();
    fs::create_directories(data_ / "speech");
    speech_ = support::spoken_words(data_ / "speech", "Good morning everyone, this is the standup");
    if (speech_.size() < 16000) GTEST_SKIP() << "espeak-ng and sox make the speech; scripts/setup installs them";
    // The app's sound server is a link that leads nowhere until the test starts a server of its
    // own behind it: a recording before then fails.
    extra_env_["PULSE_SERVER"] = "unix:" + (data_ / "pulse-native").string();
  }
  // A finished meeting "s1" of three speakers: SPEAKER_00 with two lines and no name, "Mari"
  // with one, "Jaan" with two. Its folder.
  fs::path write_three_speakers() {
    const fs::path three = data_ / "meetings" / "s1";
    fs::create_directories(three);
    support::write_file(three / "manifest.json",
                        R"({"schema_version":1,"id":"s1","title":"Speakers","status":"complete",)"
                        R"("created_at_ms":1742032800000,"duration_ms":20000,"app":"Zoom",)"
                        R"("system":{"file":"system.wav","samples":0,"dropped_packets":0,"text":"whole"},)"
                        R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0,"text":"whole"}})");
    support::write_file(three / "transcript.ndjson",
                        R"({"source":"system","start_ms":0,"end_ms":900,"text":"Hello there.","speaker":"SPEAKER_00"})" "\n"
                        R"({"source":"system","start_ms":1000,"end_ms":1900,"text":"Good morning.","speaker":"SPEAKER_01","name":"Mari"})" "\n"
                        R"({"source":"system","start_ms":2000,"end_ms":2900,"text":"Shall we?","speaker":"SPEAKER_02","name":"Jaan"})" "\n"
                        R"({"source":"system","start_ms":3000,"end_ms":3900,"text":"Yes, let us.","speaker":"SPEAKER_00"})" "\n"
                        R"({"source":"system","start_ms":4000,"end_ms":4900,"text":"Numbers first.","speaker":"SPEAKER_02","name":"Jaan"})" "\n");
    support::write_file(three / "transcript.md", "# Speakers\n");
    return three;
  }
  // A failed call whose two tracks kept only their live text, over spoken words: what
  // transcribing again sends.
  void write_failed_call(const fs::path& folder, const std::vector<float>& speech) {
    fs::create_directories(folder);
    const std::string samples = std::to_string(speech.size());
    support::write_file(folder / "manifest.json",
                        R"({"schema_version":1,"id":"f1","title":"Standup","status":"failed","created_at_ms":1741687200000,)"
                        R"("error":"The connection dropped","app":"Zoom",)"
                        R"("system":{"file":"system.wav","samples":)" + samples + R"(,"dropped_packets":0,"text":"live"},)"
                        R"("microphone":{"file":"microphone.wav","samples":)" + samples + R"(,"dropped_packets":0,"text":"live"}})");
    for (const char* track : {"system.wav", "microphone.wav"}) write_wav(folder / track, speech);
  }
  // Opens the first speaker chip's name picker and types `name` into its field.
  void type_into_first_speakers_picker(const char* name) {
    click("turn-speaker0");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(support::eventually([&] { return element("speaker-name-field").has_value() && element("speaker-scope").has_value(); }, 30s))
        << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
    click("speaker-name-field");
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(x11test::run({"xdotool", "type", "--delay", "20", name}), 0);
  }
  std::string playback_time() { return text_of("playback-time").value_or(""); }
  // The labels of the open meeting actions menu's items, in order.
  std::vector<std::string> menu_labels() const {
    std::vector<std::string> labels;
    const auto listing = developer(R"({"command":"elements"})");
    if (!listing || !listing->is_object()) return labels;
    for (const auto& e : listing->value("elements", nlohmann::json::array())) {
      if (e.is_object() && e.value("key", "") == "label" && e.value("key_path", "").find("meeting-actions-menu/") != std::string::npos) {
        labels.push_back(e.value("text", ""));
      }
    }
    return labels;
  }
  // Opens the meeting's actions menu and clicks its item with `label`.
  void choose_meeting_action(const std::string& label) {
    click("meeting-more");
    std::string item;
    ASSERT_TRUE(support::eventually(
        [&] {
          const auto listing = developer(R"({"command":"elements"})");
          if (!listing || !listing->is_object()) return false;
          for (const auto& e : listing->value("elements", nlohmann::json::array())) {
            const std::string path = e.is_object() ? e.value("key_path", "") : "";
            const auto at = path.find("/meeting-actions-item");
            if (e.value("key", "") != "label" || e.value("text", "") != label || at == std::string::npos) continue;
            item = path.substr(at + 1, path.find('/', at + 1) - at - 1);
            return true;
          }
          return false;
        },
        30s))
        << label << " is not in the menu: " << nlohmann::json(menu_labels()).dump();
    click(item);
  }
  // Whether the manifest's digest of the export is the file's own, as `sha256sum` reads it.
  bool export_digest_holds() {
    std::string digest;
    if (x11test::run({"sha256sum", export_.string()}, &digest) != 0 || digest.size() < 64) return false;
    const auto manifest = nlohmann::json::parse(support::read_file(data_ / "meetings" / "m1" / "manifest.json"), nullptr, false);
    return manifest.is_object() && manifest.value("export_sha256", "") == digest.substr(0, 64);
  }
  std::string exported() { return support::read_file(export_); }

  // A call that another process records now (it holds the meeting's lock), its live transcript
  // longer than the view: under the Labs setting the transcript follows its newest line as lines
  // arrive; the wheel scrolls it up, where new lines leave it in place; its edges fade.
  void live_transcript_scrolls_follows_and_fades() {
    ASSERT_EQ(support::run(launch({"settings", "set", "labs.follow_live_transcript", "true"})).status, 0);
    const fs::path folder = data_ / "meetings" / "r1";
    fs::create_directories(folder);
    const int lock = ::open((folder / "active.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    support::write_file(folder / "manifest.json",
                        R"({"schema_version":1,"id":"r1","title":"Weekly sync","status":"recording","created_at_ms":)" +
                            std::to_string(now_ms) + R"(,"app":"Zoom",)"
                            R"("system":{"file":"system.wav","samples":0,"dropped_packets":0},)"
                            R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0}})");
    std::string rolling;
    const auto add_lines = [&](int from, int to) {
      for (int n = from; n < to; ++n) {
        rolling += R"({"source":"system","start_ms":)" + std::to_string(n * 2000) + R"(,"end_ms":)" + std::to_string(n * 2000 + 1500) +
                   R"(,"text":"Line )" + std::to_string(n) + R"(: we went through the numbers and the plan for next week.","speaker":"SPEAKER_0)" +
                   std::to_string(n % 2) + "\"}\n";
      }
      support::replace_file(folder / "transcript.rolling.ndjson", rolling);
    };
    const auto rect_of = [&](const std::string& key) -> std::optional<std::array<double, 4>> {
      const auto e = element(key);
      if (!e) return std::nullopt;
      const auto r = (*e)["rect"];
      return std::array<double, 4>{r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()};
    };
    // The turn's top once two listings half a second apart agree: the content glides.
    const auto settled_top = [&](const std::string& key) -> std::optional<double> {
      const auto before = rect_of(key);
      std::this_thread::sleep_for(500ms);
      const auto after = rect_of(key);
      if (!before || !after || (*before)[1] != (*after)[1]) return std::nullopt;
      return (*after)[1];
    };
    add_lines(0, 30);
    ASSERT_TRUE(support::eventually([&] { return text_of("detail-title") == "Weekly sync" && element("turn29").has_value(); }, 30s))
        << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << app_->err_so_far() << process_log();
    const auto view = rect_of("meeting-transcript");
    ASSERT_TRUE(view);
    const double view_top = (*view)[1];
    const double view_bottom = (*view)[1] + (*view)[3];
    const auto in_view = [&](const std::string& key) {
      const auto r = rect_of(key);
      return r && (*r)[1] >= view_top && (*r)[1] + (*r)[3] <= view_bottom + 0.5;
    };
    // Longer than its view: the first turn is above it while the newest is in it.
    ASSERT_TRUE(support::eventually([&] { return in_view("turn29") && rect_of("turn0") && (*rect_of("turn0"))[1] < view_top; }, 30s))
        << "turn0 at " << rect_of("turn0").value_or(std::array<double, 4>{})[1] << ", turn29 at "
        << rect_of("turn29").value_or(std::array<double, 4>{})[1] << ", the view from " << view_top << " to " << view_bottom;
    add_lines(30, 40);
    EXPECT_TRUE(support::eventually([&] { return in_view("turn39"); }, 30s)) << "and stays so as lines arrive";

    std::string window;
    ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &window), 0);
    window = window.substr(0, window.find('\n'));
    const int cx = static_cast<int>((*view)[0] + (*view)[2] / 2);
    const int cy = static_cast<int>(view_top + (*view)[3] / 2);
    const auto wheel = [&](const char* button, int clicks) {
      std::vector<std::string> argv{"xdotool", "mousemove", "--window", window, std::to_string(cx), std::to_string(cy)};
      for (int i = 0; i < clicks; ++i) argv.insert(argv.end(), {"click", button});
      ASSERT_EQ(x11test::run(argv), 0);
    };
    std::optional<double> bottom_top;
    ASSERT_TRUE(support::eventually([&] { return (bottom_top = settled_top("turn39")).has_value(); }, 30s));
    wheel("4", 4);
    if (HasFatalFailure()) return;
    std::optional<double> scrolled;
    EXPECT_TRUE(support::eventually([&] { return (scrolled = settled_top("turn39")) && *scrolled > *bottom_top + 100; }, 30s))
        << "the wheel scrolls the transcript up: turn39 at " << bottom_top.value_or(-1) << ", then " << scrolled.value_or(-1);
    // A turn wholly in the view once scrolled up, and what the window shows of it left of where
    // the scroll bar shows: the pixel probe that tells whether the drawn transcript kept the
    // user's place, whatever its listing says.
    std::string known;
    for (int k = 39; k >= 0 && known.empty(); --k) {
      if (in_view("turn" + std::to_string(k))) known = "turn" + std::to_string(k);
    }
    ASSERT_FALSE(known.empty()) << "no turn in the view";
    const auto known_rect = rect_of(known);
    ASSERT_TRUE(known_rect);
    const auto probe = [&] {
      std::string rgb;
      std::string rows;
      if (!support::eventually([&] { return !(rgb = window_rgb(data_.path(), window)).empty(); }, 30s)) return rows;
      const int x0 = static_cast<int>((*view)[0]);
      const int x1 = static_cast<int>((*view)[0] + (*view)[2]) - 16;
      for (int y = static_cast<int>((*known_rect)[1]); y < static_cast<int>((*known_rect)[1] + (*known_rect)[3]); ++y) {
        rows.append(rgb, (static_cast<std::size_t>(y) * 980 + static_cast<std::size_t>(x0)) * 3, static_cast<std::size_t>(x1 - x0) * 3);
      }
      return rows;
    };
    const std::string before_lines = probe();
    ASSERT_FALSE(before_lines.empty());
    add_lines(40, 44);
    ASSERT_TRUE(support::eventually([&] { return element("turn43").has_value(); }, 30s));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(settled_top("turn39"), scrolled) << "scrolled up, the transcript no longer follows: turn39 was at "
                                               << bottom_top.value_or(-1) << " at the bottom";
    EXPECT_TRUE(probe() == before_lines) << known << " is drawn where the user left it";

    // The fade: a row of text drawn next to an edge is fainter than the same row a wheel step
    // earlier, further in. Against the background (the picture's commonest colour), each picture
    // row's strongest ink, left of where the scroll bar shows.
    const auto shot = [&] {
      std::string rgb;
      EXPECT_TRUE(support::eventually([&] { return !(rgb = window_rgb(data_.path(), window)).empty(); }, 30s));
      return rgb;
    };
    const int x0 = static_cast<int>((*view)[0]);
    const int x1 = static_cast<int>((*view)[0] + (*view)[2]) - 16;
    const auto ink = [&](const std::string& rgb, int y) {
      std::map<std::uint32_t, int> counts;
      for (int x = x0; x < x1; ++x) {
        const std::size_t i = (static_cast<std::size_t>(y) * 980 + static_cast<std::size_t>(x)) * 3;
        ++counts[(static_cast<std::uint32_t>(static_cast<unsigned char>(rgb[i])) << 16) |
                 (static_cast<std::uint32_t>(static_cast<unsigned char>(rgb[i + 1])) << 8) | static_cast<unsigned char>(rgb[i + 2])];
      }
      const std::uint32_t bg = std::ranges::max_element(counts, {}, [](const auto& c) { return c.second; })->first;
      int strongest = 0;
      for (int x = x0; x < x1; ++x) {
        const std::size_t i = (static_cast<std::size_t>(y) * 980 + static_cast<std::size_t>(x)) * 3;
        int d = 0;
        for (int c = 0; c < 3; ++c) d += std::abs(static_cast<unsigned char>(rgb[i + static_cast<std::size_t>(c)]) - static_cast<int>((bg >> (16 - 8 * c)) & 0xFF));
        strongest = std::max(strongest, d);
      }
      return strongest;
    };
    // One wheel step moves the content by `shift`; the rows a few points from the edge then show
    // what was `shift` further in. Steps are tried until such a row holds text.
    const auto faded_at = [&](const char* button, bool top_edge) {
      for (int attempt = 0; attempt < 6; ++attempt) {
        std::optional<double> before;
        if (!support::eventually([&] { return (before = settled_top("turn39")).has_value(); }, 30s)) return false;
        const std::string first = shot();
        wheel(button, 1);
        std::optional<double> after;
        if (!support::eventually([&] { return (after = settled_top("turn39")) && *after != *before; }, 30s)) return false;
        std::this_thread::sleep_for(300ms);
        const std::string second = shot();
        const int shift = static_cast<int>(std::lround(*after - *before));
        int best = 0;
        int best_edge = 0;
        for (int d = 1; d < 4; ++d) {
          const int y = top_edge ? static_cast<int>(view_top) + d : static_cast<int>(view_bottom) - 1 - d;
          const int inside = ink(first, y - shift);
          if (inside > best) {
            best = inside;
            best_edge = ink(second, y);
          }
        }
        if (best < 150) continue;
        EXPECT_LT(best_edge * 2, best) << (top_edge ? "top" : "bottom") << " edge: " << best_edge << " against " << best;
        return true;
      }
      return false;
    };
    // Up first: the steps down that follow then have room before the bottom.
    EXPECT_TRUE(faded_at("4", false)) << "no row of text came under the bottom edge";
    EXPECT_TRUE(faded_at("5", true)) << "no row of text came under the top edge";

    // Back at the end, it follows again: the wheel turned down until the newest turn shows, then
    // a line that arrives comes into view.
    EXPECT_TRUE(support::eventually(
        [&] {
          if (in_view("turn43") && settled_top("turn43")) return true;
          wheel("5", 3);
          return false;
        },
        60s));
    add_lines(44, 46);
    EXPECT_TRUE(support::eventually([&] { return in_view("turn45"); }, 30s)) << "at the end, the transcript follows again";
    ::close(lock);
  }

  static constexpr const char* kExport =
      "# Budget review\n\n- **Date:** Friday, March 14, 2025, 10:00 AM\n- **Duration:** 00:20\n- **App:** Zoom\n\n"
      "## Transcript\n\n**Speaker 1** \u00B7 00:00\nWelcome to the budget review.\n\n"
      "**Speaker 1** \u00B7 00:40\nRevenue grew this quarter.\n\n";
  fs::path export_ = data_ / "Tavrin Meetings" / "2025-03-14 1000 Budget review.md";

  // The folder of the meeting recording now, beside the fixture's own m1, c1 and d1; empty
  // while there is none.
  fs::path new_meeting_folder() const {
    for (const auto& entry : fs::directory_iterator(data_ / "meetings")) {
      const auto name = entry.path().filename().string();
      if (name != "m1" && name != "c1" && name != "d1") return entry.path();
    }
    return {};
  }
  // Starts a meeting from the command line. The window's first frames can hold a loaded app past
  // a request's ten seconds: a request that ran out is sent again unless the recording started.
  void record_standup() {
    support::Outcome record;
    ASSERT_TRUE(support::eventually(
        [&] {
          record = support::run(launch({"meetings", "record", "--title", "Standup"}));
          return record.status == 0 || !new_meeting_folder().empty();
        },
        120s))
        << record.out << record.err << process_log();
  }
  // The user speaking the fixture's words into the pipe microphone `mic`, in real time, until the
  // thread is stopped.
  std::jthread speak_into(const fs::path& mic) {
    return std::jthread([this, mic](std::stop_token token) {
      const int fd = ::open(mic.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return;
      std::size_t at = 0;
      auto next = std::chrono::steady_clock::now();
      while (!token.stop_requested()) {
        std::vector<float> block(1600);
        for (auto& sample : block) sample = speech_[at++ % speech_.size()];
        (void)::write(fd, block.data(), block.size() * sizeof(float));
        next += 100ms;
        std::this_thread::sleep_until(next);
      }
      ::close(fd);
    });
  }
  // The recording's folder, once its manifest is written.
  fs::path recorded_folder() {
    fs::path folder;
    EXPECT_TRUE(support::eventually(
        [&] {
          folder = new_meeting_folder();
          return !folder.empty() && fs::exists(folder / "manifest.json");
        },
        30s));
    return folder;
  }

  std::optional<support::PulseServer> pulse_;
  support::CloudStandIn cloud_;
  std::vector<float> speech_;
};

// `tavrin window show meetings` shows the recorded meetings; a recording that fails while no
// sound server answers opens the pane with its reason. Then the pane matches its golden picture.
// Opening a meeting shows its transcript; a join, a split, a new speaker, an undo and a revert
// reach its files; the title is renamed; the recording plays on the sound server and pauses; the
// two-press delete moves its folder to the Trash through the app's host. A failed call is then
// transcribed again by the cloud stand-in.
// Under the administrator's DisableMeetings (a test policy file the app reads once at start),
// the Meetings pane is not offered: asking for it leaves the window on another pane, and no
// meeting of the folder is listed.
TEST_F(MainWindowMeetings, DisabledMeetingsAreNotOffered) {
  support::write_file(data_ / "policy.json", R"({"DisableMeetings": true})");
  extra_env_["TAVRIN_TEST_POLICY"] = (data_ / "policy.json").string();
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(support::run(launch({"window", "show", "meetings"})).status, 0);
  ASSERT_TRUE(support::eventually([&] { return text_of("pane-title").has_value(); }, 30s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << app_->err_so_far() << process_log();
  EXPECT_NE(text_of("pane-title"), "Meetings");
  EXPECT_FALSE(element("meetings-list").has_value());
  EXPECT_FALSE(element("meeting-m1").has_value());
}

// A search typed into the pane finds a meeting by a line past its row's first lines: the app's
// host looks through the transcripts on a thread of its own, and the row comes once it answered;
// a meeting that holds the word nowhere leaves the list.
TEST_F(MainWindowMeetings, ASearchFindsAMeetingByALinePastItsRowsFirstLines) {
  const fs::path deep = data_ / "meetings" / "deep1";
  fs::create_directories(deep);
  support::write_file(deep / "manifest.json",
                      R"({"schema_version":1,"id":"deep1","title":"Weekly sync","status":"complete",)"
                      R"("created_at_ms":1741900000000,"duration_ms":60000,"app":"Zoom",)"
                      R"("system":{"file":"system.wav","samples":0,"dropped_packets":0},)"
                      R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0}})");
  std::string lines;
  const char* const texts[] = {"Good morning.", "Let us begin.", "First the roadmap.", "Then the hiring.",
                               "Last, the zebrafish study."};
  for (int i = 0; i < 5; ++i) {
    lines += R"({"source":"system","start_ms":)" + std::to_string(i * 10000) + R"(,"end_ms":)" +
             std::to_string(i * 10000 + 5000) + R"(,"text":")" + texts[i] + R"(","speaker":"SPEAKER_00"})" + "\n";
  }
  support::write_file(deep / "transcript.ndjson", lines);
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(support::run(launch({"window", "show", "meetings"})).status, 0);
  ASSERT_TRUE(support::eventually([&] { return element("meeting-m1").has_value() && element("meeting-deep1").has_value(); }, 60s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << app_->err_so_far() << process_log();
  click("meetings-search");
  if (HasFatalFailure()) return;
  ASSERT_EQ(x11test::run({"xdotool", "type", "--delay", "20", "zebrafish"}), 0);
  EXPECT_TRUE(support::eventually(
      [&] { return is_listed("meeting-deep1") == true && is_listed("meeting-m1") == false; }, 60s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  quit();
}

// Three hundred older meetings below the fixture's: the list builds only the rows near its view,
// so the last meeting is not there at first; the wheel over the list brings it into view, drawn
// (its title's ink), and a click on it opens it.
TEST_F(MainWindowMeetings, AListOfThreeHundredMeetingsScrollsToItsLastRowWhichOpensOnAClick) {
  constexpr int kOlder = 300;
  for (int n = 0; n < kOlder; ++n) {
    const std::string id = "old" + std::to_string(n);
    fs::create_directories(data_ / "meetings" / id);
    // One an hour, each before the one above it and all before the fixture's.
    support::write_file(data_ / "meetings" / id / "manifest.json",
                        R"({"schema_version":1,"id":")" + id + R"(","title":"Old call )" + std::to_string(n) +
                            R"(","status":"complete","created_at_ms":)" + std::to_string(1741600000000 - 3600000LL * n) +
                            R"(,"duration_ms":60000,"app":"Zoom",)"
                            R"("system":{"file":"system.wav","samples":0,"dropped_packets":0},)"
                            R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0}})");
  }
  const std::string last = "meeting-old" + std::to_string(kOlder - 1);
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(support::run(launch({"window", "show", "meetings"})).status, 0);
  ASSERT_TRUE(support::eventually([&] { return element("meeting-m1").has_value() && element("meeting-old0").has_value(); }, 60s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << app_->err_so_far() << process_log();
  EXPECT_EQ(is_listed(last), false) << "the last row is not built while it is far out of view";
  const auto view = element("meetings-scroll");
  ASSERT_TRUE(view);
  const auto rect = [](const nlohmann::json& e) {
    return std::array<double, 4>{e["rect"][0].get<double>(), e["rect"][1].get<double>(), e["rect"][2].get<double>(),
                                 e["rect"][3].get<double>()};
  };
  const auto area = rect(*view);
  const auto inside = [&](const nlohmann::json& e) {
    const auto r = rect(e);
    return r[1] >= area[1] - 0.5 && r[1] + r[3] <= area[1] + area[3] + 0.5;
  };
  std::string window;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &window), 0);
  window = window.substr(0, window.find('\n'));
  // Thirty wheel clicks at a time, until the last row shows whole in the list's view and stays
  // put: the list ends there.
  std::optional<nlohmann::json> row;
  ASSERT_TRUE(support::eventually(
      [&] {
        if ((row = in_place(last)) && inside(*row)) return true;
        std::vector<std::string> argv{"xdotool", "mousemove", "--window", window,
                                      std::to_string(static_cast<int>(area[0] + area[2] / 2)),
                                      std::to_string(static_cast<int>(area[1] + area[3] / 2))};
        for (int i = 0; i < 30; ++i) argv.insert(argv.end(), {"click", "5"});
        (void)x11test::run(argv);
        return false;
      },
      180s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  EXPECT_FALSE(is_listed("meeting-m1").value_or(true)) << "the rows far above are let go";
  EXPECT_EQ(text_of("meetings-list").value_or("").find("Budget review"), std::string::npos);

  // Drawn: the title's box holds ink against the row's background at its left edge.
  const auto title = element_in(last, "title");
  ASSERT_TRUE(title);
  const auto box = rect(*title);
  std::string rgb;
  ASSERT_TRUE(support::eventually([&] { return !(rgb = window_rgb(data_.path(), window)).empty(); }, 30s));
  const auto pixel = [&](int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * 980 + static_cast<std::size_t>(x)) * 3;
    return std::array<int, 3>{static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
                              static_cast<unsigned char>(rgb[i + 2])};
  };
  const auto ground = pixel(static_cast<int>(rect(*row)[0]) + 4, static_cast<int>(box[1] + box[3] / 2));
  int strongest = 0;
  for (int y = static_cast<int>(box[1]); y < static_cast<int>(box[1] + box[3]); ++y) {
    for (int x = static_cast<int>(box[0]); x < static_cast<int>(box[0] + box[2]); ++x) {
      const auto p = pixel(x, y);
      strongest = std::max(strongest, std::abs(p[0] - ground[0]) + std::abs(p[1] - ground[1]) + std::abs(p[2] - ground[2]));
    }
  }
  EXPECT_GT(strongest, 200) << "the last row's title is drawn";

  click(last);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] { return text_of("detail-title") == "Old call " + std::to_string(kOlder - 1); }, 30s))
      << text_of("detail-title").value_or("(no detail title)");
  quit();
}

// People in the room recorded on a machine with no video device: the recording's page says that
// it records audio only, since no camera was available.
// The camera's notices come only from a camera watch: with the camera switch off, an in-person
// recording starts no helper and shows no notice, whether or not the machine has a camera.
TEST_F(MainWindowMeetings, AnInPersonRecordingWithTheCameraSwitchOffStartsNoHelperAndShowsNoNotice) {
  write_signed_in_account(data_.path());
  extra_env_["MARVEX_HELPER"] = support::in_tree("tests/support/fake-marvex-helper/marvex-helper").string();
  extra_env_["FAKE_HELPER_LOG"] = (data_ / "helper.log").string();
  extra_env_["FAKE_HELPER_CAMERA"] = "granted";
  pulse_.emplace();
  pulse_->add_pipe_source("desk_mic", "Desk microphone", "", "float32le", 16000, 1);
  pulse_->set_default_source("desk_mic");
  fs::create_symlink(std::string(std::getenv("PULSE_SERVER")).substr(5), data_ / "pulse-native");
  start();
  if (HasFatalFailure()) return;
  support::Outcome record;
  ASSERT_TRUE(support::eventually(
      [&] {
        record = support::run(launch({"meetings", "record", "--in-person", "--title", "Room"}));
        return record.status == 0;
      },
      120s))
      << record.out << record.err << process_log();
  ASSERT_EQ(support::run(launch({"window", "show", "meetings"})).status, 0);
  // The update step opens the new recording: its page, with the elapsed time running.
  ASSERT_TRUE(support::eventually([&] { return element("elapsed").has_value(); }, 60s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << app_->err_so_far() << process_log();
  std::this_thread::sleep_for(3s);  // a few of the feed's updates
  EXPECT_FALSE(element("camera-notice").has_value()) << text_of("camera-notice").value_or("");
  EXPECT_FALSE(element("camera-active-indicator").has_value());
  const auto stop = support::run(launch({"meetings", "stop"}));
  EXPECT_EQ(stop.status, 0) << stop.err;
  const std::string helper_log = fs::exists(data_ / "helper.log") ? support::read_file(data_ / "helper.log") : "";
  EXPECT_EQ(helper_log.find("\"webcam\""), std::string::npos) << helper_log;
}

// Turning the camera switch on in Meetings › Settings asks the helper for the camera, once.
TEST_F(MainWindowMeetings, TheCameraSwitchAsksTheHelperForTheCameraOnce) {
  support::write_file(data_ / "settings.json",
                      R"({"language_detection": false, "ui_language": "en", "meetings": {"enabled": true, "speaker_recognition": true}})");
  extra_env_["MARVEX_HELPER"] = support::in_tree("tests/support/fake-marvex-helper/marvex-helper").string();
  extra_env_["FAKE_HELPER_LOG"] = (data_ / "helper.log").string();
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(support::run(launch({"window", "show", "meetings"})).status, 0);
  click("segment1");
  if (HasFatalFailure()) return;
  // The section is taller than the window: the wheel brings the switch into view.
  ASSERT_TRUE(support::eventually(
      [&] {
        const auto e = element("meeting-webcam-speaker-id");
        if (e && (*e)["rect"][1].get<double>() + (*e)["rect"][3].get<double>() < 700) return true;
        std::string id;
        if (x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id) != 0) return false;
        id = id.substr(0, id.find('\n'));
        (void)x11test::run({"xdotool", "mousemove", "--window", id, "600", "400", "click", "5"});
        std::this_thread::sleep_for(300ms);
        return false;
      },
      60s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << app_->err_so_far() << process_log();
  click("meeting-webcam-speaker-id");
  if (HasFatalFailure()) return;
  const auto requests = [&] {
    if (!fs::exists(data_ / "helper.log")) return std::size_t{0};
    const std::string log = support::read_file(data_ / "helper.log");
    std::size_t n = 0;
    for (std::size_t at = log.find("[\"request-camera\"]"); at != std::string::npos; at = log.find("[\"request-camera\"]", at + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(support::eventually([&] { return requests() == 1; }, 30s)) << process_log();
  EXPECT_TRUE(support::eventually(
      [&] {
        const auto now = nlohmann::json::parse(support::read_file(data_ / "settings.json"), nullptr, false);
        return now.is_object() && now.value(nlohmann::json::json_pointer("/meetings/webcam_speaker_id"), false);
      },
      30s))
      << support::read_file(data_ / "settings.json");
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(requests(), 1U);
  // The helper saw every standard stream on /dev/null.
  EXPECT_NE(support::read_file(data_ / "helper.log").find(R"("streams": {"stdin": true, "stdout": true, "stderr": true})"),
            std::string::npos)
      << support::read_file(data_ / "helper.log");
}

// A call recorded by `tavrin meetings record` under the test's own sound server, both sides
// speaking, its live transcript streamed to the cloud stand-in: a press on the microphone's
// live switch stops new microphone lines in "transcript.rolling.ndjson" while the system's go
// on, a second press starts them again, and a language chosen for the microphone reopens its
// stream in that language.
TEST_F(MainWindowMeetings, TheMicrophonesLiveSwitchStopsAndRestartsItsLinesAndItsLanguageReopensItsStream) {
  support::write_file(data_ / "settings.json",
                      R"({"language_detection": false, "ui_language": "en", "meetings": {"enabled": true, "live_transcript": true}})");
  write_signed_in_account(data_.path());
  pulse_.emplace();
  pulse_->set_default_sink("speakers");
  const fs::path mic = pulse_->add_pipe_source("desk_mic", "Desk microphone", "", "float32le", 16000, 1);
  pulse_->set_default_source("desk_mic");
  fs::create_symlink(std::string(std::getenv("PULSE_SERVER")).substr(5), data_ / "pulse-native");
  // Every stream the app opens takes the first audio it hears, then says one more line every
  // 300 ms for a minute, whether or not more audio comes: new lines of a track show that its
  // stream is open. One script a stream: the stand-in takes a megabyte a request.
  nlohmann::json actions = nlohmann::json::array({{{"receive", 1}}});
  nlohmann::json said = nlohmann::json::array();
  for (int k = 0; k < 200; ++k) {
    said.push_back({{"text", "L" + std::to_string(k) + "."}});
    actions.push_back({{"send", nlohmann::json{{"lines", said}}.dump()}});
    actions.push_back({{"sleep_ms", 300}});
  }
  for (int stream = 0; stream < 12; ++stream) cloud_.script("GET", "/api/asr", {nlohmann::json{{"ws", actions}}});
  start();
  if (HasFatalFailure()) return;

  // Both sides speak all through: the remote side on the speakers, the user into the pipe.
  const auto remote = support::spoken_words(data_ / "speech", "Hello world, this is the remote side of the meeting");
  ASSERT_GT(remote.size(), 16000u);
  const fs::path remote_raw = support::write_raw_floats(data_ / "remote.raw", remote);
  record_standup();
  if (HasFatalFailure()) return;
  std::jthread player([&](std::stop_token token) {
    while (!token.stop_requested()) {
      support::Child play(support::paplay_raw("speakers", remote_raw));
      play.wait();
    }
  });
  std::jthread speaker = speak_into(mic);
  const fs::path folder = recorded_folder();
  ASSERT_FALSE(folder.empty());
  const std::string id = nlohmann::json::parse(support::read_file(folder / "manifest.json"))["id"].get<std::string>();
  // The lines of each track in the rolling file as it is now.
  const auto counts = [&] {
    std::pair<int, int> n{0, 0};  // system, microphone
    std::error_code error;
    if (!fs::exists(folder / "transcript.rolling.ndjson", error)) return n;
    std::istringstream in(support::read_file(folder / "transcript.rolling.ndjson"));
    for (std::string line; std::getline(in, line);) {
      if (line.find(R"("source":"system")") != std::string::npos) ++n.first;
      if (line.find(R"("source":"microphone")") != std::string::npos) ++n.second;
    }
    return n;
  };
  ASSERT_TRUE(support::eventually([&] { return counts().first >= 2 && counts().second >= 2; }, 60s))
      << support::read_file(folder / "transcript.rolling.ndjson") << process_log();

  ASSERT_TRUE(support::eventually([&] { return support::run(launch({"window", "show", "meetings"})).status == 0; }, 60s));
  click("meeting-" + id);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return element("live-mic-toggle").has_value(); }, 30s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  // Both sources' switches and language selects lie inside the detail's card.
  {
    std::this_thread::sleep_for(1s);
    const auto card = element("detail-card");
    ASSERT_TRUE(card);
    const double right = (*card)["rect"][0].get<double>() + (*card)["rect"][2].get<double>();
    for (const char* key : {"live-mic-toggle", "live-mic-language-trigger", "live-system-toggle", "live-system-language-trigger"}) {
      const auto e = element(key);
      ASSERT_TRUE(e) << key;
      EXPECT_LE((*e)["rect"][0].get<double>() + (*e)["rect"][2].get<double>(), right - 16) << key << " " << e->dump();
    }
    if (const char* out = std::getenv("TAVRIN_GOLDEN_OUT")) {
      std::string window;
      if (x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &window) == 0)
        x11test::run({"import", "-window", window.substr(0, window.find('\n')), "png:" + (fs::path(out) / "live-sources.png").string()},
                     nullptr, {}, 30s);
    }
  }
  const auto streams = [&] { return cloud_.requests("GET", "/api/asr").size(); };
  // The select names the language the recording's streams opened in (the preview reports it).
  const auto opened_in = [&](std::size_t k) {
    const auto all = cloud_.requests("GET", "/api/asr");
    if (k >= all.size()) return std::string();
    for (const auto& pair : all[k].value("query", nlohmann::json::array()))
      if (pair.is_array() && pair.size() == 2 && pair[0] == "language") return pair[1].get<std::string>();
    return std::string();
  };
  const std::map<std::string, std::string> labels{{"auto", "Auto"}, {"en", "English"}, {"et", "Estonian"}, {"ru", "Russian"}};
  ASSERT_TRUE(labels.contains(opened_in(0))) << nlohmann::json(cloud_.requests("GET", "/api/asr")).dump().substr(0, 2000);
  EXPECT_TRUE(support::eventually([&] { return text_of("live-mic-language-trigger") == labels.at(opened_in(0)); }, 30s))
      << text_of("live-mic-language-trigger").value_or("(not listed)");

  // Whether the microphone said nothing new while the system said eight more lines: the stand-in
  // says a line every 300 ms on each open stream, so an open microphone stream never passes.
  const auto microphone_quiet = [&] {
    int microphone = counts().second;
    int system_since = counts().first;
    return support::eventually(
        [&] {
          const auto [s, m] = counts();
          if (m != microphone) {
            microphone = m;
            system_since = s;
          }
          return s - system_since >= 8;
        },
        60s);
  };
  click("live-mic-toggle");
  EXPECT_TRUE(microphone_quiet()) << support::read_file(folder / "transcript.rolling.ndjson") << process_log();

  // Switched on again, the microphone's stream reopens at its next speech and its lines go on.
  const std::size_t opened = streams();
  const int quiet_at = counts().second;
  click("live-mic-toggle");
  EXPECT_TRUE(support::eventually([&] { return streams() > opened && counts().second >= quiet_at + 2; }, 60s))
      << support::read_file(folder / "transcript.rolling.ndjson") << process_log();

  // English for the microphone: its stream opens again in English, the system's stays as it was.
  const std::size_t before_language = streams();
  click("live-mic-language-trigger");
  click("option1");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] { return text_of("live-mic-language-trigger") == "English"; }, 30s));
  EXPECT_TRUE(support::eventually(
      [&] {
        for (std::size_t k = before_language; k < streams(); ++k)
          if (opened_in(k) == "en") return true;
        return false;
      },
      60s))
      << nlohmann::json(cloud_.requests("GET", "/api/asr")).dump().substr(0, 4000);

  player.request_stop();
  speaker.request_stop();
  const auto stopped = [&] {
    const auto manifest = nlohmann::json::parse(support::read_file(folder / "manifest.json"), nullptr, false);
    return manifest.is_object() && manifest.value("status", "") != "recording";
  };
  EXPECT_TRUE(support::eventually([&] { return support::run(launch({"meetings", "stop"})).status == 0 || stopped(); }, 60s));
  player.join();
  speaker.join();
  // The final transcript is not this test's: the app quits while it is made.
  EXPECT_EQ(support::run(launch({"quit", "--force"})).status, 0);
  EXPECT_EQ(app_->wait(60s).status, 0);
  app_.reset();
}

// A call whose live-transcription service says one line and then goes away: once the
// reconnects are spent, the meeting's live panel says live transcription is unavailable, under
// the line it kept, rather than that it listens; the recording goes on.
TEST_F(MainWindowMeetings, ALiveTranscriptWhoseServiceIsUnreachableSaysSoInTheLivePanel) {
  support::write_file(data_ / "settings.json",
                      R"({"language_detection": false, "ui_language": "en", "meetings": {"enabled": true, "live_transcript": true}})");
  write_signed_in_account(data_.path());
  pulse_.emplace();
  pulse_->set_default_sink("speakers");
  const fs::path mic = pulse_->add_pipe_source("desk_mic", "Desk microphone", "", "float32le", 16000, 1);
  pulse_->set_default_source("desk_mic");
  fs::create_symlink(std::string(std::getenv("PULSE_SERVER")).substr(5), data_ / "pulse-native");
  nlohmann::json said = nlohmann::json{{"lines", nlohmann::json::array({{{"text", "Hello there."}}})}};
  cloud_.script("GET", "/api/asr", {nlohmann::json{{"ws", nlohmann::json::array({{{"receive", 1}}, {{"send", said.dump()}}, {{"sleep_ms", 600000}}})}}});
  start();
  if (HasFatalFailure()) return;

  record_standup();
  if (HasFatalFailure()) return;
  // The user speaks all through, so the preview keeps trying its stream.
  std::jthread speaker = speak_into(mic);
  const fs::path folder = recorded_folder();
  ASSERT_FALSE(folder.empty());
  const std::string id = nlohmann::json::parse(support::read_file(folder / "manifest.json"))["id"].get<std::string>();
  ASSERT_TRUE(support::eventually([&] { return support::run(launch({"window", "show", "meetings"})).status == 0; }, 60s));
  click("meeting-" + id);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return text_of("listening") == "Listening…"; }, 60s))
      << support::read_file(folder / "transcript.rolling.ndjson") << process_log();
  cloud_.stop();
  EXPECT_TRUE(support::eventually(
      [&] { return text_of("listening") == "Live transcription is unavailable. Audio is still recording safely."; }, 120s))
      << text_of("listening").value_or("(not listed)") << "\n"
      << process_log();
  EXPECT_TRUE(fs::exists(folder / "transcript.rolling.error.txt"));
  EXPECT_NE(support::read_file(folder / "transcript.rolling.ndjson").find("Hello there."), std::string::npos);

  speaker.request_stop();
  const auto stopped = [&] {
    const auto manifest = nlohmann::json::parse(support::read_file(folder / "manifest.json"), nullptr, false);
    return manifest.is_object() && manifest.value("status", "") != "recording";
  };
  EXPECT_TRUE(support::eventually([&] { return support::run(launch({"meetings", "stop"})).status == 0 || stopped(); }, 60s));
  speaker.join();
  EXPECT_EQ(support::run(launch({"quit", "--force"})).status, 0);
  EXPECT_EQ(app_->wait(60s).status, 0);
  app_.reset();
}

// With three .ics files in the calendars folder and the calendar connected, the meetings
// settings match their golden picture and list the three calendars with the meeting coming up
// in one of them; leaving the first out writes its id to "settings.json" and the field counts
// two of three. The speaker recognition switch saves too. Then, on a
// meeting of three speakers, a speaker named with another's name in upper case takes that
// speaker's label on every line and a screen reader finds one speaker chip fewer; a speaker's
// lines selected from the chip are deleted.
TEST_F(MainWindowMeetings, TheCalendarsFolderIsListedAndACalendarLeftOutIsSaved) {
  support::write_file(data_ / "settings.json",
                      R"({"language_detection": false, "ui_language": "en", "meetings": {"enabled": true, "speaker_recognition": false, )"
                      R"("calendar": {"connected": true}}})");
  fs::create_directories(data_ / "calendars");
  // A call two hours from now in the second calendar, with its Zoom link.
  const auto stamp = [](std::chrono::system_clock::time_point at) {
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return std::string(text);
  };
  const auto soon = std::chrono::system_clock::now() + std::chrono::hours(2);
  const std::string event = "BEGIN:VEVENT\r\nUID:design-sync@test\r\nDTSTAMP:" + stamp(std::chrono::system_clock::now()) +
                            "\r\nDTSTART:" + stamp(soon) + "\r\nDTEND:" + stamp(soon + std::chrono::minutes(30)) +
                            "\r\nSUMMARY:Design sync\r\nLOCATION:https://zoom.us/j/123456789\r\nEND:VEVENT\r\n";
  for (const char* name : {"a-work", "b-home", "c-team"}) {
    support::write_file(data_ / "calendars" / (std::string(name) + ".ics"),
                        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nX-WR-CALNAME:" + std::string(name) + "\r\n" +
                            (std::string(name) == "b-home" ? event : std::string()) + "END:VCALENDAR\r\n");
  }
  const fs::path three = write_three_speakers();
  // A screen reader counts the speaker chips by what it hears them called.
  if (const auto why = ScreenReader::unavailable()) GTEST_SKIP() << *why;
  const ScreenReader reader(bus_->address(), data_ / "a11y");
  ASSERT_TRUE(reader.enable());
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(support::run(launch({"window", "show", "meetings"})).status, 0);
  click("segment1");
  if (HasFatalFailure()) return;
  // The section as drawn once the space is measured, with the pointer away from the window.
  ASSERT_TRUE(support::eventually([&] { return text_of("space-used").value_or("Measuring…") != "Measuring…"; }, 60s));
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "1270", "1010"}), 0);
  expect_window_like("meetings-settings.png");
  // The section is taller than the window: the wheel brings a row into view before its click.
  const auto into_view = [&](const std::string& key) {
    ASSERT_TRUE(support::eventually(
        [&] {
          const auto e = element(key);
          if (!e) return false;
          const auto rect = (*e)["rect"];
          if (rect[1].get<double>() + rect[3].get<double>() < 700) return true;
          std::string id;
          if (x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id) != 0) return false;
          id = id.substr(0, id.find('\n'));
          (void)x11test::run({"xdotool", "mousemove", "--window", id, "600", "400", "click", "5"});
          std::this_thread::sleep_for(300ms);
          return false;
        },
        60s))
        << key << ": " << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << process_log();
  };
  into_view("calendar-calendars-control-trigger");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] { return text_of("calendar-calendars-control-trigger").value_or("").find("All calendars") != std::string::npos; }, 30s))
      << text_of("calendar-calendars-control-trigger").value_or("(not listed)");
  click("calendar-calendars-control-trigger");
  ASSERT_TRUE(support::eventually([&] { return element("calendar-calendars-menu-item2").has_value(); }, 30s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  EXPECT_NE(text_of("calendar-calendars-menu-item0").value_or("").find("a-work"), std::string::npos);
  click("calendar-calendars-menu-item0");
  if (HasFatalFailure()) return;
  const auto saved = [&] {
    return nlohmann::json::parse(support::read_file(data_ / "settings.json"), nullptr, false);
  };
  EXPECT_TRUE(support::eventually(
      [&] {
        const auto now = saved();
        return now.is_object() && now.value(nlohmann::json::json_pointer("/meetings/calendar/excluded_calendars"), nlohmann::json()) ==
                                      nlohmann::json::array({"a-work.ics"});
      },
      30s))
      << support::read_file(data_ / "settings.json");
  EXPECT_TRUE(support::eventually([&] { return text_of("calendar-calendars-control-trigger").value_or("").find("2 of 3 calendars") != std::string::npos; }, 30s))
      << text_of("calendar-calendars-control-trigger").value_or("(not listed)");
  // The coming call is listed with its meeting service.
  EXPECT_TRUE(support::eventually([&] { return element("upcoming0").has_value(); }, 30s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  EXPECT_NE(text_of("upcoming0").value_or("").find("Design sync"), std::string::npos) << text_of("upcoming0").value_or("(not listed)");
  EXPECT_NE(element_in("upcoming0", "name").value_or(nlohmann::json::object()).value("text", ""), "");
  EXPECT_FALSE(element("calendar-none").has_value());

  // The calendars' menu stays open for more choices; Escape closes it, else its scrim would
  // take the next click.
  ASSERT_EQ(x11test::run({"xdotool", "key", "Escape"}), 0);
  EXPECT_TRUE(support::eventually([&] { return !element("calendar-calendars-menu-item0").has_value(); }, 30s));
  into_view("meeting-speaker-recognition");
  if (HasFatalFailure()) return;
  click("meeting-speaker-recognition");
  EXPECT_TRUE(support::eventually(
      [&] {
        const auto now = saved();
        return now.is_object() && now.value(nlohmann::json::json_pointer("/meetings/speaker_recognition"), false);
      },
      30s))
      << support::read_file(data_ / "settings.json");
  // Nobody is saved yet: the library has no file, so reading it asked no keyring (this bus has none).
  into_view("saved-speakers-empty");
  if (HasFatalFailure()) return;
  EXPECT_EQ(text_of("saved-speakers-empty"),
            "Nobody is saved yet. In a finished meeting whose voiceprints were kept, name a speaker and choose Remember this speaker in "
            "their name's menu, or add one from a recording here.");
  EXPECT_TRUE(element("add-speaker-open").has_value());

  // Naming: SPEAKER_00's chip, Mari's name in upper case for all its lines, and Return merge it
  // into Mari; the first two turns become one.
  const fs::path lines_file = three / "transcript.ndjson";
  // The chips' names as the screen reader finds them: a push button "Speaker: {name}" each.
  std::string heard;
  const auto chips = [&] {
    heard = reader.tree();
    return ScreenReader::named(nlohmann::json::parse(heard, nullptr, false), "push button", "Speaker: ");
  };
  using Names = std::vector<std::string>;
  click("segment0");
  click("meeting-s1");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return element("turn-speaker4").has_value(); }, 30s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  EXPECT_TRUE(support::eventually(
      [&] { return chips() == Names{"Speaker: Speaker 1", "Speaker: Mari", "Speaker: Jaan", "Speaker: Speaker 1", "Speaker: Jaan"}; }, 60s))
      << heard;
  type_into_first_speakers_picker("MARI");
  if (HasFatalFailure()) return;
  ASSERT_EQ(x11test::run({"xdotool", "key", "Return"}), 0);
  const auto speakers_of = [&](std::string_view text) {
    const auto all = support::read_file(lines_file);
    for (std::size_t at = 0; at < all.size();) {
      const auto end = all.find('\n', at);
      const auto row = nlohmann::json::parse(all.substr(at, end - at), nullptr, false);
      if (row.is_object() && row.value("text", "") == text) return row.value("speaker", "");
      if (end == std::string::npos) break;
      at = end + 1;
    }
    return std::string();
  };
  EXPECT_TRUE(support::eventually([&] { return speakers_of("Hello there.") == "SPEAKER_01" && speakers_of("Yes, let us.") == "SPEAKER_01"; }, 30s))
      << support::read_file(lines_file) << process_log();
  EXPECT_EQ(support::read_file(lines_file).find("SPEAKER_00"), std::string::npos) << support::read_file(lines_file);
  ASSERT_TRUE(fs::exists(three / "transcript.original.ndjson"));
  EXPECT_EQ(fs::status(three / "transcript.original.ndjson").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(support::eventually([&] { return chips() == Names{"Speaker: Mari", "Speaker: Jaan", "Speaker: Mari", "Speaker: Jaan"}; }, 60s))
      << heard;

  // Selection: Jaan's chip (now the second turn), "Select their lines", "Delete…" and
  // "Delete 2 lines" take exactly Jaan's two lines out of the file.
  click("turn-speaker1");
  click("speaker-select-lines");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] { return text_of("selection-count") == "2 lines selected"; }, 30s))
      << text_of("selection-count").value_or("(not listed)");
  click("selection-delete");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] { return text_of("selection-confirm-delete") == "Delete 2 lines"; }, 30s));
  click("selection-confirm-delete");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually(
      [&] {
        const auto now = support::read_file(lines_file);
        return std::count(now.begin(), now.end(), '\n') == 3 && now.find("Jaan") == std::string::npos;
      },
      30s))
      << support::read_file(lines_file);
  for (const char* kept : {"Hello there.", "Good morning.", "Yes, let us."}) EXPECT_EQ(speakers_of(kept), "SPEAKER_01") << kept;
  quit();
}

// One person on each track, both diarized as "A": the window names two speakers, each by its track.
TEST_F(MainWindowMeetings, TheTwoTracksSpeakersUnderOneIdShowAsTwo) {
  const fs::path two = data_ / "meetings" / "t2";
  fs::create_directories(two);
  support::write_file(two / "manifest.json",
                      R"({"schema_version":1,"id":"t2","title":"Two sides","status":"complete",)"
                      R"("created_at_ms":1742032800000,"duration_ms":20000,"app":"Zoom",)"
                      R"("system":{"file":"system.wav","samples":0,"dropped_packets":0,"text":"whole"},)"
                      R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0,"text":"whole"}})");
  support::write_file(two / "transcript.ndjson",
                      R"({"source":"system","start_ms":0,"end_ms":900,"text":"Hello there.","speaker":"A"})" "\n"
                      R"({"source":"microphone","start_ms":5000,"end_ms":5900,"text":"Hi, good to see you.","speaker":"A"})" "\n");
  support::write_file(two / "transcript.md", "# Two sides\n");
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(support::run(launch({"window", "show", "meetings"})).status, 0);
  click("meeting-t2");
  if (HasFatalFailure()) return;
  const auto name_of = [&](const std::string& turn) {
    const auto e = element_in(turn, "name");
    return e ? e->value("text", "") : std::string();
  };
  EXPECT_TRUE(support::eventually([&] { return name_of("turn0") == "Speaker A (system audio)"; }, 30s)) << name_of("turn0");
  EXPECT_EQ(name_of("turn1"), "Speaker A (microphone)");
  quit();
}

// A speaker named takes effect at once: from the Return that commits another speaker's name, in
// upper case and for all the speaker's lines, every one of its lines in "transcript.ndjson"
// carries that speaker's label within 2 s. A timed test: it runs alone.
TEST_F(MainWindowMeetings, ANameCommittedWithReturnRelabelsTheSpeakersLinesWithinTwoSeconds) {
  const fs::path lines_file = write_three_speakers() / "transcript.ndjson";
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(support::run(launch({"window", "show", "meetings"})).status, 0);
  click("meeting-s1");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return element("turn-speaker4").has_value(); }, 30s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << app_->err_so_far() << process_log();
  type_into_first_speakers_picker("MARI");
  if (HasFatalFailure()) return;
  // The name is in the field, and the picker offers Mari's row, before the clock starts.
  ASSERT_TRUE(support::eventually([&] { return text_of("speaker-name-field").value_or("").find("MARI") != std::string::npos; }, 30s))
      << text_of("speaker-name-field").value_or("(not listed)");
  const auto relabelled = [&] {
    const auto now = support::read_file(lines_file);
    return now.find("SPEAKER_00") == std::string::npos && std::count(now.begin(), now.end(), '\n') == 5;
  };
  ASSERT_FALSE(relabelled());
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_EQ(x11test::run({"xdotool", "key", "Return"}), 0);
  while (!relabelled() && std::chrono::steady_clock::now() - pressed < 10s) std::this_thread::sleep_for(20ms);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - pressed);
  ASSERT_TRUE(relabelled()) << support::read_file(lines_file) << process_log();
  RecordProperty("relabelled_ms", static_cast<int>(took.count()));
  EXPECT_LE(took, 2000ms) << "from Return to the relabelled file";
  quit();
}

// A live transcript is selected as a document: a drag from the first turn's text into the
// second's, then Control+C, puts both on the X clipboard, one line each, without the speakers'
// names. A line that arrives and joins the second turn keeps the selection as it was.
TEST_F(MainWindowMeetings, ADragOverALiveTranscriptCopiesItsTurnsAndArrivingLinesKeepTheSelection) {
  if (!x11test::have("xclip")) GTEST_SKIP() << "xclip is not installed";
  const fs::path folder = data_ / "meetings" / "r1";
  fs::create_directories(folder);
  // Another process records the call: it holds the meeting's lock.
  const int lock = ::open((folder / "active.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  support::write_file(folder / "manifest.json",
                      R"({"schema_version":1,"id":"r1","title":"Weekly sync","status":"recording","created_at_ms":)" +
                          std::to_string(now_ms) + R"(,"app":"Zoom",)"
                          R"("system":{"file":"system.wav","samples":0,"dropped_packets":0},)"
                          R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0}})");
  std::string rolling;
  const auto add_line = [&](int n, int speaker, const std::string& text) {
    rolling += R"({"source":"system","start_ms":)" + std::to_string(n * 2000) + R"(,"end_ms":)" + std::to_string(n * 2000 + 1500) +
               R"(,"text":")" + text + R"(","speaker":"SPEAKER_0)" + std::to_string(speaker) + "\"}\n";
    support::replace_file(folder / "transcript.rolling.ndjson", rolling);
  };
  add_line(0, 0, "Hello everyone.");
  add_line(1, 1, "Thanks for joining.");
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(support::run(launch({"window", "show", "meetings"})).status, 0);
  ASSERT_TRUE(support::eventually([&] { return element("meeting-r1").has_value(); }, 30s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << app_->err_so_far() << process_log();
  if (text_of("detail-title") != "Weekly sync") click("meeting-r1");
  if (HasFatalFailure()) return;
  // The two turns' texts once two listings half a second apart find them in one place.
  std::optional<nlohmann::json> first;
  std::optional<nlohmann::json> second;
  ASSERT_TRUE(support::eventually(
      [&] {
        const auto a = element_in("turn0", "text");
        const auto b = element_in("turn1", "text");
        if (!a || !b || b->value("text", "") != "Thanks for joining.") return false;
        std::this_thread::sleep_for(500ms);
        first = element_in("turn0", "text");
        second = element_in("turn1", "text");
        return first && second && (*first)["rect"] == (*a)["rect"] && (*second)["rect"] == (*b)["rect"];
      },
      30s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << app_->err_so_far() << process_log();
  EXPECT_EQ(text_of("detail-title"), "Weekly sync");
  std::string id;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id), 0);
  id = id.substr(0, id.find('\n'));
  const auto point = [](const nlohmann::json& e, bool start) {
    const auto r = e["rect"];
    const double x = start ? r[0].get<double>() + 1 : r[0].get<double>() + r[2].get<double>() - 2;
    return std::pair{std::to_string(static_cast<int>(x)), std::to_string(static_cast<int>(r[1].get<double>() + r[3].get<double>() / 2))};
  };
  const auto [x0, y0] = point(*first, true);
  const auto [x1, y1] = point(*second, false);
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--window", id, x0, y0, "mousedown", "1"}), 0);
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--window", id, x1, y0}), 0);
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--window", id, x1, y1}), 0);
  ASSERT_EQ(x11test::run({"xdotool", "mouseup", "1"}), 0);
  const auto copied = [&](const std::string& wanted) {
    EXPECT_EQ(x11test::run({"xdotool", "windowfocus", "--sync", id}), 0);
    EXPECT_EQ(x11test::run({"xdotool", "key", "ctrl+c"}), 0);
    std::string pasted;
    const bool got = support::eventually(
        [&] { return x11test::run({"xclip", "-o", "-selection", "clipboard"}, &pasted) == 0 && pasted == wanted; }, 30s);
    return got ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "the clipboard holds \"" << pasted << "\"";
  };
  EXPECT_TRUE(copied("Hello everyone.\nThanks for joining."));

  // Another program takes the clipboard, then a line of the second speaker arrives.
  ASSERT_EQ(x11test::run({"sh", "-c", "printf taken | xclip -selection clipboard -i >/dev/null 2>&1"}), 0);
  add_line(2, 1, "Let us begin.");
  ASSERT_TRUE(support::eventually(
      [&] { return element_in("turn1", "text").value_or(nlohmann::json::object()).value("text", "").find("Let us begin.") != std::string::npos; },
      30s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  EXPECT_TRUE(copied("Hello everyone.\nThanks for joining."));
  quit();
  ::close(lock);
}

// Each line of a finished meeting's transcript is a link that plays the meeting from that line:
// a click on the second speaker's line starts the playback at its 10 s, not at the start.
TEST_F(MainWindowMeetings, AClickOnATranscriptLinePlaysTheMeetingFromThatLine) {
  const fs::path folder = data_ / "meetings" / "p1";
  fs::create_directories(folder);
  support::write_file(folder / "manifest.json",
                      R"({"schema_version":1,"id":"p1","title":"Line links","status":"complete",)"
                      R"("created_at_ms":1742119200000,"duration_ms":20000,"app":"Zoom",)"
                      R"("system":{"file":"system.wav","samples":320000,"dropped_packets":0,"text":"whole"},)"
                      R"("microphone":{"file":"microphone.wav","samples":320000,"dropped_packets":0,"text":"whole"}})");
  std::vector<float> tone(320000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.1F * static_cast<float>(std::sin(2.0 * 3.14159265358979 * 440.0 * static_cast<double>(i) / 16000.0));
  for (const char* track : {"system.wav", "microphone.wav"}) write_wav(folder / track, tone);
  support::write_file(folder / "transcript.ndjson",
                      R"({"source":"system","start_ms":0,"end_ms":4000,"text":"Opening words.","speaker":"SPEAKER_00"})" "\n"
                      R"({"source":"system","start_ms":10000,"end_ms":14000,"text":"The answer comes later.","speaker":"SPEAKER_01"})" "\n");
  support::write_file(folder / "transcript.md", "# Line links\n");
  start();
  if (HasFatalFailure()) return;
  // A sound server behind the app's link plays what the page asks for.
  pulse_.emplace();
  const std::string socket = std::string(std::getenv("PULSE_SERVER")).substr(5);
  fs::create_symlink(socket, data_ / "pulse-native");
  ASSERT_EQ(support::run(launch({"window", "show", "meetings"})).status, 0);
  click("meeting-p1");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return playback_time() == "00:00 / 00:20"; }, 30s)) << playback_time();
  std::optional<nlohmann::json> line;
  ASSERT_TRUE(support::eventually([&] { return (line = element_in("turn1", "text")).has_value(); }, 30s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  ASSERT_EQ(line->value("text", ""), "The answer comes later.");
  // The first word of the line, where its link starts.
  std::string id;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id), 0);
  id = id.substr(0, id.find('\n'));
  const auto& rect = (*line)["rect"];
  const int x = static_cast<int>(rect[0].get<double>() + 12);
  const int y = static_cast<int>(rect[1].get<double>() + rect[3].get<double>() / 2);
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y)}), 0);
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(x11test::run({"xdotool", "click", "1"}), 0);
  // The first time shown once it changes: minutes and seconds of where the playing started.
  std::string shown;
  ASSERT_TRUE(support::eventually(
      [&] {
        shown = playback_time();
        return shown.size() >= 5 && !shown.starts_with("00:00");
      },
      30s))
      << playback_time() << process_log();
  const int seconds = std::stoi(shown.substr(0, 2)) * 60 + std::stoi(shown.substr(3, 2));
  EXPECT_GE(seconds, 10) << shown << ": it plays from the line's own start";
  EXPECT_TRUE(support::eventually([&] { return !pulse_->pactl({"list", "short", "sink-inputs"}).empty(); }, 60s))
      << "a stream plays on the sound server" << process_log();
  quit();
}

TEST_F(MainWindowMeetings, TheRecordedMeetingIsListedOpenedAndDeletedToTheTrash) {
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(support::run(launch({"window", "show", "meetings"})).status, 0);
  ASSERT_TRUE(support::eventually([&] { return element("meeting-m1").has_value() && element("meeting-d1").has_value(); }, 30s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << app_->err_so_far() << process_log();
  EXPECT_EQ(text_of("pane-title"), "Meetings");
  // `tavrin status --json`'s "window" record, compact.
  const auto window_status = [&] {
    const auto status = nlohmann::json::parse(support::run(launch({"status", "--json"})).out, nullptr, false);
    return status.is_object() ? status.value("window", nlohmann::json()).dump() : std::string("(no status)");
  };
  // The status names the pane the window last published, which on a busy machine follows its
  // drawing by a turn or more.
  std::string reported;
  EXPECT_TRUE(support::eventually([&] { return (reported = window_status()) == R"({"open":true,"pane":"meetings"})"; }, 30s))
      << reported;

  // A recording that fails opens the pane with its reason, until it is dismissed: nobody is
  // signed in and no sound server answers yet. What it left in the meetings folder goes.
  (void)support::run(launch({"meetings", "record", "--title", "Doomed"}));
  std::optional<nlohmann::json> failure;
  ASSERT_TRUE(support::eventually([&] { return (failure = element_in("meeting-runtime-error", "detail")).has_value(); }, 30s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << app_->err_so_far() << process_log();
  EXPECT_NE(failure->value("text", "").find("Doomed"), std::string::npos);
  click("dismiss");
  EXPECT_TRUE(support::eventually([&] { return !element("meeting-runtime-error").has_value(); }, 30s));
  for (const auto& entry : fs::directory_iterator(data_ / "meetings")) {
    const auto name = entry.path().filename().string();
    if (name != "m1" && name != "c1" && name != "d1") fs::remove_all(entry.path());
  }
  EXPECT_TRUE(support::eventually([&] { return text_of("meetings-list").value_or("Doomed").find("Doomed") == std::string::npos; }, 30s));
  // Now a sound server answers behind the app's link.
  pulse_.emplace();
  const std::string socket = std::string(std::getenv("PULSE_SERVER")).substr(5);
  fs::create_symlink(socket, data_ / "pulse-native");

  // The pane as drawn, with the pointer away from the window: two pictures a second apart agree
  // once it has settled, and then it matches the golden within 2/255 a channel.
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "1270", "1010"}), 0);
  std::string shot;
  std::string golden;
  settled_window_and_golden("meetings-pane.png", shot, golden);
  if (HasFatalFailure()) return;
  int worst = 0;
  for (std::size_t i = 0; i < shot.size(); ++i) {
    worst = std::max(worst, std::abs(static_cast<unsigned char>(shot[i]) - static_cast<unsigned char>(golden[i])));
  }
  EXPECT_LE(worst, 2) << "the largest difference from the golden, in 1/255";

  // The row's copy puts the meeting's transcript on the X clipboard.
  std::optional<nlohmann::json> copy;
  ASSERT_TRUE(support::eventually([&] { return (copy = element_in("meeting-m1", "row-copy")).has_value(); }, 30s));
  // It shows in the time's place only under the pointer: the pointer goes there first, and a click
  // lands on it once the row is drawn hovered (until then a click only selects the row).
  {
    std::string id;
    ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id), 0);
    id = id.substr(0, id.find('\n'));
    const auto rect = (*copy)["rect"];
    ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--window", id, std::to_string(static_cast<int>(rect[0].get<double>() + rect[2].get<double>() / 2)),
                            std::to_string(static_cast<int>(rect[1].get<double>() + rect[3].get<double>() / 2))}),
              0);
  }
  std::string pasted;
  EXPECT_TRUE(support::eventually(
      [&] {
        pasted.clear();
        if (x11test::run({"xclip", "-o", "-selection", "clipboard"}, &pasted) == 0 &&
            pasted == "Speaker 1: Welcome to the budget review.\nSpeaker 1: Revenue grew this quarter.") {
          return true;
        }
        x11test::run({"xdotool", "click", "1"});
        std::this_thread::sleep_for(500ms);
        return false;
      },
      30s))
      << pasted;

  click("meeting-m1");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] { return text_of("detail-title") == "Budget review"; }, 30s));
  EXPECT_TRUE(support::eventually([&] { return element("turn1").has_value(); }, 30s));
  EXPECT_TRUE(support::eventually([&] { return playback_time() == "00:00 / 00:20"; }, 30s)) << playback_time();

  // Backspace at the start of the second line joins it to the first, in the meeting's files;
  // the undo brings the file back.
  const std::string original = support::read_file(data_ / "meetings" / "m1" / "transcript.ndjson");
  click("transcript-edit");
  click("words1");
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(x11test::run({"xdotool", "key", "Home", "BackSpace"}), 0);
  EXPECT_TRUE(support::eventually(
      [&] {
        const auto now = support::read_file(data_ / "meetings" / "m1" / "transcript.ndjson");
        return std::count(now.begin(), now.end(), '\n') == 1 &&
               now.find("Welcome to the budget review. Revenue grew this quarter.") != std::string::npos;
      },
      30s))
      << support::read_file(data_ / "meetings" / "m1" / "transcript.ndjson") << process_log();
  EXPECT_EQ(support::read_file(data_ / "meetings" / "m1" / "transcript.original.ndjson"), original);
  // The meeting's Markdown and the export's transcript section follow (written after the NDJSON),
  // and the manifest's digest is the export's.
  EXPECT_TRUE(support::eventually(
      [&] {
        return support::read_file(data_ / "meetings" / "m1" / "transcript.md").find("Welcome to the budget review. Revenue grew this quarter.") !=
               std::string::npos;
      },
      30s))
      << support::read_file(data_ / "meetings" / "m1" / "transcript.md");
  EXPECT_TRUE(support::eventually(
      [&] {
        return exported().ends_with("## Transcript\n\n**Speaker 1** \u00B7 00:00\nWelcome to the budget review. Revenue grew this quarter.\n\n");
      },
      30s))
      << exported();
  EXPECT_TRUE(exported().starts_with("# Budget review\n\n- **Date:** Friday, March 14, 2025")) << exported();
  EXPECT_TRUE(support::eventually([&] { return export_digest_holds(); }, 30s));
  const auto lines = [&] {
    const auto now = support::read_file(data_ / "meetings" / "m1" / "transcript.ndjson");
    return std::count(now.begin(), now.end(), '\n');
  };
  // Return in the open field splits the line at the caret, after the joining space.
  ASSERT_EQ(x11test::run({"xdotool", "key", "Return"}), 0);
  EXPECT_TRUE(support::eventually([&] { return lines() == 2; }, 30s))
      << support::read_file(data_ / "meetings" / "m1" / "transcript.ndjson");
  EXPECT_EQ(fs::status(data_ / "meetings" / "m1" / "transcript.original.ndjson").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string split = support::read_file(data_ / "meetings" / "m1" / "transcript.ndjson");
  // The second line, ticked, goes to a new speaker named in the selection bar: the menu's third
  // entry, after the one speaker and the separator.
  click("tick1");
  click("selection-assign");
  click("assign-menu-item2");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return element("new-speaker-field").has_value(); }, 30s));
  // The field has the focus as it shows: the name is typed with no click into it.
  ASSERT_EQ(x11test::run({"xdotool", "type", "--delay", "20", "Riina"}), 0);
  ASSERT_EQ(x11test::run({"xdotool", "key", "Return"}), 0);
  EXPECT_TRUE(support::eventually(
      [&] { return support::read_file(data_ / "meetings" / "m1" / "transcript.ndjson").find("\"name\":\"Riina\"") != std::string::npos; },
      30s))
      << support::read_file(data_ / "meetings" / "m1" / "transcript.ndjson") << process_log();
  EXPECT_TRUE(support::eventually([&] { return exported().find("**Riina** \u00B7 ") != std::string::npos; }, 30s)) << exported();
  EXPECT_TRUE(support::eventually([&] { return export_digest_holds(); }, 30s));
  // The first line goes to that existing speaker through the same menu.
  const auto riinas = [&] {
    const auto now = support::read_file(data_ / "meetings" / "m1" / "transcript.ndjson");
    std::size_t n = 0;
    for (auto at = now.find("Riina"); at != std::string::npos; at = now.find("Riina", at + 1)) ++n;
    return n;
  };
  click("tick0");
  click("selection-assign");
  click("assign-menu-item1");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] { return riinas() == 2; }, 30s))
      << support::read_file(data_ / "meetings" / "m1" / "transcript.ndjson") << process_log();
  // Two undos take both edits back to the split file; reverting then brings the file back as it
  // was, and neither the revert nor the undo is offered any longer.
  click("transcript-undo");
  EXPECT_TRUE(support::eventually([&] { return riinas() == 1; }, 30s));
  click("transcript-undo");
  EXPECT_TRUE(support::eventually(
      [&] { return support::read_file(data_ / "meetings" / "m1" / "transcript.ndjson") == split; }, 30s))
      << support::read_file(data_ / "meetings" / "m1" / "transcript.ndjson");
  click("transcript-done");
  choose_meeting_action("Revert edits…");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] { return !element("meeting-actions-menu").has_value(); }, 30s)) << "the menu closes";
  EXPECT_EQ(text_of("meeting-cancel-revert"), "Cancel");
  click("meeting-confirm-revert");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually(
      [&] { return support::read_file(data_ / "meetings" / "m1" / "transcript.ndjson") == original; }, 30s));
  EXPECT_TRUE(support::eventually([&] { return !fs::exists(data_ / "meetings" / "m1" / "transcript.original.ndjson"); }, 30s));
  EXPECT_TRUE(support::eventually([&] { return exported() == kExport; }, 30s)) << exported();
  EXPECT_TRUE(support::eventually([&] { return export_digest_holds(); }, 30s));
  // The menu of a complete meeting with its Markdown and no summary: neither the revert nor the
  // undo is offered any longer.
  click("meeting-more");
  const std::vector<std::string> offered{"Reveal Markdown", "Summarize", "Delete…"};
  EXPECT_TRUE(support::eventually([&] { return menu_labels() == offered; }, 30s)) << nlohmann::json(menu_labels()).dump();
  EXPECT_FALSE(element("transcript-undo").has_value());
  click("meeting-more");
  EXPECT_TRUE(support::eventually([&] { return !element("meeting-actions-menu").has_value(); }, 30s));

  // Renaming writes the manifest's title.
  click("meeting-rename");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return element("rename-field").has_value(); }, 30s));
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(x11test::run({"xdotool", "type", "--delay", "20", "Budget plans"}), 0);
  ASSERT_EQ(x11test::run({"xdotool", "key", "Return"}), 0);
  EXPECT_TRUE(support::eventually(
      [&] {
        const auto manifest = nlohmann::json::parse(support::read_file(data_ / "meetings" / "m1" / "manifest.json"), nullptr, false);
        return manifest.is_object() && manifest.value("title", "") == "Budget plans";
      },
      30s))
      << support::read_file(data_ / "meetings" / "m1" / "manifest.json");
  EXPECT_TRUE(support::eventually([&] { return text_of("detail-title") == "Budget plans"; }, 30s));
  EXPECT_TRUE(support::eventually([&] { return exported().starts_with("# Budget plans\n"); }, 30s)) << exported();
  EXPECT_TRUE(support::eventually([&] { return export_digest_holds(); }, 30s));

  // Playing: a stream appears on the sound server and the time moves on; a second press pauses,
  // and the time then stands still.
  click("playback-toggle");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] { return !pulse_->pactl({"list", "short", "sink-inputs"}).empty(); }, 60s))
      << process_log();
  EXPECT_TRUE(support::eventually([&] { return playback_time() != "00:00 / 00:20" && !playback_time().empty(); }, 30s))
      << playback_time() << process_log();
  click("playback-toggle");
  std::string paused;
  EXPECT_TRUE(support::eventually(
      [&] {
        paused = playback_time();
        std::this_thread::sleep_for(1s);
        return playback_time() == paused;
      },
      30s))
      << paused;

  const auto before_delete = support::run(launch({"meetings", "list"}));
  EXPECT_NE(before_delete.out.find("Budget plans"), std::string::npos) << before_delete.out << before_delete.err;
  choose_meeting_action("Delete…");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] { return text_of("meeting-confirm-delete") == "Trash recording & Markdown"; }, 30s));
  EXPECT_TRUE(fs::exists(data_ / "meetings" / "m1")) << "nothing goes before the confirmation";
  click("meeting-confirm-delete");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] { return fs::exists(data_ / "xdg" / "Trash" / "files" / "m1"); }, 30s)) << process_log();
  EXPECT_TRUE(fs::exists(data_ / "xdg" / "Trash" / "info" / "m1.trashinfo"));
  EXPECT_TRUE(fs::exists(data_ / "xdg" / "Trash" / "files" / export_.filename()));
  EXPECT_TRUE(fs::exists(data_ / "xdg" / "Trash" / "info" / (export_.filename().string() + ".trashinfo")));
  EXPECT_FALSE(fs::exists(export_));
  EXPECT_FALSE(fs::exists(data_ / "meetings" / "m1"));
  EXPECT_TRUE(support::eventually([&] { return !element("meeting-m1").has_value(); }, 30s));
  const auto listed = support::run(launch({"meetings", "list"}));
  EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
  EXPECT_EQ(listed.out.find("Budget plans"), std::string::npos) << listed.out;

  // Another pane is reported as the window's; the developer channel's show-pane brings the
  // Meetings pane back.
  ASSERT_EQ(support::run(launch({"window", "show", "history"})).status, 0);
  EXPECT_TRUE(support::eventually([&] { return window_status() == R"({"open":true,"pane":"history"})"; }, 30s))
      << window_status();
  EXPECT_TRUE(support::eventually([&] { return text_of("pane-title").value_or("Meetings") != "Meetings"; }, 30s));
  (void)developer(R"({"command":"show-pane","pane":"meetings"})");
  EXPECT_TRUE(support::eventually([&] { return text_of("pane-title") == "Meetings"; }, 30s)) << text_of("pane-title").value_or("(none)");

  // A failed call that kept its audio is transcribed again by the stand-in: its row loses
  // "Failed", and its transcript holds the stand-in's words.
  ASSERT_EQ(support::run(launch({"window", "show", "settings"})).status, 0);
  click("tavrin-sign-in");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return fs::exists(data_ / "tavrin-account.json"); }, 30s)) << process_log();
  ASSERT_EQ(support::run(launch({"window", "show", "meetings"})).status, 0);
  write_failed_call(data_ / "meetings" / "f1", speech_);
  ASSERT_TRUE(support::eventually([&] { return element("meeting-f1").has_value(); }, 30s));
  click("meeting-f1");
  if (HasFatalFailure()) return;
  // The failure shows in the panel that offers the retry, not as a notice of its own.
  EXPECT_TRUE(support::eventually([&] { return element_in("transcription-error", "title").value_or(nlohmann::json::object()).value("text", "") == "Transcription failed."; }, 30s));
  EXPECT_EQ(element_in("transcription-error", "detail").value_or(nlohmann::json::object()).value("text", ""), "The connection dropped");
  EXPECT_FALSE(element("recording-error").has_value());
  EXPECT_EQ(element_in("meeting-detail", "label").value_or(nlohmann::json::object()).value("text", ""), "Failed") << "the status chip";
  // The panel says "Transcribing…" from the click until the meeting's files say it is being
  // transcribed, and then the status chip says so (the panel goes with the failure): a busy
  // machine's first look may come after the panel's moment. The stand-in holds the first upload's
  // answer back, so that the chip's moment lasts.
  cloud_.script("POST", "/api/v1/recognition/uploads", {nlohmann::json{{"delay_ms", 5000}}});
  click("transcribe-again");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually(
      [&] {
        return text_of("transcribe-again-pending") == "Transcribing…" ||
               element_in("meeting-detail", "label").value_or(nlohmann::json::object()).value("text", "") == "Transcribing";
      },
      30s));
  nlohmann::json again;
  EXPECT_TRUE(support::eventually(
      [&] {
        again = nlohmann::json::parse(support::read_file(data_ / "meetings" / "f1" / "manifest.json"), nullptr, false);
        return again.is_object() && again.value("status", "") == "complete";
      },
      60s))
      << again.dump() << process_log();
  EXPECT_FALSE(cloud_.requests("POST", "/api/v1/recognition/uploads").empty());
  for (const char* track : {"system", "microphone"}) {
    EXPECT_EQ(again.value(track, nlohmann::json::object()).value("text", ""), "whole") << track;
  }
  EXPECT_NE(support::read_file(data_ / "meetings" / "f1" / "transcript.ndjson").find("Hello"), std::string::npos);
  EXPECT_TRUE(support::eventually(
      [&] { return text_of("meeting-f1").value_or("Failed").find("Failed") == std::string::npos; }, 30s))
      << text_of("meeting-f1").value_or("(not listed)");
  const auto shown = support::run(launch({"meetings", "show", "f1"}));
  EXPECT_NE(shown.out.find("Hello world."), std::string::npos) << shown.out << shown.err;

  live_transcript_scrolls_follows_and_fades();
  quit();
}

}  // namespace

namespace {

// `tavrin app --labs`: the sidebar lists Labs, a click opens the page as its golden picture
// shows it, and with no mail app "Send feedback" leaves the address on the clipboard.
TEST_F(MainWindowSignIn, TheLabsPageOpensFromTheSidebarAndFeedbackWithoutAMailAppCopiesTheAddress) {
  for (const char* tool : {"import", "convert", "xclip"}) {
    if (!x11test::have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  extra_env_["BROWSER"] = "false";
  start({"app", "--labs"});
  if (HasFatalFailure()) return;
  click("nav-labs");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return element("labs-store").has_value(); }, 30s)) << process_log();
  expect_window_like("main_window_labs.png");
  if (HasFatalFailure()) return;

  click("send-feedback");
  if (HasFatalFailure()) return;
  std::string pasted;
  EXPECT_TRUE(support::eventually(
      [&] {
        pasted.clear();
        return x11test::run({"xclip", "-o", "-selection", "clipboard"}, &pasted) == 0 && pasted == "feedback@tavrin.app";
      },
      30s))
      << pasted << process_log();
  quit();
}

// "Copy email address" of the Labs page leaves the feedback address on the clipboard, whatever
// the mail app.
TEST_F(MainWindowSignIn, TheLabsPagesCopyEmailAddressLeavesTheFeedbackAddressOnTheClipboard) {
  if (!x11test::have("xclip")) GTEST_SKIP() << "xclip is not installed";
  start({"app", "--labs"});
  if (HasFatalFailure()) return;
  click("nav-labs");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return element("copy-feedback-email").has_value(); }, 60s)) << process_log();
  click("copy-feedback-email");
  if (HasFatalFailure()) return;
  std::string pasted;
  EXPECT_TRUE(support::eventually(
      [&] {
        pasted.clear();
        return x11test::run({"xclip", "-o", "-selection", "clipboard"}, &pasted) == 0 && pasted == "feedback@tavrin.app";
      },
      30s))
      << pasted << process_log();
  quit();
}

// "Run setup again" of the Labs page takes the window back to the first run, and onboarding is
// marked to show again.
TEST_F(MainWindowSignIn, TheLabsPagesRunSetupAgainOpensTheFirstRun) {
  start({"app", "--labs"});
  if (HasFatalFailure()) return;
  click("nav-labs");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return element("restart-onboarding").has_value(); }, 60s)) << process_log();
  ASSERT_FALSE(element("first-run").has_value());
  click("restart-onboarding");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] { return element("first-run").has_value(); }, 30s)) << process_log();
  EXPECT_TRUE(fs::exists(data_ / "onboarding-pending"));
  EXPECT_FALSE(fs::exists(data_ / "onboarding-complete"));
  quit();
}

}  // namespace

namespace {

// A signed-in app whose microphone is a fixture of spoken words, and a cloud that stops
// answering once the listener runs.
//
// The meetings pane's tests that take the cloud nowhere share one app: each begins on the pane's
// list with every folder it needs written before the app started, and a test that fails ends the
// shared app, so the next starts a fresh one.
class MainWindowFailures : public AppSharingSuite<MainWindowFailures> {
 public:
  static bool shares_app(const std::string& name) {
    return name == "WithoutAFolderChooserTheTranscriptFolderIsTyped" || name == "AtTheSmallestWindowTheMeetingDetailKeepsItsWidth";
  }

 protected:
  // The app running on from a test before, back on the meetings pane's list, or a fresh one.
  void start() {
    if (!app_) {
      MainWindowApp::start();
      return;
    }
    ASSERT_TRUE(app_->running()) << process_log();
    ASSERT_TRUE(mapped()) << process_log();
    ASSERT_EQ(support::run(launch({"window", "show", "meetings"})).status, 0);
    ASSERT_TRUE(support::eventually([&] {
      if (is_listed("meeting-n1") == true) return true;
      (void)try_click("segment0");
      return false;
    }, 60s)) << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump() << process_log();
  }
  // A finished meeting "n1" whose notes and export failed, with long errors.
  void write_meeting_with_errors() {
    const fs::path folder = data_ / "meetings" / "n1";
    if (fs::exists(folder / "manifest.json")) return;
    fs::create_directories(folder);
    support::write_file(folder / "manifest.json",
                        R"({"schema_version":1,"id":"n1","title":"Quarterly planning with the whole product team","status":"complete",)"
                        R"("created_at_ms":1741946400000,"duration_ms":20000,"app":"Zoom",)"
                        R"("notes_error":"The meeting's transcript could not be made, so there is nothing to summarize.",)"
                        R"("export_error":"could not create /media/backup/Tavrin Meetings: Permission denied",)"
                        R"("system":{"file":"system.wav","samples":0,"dropped_packets":0},)"
                        R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0}})");
    support::write_file(folder / "transcript.ndjson", "");
  }
  void SetUp() override {
    const bool running = app_.has_value();
    MainWindowApp::SetUp();
    if (IsSkipped()) return;
    // A meeting's upload retries a service that went away five times, two seconds more apart each
    // time, for each of its two tracks: a minute of the test's run. The shortened pause keeps the
    // six sends.
    extra_env_ = {{"TAVRIN_URL", cloud_.url()},
                  {"TAVRIN_AUDIO_FIXTURE", (data_ / "speech.wav").string()},
                  {"TAVRIN_TEST_RETRY_PAUSE_MS", "100"}};
    if (running) return;
    // The shared app lists the meeting the last of its tests opens from its start.
    if (sharing()) write_meeting_with_errors();
    write_signed_in_account(data_.path());
    support::write_file(data_ / "settings.json", R"({"language_detection": false, "ui_language": "en"})");
    fs::create_directories(data_ / "speech");
    const auto words = support::spoken_words(data_ / "speech", "Please send the report by Friday");
    if (words.size() < 16000) GTEST_SKIP() << "espeak-ng and sox make the speech; scripts/setup installs them";
    std::vector<float> padded(8000, 0.0F);
    padded.insert(padded.end(), words.begin(), words.end());
    padded.resize(padded.size() + 8000, 0.0F);
    write_wav(data_ / "speech.wav", padded);
  }
  // Waits for the listener to run, then takes the cloud away.
  void lose_the_cloud() {
    ASSERT_TRUE(support::eventually([&] {
      const auto status = support::run(launch({"status", "--json"}));
      return status.status == 0 && nlohmann::json::parse(status.out, nullptr, false)["listener"]["running"] == true;
    }, 90s)) << process_log();
    cloud_.stop();
  }
};

TEST_F(MainWindowFailures, ADictationTheCloudCannotTakeSaysWhyOnTheDictationPage) {
  start();
  if (HasFatalFailure()) return;
  lose_the_cloud();
  if (HasFatalFailure()) return;
  const auto shown = support::run(launch({"window", "show", "dictation"}));
  ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
  EXPECT_EQ(is_listed("failure"), false);

  const auto started = support::run(launch({"dictation", "start"}));
  ASSERT_EQ(started.status, 0) << started.out << started.err << process_log();
  std::this_thread::sleep_for(3s);
  const auto stopped = support::run(launch({"dictation", "stop"}));
  EXPECT_EQ(stopped.status, 0) << stopped.out << stopped.err;

  // The status row says that the dictation failed and why, under "Ready anywhere".
  std::string failure;
  EXPECT_TRUE(support::eventually([&] { return !(failure = text_of("failure").value_or("")).empty(); }, 60s))
      << process_log();
  EXPECT_TRUE(failure.starts_with("Last dictation failed: ")) << failure;
  EXPECT_GT(failure.size(), std::string("Last dictation failed: ").size() + 8) << failure;
  keep_window("dictation-failed.png");
  quit();
}

// Three dictations that fail for the same cause leave one message, the latest, standing over the
// pane beside the sidebar: the sidebar keeps its place and its height.
TEST_F(MainWindowFailures, ADictationFailureThatRepeatsKeepsOneMessageBesideTheSidebar) {
  start();
  if (HasFatalFailure()) return;
  lose_the_cloud();
  if (HasFatalFailure()) return;
  ASSERT_EQ(support::run(launch({"window", "show", "dictation"})).status, 0);
  std::optional<nlohmann::json> sidebar;
  ASSERT_TRUE(support::eventually([&] { return (sidebar = in_place("sidebar")).has_value(); }, 30s)) << process_log();
  const auto failures = [&] {
    const std::string log = process_log();
    std::size_t count = 0;
    for (auto at = log.find("dictation failed"); at != std::string::npos; at = log.find("dictation failed", at + 1)) ++count;
    return count;
  };
  const auto notices = [&] {
    std::vector<nlohmann::json> shown;
    const auto listing = elements();
    if (!listing || !listing->is_object()) return shown;
    for (const auto& e : listing->value("elements", nlohmann::json::array())) {
      if (e.is_object() && e.value("key", "").starts_with("window-notice-")) shown.push_back(e);
    }
    return shown;
  };
  for (std::size_t take = 1; take <= 3; ++take) {
    SCOPED_TRACE("dictation " + std::to_string(take));
    const auto started = support::run(launch({"dictation", "start"}));
    ASSERT_EQ(started.status, 0) << started.out << started.err << process_log();
    std::this_thread::sleep_for(2s);
    (void)support::run(launch({"dictation", "stop"}));
    ASSERT_TRUE(support::eventually([&] { return failures() >= take && !notices().empty(); }, 90s)) << process_log();
  }
  std::vector<nlohmann::json> shown;
  ASSERT_TRUE(support::eventually([&] { return (shown = notices()).size() == 1 && in_place(shown[0]["key"].get<std::string>()).has_value(); }, 30s))
      << shown.size() << " messages: " << nlohmann::json(shown).dump();
  std::optional<nlohmann::json> after;
  ASSERT_TRUE(support::eventually([&] { return (after = in_place("sidebar")).has_value(); }, 30s));
  EXPECT_TRUE(settled(*sidebar, *after)) << sidebar->dump() << " then " << after->dump();
  const auto& notice = shown[0]["rect"];
  const auto& side = (*after)["rect"];
  EXPECT_GE(notice[0].get<double>(), side[0].get<double>() + side[2].get<double>()) << "beside the sidebar, not over it";
  keep_window("dictation-failed-repeatedly.png");
  quit();
}

// The meeting is recorded whole; only its transcript cannot be made, since the cloud went away
// before the recording stopped. Nothing says that the transcript is ready.
TEST_F(MainWindowFailures, AMeetingWhoseTranscriptFailsSaysWhatHappened) {
  if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
  support::PulseServer sound;
  sound.add_null_sink("speakers", "Speakers");
  sound.set_default_sink("speakers");
  sound.add_pipe_source("desk_mic", "Desk microphone", "", "float32le", 16000, 1);
  sound.set_default_source("desk_mic");
  support::write_file(data_ / "settings.json",
                      R"({"language_detection": false, "ui_language": "en", "meetings": {"enabled": true}})");
  start();
  if (HasFatalFailure()) return;
  const auto record = support::run(launch({"meetings", "record", "--title", "Standup"}));
  ASSERT_EQ(record.status, 0) << record.out << record.err << process_log();
  const auto remote = support::spoken_words(data_ / "speech", "Hello world, this is the remote side of the meeting");
  const fs::path remote_raw = support::write_raw_floats(data_ / "remote.raw", remote);
  {
    support::Child played(support::paplay_raw("speakers", remote_raw));
    played.wait();
  }
  std::this_thread::sleep_for(2s);
  lose_the_cloud();
  if (HasFatalFailure()) return;
  const auto stop = support::run(launch({"meetings", "stop"}));
  EXPECT_EQ(stop.status, 0) << stop.err;
  const fs::path folder = fs::directory_iterator(data_ / "meetings")->path();
  nlohmann::json manifest;
  ASSERT_TRUE(support::eventually(
      [&] {
        manifest = nlohmann::json::parse(support::read_file(folder / "manifest.json"), nullptr, false);
        return manifest.is_object() && (manifest["status"] == "complete" || manifest["status"] == "failed");
      },
      120s))
      << manifest.dump() << process_log();
  EXPECT_EQ(manifest["status"], "failed") << manifest.dump();
  // Every send was made before the upload gave up.
  EXPECT_NE(process_log().find("tavrin recognition job failed job=\"-\""), std::string::npos) << process_log();
  EXPECT_NE(process_log().find(" requests=6 "), std::string::npos) << process_log();
  // The Meetings pane opens with the banner: recorded, but no transcript.
  std::optional<nlohmann::json> title;
  ASSERT_TRUE(support::eventually([&] { return (title = element_in("meeting-runtime-error", "title")).has_value(); }, 60s))
      << process_log();
  EXPECT_EQ(title->value("text", ""), "Meeting recorded, but its transcript could not be made.");
  EXPECT_NE(element_in("meeting-runtime-error", "detail").value_or(nlohmann::json()).value("text", "").find("Standup: "),
            std::string::npos);
  // No capsule says that a transcript is ready.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(x11test::visible_window("Tavrin meeting"), "");
  EXPECT_EQ(process_log().find("meeting transcript ready"), std::string::npos);
  keep_window("meeting-failed-window.png");
  quit();
}

// No portal answers on the test's bus and zenity is not installed: choosing the transcript folder
// says so as a sentence and offers a field, where a typed path is saved; "Reveal" without a file
// manager says where the folder is.
TEST_F(MainWindowFailures, WithoutAFolderChooserTheTranscriptFolderIsTyped) {
  if (x11test::have("zenity")) GTEST_SKIP() << "zenity would answer";
  support::write_file(data_ / "settings.json",
                      R"({"language_detection": false, "ui_language": "en", "meetings": {"enabled": true}})");
  // An opener that finds no file manager, as xdg-open outside a desktop session.
  const fs::path bin = data_ / "bin";
  fs::create_directories(bin);
  support::write_file(bin / "xdg-open", "#!/bin/sh\nexit 3\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  extra_env_["PATH"] = bin.string() + ":" + std::getenv("PATH");
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(support::run(launch({"window", "show", "meetings"})).status, 0);
  click("segment1");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wheel_into_view([&] { return element("choose-meeting-folder"); })) << process_log();
  // Clicked again until the chooser's outcome shows, as a user would: on a loaded machine the
  // listing can place the button where the frames that follow the wheel have not drawn it yet.
  std::optional<nlohmann::json> error;
  const auto shown = [&] { return (error = element_in("meeting-folder-error", "copy")).has_value(); };
  ASSERT_TRUE(support::eventually([&] {
    if (shown()) return true;
    return try_click("choose-meeting-folder") && support::eventually(shown, 10s);
  }, 120s)) << process_log();
  EXPECT_EQ(error->value("text", ""), "This desktop has no folder chooser. Type the folder's path below and press Return.");
  ASSERT_TRUE(wheel_into_view([&] { return element("meeting-folder-path-field"); })) << process_log();
  keep_window("meeting-folder-typed.png");
  click("meeting-folder-path-field");
  if (HasFatalFailure()) return;
  const fs::path typed = data_ / "typed transcripts";
  ASSERT_EQ(x11test::run({"xdotool", "type", "--delay", "20", typed.string()}), 0);
  ASSERT_EQ(x11test::run({"xdotool", "key", "Return"}), 0);
  EXPECT_TRUE(support::eventually([&] {
    const auto settings = nlohmann::json::parse(support::read_file(data_ / "settings.json"), nullptr, false);
    return settings.is_object() && settings["meetings"].value("output_folder", "") == typed.string();
  }, 60s)) << support::read_file(data_ / "settings.json");
  EXPECT_TRUE(fs::is_directory(typed));
  EXPECT_TRUE(support::eventually([&] { return is_listed("meeting-folder-error") == false; }, 30s));

  click("reveal-meeting-folder");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return (error = element_in("meeting-folder-error", "copy")).has_value(); }, 60s))
      << process_log();
  EXPECT_EQ(error->value("text", ""), "No file manager opened the folder. It is " + typed.string());
  if (std::getenv("TAVRIN_GOLDEN_OUT")) std::this_thread::sleep_for(2s);  // the rows under it glide down
  keep_window("meeting-folder-unrevealed.png");
  quit();
}

// The browser never comes back from the first sign-in: "Try again" on the account step ends it
// and opens the sign-in page again, at once.
TEST_F(MainWindowApp, TryAgainWhileASignInIsPendingStartsANewOne) {
  if (!fs::exists("/usr/bin/xdg-open")) GTEST_SKIP() << "xdg-open is missing";
  if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
  pend_first_run();
  support::PulseServer sound;
  speakers_only(sound);
  support::CloudStandIn cloud;
  use_sign_in_browser(cloud, "exit 0\n");
  const auto opened = [&] {
    std::error_code error;
    if (!fs::exists(data_ / "opened", error)) return std::size_t{0};
    const std::string text = support::read_file(data_ / "opened");
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return element_in("page-account", "title").has_value(); }, 60s)) << process_log();
  if (const char* out = std::getenv("TAVRIN_GOLDEN_OUT")) {
    std::string id;
    if (x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id) == 0)
      x11test::run({"import", "-window", id.substr(0, id.find('\n')), "png:" + (fs::path(out) / "first-run-account.png").string()},
                   nullptr, {}, 30s);
  }
  // The language picker reads globe, language, chevron from left to right.
  const auto globe = element_in("control", "globe");
  const auto chevron = element_in("control", "chevron");
  ASSERT_TRUE(globe && chevron);
  EXPECT_LT((*globe)["rect"][0].get<double>(), (*chevron)["rect"][0].get<double>());
  click("sign-in");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return opened() == 1; }, 60s)) << process_log();
  ASSERT_TRUE(support::eventually([&] { return text_of("sign-in").value_or("") == "Try again"; }, 30s)) << process_log();
  click("sign-in");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] { return opened() == 2; }, 30s)) << process_log();
  // The new sign-in is pending again once the window has heard of it.
  EXPECT_TRUE(support::eventually([&] { return text_of("sign-in").value_or("") == "Try again"; }, 30s))
      << text_of("sign-in").value_or("(none)");
  quit();
}

// At the window's smallest size the meeting detail keeps room to read its notices: the list
// yields first, and a long error wraps by words.
TEST_F(MainWindowFailures, AtTheSmallestWindowTheMeetingDetailKeepsItsWidth) {
  support::write_file(data_ / "settings.json",
                      R"({"language_detection": false, "ui_language": "en", "meetings": {"enabled": true}})");
  write_meeting_with_errors();
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(support::run(launch({"window", "show", "meetings"})).status, 0);
  click("meeting-n1");
  if (HasFatalFailure()) return;
  std::string id;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id), 0);
  id = id.substr(0, id.find('\n'));
  ASSERT_EQ(x11test::run({"xdotool", "windowsize", id, "860", "560"}), 0);
  std::optional<nlohmann::json> card;
  std::optional<nlohmann::json> list;
  ASSERT_TRUE(support::eventually([&] {
    card = element("detail-card");
    list = element("list-column");
    return card && list && (*card)["rect"][0].get<double>() + (*card)["rect"][2].get<double>() < 860.5 &&
           element_in("notes-error", "title").has_value();
  }, 60s)) << process_log();
  // The narrower layout glides into place: its widths are read once both have come to rest.
  ASSERT_TRUE(support::eventually([&] { return (card = in_place("detail-card")) && (list = in_place("list-column")); }, 30s))
      << "the detail card or the list column still moves: " << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  EXPECT_GE((*card)["rect"][2].get<double>(), 340.0) << card->dump();
  EXPECT_LT((*list)["rect"][2].get<double>(), 316.0) << list->dump();
  // The notice's title is one line of its full width: nothing of it is cut.
  const auto title = element_in("notes-error", "title");
  ASSERT_TRUE(title);
  EXPECT_LE((*title)["rect"][0].get<double>() + (*title)["rect"][2].get<double>(),
            (*card)["rect"][0].get<double>() + (*card)["rect"][2].get<double>()) << title->dump();
  keep_window("meeting-detail-smallest.png");
  quit();
}

// The Dictation and General pages as a user reaches them: `tavrin window show` selects each, a
// "settings.json" that is no JSON shows its error on General and in the listener's section on
// Dictation, and an X11 desktop gets no commands to bind.
TEST_F(MainWindowApp, TheSettingsPagesOpenFromTheCommandLineAndShowADamagedSettingsFile) {
  support::write_file(data_ / "settings.json", "{not json");
  start();
  if (HasFatalFailure()) return;
  const auto show = [&](const std::string& pane) {
    const auto shown = support::run(launch({"window", "show", pane}));
    EXPECT_EQ(shown.status, 0) << pane << ": " << shown.out << shown.err;
  };
  const auto listed = [&] { return developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump(); };

  show("settings");
  std::optional<nlohmann::json> error;
  ASSERT_TRUE(support::eventually([&] { return (error = element_in("save-error", "error")).has_value(); }, 60s))
      << listed() << process_log();
  EXPECT_NE(error->value("text", "").find("settings.json"), std::string::npos) << error->dump();
  EXPECT_TRUE(element("application").has_value()) << listed();

  show("dictation");
  ASSERT_TRUE(support::eventually([&] { return element_in("listening", "error").has_value(); }, 30s))
      << listed() << process_log();
  EXPECT_FALSE(element("save-error").has_value()) << "the listener's section carries the error here";
  // An X11 session: Tavrin's own shortcut works, so no commands to bind in the desktop's settings;
  // and with the settings unread, Labs › Settings search is off and no search field shows.
  EXPECT_EQ(is_listed("no-portal"), std::optional<bool>(false)) << listed();
  EXPECT_EQ(is_listed("hold"), std::optional<bool>(false)) << listed();
  EXPECT_EQ(is_listed("settings-search"), std::optional<bool>(false)) << listed();

  // A second launch with a link hands it to the running app, which shows General, and ends well.
  const auto linked = support::run(launch({"app", "tavrin://settings/general"}));
  EXPECT_EQ(linked.status, 0) << linked.out << linked.err;
  EXPECT_TRUE(support::eventually([&] { return element("save-error").has_value(); }, 30s)) << listed() << process_log();
  EXPECT_EQ(support::read_file(data_ / "settings.json"), "{not json") << "nothing was saved over the damaged file";
  quit();
}

// The "Volume while recording" slider on the Dictation page's Advanced fold, dragged with the real
// pointer: a press, moves over the track and the release at its middle write "settings.json"
// once, with `recording_duck_volume` 0.5; a cancelled drag writes nothing and leaves a later
// change of the setting visible.
TEST_F(MainWindowApp, TheDuckVolumeSliderSavesOnceAtTheEndOfARealDrag) {
  const auto settings = data_ / "settings.json";
  support::write_file(settings, R"({"language_detection": false, "ui_language": "en", "recording_audio_behavior": "duck"})");
  start();
  if (HasFatalFailure()) return;
  const auto listed = [&] { return developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump(); };
  const auto shown = support::run(launch({"window", "show", "dictation"}));
  ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
  // The Advanced fold and the slider in it lie below the window's fold.
  ASSERT_TRUE(wheel_into_view([&] { return element("advanced-toggle"); })) << listed();
  click("advanced-toggle");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wheel_into_view([&] { return element_in("recording-duck-slider", "track"); })) << listed() << process_log();
  std::optional<nlohmann::json> track;
  ASSERT_TRUE(support::eventually(
      [&] {
        const auto before = element_in("recording-duck-slider", "track");
        if (!before) return false;
        std::this_thread::sleep_for(500ms);
        track = element_in("recording-duck-slider", "track");
        return track && (*track)["rect"] == (*before)["rect"];
      },
      60s))
      << listed() << process_log();
  EXPECT_EQ(element_in("recording-duck-slider", "value").value_or(nlohmann::json())["text"], "20%");
  const auto rect = (*track)["rect"];
  ASSERT_NEAR(rect[2].get<double>(), 200.0, 0.5) << track->dump();
  const int left = static_cast<int>(rect[0].get<double>());
  const int y = static_cast<int>(rect[1].get<double>() + rect[3].get<double>() / 2);
  std::string id;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id), 0);
  id = id.substr(0, id.find('\n'));
  FolderWatch watch(data_.path());
  ASSERT_TRUE(watch.ok()) << "inotify: " << errno;
  const auto pointer = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(x11test::run(args), 0);
    std::this_thread::sleep_for(150ms);
  };
  pointer({"mousemove", "--window", id, std::to_string(left + 30), std::to_string(y)});
  pointer({"mousedown", "1"});
  for (const int x : {60, 140, 180}) pointer({"mousemove", "--window", id, std::to_string(left + x), std::to_string(y)});
  // The knob follows the pointer (about 93 %) while the setting is not written.
  EXPECT_TRUE(support::eventually([&] {
    const auto value = element_in("recording-duck-slider", "value");
    return value && (*value)["text"].get<std::string>().starts_with("9");
  }, 30s)) << listed();
  EXPECT_EQ(watch.replaced("settings.json"), 0) << "nothing is written while the drag lasts";
  pointer({"mousemove", "--window", id, std::to_string(left + 100), std::to_string(y)});
  pointer({"mouseup", "1"});
  ASSERT_TRUE(support::eventually([&] {
    const auto document = nlohmann::json::parse(support::read_file(settings), nullptr, false);
    return !document.is_discarded() && document.contains("recording_duck_volume") &&
           std::abs(document["recording_duck_volume"].get<double>() - 0.5) < 1e-6;
  }, 30s)) << support::read_file(settings) << process_log();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(watch.replaced("settings.json"), 1) << "one write for the whole drag";
  EXPECT_EQ(element_in("recording-duck-slider", "value").value_or(nlohmann::json())["text"], "50%");

  // A drag that Escape cancels writes nothing and puts the knob back; a later change from the
  // command line, which the window takes over from the running app, then shows.
  pointer({"mousemove", "--window", id, std::to_string(left + 30), std::to_string(y)});
  pointer({"mousedown", "1"});
  for (const int x : {60, 140, 180}) pointer({"mousemove", "--window", id, std::to_string(left + x), std::to_string(y)});
  EXPECT_TRUE(support::eventually([&] {
    const auto value = element_in("recording-duck-slider", "value");
    return value && (*value)["text"].get<std::string>().starts_with("9");
  }, 30s)) << listed();
  pointer({"key", "Escape"});
  pointer({"mouseup", "1"});
  EXPECT_TRUE(support::eventually([&] {
    return element_in("recording-duck-slider", "value").value_or(nlohmann::json())["text"] == "50%";
  }, 30s)) << listed();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(watch.replaced("settings.json"), 1) << "a cancelled drag writes nothing";
  const auto set = support::run(launch({"settings", "set", "recording_duck_volume", "0.3"}));
  ASSERT_EQ(set.status, 0) << set.out << set.err;
  EXPECT_TRUE(support::eventually([&] {
    return element_in("recording-duck-slider", "value").value_or(nlohmann::json())["text"] == "30%";
  }, 30s)) << listed() << process_log();
  quit();
}

namespace {

// `top` over a written pixel as the renderer blends them, in linear light, as it writes the
// result: sRGB-encoded bytes.
std::array<int, 3> written_over(const kivra::color::Color& top, const std::array<int, 3>& under) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", under[0], under[1], under[2]);
  const kivra::color::Color u = *kivra::color::hex(text);
  const float a = top.a;
  const kivra::color::Color out{top.r * a + u.r * (1 - a), top.g * a + u.g * (1 - a), top.b * a + u.b * (1 - a), 1.0F};
  const std::string hex = out.hex();
  return {std::stoi(hex.substr(1, 2), nullptr, 16), std::stoi(hex.substr(3, 2), nullptr, 16),
          std::stoi(hex.substr(5, 2), nullptr, 16)};
}

bool within_2(const std::array<int, 3>& a, const std::array<int, 3>& b) {
  for (std::size_t c = 0; c < 3; ++c) {
    if (std::abs(a[c] - b[c]) > 2) return false;
  }
  return true;
}

using window_shot::rgb_text;

}  // namespace

// The kit's scroll bar over the Dictation page, with the desktop's default overlay bars: hidden
// at rest, shown while the pointer is in the page's right 20 points, its thumb widening and
// taking the hover colour over its column; dragging the thumb's middle to the track's end
// scrolls the page to its very end, and a click in the track above the thumb pages back up.
TEST_F(MainWindowApp, TheScrollBarShowsNearThePointerAndItsThumbDragsThePageToItsEnd) {
  if (!x11test::have("import")) GTEST_SKIP() << "import is not installed (imagemagick)";
  support::write_file(data_ / "settings.json", R"({"language_detection": false, "ui_language": "en"})");
  start();
  if (HasFatalFailure()) return;
  const auto listed = [&] { return developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump(); };
  const auto shown = support::run(launch({"window", "show", "dictation"}));
  ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
  // With its Advanced rows open the page is taller than the window.
  click("advanced-toggle");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return element("advanced").has_value(); }, 30s)) << listed();
  // The page's viewport and its content, once the page's entrance has settled.
  std::optional<nlohmann::json> viewport;
  ASSERT_TRUE(support::eventually(
      [&] {
        const auto before = element_in("scroll-area", "scroll");
        if (!before) return false;
        std::this_thread::sleep_for(500ms);
        viewport = element_in("scroll-area", "scroll");
        return viewport && settled(*before, *viewport) && element_in("scroll-area/scroll", "inset").has_value();
      },
      60s))
      << listed() << process_log();
  const auto rect = (*viewport)["rect"];
  const double vx = rect[0].get<double>();
  const double vy = rect[1].get<double>();
  const double vw = rect[2].get<double>();
  const double vh = rect[3].get<double>();
  const auto content_top = [&]() -> std::optional<double> {
    const auto inset = element_in("scroll-area/scroll", "inset");
    return inset ? std::optional((*inset)["rect"][1].get<double>()) : std::nullopt;
  };
  const double content_height = (*element_in("scroll-area/scroll", "inset"))["rect"][3].get<double>();
  const double overflow = content_height - vh;
  ASSERT_GT(overflow, 100.0) << "the Dictation page is taller than the window";
  ASSERT_EQ(content_top(), vy);
  // The bar's geometry: a 6-point thumb 2 from the right edge (10 when hovered), in a track
  // inset 2 from the top and bottom.
  const double travel = vh - 4;
  const double length = std::min(std::max(travel * vh / (overflow + vh), 24.0), travel);
  const auto px = [](double v) { return static_cast<std::uint32_t>(v); };
  const std::uint32_t rest_x = px(vx + vw - 5);
  const std::uint32_t wide_x = px(vx + vw - 10);
  const std::uint32_t probe_y = px(vy + 2 + length / 2);

  std::string id;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id), 0);
  id = id.substr(0, id.find('\n'));
  const auto pointer = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    ASSERT_EQ(x11test::run(args), 0);
    std::this_thread::sleep_for(150ms);
  };
  const auto move_to = [&](double x, double y) {
    pointer({"mousemove", "--window", id, std::to_string(static_cast<int>(x)), std::to_string(static_cast<int>(y))});
  };
  const auto shot = [&] { return window_shot::rgb_of({"import", "-window", id}, data_.path()); };
  const auto& kit = kivra_theme_rozodedu::kit(true);

  // At rest, with the pointer over the sidebar, the bar is hidden: two pictures a second apart
  // agree where the thumb would show, and give what lies under it.
  move_to(100, 300);
  std::array<int, 3> under_rest{};
  std::array<int, 3> under_wide{};
  ASSERT_TRUE(support::eventually(
      [&] {
        const auto a = shot();
        std::this_thread::sleep_for(1s);
        const auto b = shot();
        if (!a || !b || a->at(rest_x, probe_y) != b->at(rest_x, probe_y) || a->at(wide_x, probe_y) != b->at(wide_x, probe_y)) {
          return false;
        }
        under_rest = b->at(rest_x, probe_y);
        under_wide = b->at(wide_x, probe_y);
        return true;
      },
      60s));

  // The pointer in the hot zone at the viewport's foot, left of the thumb's column: the bar
  // shows at rest width in `border_base`; nothing draws at the wide thumb's left half.
  const double foot = vy + vh - 10;
  move_to(vx + vw - 17, foot);
  const auto rest_colour = written_over(kit.border_base, under_rest);
  std::optional<window_shot::Shot> near;
  EXPECT_TRUE(support::eventually([&] { return (near = shot()) && within_2(near->at(rest_x, probe_y), rest_colour); }, 30s))
      << "the thumb shows near the pointer: " << (near ? rgb_text(near->at(rest_x, probe_y)) : "no picture") << " for "
      << rgb_text(rest_colour) << " over " << rgb_text(under_rest);
  if (near) {
    EXPECT_EQ(near->at(wide_x, probe_y), under_wide) << "the thumb at rest is 6 wide";
  }

  // Over the thumb's column it widens to 10 and takes `border_strong`.
  move_to(vx + vw - 5, foot);
  const auto wide_colour = written_over(kit.border_strong, under_wide);
  std::optional<window_shot::Shot> hovered;
  EXPECT_TRUE(support::eventually([&] { return (hovered = shot()) && within_2(hovered->at(wide_x, probe_y), wide_colour); }, 30s))
      << "the hovered thumb is 10 wide: " << (hovered ? rgb_text(hovered->at(wide_x, probe_y)) : "no picture") << " for "
      << rgb_text(wide_colour) << " over " << rgb_text(under_wide);
  if (const char* keep = std::getenv("TAVRIN_GOLDEN_OUT")) {
    x11test::run({"import", "-window", id, std::string("png:") + keep}, nullptr, {}, 30s);
  }

  // A drag from the thumb's middle to the track's end scrolls the page to exactly its end.
  move_to(vx + vw - 5, vy + 2 + length / 2);
  pointer({"mousedown", "1"});
  for (const double y : {vy + vh / 3, vy + vh * 2 / 3, vy + vh - 2}) move_to(vx + vw - 5, y);
  pointer({"mouseup", "1"});
  const auto at_end = [&] {
    const auto top = content_top();
    return top && std::abs(*top - (vy - overflow)) < 0.05;
  };
  EXPECT_TRUE(support::eventually(at_end, 30s))
      << "dragged to the end, the content's top is " << content_top().value_or(-1) << " for " << vy - overflow;

  // A click in the track above the thumb, now at the foot, pages up: the content comes down,
  // by at most what it can.
  move_to(vx + vw - 5, vy + 10);
  pointer({"click", "1"});
  EXPECT_TRUE(support::eventually(
      [&] {
        const auto top = content_top();
        return top && *top > vy - overflow + 1 && *top <= vy;
      },
      30s))
      << "after a page up the content's top is " << content_top().value_or(-1);
  quit();
}

// The running app offers no Activity page: the sidebar has no row for it, and the developer
// channel's show-pane refuses it and leaves the window on its pane.
TEST_F(MainWindowApp, TheRunningAppRefusesTheActivityPane) {
  support::write_file(data_ / "settings.json", R"({"language_detection": false, "ui_language": "en"})");
  start();
  if (HasFatalFailure()) return;
  const auto listed = [&] { return developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump(); };
  const auto shown = support::run(launch({"window", "show", "dictation"}));
  ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
  ASSERT_TRUE(support::eventually([&] { return element("nav-dictation").has_value(); }, 60s)) << listed() << process_log();
  EXPECT_TRUE(element("nav-history").has_value()) << listed();
  EXPECT_FALSE(element("nav-activity").has_value()) << listed();
  EXPECT_EQ(refusal(R"({"command":"show-pane","pane":"activity"})").dump(),
            R"({"code":"pane-unavailable","message":"the Kivra window has no Activity pane","status":"error"})");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(text_of("pane-title"), "Dictation") << listed();
  EXPECT_FALSE(element("activity-body").has_value()) << listed();
  quit();
}

// "Settings…" (Control+comma) in the focused window takes it from another page back to its
// default one, Dictation; Control with a number opens that section of the sidebar.
TEST_F(MainWindowApp, TheSettingsKeyTakesTheWindowToItsDefaultPageAndTheNumbersToTheirSections) {
  support::write_file(data_ / "settings.json", R"({"ui_language": "en"})");
  start();
  if (HasFatalFailure()) return;
  const auto listed = [&] { return developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump(); };
  ASSERT_EQ(support::run(launch({"window", "show", "history"})).status, 0);
  ASSERT_TRUE(support::eventually(
      [&] { return text_of("pane-title").value_or("").find("Dictation history") != std::string::npos; }, 60s))
      << listed() << process_log();
  EXPECT_FALSE(element("microphone-mode").has_value()) << listed();
  std::string id;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id), 0);
  id = id.substr(0, id.find('\n'));
  // The window may take the focus a moment after it maps; the press repeats until it lands.
  EXPECT_TRUE(support::eventually(
      [&] {
        x11test::run({"xdotool", "windowfocus", "--sync", id});
        x11test::run({"xdotool", "key", "ctrl+comma"});
        return element("microphone-mode").has_value();
      },
      60s))
      << listed() << process_log();
  // The guide's number shortcuts: Control+4 is the fourth section, Control+6 the last.
  for (const auto& [chord, title] : {std::pair{"ctrl+4", "Dictation history"}, std::pair{"ctrl+6", "User guide"},
                                     std::pair{"ctrl+1", "Dictation"}}) {
    EXPECT_TRUE(support::eventually(
        [&] {
          x11test::run({"xdotool", "key", chord});
          return text_of("pane-title").value_or("") == title;
        },
        60s))
        << chord << "\n" << listed();
  }
  quit();
}

// `tavrin window show dictation` lists the page's switches; a click on "Turn off the mic when not
// dictating" writes `release_microphone_while_idle` to "settings.json", and the switch reads on;
// clicks on "Enable on launch" write `enable_on_launch` false, then true.
TEST_F(MainWindowApp, TheDictationPageListsItsSwitchesAndAClickSavesOne) {
  const auto settings = data_ / "settings.json";
  support::write_file(settings, R"({"language_detection": false, "ui_language": "en"})");
  start();
  if (HasFatalFailure()) return;
  const auto listed = [&] { return developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump(); };
  const auto shown = support::run(launch({"window", "show", "dictation"}));
  ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
  ASSERT_TRUE(support::eventually([&] { return element("microphone-mode").has_value(); }, 60s)) << listed() << process_log();
  for (const auto* key : {"language-detection", "microphone-mode"}) {
    const auto row = element(key);
    ASSERT_TRUE(row) << key << listed();
    EXPECT_EQ(row->value("role", ""), "switch") << row->dump();
  }
  ASSERT_TRUE(wheel_into_view([&] { return element("microphone-mode"); })) << listed();
  click("microphone-mode");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] {
    const auto document = nlohmann::json::parse(support::read_file(settings), nullptr, false);
    return !document.is_discarded() && document.value("release_microphone_while_idle", false);
  }, 30s)) << support::read_file(settings) << process_log();
  EXPECT_TRUE(support::eventually([&] {
    const auto description = element_in("microphone-mode", "description");
    return description && description->value("text", "").starts_with("The mic opens only while you dictate");
  }, 30s)) << listed();
  // "Enable on launch", in the Advanced fold, flips its saved value at each click: off, then on
  // again.
  if (!element("enable-on-launch")) {
    ASSERT_TRUE(wheel_into_view([&] { return element("advanced-toggle"); })) << listed();
    click("advanced-toggle");
    if (HasFatalFailure()) return;
  }
  for (const bool expected : {false, true}) {
    ASSERT_TRUE(wheel_into_view([&] { return element("enable-on-launch"); })) << listed();
    click("enable-on-launch");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(support::eventually([&] {
      const auto document = nlohmann::json::parse(support::read_file(settings), nullptr, false);
      return !document.is_discarded() && document.contains("enable_on_launch") &&
             document["enable_on_launch"] == expected;
    }, 30s)) << expected << support::read_file(settings) << process_log();
  }
  quit();
}

// The shortcut fields as a user meets them on a German layout: a click on Paste last's field
// records, F12 is stored with its key code, and typed shortcuts go through the same rules in
// `tavrin settings set` with the app running and `settings apply` without it: the cancel
// shortcut needs a key, dictation may be a modifier alone, and "z" is the key that types z on
// this layout (the US Y).
TEST_F(MainWindowApp, AShortcutFieldRecordsAKeyAndSettingsSetReadsTypedKeysOnTheLayout) {
  if (!x11test::have("setxkbmap")) GTEST_SKIP() << "setxkbmap is not installed";
  support::Launch layout;
  layout.program = x11test::find_program("setxkbmap");
  layout.args = {"de"};
  ASSERT_EQ(support::run(layout).status, 0);
  const auto settings = data_ / "settings.json";
  support::write_file(settings, R"({"language_detection": false, "ui_language": "en"})");
  start();
  if (HasFatalFailure()) return;
  const auto listed = [&] { return developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump(); };
  const auto stored = [&](const char* key) {
    const auto document = nlohmann::json::parse(support::read_file(settings), nullptr, false);
    return document.is_object() && document.contains(key) ? document[key].value("keys", nlohmann::json()) : nlohmann::json();
  };
  ASSERT_EQ(support::run(launch({"window", "show", "dictation"})).status, 0);
  ASSERT_TRUE(support::eventually([&] { return element("advanced-toggle").has_value(); }, 60s)) << listed() << process_log();
  if (!element("paste-last-hotkey")) {
    ASSERT_TRUE(wheel_into_view([&] { return element("advanced-toggle"); })) << listed();
    click("advanced-toggle");
    if (HasFatalFailure()) return;
  }
  ASSERT_TRUE(wheel_into_view([&] { return element("paste-last-hotkey"); })) << listed();
  click("paste-last-hotkey");
  if (HasFatalFailure()) return;
  std::optional<nlohmann::json> prompt;
  ASSERT_TRUE(support::eventually([&] { return (prompt = element_in("paste-last-hotkey", "prompt")).has_value(); }, 30s))
      << listed();
  EXPECT_EQ((*prompt)["text"], "Press shortcut");
  ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$", "windowfocus", "--sync"}), 0);
  const auto f12 = nlohmann::json::parse(R"([{"code":111,"label":"F12"}])");
  // The host's keyboard watch can start after the prompt shows: pressed again while it records.
  ASSERT_TRUE(support::eventually([&] {
    if (stored("paste_last_hotkey") == f12) return true;
    if (element_in("paste-last-hotkey", "prompt")) {
      (void)x11test::run({"xdotool", "key", "F12"});
      return support::eventually([&] { return stored("paste_last_hotkey") == f12; }, 5s);
    }
    return false;
  }, 60s)) << support::read_file(settings) << process_log();
  EXPECT_TRUE(support::eventually([&] {
    const auto cap = element_in("paste-last-hotkey", "cap0");
    return cap && (*cap)["text"] == "F12";
  }, 30s)) << listed();

  const auto typed = [&] {
    const auto before = support::read_file(settings);
    const auto refused = support::run(launch({"settings", "set", "cancel_hotkey", "option"}));
    EXPECT_NE(refused.status, 0);
    EXPECT_NE((refused.out + refused.err).find("Add a key"), std::string::npos) << refused.out << refused.err;
    EXPECT_EQ(support::read_file(settings), before);
    const auto dictation = support::run(launch({"settings", "set", "dictation_hotkey", "option"}));
    EXPECT_EQ(dictation.status, 0) << dictation.out << dictation.err;
    EXPECT_EQ(stored("dictation_hotkey"), nlohmann::json::parse(R"([{"modifier":"option","side":"any"}])"))
        << support::read_file(settings);
    const auto z = support::run(launch({"settings", "set", "paste_last_hotkey", "option+shift+z"}));
    EXPECT_EQ(z.status, 0) << z.out << z.err;
    EXPECT_EQ(stored("paste_last_hotkey"),
              nlohmann::json::parse(R"([{"modifier":"option","side":"any"},{"modifier":"shift","side":"any"},)"
                                    R"({"code":16,"label":"Z"}])"))
        << support::read_file(settings);
  };
  typed();
  quit();
  // Without a running app `settings set` only says so; `settings apply` reads the same shortcuts
  // here, through the same rules and this process's own view of the layout.
  support::write_file(settings, R"({"language_detection": false, "ui_language": "en"})");
  const auto apply = [&](const char* values) {
    const auto file = data_ / "values.json";
    support::write_file(file, values);
    return support::run(launch({"settings", "apply", file.string()}));
  };
  const auto before = support::read_file(settings);
  const auto refused = apply(R"({"cancel_hotkey": "option"})");
  EXPECT_NE(refused.status, 0);
  EXPECT_NE((refused.out + refused.err).find("Add a key"), std::string::npos) << refused.out << refused.err;
  EXPECT_EQ(support::read_file(settings), before);
  const auto taken = apply(R"({"dictation_hotkey": "option", "paste_last_hotkey": "option+shift+z"})");
  EXPECT_EQ(taken.status, 0) << taken.out << taken.err;
  EXPECT_EQ(stored("dictation_hotkey"), nlohmann::json::parse(R"([{"modifier":"option","side":"any"}])"))
      << support::read_file(settings);
  EXPECT_EQ(stored("paste_last_hotkey"),
            nlohmann::json::parse(R"([{"modifier":"option","side":"any"},{"modifier":"shift","side":"any"},)"
                                  R"({"code":16,"label":"Z"}])"))
      << support::read_file(settings);
}

// The General page lists the server's keyboard layouts (`setxkbmap -layout us,ee`) with their
// dictation language: US English suggests English, and picking Estonian for it saves the mapping.
TEST_F(MainWindowApp, TheKeyboardLayoutsRowsSuggestTheirLanguageAndSaveAPick) {
  if (!x11test::have("setxkbmap")) GTEST_SKIP() << "setxkbmap is not installed";
  support::Launch layouts;
  layouts.program = x11test::find_program("setxkbmap");
  layouts.args = {"-layout", "us,ee"};
  ASSERT_EQ(support::run(layouts).status, 0);
  const auto settings = data_ / "settings.json";
  support::write_file(settings, R"({"language_detection": false, "ui_language": "en",)"
                                R"( "keyboard_language": {"enabled": true, "mappings": {}}})");
  start();
  if (HasFatalFailure()) return;
  const auto listed = [&] { return developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump(); };
  const auto shown = support::run(launch({"window", "show", "settings"}));
  ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
  std::optional<nlohmann::json> names[2];
  ASSERT_TRUE(support::eventually([&] {
    names[0] = element_in("input-source0", "name");
    names[1] = element_in("input-source1", "name");
    return names[0] && names[1];
  }, 60s)) << listed() << process_log();
  std::string us = "input-source0";
  if ((*names[1])["text"].get<std::string>().find("US") != std::string::npos) us = "input-source1";
  const std::string k = us.substr(std::string("input-source").size());
  EXPECT_EQ(element_in(us, "value").value_or(nlohmann::json())["text"], "Don't switch") << listed();
  click("input-source-language" + k + "-trigger");
  if (HasFatalFailure()) return;
  // The options of the open list, in order: "Don't switch", then English marked as suggested.
  std::optional<nlohmann::json> second;
  ASSERT_TRUE(support::eventually([&] { return (second = element_in("option1", "label")).has_value(); }, 30s)) << listed();
  EXPECT_EQ((*second)["text"], "English \u00b7 Suggested");
  // Estonian lies below the open list's fold: the wheel over the list brings its option into view.
  std::string estonian;
  ASSERT_TRUE(support::eventually([&] {
    const auto listing = developer(R"({"command":"elements"})");
    if (!listing || !listing->is_object()) return false;
    for (const auto& e : listing->value("elements", nlohmann::json::array())) {
      const std::string path = e.is_object() ? e.value("key_path", "") : "";
      const auto at = path.rfind("/option");
      if (e.is_object() && e.value("key", "") == "label" && e.value("text", "") == "Estonian" && at != std::string::npos) {
        estonian = path.substr(at + 1, path.find('/', at + 1) - at - 1);
        return true;
      }
    }
    return false;
  }, 30s)) << listed();
  std::string id;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id), 0);
  id = id.substr(0, id.find('\n'));
  ASSERT_TRUE(support::eventually([&] {
    const auto box = element("listbox");
    const auto row = element(estonian);
    if (!box || !row) return false;
    const double top = (*box)["rect"][1].get<double>(), bottom = top + (*box)["rect"][3].get<double>();
    const double row_top = (*row)["rect"][1].get<double>(), row_bottom = row_top + (*row)["rect"][3].get<double>();
    if (row_top >= top && row_bottom <= bottom) return true;
    const int x = static_cast<int>((*box)["rect"][0].get<double>() + (*box)["rect"][2].get<double>() / 2);
    const int y = static_cast<int>((top + bottom) / 2);
    (void)x11test::run({"xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "5"});
    std::this_thread::sleep_for(300ms);
    return false;
  }, 60s)) << estonian << listed();
  click(estonian);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] {
    const auto document = nlohmann::json::parse(support::read_file(settings), nullptr, false);
    return !document.is_discarded() && document["keyboard_language"]["mappings"].value("us", "") == "et";
  }, 30s)) << support::read_file(settings) << process_log();
  EXPECT_TRUE(support::eventually([&] { return element_in(us, "value").value_or(nlohmann::json())["text"] == "Estonian"; }, 30s))
      << listed();
  quit();
}

}  // namespace

namespace {

// The window the app opens at start-up, with nobody touching it after: a screen reader that was
// running before the app started learns of the window from what the application announces, and
// one that comes to it while it sits idle finds it and its buttons. The main window and the
// first-run page, each in an app of its own.
TEST_F(MainWindowApp, AScreenReaderFindsTheWindowOpenedAtStartUpWhileItSitsIdle) {
  if (const auto why = ScreenReader::unavailable()) GTEST_SKIP() << *why;
  for (const bool first_run : {false, true}) {
    SCOPED_TRACE(first_run ? "first run" : "main window");
    if (first_run) pend_first_run();
    const ScreenReader reader(bus_->address(), data_ / (first_run ? "a11y-first" : "a11y"));
    ASSERT_TRUE(reader.enable());
    support::Child running = reader.follow(60);
    ASSERT_TRUE(support::eventually([&] { return running.out_so_far().find("\"ready\"") != std::string::npos; }, 30s))
        << running.err_so_far();
    start();
    if (HasFatalFailure()) return;
    const support::Outcome followed = running.wait(120s);
    const auto seen = nlohmann::json::parse(followed.out.substr(followed.out.find('\n') + 1), nullptr, false);
    EXPECT_GE(seen.is_object() ? seen.value("windows", 0) : 0, 1) << followed.out << followed.err << process_log();
    std::string heard;
    EXPECT_TRUE(support::eventually(
        [&] {
          heard = reader.tree();
          const auto tree = nlohmann::json::parse(heard, nullptr, false);
          return !ScreenReader::named(tree, "frame", "").empty() && !ScreenReader::named(tree, "push button", "").empty();
        },
        60s))
        << heard << process_log();
    quit();
  }
}

// General as a user meets it, with a sound server and a screen reader of the test's own:
// "Sound volume" › "50%" saves the volume and the cue it plays is heard on the output's monitor;
// "Interface language" › "Eesti" saves the language, and the screen reader then names the
// sidebar's General entry in Estonian.
class MainWindowGeneral : public MainWindowApp {
 protected:
  void SetUp() override {
    MainWindowApp::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
    if (!fs::exists("/usr/bin/parec")) GTEST_SKIP() << "parec is not installed";
    if (const auto why = ScreenReader::unavailable()) GTEST_SKIP() << *why;
    sound_.emplace();
    sound_->add_null_sink("speakers", "Speakers");
    sound_->set_default_sink("speakers");
    support::write_file(data_ / "settings.json",
                        R"({"language_detection": false, "ui_language": "en", "sound_effects": false})");
    reader_.emplace(bus_->address(), data_ / "a11y");
    ASSERT_TRUE(reader_->enable());
  }
  // The names the screen reader finds in the Kivra applications on the bus.
  std::string accessible_tree() const { return reader_->tree(); }
  static bool names(const nlohmann::json& node, const std::string& name) { return ScreenReader::names(node, name); }
  std::optional<nlohmann::json> stored() const {
    auto document = nlohmann::json::parse(support::read_file(data_ / "settings.json"), nullptr, false);
    if (!document.is_object()) return std::nullopt;
    return document;
  }
  // The loudest root mean square over 100 ms windows of a raw 16-bit mono recording.
  static double loudest(const fs::path& recording) {
    std::error_code error;
    if (!fs::exists(recording, error)) return 0;
    const std::string bytes = support::read_file(recording);
    const std::size_t n = bytes.size() / 2;
    constexpr std::size_t kWindow = 4800;
    double best = 0;
    for (std::size_t start = 0; start + kWindow <= n; start += kWindow) {
      double sum = 0;
      for (std::size_t i = start; i < start + kWindow; ++i) {
        std::int16_t v = 0;
        std::memcpy(&v, bytes.data() + 2 * i, sizeof v);
        sum += (v / 32768.0) * (v / 32768.0);
      }
      best = std::max(best, std::sqrt(sum / kWindow));
    }
    return best;
  }

  std::optional<support::PulseServer> sound_;
  std::optional<ScreenReader> reader_;
};

TEST_F(MainWindowGeneral, FiftyPercentIsSavedAndHeardAndEestiNamesTheSidebarInEstonian) {
  const auto listed = [&] { return developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump(); };
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(support::run(launch({"window", "show", "settings"})).status, 0);
  // The sound server has no microphone, so its default source is the speakers' monitor: General
  // says so under the microphone row.
  EXPECT_TRUE(support::eventually(
      [&] {
        return text_of("microphone").value_or("").find(
                   "No microphone is connected, so the system input is the sound from Monitor of Speakers") !=
               std::string::npos;
      },
      30s))
      << listed();

  // The output's monitor records from before the choice: the cue is heard there.
  const fs::path recording = data_ / "monitor.raw";
  support::Launch parec;
  parec.program = "/usr/bin/parec";
  parec.args = {"--device=speakers.monitor", "--raw", "--format=s16le", "--channels=1", "--rate=48000",
                recording.string()};
  parec.timeout = 600s;
  click("sound-volume-control-trigger");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return text_of("option2") == "50%"; }, 30s)) << listed();
  support::Child recorder(parec);
  // A moment of the monitor's silence first: what follows the choice is the cue.
  ASSERT_TRUE(support::eventually([&] { return fs::exists(recording) && fs::file_size(recording) > 9600; }, 30s));
  EXPECT_LT(loudest(recording), 0.01) << "the output is silent before the choice";
  click("option2");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] {
    const auto settings = stored();
    return settings && settings->value("sound_effects", false) && settings->value("sound_effect_volume", 0.0) == 0.5;
  }, 30s)) << support::read_file(data_ / "settings.json");
  double heard = 0;
  EXPECT_TRUE(support::eventually([&] { return (heard = loudest(recording)) > 0.01; }, 30s))
      << "the loudest 100 ms on the output's monitor: " << heard << "\n" << process_log();
  recorder.signal(SIGTERM);
  (void)recorder.wait();

  click("interface-language-control-trigger");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return text_of("option1") == "Eesti"; }, 30s)) << listed();
  click("option1");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] {
    const auto settings = stored();
    return settings && settings->value("ui_language", "") == "et";
  }, 30s)) << support::read_file(data_ / "settings.json");
  std::string tree;
  EXPECT_TRUE(support::eventually([&] {
    tree = accessible_tree();
    return names(nlohmann::json::parse(tree, nullptr, false), "Üldseaded");
  }, 60s)) << tree;
  EXPECT_TRUE(support::eventually([&] { return text_of("nav-general") == "Üldseaded"; }, 30s)) << listed();
  quit();
}

// The Meetings settings' vision switches, clicked as a user clicks them: turning on
// "Visual speaker ID" saves it and fetches the seven model files from a model host of the test's
// own; the camera switch also asks the helper for the camera.
TEST_F(MainWindowGeneral, TheVisualSpeakerSwitchFetchesTheModelsAndTheCameraSwitchAsksForTheCamera) {
  ServedVisionModels served(data_ / "served");
  ASSERT_TRUE(served.ok());
  served.write_config(data_ / "models.json");
  support::write_file(data_ / "settings.json", R"({"language_detection": false, "ui_language": "en", "sound_effects": false,)"
                                               R"( "meetings": {"enabled": true, "speaker_recognition": true,)"
                                               R"( "visual_speaker_id": false, "webcam_speaker_id": false}})");
  const fs::path helper_log = data_ / "helper.log";
  extra_env_ = {{"TAVRIN_TEST_VISION_MODELS", (data_ / "models.json").string()},
                {"MARVEX_HELPER", support::in_tree("tests/support/fake-marvex-helper/marvex-helper").string()},
                {"FAKE_HELPER_LOG", helper_log.string()}};
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(support::run(launch({"window", "show", "meetings"})).status, 0);
  click("segment1");
  if (HasFatalFailure()) return;
  const auto setting = [&](const char* key) {
    const auto document = nlohmann::json::parse(support::read_file(data_ / "settings.json"), nullptr, false);
    return document.is_object() && document.value(nlohmann::json::json_pointer(std::string("/meetings/") + key), false);
  };
  // The section is taller than the window: the wheel brings the switches into view first.
  ASSERT_TRUE(wheel_into_view([&] { return element("meeting-webcam-speaker-id"); }))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  click("meeting-visual-speaker-id");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] { return setting("visual_speaker_id"); }, 30s)) << support::read_file(data_ / "settings.json");
  EXPECT_TRUE(support::eventually(
      [&] {
        for (const auto& [name, size] : served.sizes()) {
          std::error_code error;
          if (fs::file_size(data_ / "models" / "vision" / name, error) != size || error) return false;
        }
        return true;
      },
      30s))
      << process_log();
  EXPECT_TRUE(support::eventually([&] { return process_log().find("downloaded local vision speaker ID models") != std::string::npos; }, 30s))
      << process_log();

  click("meeting-webcam-speaker-id");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] { return setting("webcam_speaker_id"); }, 30s));
  EXPECT_TRUE(support::eventually([&] { return support::read_file(helper_log).find("request-camera") != std::string::npos; }, 30s))
      << support::read_file(helper_log);
  quit();
}

// What the Speakers settings say of the vision models, read as a user reads them: with the model
// host refusing, the failure in the interface language with Retry (the process log keeps the
// English text); with the host serving the models, that face recognition is ready.
struct VisionStatusCase {
  const char* language;
  bool host_serves;
  const char* starts;  // the status line's beginning
  const char* ends;    // and its end
};
class MainWindowVisionStatus : public MainWindowApp, public ::testing::WithParamInterface<VisionStatusCase> {};

TEST_P(MainWindowVisionStatus, TheSpeakersSettingsSayWhetherFaceRecognitionCanWork) {
  const VisionStatusCase& c = GetParam();
  ServedVisionModels served(data_ / "served");
  ASSERT_TRUE(served.ok());
  served.write_config(data_ / "models.json");
  // A stopped server leaves its port closed: every connection to the host is refused.
  if (!c.host_serves) served.stop();
  support::write_file(data_ / "settings.json", std::string(R"({"language_detection": false, "ui_language": ")") + c.language +
                                                   R"(", "sound_effects": false, "meetings": {"enabled": true,)"
                                                   R"( "speaker_recognition": true, "visual_speaker_id": true, "webcam_speaker_id": false}})");
  extra_env_ = {{"TAVRIN_TEST_VISION_MODELS", (data_ / "models.json").string()}};
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(support::run(launch({"window", "show", "meetings"})).status, 0);
  click("segment1");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wheel_into_view([&] { return element("meeting-webcam-speaker-id"); }))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  std::string shown;
  EXPECT_TRUE(support::eventually(
      [&] {
        shown = text_of("vision-models-text").value_or("");
        return shown.starts_with(c.starts) && shown.ends_with(c.ends);
      },
      60s))
      << shown << "\n" << process_log();
  EXPECT_EQ(is_listed("vision-models-retry").value_or(!c.host_serves), !c.host_serves);
  if (!c.host_serves) EXPECT_TRUE(wheel_into_view([&] { return element("vision-models-retry"); }));
  keep_window(std::string("vision-status-") + (c.host_serves ? "served-" : "refused-") + c.language + ".png");
  if (!c.host_serves) {
    // The log is read in English whatever the interface's language.
    const std::string log = process_log();
    EXPECT_NE(log.find("could not download local vision models"), std::string::npos) << log;
    EXPECT_NE(log.find("the connection failed"), std::string::npos) << log;
  }
  quit();
}

INSTANTIATE_TEST_SUITE_P(
    Languages, MainWindowVisionStatus,
    ::testing::Values(VisionStatusCase{"en", false, "Couldn't download the face models: ", "Tavrin will try again."},
                      VisionStatusCase{"et", false, "Näomudeleid ei õnnestunud alla laadida: 127.0.0.1 pole kättesaadav: ", "Tavrin proovib uuesti."},
                      VisionStatusCase{"ru", false, "Не удалось загрузить модели лиц: Не удалось", "Tavrin попробует ещё раз."},
                      VisionStatusCase{"en", true, "Face recognition is ready.", "Face recognition is ready."},
                      VisionStatusCase{"et", true, "Näotuvastus on valmis.", "Näotuvastus on valmis."}),
    [](const ::testing::TestParamInfo<VisionStatusCase>& info) {
      return std::string(info.param.host_serves ? "Served" : "Refused") + "_" + info.param.language;
    });

}  // namespace

// The permission guide in the running app, on a display without XTEST (so accessibility is not
// granted): Linux has no privacy settings window for the guide to go beside, so a guide request
// from the window's state opens the desktop's own settings where it has them, logs what the
// desktop asks for, and maps no window. Stand-ins on PATH record what they are handed: the
// desktop's settings program, and the opener, which must never be handed anything.
class PermissionGuideApp : public MainWindowApp {
 protected:
  void run_guide(std::optional<std::string> desktop) {
    display_.reset();
    display_.emplace(std::vector<std::string>{"-screen", "0", "1280x1024x24", "-extension", "XTEST"});
    ASSERT_TRUE(display_->ok()) << display_->why();
    const fs::path bin = data_ / "bin";
    fs::create_directories(bin);
    for (const char* program : {"xdg-open", "gnome-control-center", "systemsettings"}) {
      support::write_file(bin / program, std::string("#!/bin/sh\necho \"$@\" >> '") + (data_ / program).string() + "'\n");
      fs::permissions(bin / program, fs::perms::owner_all);
    }
    const char* path = std::getenv("PATH");
    extra_env_ = {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}, {"BROWSER", (bin / "xdg-open").string()}};
    unset_env_ = {"DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION", "XDG_SESSION_DESKTOP"};
    if (desktop) {
      extra_env_["XDG_CURRENT_DESKTOP"] = *desktop;
    } else {
      unset_env_.push_back("XDG_CURRENT_DESKTOP");
    }
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(support::eventually([&] { return process_log().find("the main window's hosts attached") != std::string::npos; },
                                    60s))
        << process_log();
    // Any window of the guide, mapped or not.
    const auto guide_windows = [] {
      std::string out;
      x11test::run({"xdotool", "search", "--name", "^Tavrin permission guide"}, &out);
      return out;
    };
    EXPECT_EQ(guide_windows(), "") << "no guide window before one is asked for";

    // The request the Allow row of the accessibility permission sends: the guide of list 1.
    EXPECT_TRUE(handed_over(R"({"command":"window-request","request":{"kind":0,"sub_kind":1,"value":1}})"));
    // The steps name what the desktop asks for: the X server's extensions, or the input group.
    EXPECT_TRUE(support::eventually([&] { return process_log().find("sudo usermod -aG input") != std::string::npos; }, 30s))
        << process_log();
    if (desktop) {
      EXPECT_TRUE(support::eventually([&] { return support::read_file(data_ / "gnome-control-center") == "privacy\n"; }, 30s))
          << process_log();
    }
    // A few seconds more in which the guide, were it drawn, would have mapped its panel.
    const auto until = std::chrono::steady_clock::now() + 4s;
    std::string found;
    while (found.empty() && std::chrono::steady_clock::now() < until) {
      found = guide_windows();
      std::this_thread::sleep_for(200ms);
    }
    EXPECT_EQ(found, "") << "the guide maps no window";
    EXPECT_FALSE(fs::exists(data_ / "xdg-open")) << support::read_file(data_ / "xdg-open");
    EXPECT_EQ(process_log().find("x-apple"), std::string::npos) << process_log();
    if (!desktop) EXPECT_FALSE(fs::exists(data_ / "gnome-control-center"));
    EXPECT_FALSE(fs::exists(data_ / "systemsettings"));
    EXPECT_TRUE(mapped()) << "the app runs on with its main window";
    quit();
  }
};

TEST_F(PermissionGuideApp, OnGnomeTheGuideOpensThePrivacySettings) { run_guide("GNOME"); }

TEST_F(PermissionGuideApp, WithoutADesktopTheGuideGivesItsSteps) { run_guide(std::nullopt); }

// A keyboard tap that cannot start reaches the first-run page. The listener waits for setup, so
// its tap starts once a microphone is plugged in; by then another client holds the X server, the
// tap's display gives no answer within its start-up time, and the listener stops with the tap's
// failure. Let go, the page hears of it through the host and, every permission granted, asks for
// the restart that installs a working tap: the relaunch stamp is written (a copy that is not
// installed cannot relaunch itself, so it runs on).
TEST_F(MainWindowApp, AKeyboardTapThatCannotStartAsksTheFirstRunPageForARestart) {
  if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
  pend_first_run();
  write_signed_in_account(data_.path());
  support::PulseServer sound;
  speakers_only(sound);
  support::CloudStandIn cloud;
  extra_env_ = {{"TAVRIN_URL", cloud.url()}};
  start();
  if (HasFatalFailure()) return;
  // Signed in, the page waits at Permissions for a microphone, and the listener for setup.
  ASSERT_TRUE(support::eventually(
      [&] { return text_of("microphone").value_or("").find("No microphone found") != std::string::npos; }, 60s))
      << process_log();
  EXPECT_EQ(process_log().find("desktop recognition stopped"), std::string::npos) << process_log();

  support::Launch hold;
  hold.program = support::built(GRAB_SERVER_EXE);
  hold.hold_stdin = true;
  hold.timeout = 300s;
  support::Child grab(hold);
  ASSERT_TRUE(support::eventually([&] { return grab.out_so_far().find("grabbed") != std::string::npos; }, 30s))
      << grab.err_so_far();
  sound.add_pipe_source("desk_mic", "Desk microphone", "", "float32le", 16000, 1);
  sound.set_default_source("desk_mic");
  const bool failed = support::eventually(
      [&] { return process_log().find("timed out starting the keyboard event tap") != std::string::npos; }, 90s);
  grab.close_stdin();
  EXPECT_EQ(grab.wait(30s).status, 0);
  ASSERT_TRUE(failed) << process_log();

  // The practice hears of the failure and the relaunch check finds every permission granted.
  ASSERT_TRUE(support::eventually([&] { return fs::exists(data_ / "onboarding-relaunch"); }, 60s)) << process_log();
  EXPECT_NE(process_log().find("desktop recognition stopped"), std::string::npos);
  quit();
}

namespace {

// The window as the keyboard and a screen reader meet it, with a screen reader of the test's own.
class MainWindowKeyboard : public MainWindowApp {
 protected:
  void SetUp() override {
    MainWindowApp::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (const auto why = ScreenReader::unavailable()) GTEST_SKIP() << *why;
    reader_.emplace(bus_->address(), data_ / "a11y");
    ASSERT_TRUE(reader_->enable());
  }
  // The object the screen reader finds focused: {"name", "role"}, or {} when none is.
  nlohmann::json focused() const {
    support::Launch client;
    client.program = ScreenReader::kPython;
    client.args = {support::in_tree("tests/x11/programs/atspi_client.py").string(), "focused"};
    client.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}};
    client.unset_env = {"AT_SPI_BUS_ADDRESS"};
    const auto outcome = support::run(client);
    auto parsed = nlohmann::json::parse(outcome.out, nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json::object();
  }
  // The focused object's text and the screen box of each of its characters, as the reader asks.
  nlohmann::json focused_text() const {
    support::Launch client;
    client.program = ScreenReader::kPython;
    client.args = {support::in_tree("tests/x11/programs/atspi_client.py").string(), "focused-text"};
    client.env = {{"DBUS_SESSION_BUS_ADDRESS", bus_->address()}};
    client.unset_env = {"AT_SPI_BUS_ADDRESS"};
    auto parsed = nlohmann::json::parse(support::run(client).out, nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json::object();
  }
  // The first object of the reader's tree for which `match` holds.
  static std::optional<nlohmann::json> first(const nlohmann::json& node, const std::function<bool(const nlohmann::json&)>& match) {
    if (node.is_object()) {
      if (node.contains("role") && match(node)) return node;
      for (const auto& [key, value] : node.items()) {
        if (value.is_array() || value.is_object()) {
          if (auto found = first(value, match)) return found;
        }
      }
    } else if (node.is_array()) {
      for (const auto& child : node) {
        if (auto found = first(child, match)) return found;
      }
    }
    return std::nullopt;
  }
  static bool has_state(const nlohmann::json& object, const std::string& state) {
    const auto states = object.value("states", nlohmann::json::array());
    return std::find(states.begin(), states.end(), state) != states.end();
  }
  void key(const std::string& name) {
    ASSERT_EQ(x11test::run({"xdotool", "key", name}), 0);
    std::this_thread::sleep_for(200ms);
  }
  std::optional<double> duck_volume() const {
    const auto document = nlohmann::json::parse(support::read_file(data_ / "settings.json"), nullptr, false);
    if (!document.is_object() || !document.contains("recording_duck_volume")) return std::nullopt;
    return document["recording_duck_volume"].get<double>();
  }

  std::optional<ScreenReader> reader_;
};

}  // namespace

// The Dictation page by keyboard: Tab from the search field, the page's first control, passes the
// Language select, which Enter opens and Escape closes, and reaches the "Volume while recording"
// slider, whose Right and Left arrows save `recording_duck_volume` 5 points up and down. The
// screen reader names both shortcut recorders by their setting and chord, marks the slider
// focusable, the open fold "Advanced" expanded, the closed select collapsed and the sidebar's
// current page selected, and leaves rows scrolled out of the page unshown.
TEST_F(MainWindowKeyboard, TabReachesTheDuckSliderEnterOpensASelectAndTheRecordersAreNamedBySetting) {
  support::write_file(data_ / "settings.json",
                      R"({"language_detection": false, "ui_language": "en", "recording_audio_behavior": "duck",)"
                      R"( "labs": {"settings_search": true}})");
  start();
  if (HasFatalFailure()) return;
  const auto listed = [&] { return developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump(); };
  ASSERT_EQ(support::run(launch({"window", "show", "dictation"})).status, 0);
  ASSERT_TRUE(wheel_into_view([&] { return element("advanced-toggle"); })) << listed();
  click("advanced-toggle");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wheel_into_view([&] { return element_in("recording-duck-slider", "track"); })) << listed();

  // What the screen reader finds once the fold is open.
  nlohmann::json tree;
  ASSERT_TRUE(support::eventually([&] {
    tree = nlohmann::json::parse(reader_->tree(), nullptr, false);
    return first(tree, [](const nlohmann::json& o) { return o.value("role", "") == "slider"; }).has_value();
  }, 60s)) << tree.dump();
  EXPECT_EQ(ScreenReader::named(tree, "push button", "Shortcut: "), std::vector<std::string>{"Shortcut: Alt"}) << tree.dump();
  EXPECT_EQ(ScreenReader::named(tree, "push button", "Paste last dictation: "),
            std::vector<std::string>{"Paste last dictation: Alt+Shift+V"}) << tree.dump();
  EXPECT_TRUE(ScreenReader::named(tree, "push button", "Change shortcut").empty()) << tree.dump();
  EXPECT_FALSE(ScreenReader::named(tree, "push button", "Shortcut mode: ").empty()) << tree.dump();
  const auto slider = first(tree, [](const nlohmann::json& o) { return o.value("role", "") == "slider"; });
  EXPECT_TRUE(has_state(*slider, "focusable")) << slider->dump();
  const auto advanced = first(tree, [](const nlohmann::json& o) { return o.value("name", "") == "Advanced"; });
  ASSERT_TRUE(advanced.has_value()) << tree.dump();
  EXPECT_TRUE(has_state(*advanced, "expanded")) << advanced->dump();
  const auto language = first(tree, [](const nlohmann::json& o) {
    return o.value("role", "") == "combo box" && o.value("name", "") == "Language";
  });
  ASSERT_TRUE(language.has_value()) << tree.dump();
  EXPECT_TRUE(has_state(*language, "collapsed")) << language->dump();
  const auto page = first(tree, [](const nlohmann::json& o) { return o.value("name", "") == "Dictation" && o.value("role", "") == "list item"; });
  ASSERT_TRUE(page.has_value()) << tree.dump();
  EXPECT_TRUE(has_state(*page, "selected")) << page->dump();
  // The page is scrolled to its Advanced fold: the search field above (Labs › Settings search is
  // on) is out of view.
  const auto search = first(tree, [](const nlohmann::json& o) {
    return o.value("role", "") == "entry" && o.value("name", "").find("Search") != std::string::npos;
  });
  ASSERT_TRUE(search.has_value()) << tree.dump();
  EXPECT_FALSE(has_state(*search, "showing")) << search->dump();
  EXPECT_TRUE(has_state(*slider, "showing")) << slider->dump();
  // Unnamed images and panels that offer nothing are left out of the tree.
  EXPECT_FALSE(first(tree, [](const nlohmann::json& o) {
    const auto actions = o.value("actions", nlohmann::json::array());
    const bool inert = actions.empty() || actions == nlohmann::json::array({"scroll-into-view"});
    const std::string role = o.value("role", "");
    return (role == "image" || (role == "panel" && o.value("children", nlohmann::json::array()).empty())) &&
           o.value("name", "").empty() && inert;
  }).has_value()) << tree.dump();
  if (const char* keep = std::getenv("TAVRIN_A11Y_TREE_OUT")) support::write_file(keep, tree.dump(1));

  // Back at the top, Tab from the search field.
  std::string id;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id), 0);
  id = id.substr(0, id.find('\n'));
  ASSERT_TRUE(support::eventually([&] {
    const auto field = element("settings-search");
    if (field && (*field)["rect"][1].get<double>() > 60) return true;
    (void)x11test::run({"xdotool", "mousemove", "--window", id, "600", "400", "click", "4"});
    std::this_thread::sleep_for(300ms);
    return false;
  }, 60s)) << listed();
  click("settings-search");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return focused().value("name", "").find("Search") != std::string::npos; }, 30s))
      << focused().dump();
  bool opened_language = false;
  bool at_slider = false;
  nlohmann::json before = focused();
  for (int tabs = 0; tabs < 60 && !at_slider; ++tabs) {
    key("Tab");
    nlohmann::json now;
    // The reader hears of the move a moment after the key: each Tab is seen to move the focus
    // before the next, so that a slow app never takes two Tabs for one.
    (void)support::eventually([&] { return !(now = focused()).empty() && now != before; }, 10s);
    before = now;
    if (now.value("role", "") == "combo box" && now.value("name", "") == "Language" && !opened_language) {
      key("Return");
      EXPECT_TRUE(support::eventually([&] { return is_listed("transcription-language-control-content") == true; }, 30s))
          << "Enter opens the focused select: " << listed();
      key("Escape");
      EXPECT_TRUE(support::eventually([&] { return is_listed("transcription-language-control-content") == false; }, 30s))
          << listed();
      opened_language = true;
    }
    at_slider = now.value("role", "") == "slider";
  }
  EXPECT_TRUE(opened_language) << "Tab passes the Language select";
  ASSERT_TRUE(at_slider) << "Tab reaches the slider: " << focused().dump();
  EXPECT_EQ(duck_volume(), std::nullopt) << "nothing was saved on the way";
  key("Right");
  EXPECT_TRUE(support::eventually([&] { const auto v = duck_volume(); return v && std::abs(*v - 0.25) < 1e-6; }, 30s))
      << support::read_file(data_ / "settings.json");
  key("Left");
  key("Left");
  EXPECT_TRUE(support::eventually([&] { const auto v = duck_volume(); return v && std::abs(*v - 0.15) < 1e-6; }, 30s))
      << support::read_file(data_ / "settings.json");
  EXPECT_TRUE(support::eventually([&] {
    return element_in("recording-duck-slider", "value").value_or(nlohmann::json())["text"] == "15%";
  }, 30s)) << listed();
  quit();
}

// Selecting in a field with the pointer, on the Dictation page's search field: a drag from before
// the "w" of "wonderful" to after its "l" selects the word, a double click takes "world", a press
// right of the text puts the caret at its end and a Shift+click after "hello" extends from there.
// Each Control+C offers the selection as text and as HTML on the X CLIPBOARD.
TEST_F(MainWindowKeyboard, APointerSelectsInTheSearchFieldByCharacterAndWordAndItsCopyOffersHtml) {
  if (!x11test::have("xclip")) GTEST_SKIP() << "xclip is not installed";
  support::write_file(data_ / "settings.json", R"({"language_detection": false, "ui_language": "en", "labs": {"settings_search": true}})");
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(support::run(launch({"window", "show", "dictation"})).status, 0);
  click("settings-search");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return focused().value("name", "").find("Search") != std::string::npos; }, 30s))
      << focused().dump();
  ASSERT_EQ(x11test::run({"xdotool", "type", "--delay", "20", "hello wonderful world"}), 0);
  nlohmann::json field;
  ASSERT_TRUE(support::eventually([&] {
    field = focused_text();
    return field.value("text", "") == "hello wonderful world" && field["boxes"].size() == 21 && field["boxes"][20][2].get<int>() > 0;
  }, 30s)) << field.dump();
  // A screen point on the field's line: before character `i` (its box's left edge, a point in),
  // or right of its text.
  const auto& boxes = field["boxes"];
  const int y = boxes[0][1].get<int>() + boxes[0][3].get<int>() / 2;
  const auto before = [&](int i) { return std::to_string(boxes[i][0].get<int>() + 1); };
  const auto after = [&](int i) { return std::to_string(boxes[i][0].get<int>() + boxes[i][2].get<int>() - 1); };
  const std::string row = std::to_string(y);
  const std::string id = x11test::visible_window("Tavrin");
  ASSERT_FALSE(id.empty());
  const auto copy = [&] {
    ASSERT_EQ(x11test::run({"xdotool", "windowfocus", "--sync", id}), 0);
    ASSERT_EQ(x11test::run({"xdotool", "key", "ctrl+c"}), 0);
  };
  const auto clipboard_is = [&](const std::string& wanted) {
    std::string pasted;
    const bool got = support::eventually([&] {
      pasted.clear();
      return x11test::run({"xclip", "-o", "-selection", "clipboard"}, &pasted) == 0 && pasted == wanted;
    }, 30s);
    return got ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "the clipboard holds \"" << pasted << "\"";
  };

  // A real drag: the pointer goes down before the "w", moves in steps and comes up after the "l".
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", before(6), row, "mousedown", "1"}), 0);
  for (const int i : {8, 11, 14}) ASSERT_EQ(x11test::run({"xdotool", "mousemove", after(i), row}), 0);
  ASSERT_EQ(x11test::run({"xdotool", "mouseup", "1"}), 0);
  copy();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(clipboard_is("wonderful"));
  std::string targets;
  EXPECT_TRUE(support::eventually([&] {
    targets.clear();
    return x11test::run({"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"}, &targets) == 0 &&
           targets.find("text/html") != std::string::npos && targets.find("UTF8_STRING") != std::string::npos;
  }, 30s)) << targets;
  std::string html;
  EXPECT_EQ(x11test::run({"xclip", "-selection", "clipboard", "-t", "text/html", "-o"}, &html), 0);
  EXPECT_NE(html.find("wonderful"), std::string::npos) << html;

  std::this_thread::sleep_for(1s);  // no press below counts on from the drag's
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", before(18), row, "click", "--repeat", "2", "--delay", "80", "1"}), 0);
  copy();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(clipboard_is("world"));

  std::this_thread::sleep_for(1s);
  const std::string beyond = std::to_string(boxes[20][0].get<int>() + boxes[20][2].get<int>() + 30);
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", beyond, row, "click", "1"}), 0);
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", before(5), row, "keydown", "shift", "click", "1", "keyup", "shift"}), 0);
  copy();
  if (HasFatalFailure()) return;
  EXPECT_TRUE(clipboard_is(" wonderful world")) << "from the caret at the end back to after \"hello\"";
  quit();
}

// An open select's list floats over the page: the row below the Language select keeps its place
// and its pixels while the list is open, and the first-run interface-language menu is as wide as
// its items, not the window.
TEST_F(MainWindowApp, AnOpenSelectMovesNoRowAndAMenuIsAsWideAsItsItems) {
  if (!x11test::have("import")) GTEST_SKIP() << "import is not installed (imagemagick)";
  start();
  if (HasFatalFailure()) return;
  const auto listed = [&] { return developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump(); };
  ASSERT_EQ(support::run(launch({"window", "show", "dictation"})).status, 0);
  std::optional<nlohmann::json> below;
  ASSERT_TRUE(support::eventually([&] { return (below = in_place("language-detection")).has_value(); }, 60s)) << listed();
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "1270", "1010"}), 0);
  std::string id;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id), 0);
  id = id.substr(0, id.find('\n'));
  // The row's label column (left of the select's list) as RGB rows, once two pictures agree.
  const auto rect = (*below)["rect"];
  const int x0 = static_cast<int>(rect[0].get<double>());
  const int y0 = static_cast<int>(rect[1].get<double>());
  const int h = static_cast<int>(rect[3].get<double>());
  const auto row_pixels = [&] {
    std::string shot;
    (void)support::eventually([&] {
      shot = window_rgb(data_.path(), id);
      std::this_thread::sleep_for(500ms);
      return !shot.empty() && window_rgb(data_.path(), id) == shot;
    }, 30s);
    std::string out;
    if (shot.size() < std::size_t{980} * 760 * 3) return out;
    for (int y = y0; y < y0 + h; ++y) out.append(shot, (static_cast<std::size_t>(y) * 980 + x0) * 3, std::size_t{400} * 3);
    return out;
  };
  const std::string before = row_pixels();
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(open_layer("transcription-language-control-trigger", "transcription-language-control-content",
                         [&] { return in_place("transcription-language-control-content").has_value(); }))
      << listed();
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "1270", "1010"}), 0);
  const auto during = element("language-detection");
  ASSERT_TRUE(during.has_value()) << listed();
  EXPECT_EQ((*during)["rect"], rect) << "the row below the select keeps its place";
  EXPECT_EQ(row_pixels(), before) << "the row below the select is drawn as before";
  const auto list = element("transcription-language-control-content");
  ASSERT_TRUE(list.has_value());
  EXPECT_LT((*list)["rect"][2].get<double>(), 300) << list->dump();
  quit();

  pend_first_run();
  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(open_layer("first-run-language-trigger", "first-run-language-menu",
                         [&] { return in_place("first-run-language-menu").has_value(); }))
      << listed();
  const auto menu = element("first-run-language-menu");
  ASSERT_TRUE(menu.has_value());
  EXPECT_LT((*menu)["rect"][2].get<double>(), 300) << menu->dump();
  EXPECT_GE((*menu)["rect"][2].get<double>(), 120) << menu->dump();
  quit();
}

// The User guide scrolls to its end: End shows its last row, Home its first again, and the wheel
// brings "Quick tips" into view.
TEST_F(MainWindowApp, TheUserGuideScrollsByEndHomeAndTheWheel) {
  start();
  if (HasFatalFailure()) return;
  const auto listed = [&] { return developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump(); };
  ASSERT_EQ(support::run(launch({"window", "show", "guide"})).status, 0);
  const auto bottom = [&](const std::string& key) -> std::optional<double> {
    const auto e = element(key);
    if (!e) return std::nullopt;
    return (*e)["rect"][1].get<double>() + (*e)["rect"][3].get<double>();
  };
  ASSERT_TRUE(support::eventually([&] { const auto b = bottom("guide-tips"); return b && *b > 760; }, 60s))
      << "Quick tips starts below the window: " << listed();
  std::string id;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id), 0);
  id = id.substr(0, id.find('\n'));
  ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--window", id, "600", "400"}), 0);
  ASSERT_EQ(x11test::run({"xdotool", "key", "End"}), 0);
  EXPECT_TRUE(support::eventually([&] { const auto b = bottom("guide-account-row"); return b && *b < 760; }, 30s)) << listed();
  ASSERT_EQ(x11test::run({"xdotool", "key", "Home"}), 0);
  EXPECT_TRUE(support::eventually([&] { const auto b = bottom("guide-tips"); return b && *b > 760; }, 30s)) << listed();
  EXPECT_TRUE(wheel_into_view([&] { return element("guide-tips"); })) << listed();
  quit();
}

namespace {

// The saved speakers of the running app: an unlocked keyring on the app's own session bus, a
// finished meeting "s1" whose SPEAKER_00 speaks two system lines without a name and has its print
// sealed in "voiceprints.sealed" (12.6 s of speech), speaker recognition on, and the suite's cloud
// stand-in as the service. The naming test runs signed out; the others signed in.
//
// The naming test leaves the library empty, as the import's test needs it: the two share one app
// and its keyring, the import's test beginning wherever the naming test ended, with its picker
// closed and the app signed in from the General pane through a browser that follows the
// service's address (a fresh app for it starts signed in). A test that fails ends the shared app,
// so that the next starts a fresh one. Without curl or xdg-open for that browser each has its own.
class MainWindowSpeakers : public AppSharingSuite<MainWindowSpeakers> {
 public:
  static bool shares_app(const std::string& name) {
    static const bool browser = x11test::have("curl") && fs::exists("/usr/bin/xdg-open");
    return browser &&
           (name == "ASpeakerIsNamedRememberedRenamedAndDeleted" || name == "AnImportedMeetingsSpeakerIsRecognisedByVoice");
  }
  static bool signed_in_test() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name() != std::string("ASpeakerIsNamedRememberedRenamedAndDeleted");
  }

 protected:
  void SetUp() override {
    const bool fresh = !app_;
    MainWindowApp::SetUp();
    if (IsSkipped()) return;
    if (!support::KeyringSession::available()) GTEST_SKIP() << "gnome-keyring is not installed";
    // The shared app's keyring lives as long as its stage; a test of its own has its own.
    auto& keyring = sharing() ? shared_keyring_ : keyring_;
    if (fresh) keyring.emplace();
    extra_env_["DBUS_SESSION_BUS_ADDRESS"] = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    extra_env_["TZ"] = "UTC";
    extra_env_["TAVRIN_URL"] = cloud_.url();
    if (sharing()) {
      // The browser the shared app signs in with, which follows the address it is given, found
      // by xdg-open through BROWSER alone: private XDG data folders and no desktop session.
      for (const char* folder : {"share", "dirs"}) fs::create_directories(data_ / folder);
      const fs::path browser = data_ / "browser";
      support::write_file(browser, "#!/bin/sh\ncurl -sL \"$1\" > /dev/null 2>&1 &\nexit 0\n");
      fs::permissions(browser, fs::perms::owner_all);
      extra_env_["BROWSER"] = browser.string();
      extra_env_["XDG_DATA_HOME"] = (data_ / "share").string();
      extra_env_["XDG_DATA_DIRS"] = (data_ / "dirs").string();
      // The Vulkan loader finds its drivers through XDG_DATA_DIRS: the window keeps lavapipe.
      const fs::path lavapipe = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
      if (fs::exists(lavapipe)) extra_env_["VK_ICD_FILENAMES"] = lavapipe.string();
      unset_env_ = {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "KDE_FULL_SESSION", "XDG_SESSION_DESKTOP"};
    }
    if (!fresh) return;
    if (signed_in_test()) write_signed_in_account(data_.path());
    support::write_file(data_ / "settings.json",
                        R"({"language_detection": false, "ui_language": "en", "meetings": {"enabled": true, "speaker_recognition": true}})");
    folder_ = data_ / "meetings" / "s1";
    fs::create_directories(folder_);
    support::write_file(folder_ / "manifest.json",
                        R"({"schema_version":1,"id":"s1","title":"Speakers","status":"complete",)"
                        R"("created_at_ms":1742032800000,"duration_ms":20000,"app":"Zoom",)"
                        R"("system":{"file":"system.wav","samples":0,"dropped_packets":0,"text":"whole"},)"
                        R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0,"text":"whole"}})");
    support::write_file(folder_ / "transcript.ndjson",
                        R"({"source":"system","start_ms":0,"end_ms":900,"text":"Hello there.","speaker":"SPEAKER_00"})" "\n"
                        R"({"source":"system","start_ms":1000,"end_ms":1900,"text":"Good morning.","speaker":"SPEAKER_00"})" "\n");
    support::write_file(folder_ / "transcript.md", "# Speakers\n");
    support::write_file(folder_ / "speakers.json",
                        R"({"speakers": [{"source": "system", "speaker": "SPEAKER_00", "voiceprint": true}]})");
    // The keyring claims its name on the bus a moment after it starts.
    support::Outcome sealed;
    ASSERT_TRUE(support::eventually([&] {
      sealed = vault({"voiceprints", folder_.string()},
                     R"({"system":{"model_version":"redimnet","dimension":2,"threshold":"unstated",)"
                     R"("speakers":{"SPEAKER_00":{"embedding":[0.5,0.25],"speech_seconds":12.6}}}})");
      return sealed.status == 0;
    }, 60s)) << sealed.err;
  }
  support::Outcome vault(std::vector<std::string> args, std::string input = {}) const {
    support::Launch launch;
    launch.program = support::built(SPEAKER_VAULT_EXE);
    launch.args = std::move(args);
    launch.stdin_text = std::move(input);
    launch.env["TAVRIN_APPLICATION_SUPPORT_DIR"] = data_.path().string();
    return support::run(launch);
  }
  // The saved speakers as the library file holds them: "id<TAB>name" lines.
  std::string library() const { return vault({"list"}).out; }
  nlohmann::json roster() const { return nlohmann::json::parse(support::read_file(folder_ / "speakers.json"), nullptr, false); }
  // The app running on from the test before, its picker closed; or a fresh one.
  void start() {
    if (!app_) {
      MainWindowApp::start();
      return;
    }
    ASSERT_TRUE(app_->running()) << process_log();
    ASSERT_TRUE(mapped()) << process_log();
    // A picker left open takes the next click for itself.
    ASSERT_TRUE(support::eventually([&] {
      if (is_listed("speaker-name-field") == false) return true;
      (void)x11test::run({"xdotool", "key", "Escape"});
      return support::eventually([&] { return is_listed("speaker-name-field") == false; }, 5s);
    }, 60s)) << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
    account_as_the_test_begins();
  }
  // The running app signed in or out from the General pane's account row, as the test begins.
  // Meetings' Settings, where the saved speakers are listed.
  void open_speaker_settings() {
    ASSERT_EQ(support::run(launch({"window", "show", "meetings"})).status, 0);
    click("segment1");
  }

  // Meetings' Settings, its Add speaker form open and the name typed in.
  void open_add_speaker(const char* name) {
    const auto listed = [&] { return developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump(); };
    open_speaker_settings();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wheel_into_view([&] { return element("add-speaker-open"); })) << listed();
    click("add-speaker-open");
    ASSERT_TRUE(support::eventually([&] { return element("add-speaker-name").has_value(); }, 30s)) << listed();
    click("add-speaker-name");
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(x11test::run({"xdotool", "type", "--delay", "20", name}), 0);
  }

  void account_as_the_test_begins() {
    const auto listed = [&] { return developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump(); };
    const auto said = [&](const char* text) { return text_of("tavrin-account").value_or("").find(text) != std::string::npos; };
    ASSERT_EQ(support::run(launch({"window", "show", "settings"})).status, 0);
    ASSERT_TRUE(support::eventually([&] { return element("tavrin-sign-in").has_value() || said("Signed in as"); }, 30s))
        << listed() << process_log();
    const bool wanted = signed_in_test();
    if (said("Signed in as") == wanted) return;
    const char* button = wanted ? "tavrin-sign-in" : "tavrin-sign-out";
    ASSERT_TRUE(wheel_into_view([&] { return element(button); })) << listed();
    click(button);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(support::eventually([&] { return wanted ? said("Signed in as user@example.com") : element("tavrin-sign-in").has_value(); },
                                    60s))
        << text_of("tavrin-account").value_or("(not listed)") << process_log();
  }
  void TearDown() override {
    AppSharingSuite::TearDown();
    // The keyring goes after the app that used it.
    if (!shared_) shared_keyring_.reset();
  }
  static void TearDownTestSuite() {
    AppSharingSuite::TearDownTestSuite();
    shared_keyring_.reset();
  }

  static inline std::optional<support::KeyringSession> shared_keyring_;
  std::optional<support::KeyringSession> keyring_;
  fs::path folder_;
};

}  // namespace

// Naming a speaker from its chip, remembering it with its voiceprint, and the saved speaker in
// Meetings › Settings › Speakers: listed with its seconds of speech, renamed and deleted.
TEST_F(MainWindowSpeakers, ASpeakerIsNamedRememberedRenamedAndDeleted) {
  const auto listed = [&] { return developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump(); };
  start();
  if (HasFatalFailure()) return;
  ASSERT_EQ(support::run(launch({"window", "show", "meetings"})).status, 0);
  click("meeting-s1");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return element("turn-speaker0").has_value(); }, 30s)) << listed();

  // The chip's picker takes the name; Return names both lines, white space collapsed.
  click("turn-speaker0");
  ASSERT_TRUE(support::eventually([&] { return element("speaker-name-field").has_value(); }, 30s)) << listed();
  click("speaker-name-field");
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(x11test::run({"xdotool", "type", "--delay", "20", "  Ilo   Varm "}), 0);
  ASSERT_EQ(x11test::run({"xdotool", "key", "Return"}), 0);
  const auto names = [&] {
    std::vector<std::string> out;
    std::istringstream lines(support::read_file(folder_ / "transcript.ndjson"));
    for (std::string line; std::getline(lines, line);) {
      const auto entry = nlohmann::json::parse(line, nullptr, false);
      out.push_back(entry.is_object() ? entry.value("name", "") : "");
    }
    return out;
  };
  ASSERT_TRUE(support::eventually([&] { return names() == std::vector<std::string>{"Ilo Varm", "Ilo Varm"}; }, 30s))
      << support::read_file(folder_ / "transcript.ndjson") << process_log();

  // Remembered with consent: "Saving…" gives way to the "Saved" badge once the library holds it.
  ASSERT_TRUE(open_layer("turn-speaker0", "speaker-name-field", [&] { return element("speaker-remember").has_value(); }))
      << listed();
  click("speaker-remember");
  click("speaker-save-voiceprint");
  ASSERT_TRUE(support::eventually([&] { return text_of("saved").value_or("") == "Saved"; }, 60s)) << listed() << process_log();
  EXPECT_FALSE(element("speaker-remember").has_value());
  const auto member = roster()["speakers"][0];
  const std::string saved_id = member.value("saved", "");
  EXPECT_EQ(saved_id.size(), 24U) << member.dump();
  EXPECT_EQ(saved_id.find_first_not_of("0123456789abcdef"), std::string::npos) << saved_id;
  EXPECT_EQ(library(), saved_id + "\tIlo Varm\n");
  ASSERT_EQ(x11test::run({"xdotool", "key", "Escape"}), 0);

  // The settings list the saved speaker with the day and the seconds its voiceprint came from.
  click("segment1");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wheel_into_view([&] { return element("saved-speaker0"); })) << listed();
  const auto row = text_of("saved-speaker0").value_or("");
  EXPECT_NE(row.find("Ilo Varm"), std::string::npos) << row;
  EXPECT_NE(row.find("Today · from 13 s of speech"), std::string::npos) << row;

  // Renamed in place: the row and the sealed library follow.
  click("saved-rename0");
  ASSERT_TRUE(support::eventually([&] { return element("saved-name-field").has_value(); }, 30s)) << listed();
  click("saved-name-field");
  std::this_thread::sleep_for(500ms);
  // A loaded machine can drop typed keys: the whole field is typed again until it reads so.
  EXPECT_TRUE(support::eventually([&] {
    (void)x11test::run({"xdotool", "key", "--clearmodifiers", "ctrl+a"});
    std::this_thread::sleep_for(300ms);
    (void)x11test::run({"xdotool", "type", "--clearmodifiers", "--delay", "40", "Ilo Varm-Sepp"});
    return support::eventually([&] { return text_of("saved-name-field").value_or("") == "Ilo Varm-Sepp"; }, 5s);
  }, 60s)) << text_of("saved-name-field").value_or("(no field)");
  click("saved-save-name");
  EXPECT_TRUE(support::eventually([&] { return library() == saved_id + "\tIlo Varm-Sepp\n"; }, 30s)) << library();
  EXPECT_TRUE(support::eventually([&] { return text_of("saved-speaker0").value_or("").find("Ilo Varm-Sepp") != std::string::npos; }, 30s))
      << listed();

  // Deleted after its confirmation: the list is empty and the meeting's picker offers to remember
  // the speaker again.
  click("saved-delete0");
  click("saved-confirm-delete");
  ASSERT_TRUE(support::eventually([&] { return element("saved-speakers-empty").has_value(); }, 30s)) << listed();
  // The list empties as the delete is asked for; the library's file follows from the speakers' job.
  EXPECT_TRUE(support::eventually([&] { return library().empty(); }, 30s)) << library();
  click("segment0");
  ASSERT_TRUE(open_layer("turn-speaker0", "speaker-name-field", [&] { return text_of("speaker-remember").has_value(); }))
      << listed();
  EXPECT_EQ(text_of("speaker-remember"), "Remember this speaker");
  quit();
}

// The meeting end names a speaker by voice: "Ilo Varm" is added from a recording in the app, and
// an imported recording whose speaker A has the same print is transcribed. The command line's
// transcript, the roster and the meeting's first chip in the window all carry the name.
TEST_F(MainWindowSpeakers, AnImportedMeetingsSpeakerIsRecognisedByVoice) {
  if (!fs::exists("/usr/bin/ffmpeg") || !fs::exists("/usr/bin/ffprobe")) GTEST_SKIP() << "ffmpeg comes with scripts/setup";
  const auto listed = [&] { return developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump(); };
  support::CloudStandIn& cloud = cloud_;
  const auto job = [](const char* segments, const char* prints) {
    return nlohmann::json::parse(std::string(R"({"status": 200, "json": {"state": "succeeded", "is_complete": true,
        "result": {"text": "Words.", "segments": )") + segments + R"(, "speaker_embeddings": {"model_version": "redimnet",
        "dimension": 2, "speakers": )" + prints + "}}}}");
  };
  // The voice sample's job, then the import's: A with the sample's print, B with another.
  cloud.script("GET", "/api/v1/recognition/jobs/",
               {job(R"([{"speaker": "A", "words": [{"word_with_punctuation": "One", "word": "one", "start": 0.1, "end": 0.4}]}])",
                    R"({"A": {"embedding": [0.6, 0.8], "speech_seconds": 31.0}})"),
                job(R"([{"speaker": "A", "words": [{"word_with_punctuation": "Budget", "word": "budget", "start": 0.1, "end": 0.6},
                        {"word_with_punctuation": "first.", "word": "first", "start": 0.7, "end": 1.1}]},
                       {"speaker": "B", "words": [{"word_with_punctuation": "Agreed.", "word": "agreed", "start": 2.0, "end": 2.6}]}])",
                    R"({"A": {"embedding": [0.6, 0.8], "speech_seconds": 2.0}, "B": {"embedding": [0.8, -0.6], "speech_seconds": 1.0}})")},
               true);
  support::FakeFileChooser portal(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  write_tone(data_ / "voice.wav", 64000);
  write_tone(data_ / "talk.wav", 64000);
  start();
  if (HasFatalFailure()) return;
  open_add_speaker("Ilo Varm");
  if (HasFatalFailure()) return;
  click("add-speaker-choose");
  ASSERT_TRUE(support::eventually([&] { return !portal.calls().empty(); }, 30s)) << process_log();
  portal.respond(0, "file://" + (data_ / "voice.wav").string());
  ASSERT_TRUE(support::eventually([&] { return text_of("file").value_or("") == "voice.wav"; }, 30s)) << listed();
  ASSERT_TRUE(wheel_into_view([&] { return element("add-speaker-save"); })) << listed();
  click("add-speaker-save");
  ASSERT_TRUE(support::eventually([&] { return text_of("speaker-added").value_or("") == "Ilo Varm was added to the saved speakers."; }, 60s))
      << listed() << process_log();
  const std::string ilo = library().substr(0, library().find('\t'));
  ASSERT_EQ(ilo.size(), 24U) << library();

  support::Launch import = launch({"meetings", "import", (data_ / "talk.wav").string(), "--no-vision", "--json"});
  import.timeout = std::chrono::seconds(120);
  const auto imported = support::run(import);
  ASSERT_EQ(imported.status, 0) << imported.out << imported.err;
  const std::string id = nlohmann::json::parse(imported.out).value("id", "");
  ASSERT_FALSE(id.empty()) << imported.out;

  const auto shown = support::run(launch({"meetings", "show", id}));
  ASSERT_EQ(shown.status, 0) << shown.err;
  const std::size_t budget = shown.out.find("Budget first.");
  const std::size_t agreed = shown.out.find("Agreed.");
  ASSERT_NE(budget, std::string::npos) << shown.out;
  ASSERT_NE(agreed, std::string::npos) << shown.out;
  // Each line under the header naming its speaker.
  const auto header_above = [&](std::size_t at) {
    const std::size_t end = shown.out.rfind('\n', at - 1);
    const std::size_t start = shown.out.rfind('\n', end - 1);
    return shown.out.substr(start + 1, end - start - 1);
  };
  EXPECT_TRUE(header_above(budget).starts_with("**Ilo Varm**")) << shown.out;
  EXPECT_EQ(header_above(agreed).find("Ilo Varm"), std::string::npos) << shown.out;

  const fs::path meeting = data_ / "meetings" / id;
  const auto speakers = nlohmann::json::parse(support::read_file(meeting / "speakers.json"), nullptr, false);
  nlohmann::json a;
  for (const auto& member : speakers.value("speakers", nlohmann::json::array())) {
    if (member.value("speaker", "") == "A") a = member;
  }
  ASSERT_TRUE(a.is_object()) << speakers.dump();
  EXPECT_EQ(a["recognized"]["profile"], ilo) << a.dump();
  EXPECT_EQ(a["recognized"]["decision"], "absolute") << a.dump();
  EXPECT_EQ(a["recognized"]["evidence"], "voice") << a.dump();
  EXPECT_TRUE(fs::exists(meeting / "voiceprints.sealed"));

  // The window: the meeting's first chip is the name, its picker says it was recognised.
  click("segment0");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return element("meeting-" + id).has_value(); }, 30s)) << listed();
  click("meeting-" + id);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return text_of("turn-speaker0").value_or("").find("Ilo Varm") != std::string::npos; }, 30s))
      << listed();
  ASSERT_TRUE(open_layer("turn-speaker0", "speaker-name-field", [&] { return text_of("auto").has_value(); })) << listed();
  const std::string badge = text_of("auto").value_or("");
  ASSERT_TRUE(badge.starts_with("Auto · ")) << badge;
  EXPECT_GE(std::stoi(badge.substr(std::string("Auto · ").size())), 99) << badge;
  quit();
}

// A speaker added from a recording the desktop portal chose: the recording goes to the cloud
// service, which answers with one voice's print, and the settings show the addition. Started
// again without a keyring, the saved speakers cannot be read and nothing can be added.
TEST_F(MainWindowSpeakers, ASpeakerIsAddedFromARecordingAndWithoutAKeyringCannotBeRead) {
  const auto listed = [&] { return developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump(); };
  support::CloudStandIn& cloud = cloud_;
  // The job's answer waits three seconds, while the settings show the addition under way.
  cloud.script("GET", "/api/v1/recognition/jobs/",
               {nlohmann::json::parse(R"({"delay_ms": 3000, "status": 200, "json": {"state": "succeeded", "is_complete": true,
                   "result": {"text": "One two three.", "segments": [{"speaker": "A", "words": [
                     {"word_with_punctuation": "One", "word": "one", "start": 0.1, "end": 0.4},
                     {"word_with_punctuation": "two", "word": "two", "start": 0.5, "end": 0.8}]}],
                   "speaker_embeddings": {"model_version": "redimnet", "dimension": 2, "speakers": {
                     "A": {"embedding": [0.1, 0.9], "speech_seconds": 31.0}}}}}})")},
               true);
  support::FakeFileChooser portal(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
  const fs::path wav = data_ / "voice.wav";
  write_tone(wav, 32000);
  start();
  if (HasFatalFailure()) return;
  open_add_speaker("Oru Pell");
  if (HasFatalFailure()) return;
  click("add-speaker-choose");
  ASSERT_TRUE(support::eventually([&] { return !portal.calls().empty(); }, 30s)) << process_log();
  EXPECT_EQ(portal.calls().front().title, "Choose a recording");
  portal.respond(0, "file://" + wav.string());
  ASSERT_TRUE(support::eventually([&] { return text_of("file").value_or("") == "voice.wav"; }, 30s)) << listed();
  ASSERT_TRUE(wheel_into_view([&] { return element("add-speaker-save"); })) << listed();
  click("add-speaker-save");
  EXPECT_TRUE(support::eventually([&] { return element("adding-speaker").has_value(); }, 30s))
      << text_of("add-speaker-form").value_or("(no form)") << "\n" << text_of("speaker-added").value_or("(no notice)");
  ASSERT_TRUE(support::eventually([&] { return text_of("speaker-added").value_or("") == "Oru Pell was added to the saved speakers."; }, 60s))
      << listed() << process_log();
  EXPECT_TRUE(support::eventually([&] { return text_of("saved-speaker0").value_or("").find("Oru Pell") != std::string::npos; }, 30s))
      << listed();
  EXPECT_EQ(library().substr(library().find('\t') + 1), "Oru Pell\n");
  const auto uploads = cloud.requests("POST", "/api/v1/recognition/uploads");
  ASSERT_EQ(uploads.size(), 1U);
  EXPECT_EQ(uploads[0]["json"].value("filename", ""), "voice-sample.wav") << uploads[0].dump();
  EXPECT_EQ(uploads[0]["json"].value("content_type", ""), "audio/wav") << uploads[0].dump();
  quit();

  // Without a session bus the key cannot be looked up: the list says why, and offers no addition.
  extra_env_["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
  start();
  if (HasFatalFailure()) return;
  open_speaker_settings();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wheel_into_view([&] { return element("saved-speakers-error"); })) << listed() << process_log();
  const auto error = text_of("saved-speakers-error").value_or("");
  EXPECT_NE(error.find("The saved speakers can't be read"), std::string::npos) << error;
  EXPECT_NE(error.find("The system keyring could not be read"), std::string::npos) << error;
  EXPECT_FALSE(element("add-speaker-open").has_value());
  quit();
}

// The saved speakers' file cannot be opened, changed on disk or its key deleted from the
// keyring: the settings say why in the user's words, a remember fails under its own heading, and
// "Start a new list of saved speakers" keeps the file aside under a dated name; the next
// speaker is remembered into the new list.
TEST_F(MainWindowSpeakers, AnUnreadableListOfSavedSpeakersIsKeptAsideAndANewOneStarted) {
  const auto listed = [&] { return developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump(); };
  struct Case {
    const char* name;
    bool key_deleted;
    const char* said;
  } cases[] = {
      {"changed", false, "The saved speakers can't be read: The file was sealed with another key, or was changed since"},
      {"key deleted", true, "The saved speakers can't be read: Their key is missing from the system keyring"},
  };
  // The kept file is named by the local day of the click, as the app reads it: the day before the
  // click or after the answer, which differ only across midnight.
  const auto kept_on_day = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &local);
    return "speakers-unreadable-" + std::string(day) + ".sealed";
  };
  const fs::path library_file = data_ / "speakers.sealed";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(data_.path())) {
      if (entry.path().filename().string().starts_with("speakers-unreadable-")) fs::remove(entry.path());
    }
    fs::remove(library_file);
    support::Outcome added = vault({"add", "Jaan Tamm", "talk.wav"});
    ASSERT_EQ(added.status, 0) << added.err;
    if (c.key_deleted) {
      support::Launch clear;
      clear.program = "/usr/bin/secret-tool";
      clear.args = {"clear", "service", "app.tavrin.Tavrin.voiceprints", "account", data_.path().string()};
      ASSERT_EQ(support::run(clear).status, 0);
      ASSERT_NE(vault({"list"}).status, 0) << "the key is gone";
    } else {
      std::string bytes = support::read_file(library_file);
      bytes.back() = static_cast<char>(bytes.back() ^ 1);
      support::write_file(library_file, bytes);
    }
    start();
    if (HasFatalFailure()) return;
    open_speaker_settings();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wheel_into_view([&] { return element("saved-speakers-error"); })) << listed() << process_log();
    EXPECT_EQ(text_of("saved-speakers-error"), c.said);
    ASSERT_TRUE(wheel_into_view([&] { return element("saved-speakers-start-new"); })) << listed();
    keep_window(std::string("saved-speakers-unreadable-") + (c.key_deleted ? "key" : "file") + ".png");

    // Remembering meanwhile fails, headed as what failed.
    click("segment0");
    if (HasFatalFailure()) return;
    click("meeting-s1");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(open_layer("turn-speaker0", "speaker-name-field", [&] { return element("speaker-name-field").has_value(); })) << listed();
    click("speaker-name-field");
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(x11test::run({"xdotool", "type", "--delay", "20", "Ilo Varm"}), 0);
    ASSERT_EQ(x11test::run({"xdotool", "key", "Return"}), 0);
    ASSERT_TRUE(open_layer("turn-speaker0", "speaker-name-field", [&] { return element("speaker-remember").has_value(); })) << listed();
    keep_window("speaker-picker.png");
    click("speaker-remember");
    click("speaker-save-voiceprint");
    std::optional<nlohmann::json> heading;
    ASSERT_TRUE(support::eventually([&] { return (heading = element_in("remember-error", "title")).has_value(); }, 60s))
        << listed() << process_log();
    EXPECT_EQ(heading->value("text", ""), "The speaker was not remembered.");
    EXPECT_EQ(element("action-error"), std::nullopt);
    (void)x11test::run({"xdotool", "key", "Escape"});

    // The way back: the file is kept aside, the list starts empty.
    click("segment1");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wheel_into_view([&] { return element("saved-speakers-start-new"); })) << listed();
    std::string kept = kept_on_day();
    click("saved-speakers-start-new");
    ASSERT_TRUE(support::eventually([&] { return element("saved-speakers-empty").has_value(); }, 60s)) << listed() << process_log();
    if (!fs::exists(data_ / kept)) kept = kept_on_day();
    EXPECT_EQ(text_of("speakers-result"),
              "A new list of saved speakers was started. The one that can't be read was kept as " + kept + ".");
    EXPECT_FALSE(fs::exists(library_file));
    EXPECT_TRUE(fs::exists(data_ / kept));
    EXPECT_FALSE(element("saved-speakers-error").has_value());

    // The meeting's own voiceprints went with the deleted key: sealed again, under the new key
    // that may be made now.
    if (c.key_deleted) {
      const auto resealed = vault({"voiceprints", folder_.string()},
                                  R"({"system":{"model_version":"redimnet","dimension":2,"threshold":"unstated",)"
                                  R"("speakers":{"SPEAKER_00":{"embedding":[0.5,0.25],"speech_seconds":12.6}}}})");
      ASSERT_EQ(resealed.status, 0) << resealed.err;
    }
    click("segment0");
    if (HasFatalFailure()) return;
    click("meeting-s1");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(open_layer("turn-speaker0", "speaker-name-field", [&] { return element("speaker-remember").has_value(); })) << listed();
    click("speaker-remember");
    click("speaker-save-voiceprint");
    ASSERT_TRUE(support::eventually([&] { return text_of("saved").value_or("") == "Saved"; }, 60s)) << listed() << process_log();
    EXPECT_EQ(library().substr(library().find('\t') + 1), "Ilo Varm\n");
    EXPECT_FALSE(element("remember-error").has_value());
    quit();
    // The next case begins from the meeting as the fixture made it.
    support::write_file(folder_ / "speakers.json", R"({"speakers": [{"source": "system", "speaker": "SPEAKER_00", "voiceprint": true}]})");
    support::write_file(folder_ / "transcript.ndjson",
                        R"({"source":"system","start_ms":0,"end_ms":900,"text":"Hello there.","speaker":"SPEAKER_00"})" "\n"
                        R"({"source":"system","start_ms":1000,"end_ms":1900,"text":"Good morning.","speaker":"SPEAKER_00"})" "\n");
  }
}

// Neither the file chooser portal nor zenity: "Choose recording…" says so in a sentence and
// offers a path field; the typed recording is saved as a voiceprint and the speaker is listed.
TEST_F(MainWindowSpeakers, WithoutAFileChooserTheRecordingOfASpeakerIsTyped) {
  if (x11test::have("zenity")) GTEST_SKIP() << "zenity would answer";
  const auto listed = [&] { return developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump(); };
  cloud_.script("GET", "/api/v1/recognition/jobs/",
                {nlohmann::json::parse(R"({"status": 200, "json": {"state": "succeeded", "is_complete": true,
                   "result": {"text": "One two.", "segments": [{"speaker": "A", "words": [
                     {"word_with_punctuation": "One", "word": "one", "start": 0.1, "end": 0.4},
                     {"word_with_punctuation": "two.", "word": "two", "start": 0.5, "end": 0.8}]}],
                   "speaker_embeddings": {"model_version": "redimnet", "dimension": 2, "speakers": {
                     "A": {"embedding": [0.1, 0.9], "speech_seconds": 31.0}}}}}})")},
                true);
  write_tone(data_ / "voice.wav", 32000);
  start();
  if (HasFatalFailure()) return;
  open_add_speaker("Oru Pell");
  if (HasFatalFailure()) return;
  keep_window("add-speaker-no-recording.png");
  click("add-speaker-choose");
  std::optional<nlohmann::json> said;
  ASSERT_TRUE(support::eventually([&] { return (said = element_in("add-speaker-form", "error")).has_value(); }, 60s))
      << listed() << process_log();
  EXPECT_EQ(said->value("text", ""), "This desktop has no file chooser. Type the recording's path below and press Return.");
  ASSERT_TRUE(wheel_into_view([&] { return element("add-speaker-path-field"); })) << listed();
  keep_window("add-speaker-typed-path.png");
  click("add-speaker-path-field");
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(x11test::run({"xdotool", "type", "--delay", "20", (data_ / "voice.wav").string()}), 0);
  ASSERT_EQ(x11test::run({"xdotool", "key", "Return"}), 0);
  ASSERT_TRUE(support::eventually([&] { return text_of("file").value_or("") == "voice.wav"; }, 30s)) << listed();
  EXPECT_FALSE(element_in("add-speaker-form", "error").has_value());
  ASSERT_TRUE(wheel_into_view([&] { return element("add-speaker-save"); })) << listed();
  click("add-speaker-save");
  ASSERT_TRUE(support::eventually([&] { return text_of("speaker-added").value_or("") == "Oru Pell was added to the saved speakers."; }, 60s))
      << listed() << process_log();
  EXPECT_TRUE(support::eventually([&] { return text_of("saved-speaker0").value_or("").find("Oru Pell") != std::string::npos; }, 30s))
      << listed();
  EXPECT_EQ(library().substr(library().find('\t') + 1), "Oru Pell\n");
  quit();
}

namespace {

// The value object of a span's attribute `key`; null when it has none.
nlohmann::json span_attribute(const nlohmann::json& span, const std::string& key) {
  for (const auto& a : span.value("attributes", nlohmann::json::array())) {
    if (a.value("key", "") == key) return a["value"];
  }
  return nullptr;
}

// Every span the collector received, with its name.
std::vector<nlohmann::json> received_spans(support::OtlpCollector& collector, const std::string& name) {
  std::vector<nlohmann::json> out;
  for (const auto& [head, body] : collector.requests()) {
    const auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded()) continue;
    for (const auto& resource : doc.value("resourceSpans", nlohmann::json::array())) {
      for (const auto& scope : resource.value("scopeSpans", nlohmann::json::array())) {
        for (const auto& span : scope.value("spans", nlohmann::json::array())) {
          if (span.value("name", "") == name) out.push_back(span);
        }
      }
    }
  }
  return out;
}

}  // namespace

// With KIVRA_PERF=1, a collector on the loopback interface and every interaction slow past 1 ms,
// the running app's window measures its interactions: a click on the sidebar's History row
// reaches the collector as a "ui.interaction" named by that row and its route, and the rollup of
// the run's interactions is posted before the app ends. Without the variables the collector
// hears nothing.
TEST_F(MainWindowApp, TheWindowsInteractionsReachTheLoopbackCollectorWhileTracing) {
  support::write_file(data_ / "settings.json", R"({"language_detection": false, "ui_language": "en"})");
  for (const bool traced : {true, false}) {
    SCOPED_TRACE(traced ? "traced" : "not traced");
    support::OtlpCollector collector;
    ASSERT_TRUE(collector.ok());
    extra_env_.clear();
    unset_env_ = {"KIVRA_PERF", "OTEL_EXPORTER_OTLP_ENDPOINT", "KIVRA_PERF_SLOW_MS", "OTEL_SERVICE_NAME"};
    if (traced) {
      extra_env_ = {{"KIVRA_PERF", "1"},
                    {"OTEL_EXPORTER_OTLP_ENDPOINT", "http://127.0.0.1:" + std::to_string(collector.port())},
                    {"KIVRA_PERF_SLOW_MS", "1"}};
    }
    app_.emplace(launch({"app", "--hidden"}));
    ASSERT_TRUE(support::eventually([&] { return process_log().find("desktop event loop running") != std::string::npos; },
                                    120s))
        << app_->err_so_far() << process_log();
    ASSERT_EQ(support::run(launch({"window", "show", "meetings"})).status, 0);
    ASSERT_TRUE(x11test::eventually([&] { return mapped(); }, 30s)) << process_log();
    ASSERT_TRUE(support::eventually([&] { return element("nav-history").has_value(); }, 60s)) << process_log();
    const std::string row = element("nav-history")->value("key_path", "");
    std::optional<nlohmann::json> clicked;
    const auto find_click = [&] {
      for (const auto& span : received_spans(collector, "ui.interaction")) {
        if (span_attribute(span, "kivra.control").value("stringValue", "") == row) clicked = span;
      }
      return clicked.has_value();
    };
    click("nav-history");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(support::eventually(
        [&] { return text_of("pane-title").value_or("").find("history") != std::string::npos; }, 60s))
        << text_of("pane-title").value_or("(no title)") << process_log();
    if (traced) {
      // Past ten slow interactions in a second the rest are only rolled up: the pointer's moves
      // count too. A click that was held back is made again, from the Meetings pane, a second on.
      EXPECT_TRUE(support::eventually(
          [&] {
            if (support::eventually(find_click, 5s)) return true;
            click("nav-meetings");
            std::this_thread::sleep_for(1500ms);
            click("nav-history");
            return false;
          },
          120s))
          << row << " among " << collector.requests().size() << " requests";
      // The route is the nearest keyed element around the row that covers half the window.
      if (clicked) {
        const std::string route = span_attribute(*clicked, "kivra.route").value("stringValue", "");
        EXPECT_TRUE(row.starts_with(route + "/")) << route << " around " << row;
        std::string geometry;
        ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$", "getwindowgeometry"}, &geometry), 0);
        std::smatch size;
        ASSERT_TRUE(std::regex_search(geometry, size, std::regex("Geometry: ([0-9]+)x([0-9]+)"))) << geometry;
        const double half = 0.5 * std::stod(size[1]) * std::stod(size[2]);
        const auto listing = elements().value_or(nlohmann::json());
        std::vector<std::string> covering;
        for (const auto& e : listing.value("elements", nlohmann::json::array())) {
          const std::string path = e.value("key_path", "");
          const auto& rect = e["rect"];
          if (!row.starts_with(path + "/") || !rect.is_array() || rect.size() != 4) continue;
          if (rect[2].get<double>() * rect[3].get<double>() >= half) covering.push_back(path);
        }
        std::ranges::sort(covering, {}, &std::string::size);
        EXPECT_FALSE(covering.empty()) << geometry;
        if (!covering.empty()) EXPECT_EQ(route, covering.back()) << "the deepest of those covering half the window";
        EXPECT_EQ(span_attribute(*clicked, "kivra.action").value("stringValue", ""), "on_press") << clicked->dump();
      }
    }
    quit();
    // The next start waits for its own app's line.
    std::error_code error;
    fs::remove(data_ / "logs" / "process.log", error);
    if (traced) {
      std::uint64_t counted = 0;
      for (const auto& span : received_spans(collector, "ui.rollup")) {
        counted += std::stoull(span_attribute(span, "kivra.count").value("intValue", "0"));
      }
      EXPECT_GE(counted, 1U) << "the rollup is posted before the app ends";
      EXPECT_EQ(collector.undecoded(), std::vector<std::string>{});
    } else {
      EXPECT_EQ(collector.requests().size(), 0U) << "no connection without the variables";
    }
  }
}

namespace {

// The window's pages with the dialog or fold each opens, in the sidebar's order: a tour opens and
// closes each, so that what they leave fades out while the next page is built.
struct TourStop {
  const char* page;
  const char* opener;  // empty: the page opens nothing
  bool escape_closes;  // else a second click on the opener closes what it opened
};
constexpr TourStop kTour[] = {
    {"nav-dictation", "advanced-toggle", false},  {"nav-dictation", "shortcut-mode-control", true},
    {"nav-dictation", "replace-words-control", true}, {"nav-meetings", "segment1", false},
    {"nav-meetings", "segment0", false},           {"nav-annotate", "", false},
    {"nav-history", "", false},                    {"nav-general", "sound-sets-open", true},
    {"nav-guide", "", false},
};

class MainWindowLanguage : public MainWindowApp {
 protected:
  // Shows the stop's page and opens and closes what it opens, without waiting for the closing.
  void visit(const TourStop& stop) {
    click(stop.page);
    if (HasFatalFailure() || *stop.opener == '\0') return;
    click(stop.opener);
    if (HasFatalFailure()) return;
    if (stop.escape_closes) {
      (void)support::eventually([&] { return is_listed(stop.opener) == true; }, 10s);
      ASSERT_EQ(x11test::run({"xdotool", "key", "Escape"}), 0);
    } else if (std::string_view(stop.opener) == "advanced-toggle") {
      click(stop.opener);
    }
  }
  std::string saved_language() const {
    const auto document = nlohmann::json::parse(support::read_file(data_ / "settings.json"), nullptr, false);
    return document.is_object() ? document.value("ui_language", "") : "";
  }
};

// A language chosen in General › Interface language rebuilds the whole window while the menu it
// was chosen in fades out, and a dialog closed just before still fades with it. After a tour of
// the pages and their dialogs, the language goes back and forth fifty times, each switch after
// another page and its dialog, and the app runs on to its quit.
TEST_F(MainWindowLanguage, TheInterfaceLanguageSwitchesBackAndForthWhileDialogsFadeOnEveryPage) {
  support::write_file(data_ / "settings.json",
                      R"({"language_detection": false, "ui_language": "en", "meetings": {"enabled": true}})");
  // Transcribed meetings: their rows show a copy action under the pointer, so the Recordings list
  // holds the window's hover groups, which no other page has.
  for (int m = 0; m < 12; ++m) {
    const std::string id = "m" + std::to_string(m);
    const fs::path folder = data_ / "meetings" / id;
    fs::create_directories(folder);
    support::write_file(folder / "manifest.json",
                        R"({"schema_version":1,"id":")" + id + R"(","title":"Meeting )" + std::to_string(m) +
                            R"(","status":"complete","created_at_ms":)" + std::to_string(1741773600000 + m * 3600000LL) +
                            R"(,"duration_ms":600000,"app":"Zoom",)"
                            R"("system":{"file":"system.wav","samples":0,"dropped_packets":0,"text":"whole"},)"
                            R"("microphone":{"file":"microphone.wav","samples":0,"dropped_packets":0,"text":"whole"}})");
    support::write_file(folder / "transcript.ndjson",
                        R"({"source":"system","start_ms":0,"end_ms":5000,"text":"Welcome to the review.","speaker":"SPEAKER_00"})"
                        "\n");
    support::write_file(folder / "transcript.md", "# Meeting\n");
  }
  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return is_listed("meeting-m0") == true || is_listed("nav-meetings") == true; }, 30s));
  for (const TourStop& stop : kTour) {
    visit(stop);
    if (HasFatalFailure()) return;
  }
  constexpr int kSwitches = 50;
  for (int k = 0; k < kSwitches; ++k) {
    SCOPED_TRACE("switch " + std::to_string(k));
    visit(kTour[static_cast<std::size_t>(k) % std::size(kTour)]);
    if (HasFatalFailure()) return;
    click("nav-general");
    if (HasFatalFailure()) return;
    // Eesti and English by turns; every third switch goes to Russian instead of English.
    const bool to_estonian = k % 2 == 0;
    const std::string option = to_estonian ? "option1" : (k % 3 == 1 ? "option3" : "option2");
    const std::string code = to_estonian ? "et" : (k % 3 == 1 ? "ru" : "en");
    ASSERT_TRUE(choose_in_layer("interface-language-control-trigger", option, [&] { return saved_language() == code; }))
        << saved_language() << process_log();
    ASSERT_TRUE(app_->running()) << "the app ended after the switch to " << code << ": " << app_->err_so_far() << process_log();
  }
  // The last language shows in the running window: the app lived through every rebuild.
  EXPECT_TRUE(support::eventually([&] { return is_listed("nav-general") == true; }, 30s)) << process_log();
  quit();
}

// On Meetings › Settings the header's tabs lie over the rows that the wheel scrolls up under
// them, where the scroll area clips them away. A click on a tab reaches the tab: scrolled three
// wheel steps, "Settings" (already chosen) toggles no "Live transcript" row; scrolled one step,
// "Recordings" shows the recordings and leaves meetings on.
TEST_F(MainWindowApp, ATabOverRowsScrolledUnderTheMeetingsHeaderTakesItsClick) {
  const fs::path settings = data_ / "settings.json";
  support::write_file(settings, R"({"language_detection": false, "ui_language": "en", "meetings": {"enabled": true}})");
  start();
  if (HasFatalFailure()) return;
  const auto meetings_value = [&](const char* name) {
    const auto document = nlohmann::json::parse(support::read_file(settings), nullptr, false);
    return document.is_object() ? document.value(nlohmann::json::json_pointer(std::string("/meetings/") + name), nlohmann::json())
                                : nlohmann::json();
  };
  std::string id;
  ASSERT_EQ(x11test::run({"xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"}, &id), 0);
  id = id.substr(0, id.find('\n'));
  const auto wheel_down = [&](int steps) {
    for (int i = 0; i < steps; ++i) {
      ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--window", id, "600", "400", "click", "5"}), 0);
      std::this_thread::sleep_for(300ms);
    }
  };
  // The tab's place, and the row under it once the page has scrolled there.
  const auto scrolled_under_tab = [&](const std::string& tab, const std::string& row) {
    const auto t = in_place(tab);
    const auto r = in_place(row);
    if (!t || !r) return false;
    const double tab_y = t->at("rect")[1].get<double>() + t->at("rect")[3].get<double>() / 2;
    return r->at("rect")[1].get<double>() < tab_y;
  };

  click("nav-meetings");
  click("segment1");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(support::eventually([&] { return is_listed("meeting-live-transcript") == true; }, 30s)) << process_log();
  const nlohmann::json live_before = meetings_value("live_transcript");
  wheel_down(3);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] { return scrolled_under_tab("segment1", "meeting-live-transcript"); }, 30s))
      << developer(R"({"command":"elements"})").value_or(nlohmann::json()).dump();
  click("segment1");
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(meetings_value("live_transcript"), live_before) << support::read_file(settings);
  EXPECT_EQ(is_listed("meeting-live-microphone"), std::optional<bool>(false)) << "the row's sources stay hidden";

  // Back to the top, then one step down: about one row lies under the tabs.
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(x11test::run({"xdotool", "mousemove", "--window", id, "600", "400", "click", "4"}), 0);
    std::this_thread::sleep_for(300ms);
  }
  wheel_down(1);
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(1s);
  click("segment0");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(support::eventually([&] { return is_listed("meeting-live-transcript") == false; }, 30s))
      << "the recordings replace the settings";
  std::this_thread::sleep_for(1s);
  EXPECT_NE(meetings_value("enabled"), nlohmann::json(false)) << support::read_file(settings);
  EXPECT_EQ(is_listed("nav-meetings"), std::optional<bool>(true)) << "Meetings stays in the sidebar";
  quit();
}

}  // namespace
