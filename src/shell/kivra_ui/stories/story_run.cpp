#include "kivra_ui/stories/story_run.hpp"

#include <chrono>
#include <memory>

#include "kivra/el/tx.hpp"
#include "kivra/playground/playground.hpp"
#include "kivra/text/families.hpp"
#include "kivra/theme/scope.hpp"
#include "kivra/tooling/args.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/stories/hud_stories.hpp"
#include "kivra_ui/stories/live_notes/story.hpp"

namespace tavrin::kivra_ui::story_run {
namespace {

// How often a playing story's clock is looked at: every frame of a 60 fps run.
constexpr auto kFrame = std::chrono::nanoseconds(16'666'667);

// One opened story, whatever its state's type.
class Staged {
 public:
  virtual ~Staged() = default;
  // Moves the story on to the run's clock; true when the stage must be drawn again.
  virtual bool tick(double now, kivra::el::tx::Tx& tx) = 0;
  virtual kivra::el::El view(const kivra_kit::kit::Kit& kit) const = 0;
  // The story's key of that letter, if it has one; true when one acted.
  virtual bool key(char letter, kivra::el::tx::Tx& tx) = 0;
};

// A story whose keys act on its turn's transaction and whose own tick follows the clock.
template <class State>
class TxStory final : public Staged {
 public:
  using Record = story_record::Story<State, kivra::el::tx::Tx>;
  TxStory(Record record, State state) : record_(std::move(record)), state_(std::move(state)) {}

  bool tick(double now, kivra::el::tx::Tx& tx) override {
    bool redraw = record_.tick != nullptr && record_.tick(state_, now);
    if (!played_) {
      // Play, as the story's own Play key does, once the clock has been read.
      played_ = true;
      redraw = press(record_.play, tx) || redraw;
    }
    tx.wake_after(kFrame);
    return redraw;
  }
  kivra::el::El view(const kivra_kit::kit::Kit& kit) const override {
    return record_.description != nullptr ? record_.description(state_, kit) : kivra::el::group();
  }
  bool key(char letter, kivra::el::tx::Tx& tx) override { return press(letter, tx); }

 private:
  bool press(char letter, kivra::el::tx::Tx& tx) {
    for (const auto& key : record_.keys) {
      if (key.key != letter || key.action == nullptr) continue;
      key.action(state_, tx);
      return true;
    }
    return false;
  }

  Record record_;
  State state_;
  bool played_ = false;
};

// A HUD story: its keys and timed steps run on its own clock, which follows the run's.
class HudStory final : public Staged {
 public:
  HudStory(hud_stories::Story record, hud_stories::HudStory state) : record_(std::move(record)), state_(std::move(state)) {}

  bool tick(double now, kivra::el::tx::Tx& tx) override {
    if (!played_) {
      // Play from the run's first moment, so its steps fall due on the run's clock.
      played_ = true;
      play_.now = now;
      press(record_.play);
    }
    play_.run_until(state_, now);
    tx.wake_after(kFrame);
    return true;
  }
  kivra::el::El view(const kivra_kit::kit::Kit& kit) const override {
    return record_.description != nullptr ? record_.description(state_, kit) : kivra::el::group();
  }
  bool key(char letter, kivra::el::tx::Tx&) override { return press(letter); }

 private:
  bool press(char letter) {
    for (const auto& key : record_.keys) {
      if (key.key != letter || key.action == nullptr) continue;
      key.action(state_, play_);
      return true;
    }
    return false;
  }

  hud_stories::Story record_;
  hud_stories::HudStory state_;
  hud_stories::Play play_;
  bool played_ = false;
};

// The window's state: the opened story and its stage's number.
struct StoryStage {
  std::shared_ptr<Staged> staged;
  std::uint32_t entry = 0;
};

template <class Run, class State, class Turn>
std::shared_ptr<Staged> opened(story_record::Story<State, Turn> record, const std::optional<std::string>& variant) {
  State state = record.make ? record.make() : State{};
  if (variant) {
    const auto found = std::ranges::find(record.variants, *variant, &story_record::Variant<State>::id);
    if (found == record.variants.end()) {
      std::string names;
      for (const auto& v : record.variants) names += (names.empty() ? "" : ", ") + v.id;
      kivra::tooling::args::die("--variant " + *variant + ": " + record.path + " has no such variant; variants: " +
                                names);
    }
    found->apply(state);
  }
  return std::make_shared<Run>(std::move(record), std::move(state));
}

std::shared_ptr<Staged> open_path(std::string_view path, const std::optional<std::string>& variant) {
  if (auto live_notes = live_notes::story_key_help(); live_notes.path == path) {
    return opened<TxStory<live_notes::LiveNotesState>>(std::move(live_notes), variant);
  }
  for (auto& hud : hud_stories::story_key_help({})) {
    if (hud.path == path) return opened<HudStory>(std::move(hud), variant);
  }
  return nullptr;
}

// The stage fills the window, keyed as the playground keys its stage, so that a snapshot takes it.
kivra::el::El stage_view(kivra::app::SceneState& scene) {
  auto& stage = scene.states().get<StoryStage>();
  const auto& kit = kivra_theme_rozodedu::kit(kivra::theme::current() == kivra::theme::Appearance::dark);
  auto root = kivra::el::group()
                  .key("playground-stage-" + std::to_string(stage.entry))
                  .w_full()
                  .h_full()
                  .bg(kit.bg_base)
                  .focusable()
                  .on_key(kivra::el::handler_kinds::handler<bool(kivra::states::States&, const kivra::edit::keys::KeyEvent&,
                                                                  kivra::el::tx::Tx&)>(
                      [](kivra::states::States& states, const kivra::edit::keys::KeyEvent& key, kivra::el::tx::Tx& tx) {
                    auto& staged = states.get<StoryStage>().staged;
                    if (!staged || !key.pressed || key.named || key.key.size() != 1) return false;
                    if (key.command || key.control || key.option) return false;
                    return staged->key(key.key[0], tx);
                  }));
  if (stage.staged) root = std::move(root).child(stage.staged->view(kit));
  return root;
}

bool stage_tick(double clock, kivra::states::States& states, kivra::el::tx::Tx& tx) {
  auto& staged = states.get<StoryStage>().staged;
  return staged && staged->tick(clock, tx);
}

kivra::app::SceneState empty_stage() { return kivra::app::SceneState::of(StoryStage{}); }

}  // namespace

std::vector<std::string> paths() {
  std::vector<std::string> all{live_notes::story_key_help().path};
  for (const auto& hud : hud_stories::story_key_help({})) all.push_back(hud.path);
  return all;
}

std::optional<std::string> find(std::string_view name) {
  for (auto& path : paths()) {
    if (path == name || kivra::playground::open::slug(path) == name) return path;
  }
  return std::nullopt;
}

kivra::app::App app(std::string_view path, const std::optional<std::string>& variant, std::uint32_t entry) {
  kivra::app::MainWindow main;
  main.title = "Tavrin";
  main.text.entries = {"Inter", kivra::text::families::DEFAULT_SECONDARY, ""};
  main.size_points = {980, 760};
  main.initial_state = empty_stage;
  main.view = stage_view;
  main.tick = stage_tick;
  auto staged = open_path(path, variant);
  return kivra::app::App(std::move(main)).state_maker([staged, entry] {
    return kivra::app::SceneState::of(StoryStage{staged, entry});
  });
}

}  // namespace tavrin::kivra_ui::story_run
