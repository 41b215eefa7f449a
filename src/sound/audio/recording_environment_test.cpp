#include "audio/recording_environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "base/log.hpp"
#include "support/dbus_daemon.hpp"
#include "support/mpris_player.hpp"
#include "support/scoped_env.hpp"
#include "support/process.hpp"
#include "support/pulse_server.hpp"

namespace tavrin::audio::recording_environment {
namespace {

using namespace std::chrono_literals;

// A scripted mixer: one device with per-element volumes.
struct FakeMixer final : output_volume::Mixer {
  std::mutex mutex;
  std::uint32_t device = 7;
  std::optional<std::uint32_t> channels = 2;
  std::map<std::uint32_t, float> volumes{{1, 1.0F}, {2, 1.0F}, {0, 1.0F}};
  std::map<std::uint32_t, bool> fixed;  // not settable
  bool fail_sets = false;
  float drift = 0;  // read-back error
  std::vector<std::pair<std::uint32_t, float>> sets;

  std::optional<std::uint32_t> default_output() override { return device; }
  std::optional<std::uint32_t> channel_count(std::uint32_t) override { return channels; }
  std::optional<float> volume(std::uint32_t, std::uint32_t element) override {
    std::lock_guard lock(mutex);
    auto found = volumes.find(element);
    if (found == volumes.end()) return std::nullopt;
    return found->second + drift;
  }
  bool settable(std::uint32_t, std::uint32_t element) override { return volumes.count(element) && !fixed[element]; }
  bool set_volume(std::uint32_t, std::uint32_t element, float value) override {
    std::lock_guard lock(mutex);
    sets.emplace_back(element, value);
    if (fail_sets) return false;
    volumes[element] = value;
    return true;
  }
};

TEST(OutputVolume, Controls) {
  FakeMixer both;
  EXPECT_EQ(output_volume::default_output_controls(both)->elements, (std::vector<std::uint32_t>{1, 2}));
  FakeMixer main_only;
  main_only.volumes = {{0, 0.5F}};
  EXPECT_EQ(output_volume::default_output_controls(main_only)->elements, (std::vector<std::uint32_t>{0}));
  FakeMixer half;
  half.volumes = {{1, 0.5F}, {0, 0.5F}};
  EXPECT_FALSE(output_volume::default_output_controls(half));
  FakeMixer wide;
  wide.channels = 300;
  EXPECT_FALSE(output_volume::default_output_controls(wide));
  FakeMixer loud;
  loud.volumes = {{1, 1.5F}};
  loud.channels = 1;
  EXPECT_FALSE(output_volume::read_volumes(loud, 7, {1}));
}

TEST(OutputVolume, FadeSteps) {
  FakeMixer mixer;
  auto fade = OutputFade::make(mixer, {7, {1, 2}});
  ASSERT_TRUE(fade);
  fade->begin(0.2F);
  fade->step(0.5F);
  EXPECT_FLOAT_EQ(mixer.volumes[1], 0.6F);
  fade->step(0.25F);
  EXPECT_FLOAT_EQ(mixer.volumes[1], 0.875F);
  mixer.drift = 0.003F;  // never quite there: done at 1.5 s anyway
  fade->step(1.2F);
  EXPECT_FALSE(fade->at_target);
  fade->step(1.5F);
  EXPECT_TRUE(fade->at_target);
  EXPECT_FALSE(fade->finished);

  FakeMixer failing;
  auto broken = OutputFade::make(failing, {7, {1, 2}});
  broken->begin(0.2F);
  failing.fail_sets = true;
  broken->step(0.5F);
  EXPECT_TRUE(broken->finished);
  EXPECT_EQ(failing.sets.back(), (std::pair<std::uint32_t, float>{2, 1.0F}));  // the initial volumes again
}

struct FakePlayers final : MediaPlayers {
  std::vector<std::string> list;
  std::map<std::string, bool> playing_now;
  std::vector<std::string> calls;
  std::vector<std::string> running() override { return list; }
  bool playing(const std::string& player) override { return playing_now[player]; }
  bool pause(const std::string& player) override {
    calls.push_back("pause " + player);
    return true;
  }
  bool play(const std::string& player) override {
    calls.push_back("play " + player);
    return true;
  }
};

struct Worker {
  FakeMixer mixer;
  FakePlayers players;
  int guards = 0;
  std::optional<base::Sender<EnvironmentRequest>> tx;
  std::jthread thread;

  Worker() {
    auto [sender, receiver] = base::unbounded_channel<EnvironmentRequest>();
    tx = std::move(sender);
    Surroundings s{&mixer, &players, [this] {
                     ++guards;
                     return idle_sleep::IdleSleepGuard();
                   }};
    thread = std::jthread([rx = std::move(receiver), s]() mutable { run_environment_worker(std::move(rx), s); });
  }
  void send(EnvironmentRequest request) { (void)tx->send(std::move(request)); }
  // Waits until everything sent so far has been handled.
  void drain() {
    auto [done_tx, done_rx] = base::oneshot<bool>();
    auto shared = std::make_shared<base::OneshotSender<bool>>(std::move(done_tx));
    send(End{false, Behaviour::do_nothing, [shared] { (void)std::move(*shared).send(true); }});
    (void)done_rx.recv();
  }
  void stop() {
    tx.reset();
    thread.join();
  }
};

TEST(RecordingEnvironment, OverlappingMuteAndTheUsersVolume) {
  Worker w;
  w.mixer.volumes[0] = 0.5F;
  w.send(Begin{false, Behaviour::mute});
  w.send(Begin{false, Behaviour::mute});
  w.drain();
  EXPECT_EQ(w.mixer.volumes[0], 0.0F);
  w.send(End{false, Behaviour::mute, nullptr});
  w.drain();
  EXPECT_EQ(w.mixer.volumes[0], 0.0F);  // one recording still runs
  w.send(End{false, Behaviour::mute, nullptr});
  w.drain();
  EXPECT_EQ(w.mixer.volumes[0], 0.5F);

  w.send(Begin{false, Behaviour::mute});
  w.drain();
  w.mixer.volumes[0] = 0.3F;  // the user's own change
  w.send(End{false, Behaviour::mute, nullptr});
  w.drain();
  EXPECT_EQ(w.mixer.volumes[0], 0.3F);
  w.send(Begin{false, Behaviour::mute});
  w.drain();
  w.mixer.volumes[0] = 0.0005F;
  w.send(End{false, Behaviour::mute, nullptr});
  w.drain();
  EXPECT_EQ(w.mixer.volumes[0], 0.3F);
  w.stop();
}

TEST(RecordingEnvironment, KeepAwakeMediaAndTheCompletionOrder) {
  Worker w;
  w.players.list = {"org.mpris.MediaPlayer2.a", "org.mpris.MediaPlayer2.b", "org.mpris.MediaPlayer2.c"};
  w.players.playing_now = {{"org.mpris.MediaPlayer2.a", true}, {"org.mpris.MediaPlayer2.b", true}};
  w.send(Begin{true, Behaviour::do_nothing});
  w.send(Begin{false, Behaviour::pause_media});
  w.drain();
  EXPECT_EQ(w.guards, 1);
  EXPECT_EQ(w.players.calls, (std::vector<std::string>{"pause org.mpris.MediaPlayer2.a", "pause org.mpris.MediaPlayer2.b"}));
  w.players.list = {"org.mpris.MediaPlayer2.b"};  // a quit meanwhile
  w.send(End{false, Behaviour::pause_media, [&] { w.players.calls.push_back("completion"); }});
  w.drain();
  EXPECT_EQ(w.players.calls.back(), "play org.mpris.MediaPlayer2.b");
  EXPECT_EQ(w.players.calls[w.players.calls.size() - 2], "completion");
  // An end that matches no begin restores an empty slot: nothing happens.
  w.send(End{false, Behaviour::mute, nullptr});
  w.drain();
  EXPECT_TRUE(w.mixer.sets.empty());
  w.stop();
}

TEST(RecordingEnvironment, TokensHoldTheirEffectsUntilReleased) {
  Worker w;
  w.mixer.volumes[0] = 0.5F;
  const std::uint64_t awake = awake_holders();
  {
    auto first = take_token(*w.tx, true, Behaviour::mute);
    auto second = take_token(*w.tx, false, Behaviour::mute);
    EXPECT_EQ(awake_holders(), awake + 1);  // only the keep-awake token counts
    w.drain();
    EXPECT_EQ(w.guards, 1);
    EXPECT_EQ(w.mixer.volumes[0], 0.0F);
    Token moved = std::move(first);  // moving hands the hold on, it gives nothing back
    w.drain();
    EXPECT_EQ(w.mixer.volumes[0], 0.0F);
    bool completed = false;
    moved.release([&] { completed = true; });
    moved.release();  // only the first release counts
    EXPECT_EQ(awake_holders(), awake);
    w.drain();
    EXPECT_TRUE(completed);
    EXPECT_EQ(w.mixer.volumes[0], 0.0F);  // the second token still holds the mute
  }  // dropping the second gives it back
  w.drain();
  EXPECT_EQ(w.mixer.volumes[0], 0.5F);

  w.stop();

  // A worker that is gone runs the completion at once.
  auto [handle, requests] = base::unbounded_channel<EnvironmentRequest>();
  auto late = take_token(handle, true, Behaviour::do_nothing);
  { auto gone = std::move(requests); }
  bool completed = false;
  late.release([&] { completed = true; });
  EXPECT_TRUE(completed);
  EXPECT_EQ(awake_holders(), awake);
}

// A mixer whose sets take a while, as a slow sound server would.
struct SlowMixer final : output_volume::Mixer {
  FakeMixer inner;
  std::chrono::milliseconds delay{0};
  std::optional<std::uint32_t> default_output() override { return inner.default_output(); }
  std::optional<std::uint32_t> channel_count(std::uint32_t d) override { return inner.channel_count(d); }
  std::optional<float> volume(std::uint32_t d, std::uint32_t e) override { return inner.volume(d, e); }
  bool settable(std::uint32_t d, std::uint32_t e) override { return inner.settable(d, e); }
  bool set_volume(std::uint32_t d, std::uint32_t e, float v) override {
    std::this_thread::sleep_for(delay);
    return inner.set_volume(d, e, v);
  }
};

TEST(RecordingEnvironment, QuitWaitsForTheWorkerToRestore) {
  SlowMixer mixer;
  mixer.inner.volumes[0] = 0.5F;
  auto tx = start_worker(Surroundings{&mixer, nullptr, nullptr});
  ASSERT_TRUE(tx);
  (void)tx->send(Begin{false, Behaviour::mute});
  ASSERT_TRUE(support::eventually([&] {
    std::lock_guard lock(mixer.inner.mutex);
    return mixer.inner.volumes[0] == 0.0F;
  }));
  mixer.delay = 400ms;
  tx.reset();  // the app quits: the worker restores what it applied
  base::log::Capture capture;
  EXPECT_FALSE(wait_for_workers(50ms));
  EXPECT_EQ(capture.find("Tavrin quit before restoring output or media after recording").size(), 1U);
  EXPECT_TRUE(wait_for_workers(5s));
  std::lock_guard lock(mixer.inner.mutex);
  EXPECT_EQ(mixer.inner.volumes[0], 0.5F);
}

TEST(RecordingEnvironment, StartingWorkersAgainKeepsTheListShort) {
  for (int i = 0; i < 40; ++i) {
    auto tx = start_worker(Surroundings{nullptr, nullptr, nullptr});
    ASSERT_TRUE(tx);
    tx.reset();  // the worker ends once its last sender is gone
    std::this_thread::sleep_for(5ms);
  }
  // Each start let go of the handles of the workers that had ended; without that all 40 stay.
  EXPECT_LT(registered_workers(), 20U);
  EXPECT_TRUE(wait_for_workers(30s));
  EXPECT_EQ(registered_workers(), 0U);
}

TEST(RecordingEnvironment, PausesAndResumesMprisPlayers) {
  if (!support::DbusDaemon::available()) GTEST_SKIP() << "dbus-daemon is not installed";
  support::DbusDaemon daemon;
  support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", daemon.address());
  support::MprisPlayer one(daemon.address(), "one"), two(daemon.address(), "two"), idle(daemon.address(), "idle", "Paused");
  base::log::Capture capture;
  Surroundings s{nullptr, &mpris_players(), nullptr};
  auto applied = apply_effect(Effect::pause_media, s);
  EXPECT_EQ(one.status(), "Paused");
  EXPECT_EQ(two.status(), "Paused");
  EXPECT_EQ(idle.pauses(), 0);
  two.quit();
  restore_effect(applied, s);
  EXPECT_EQ(one.plays(), 1);
  EXPECT_EQ(idle.plays(), 0);
  EXPECT_EQ(capture.find("paused media while recording").size(), 1U);
  EXPECT_EQ(capture.find("resumed media after recording").size(), 1U);
}

TEST(RecordingEnvironment, DucksTheServersOutput) {
  if (!support::PulseServer::available()) GTEST_SKIP() << "pulseaudio is not installed";
  support::PulseServer server;
  auto& mixer = output_volume::default_mixer();
  auto controls = output_volume::default_output_controls(mixer);
  ASSERT_TRUE(controls);
  ASSERT_EQ(controls->elements, (std::vector<std::uint32_t>{1, 2}));
  auto volumes = [&] { return output_volume::read_volumes(mixer, controls->device, controls->elements).value_or(std::vector<float>{}); };
  const auto before = volumes();
  Surroundings s{&mixer, nullptr, nullptr};
  s.settings = [] { return EnvironmentSettings{.duck_volume = 0.2F}; };
  auto ducking = apply_effect(Effect::duck, s);
  ASSERT_TRUE(std::holds_alternative<Ducking>(ducking));
  EXPECT_TRUE(support::eventually([&] {
    auto now = volumes();
    return !now.empty() && std::abs(now[0] - 0.2F * before[0]) < 0.01F;
  }, 1500ms));
  restore_effect(ducking, s);
  auto after = volumes();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_NEAR(after[0], before[0], 0.01F);

  auto muted = apply_effect(Effect::mute, s);
  ASSERT_TRUE(std::holds_alternative<Muted>(muted));
  EXPECT_NEAR(volumes()[0], 0.0F, 0.001F);
  restore_effect(muted, s);
  EXPECT_NEAR(volumes()[0], before[0], 0.01F);

  // A level the user set while recording stays.
  muted = apply_effect(Effect::mute, s);
  ASSERT_TRUE(std::holds_alternative<Muted>(muted));
  server.pactl({"set-sink-volume", "speakers", "30%"});  // 0.3 on the cubic scale, 0.027 linear
  restore_effect(muted, s);
  EXPECT_NEAR(volumes()[0], 0.027F, 0.003F);
}

}  // namespace
}  // namespace tavrin::audio::recording_environment
