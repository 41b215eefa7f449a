#include "kivra_ui/stories/kivra_playground.hpp"

#include "kivra/el/tx.hpp"
#include "kivra/shortcuts/parse.hpp"
#include "kivra/theme/scope.hpp"
#include "desktop/i18n.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/stories/capsule_stories.hpp"
#include "kivra_ui/stories/hud_stories.hpp"
#include "kivra_ui/stories/kind_stories.hpp"
#include "kivra_ui/stories/live_notes/story.hpp"
#include "kivra_ui/stories/playground.hpp"
#include "kivra_ui/stories/scenes.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::stories::kivra_playground {

namespace {

namespace pg = kivra::playground;

// The main window's size: the window's stories are staged at it, as the window shows them.
constexpr float kWindowWidth = 980;
constexpr float kWindowHeight = 760;

const kivra_kit::kit::Kit& current_kit() {
  return kivra_theme_rozodedu::kit(kivra::theme::current() == kivra::theme::Appearance::dark);
}

// A prototype story of the shared record on Kivra's stage: its keys, its named states, its view,
// and its "r" (the key that plays it from the start, which the playground presses as it opens).
template <class State, class Turn, class Act>
pg::Story<State> from_record(story_record::Story<State, Turn> record, Act act) {
  auto story = pg::Story<State>::make(record.path, record.make);
  // The stage over the kit's base colour, as the window's pane is.
  story.view = [description = record.description](State& s) {
    const auto& kit = current_kit();
    auto stage = kivra::el::group().w_full().h_full().bg(kit.bg_base);
    if (description != nullptr) stage = std::move(stage).child(description(s, kit));
    return stage;
  };
  const auto add_key = [&](char32_t key, std::string_view label, void (*fn)(State&, Turn&)) {
    using Action = std::function<void(State&, pg::stage::Play<State>&)>;
    story.keys.push_back({label, std::make_shared<const Action>([fn, act](State& s, pg::stage::Play<State>& p) { act(fn, s, p); }),
                          key});
  };
  bool has_r = false;
  for (const auto& key : record.keys) {
    if (key.action == nullptr) continue;
    has_r = has_r || key.key == 'r';
    add_key(static_cast<char32_t>(key.key), key.label, key.action);
  }
  if (!has_r && record.play != 0) {
    for (const auto& key : record.keys) {
      if (key.key == record.play && key.action != nullptr) add_key(U'r', key.label, key.action);
    }
  }
  for (auto& v : record.variants) story.variants.push_back({v.id, v.apply});
  if (record.tick != nullptr) {
    story.frame = [tick = record.tick](State& s, kivra::el::tx::Tx&, double now) { return tick(s, now); };
  }
  return story;
}

// The HUD Lab's road to the running app: its demo, tuning, save and reset requests reach the
// window's host; nothing else the stage does reaches the app.
class HudLabHost final : public host::WindowHost {
 public:
  explicit HudLabHost(std::shared_ptr<host::WindowHost> app) : app_(std::move(app)) {}
  std::optional<std::string> handle(const host::HostRequest& request) override {
    if (!carried(request.kind)) return std::nullopt;
    return app_->handle(request);
  }
  bool sync(host::HostRecord&) override { return false; }
  static bool carried(std::uint8_t kind) {
    return kind == host::HUD_PREVIEW || kind == host::HUD_TUNING || kind == host::HUD_SAVE || kind == host::HUD_RESET;
  }

 private:
  std::shared_ptr<host::WindowHost> app_;
};

pg::Story<DesktopWindowState> hud_lab_story(const scenes::PlaygroundStory& entry) {
  auto build = entry.build;
  return pg::Story<DesktopWindowState>::from_real<DesktopWindowState>(entry.title,
                                                                      [build](const DesktopWindowState& real) {
                                                                        auto state = DesktopWindowState::preview();
                                                                        if (build != nullptr) build(state);
                                                                        state.host_link = hud_lab_link(real);
                                                                        return state;
                                                                      })
      .with_view([](DesktopWindowState& s) { return main_window_view(ViewContext{current_kit(), 1.0F}, s); })
      .with_frame([](DesktopWindowState& s, kivra::el::tx::Tx& tx, double now) { return s.update(tx, now); })
      .with_leave([](DesktopWindowState& s) { s.apply(host::HostRequest(host::HUD_RESET)); })
      .with_size(kWindowWidth, kWindowHeight);
}

pg::Story<DesktopWindowState> window_story(const scenes::PlaygroundStory& entry) {
  if (entry.title == kHudLabTitle) return hud_lab_story(entry);
  auto build = entry.build;
  return pg::Story<DesktopWindowState>::make(entry.title,
                                             [build] {
                                               auto state = DesktopWindowState::preview();
                                               if (build != nullptr) build(state);
                                               return state;
                                             })
      .with_view([](DesktopWindowState& s) { return main_window_view(ViewContext{current_kit(), 1.0F}, s); })
      .with_frame([](DesktopWindowState& s, kivra::el::tx::Tx& tx, double now) { return s.update(tx, now); })
      .with_size(kWindowWidth, kWindowHeight);
}

}  // namespace

host::HostLink hud_lab_link(const DesktopWindowState& real) {
  const auto* attached = std::get_if<host::HostLink::Attached>(&real.host_link.form);
  if (attached == nullptr || !*attached) return host::HostLink::unavailable();
  return host::HostLink::attached(std::make_shared<HudLabHost>(*attached));
}

std::vector<std::string> scene_ids() {
  std::vector<std::string> ids;
  for (const auto& scene : scenes::SCENES) ids.emplace_back(scene.id);
  return ids;
}

pg::PlaygroundSpec spec(bool enabled) {
  auto s = pg::PlaygroundSpec::for_state<DesktopWindowState>();
  s.enabled = enabled;
  s.scene_filter = [](std::string_view name) { return name == "live"; };
  // A scene stage starts from the preview window, never from the user's settings and setup files.
  s.make_state = [](kivra::el::tx::Tx&) { return pg::Held::of(DesktopWindowState::preview()); };
  for (const auto& entry : scenes::playground_stories()) s.add(window_story(entry));
  s.add(from_record(live_notes::story_key_help(), [](auto fn, live_notes::LiveNotesState& st, pg::stage::Play<live_notes::LiveNotesState>& p) {
    fn(st, p.tx());
  }));
  // Leaving a HUD story mid-script sends the HUD back to rest, as leaving the HUD Lab pane does.
  for (auto& hud : hud_stories::story_key_help({})) {
    auto story = from_record(std::move(hud), [](auto fn, hud_stories::HudStory& st, hud_stories::Play& p) { fn(st, p); });
    story.leave = hud_stories::leave;
    s.add(std::move(story));
  }
  for (auto& capsule : capsule_stories::stories()) s.add(std::move(capsule));
  for (auto& kind : kind_stories::stories()) s.add(std::move(kind));
  s.group_order = {"Prototypes", "Window", "Linux & Windows"};
  s.sizes = {{"Tavrin window", kWindowWidth, kWindowHeight}};
  // The playground's own texts follow the window's language.
  s.translate = [](std::string_view text) { return std::string(desktop::i18n::translate(text)); };
  // The View row's shortcut, which the closed bar names.
  if (const auto shortcut = kivra::shortcuts::parse::Shortcut::from_str("ctrl+shift+d")) {
    s.shortcut = std::pair(shortcut->key(), shortcut->modifiers());
  }
  return s;
}

std::optional<std::string> entry_named(std::string_view name) {
  pg::WindowParts parts;
  for (const auto& id : scene_ids()) parts.scenes.push_back({id, nullptr});
  const auto playground = pg::Playground::make(spec(true), std::move(parts), false);
  const std::string_view wanted = kivra_ui::playground::resolve_story(name).value_or(name);
  const auto found = playground->find(wanted, playground->order);
  if (!found) return std::nullopt;
  return std::string(*playground->entry_name(*found));
}

}  // namespace tavrin::kivra_ui::stories::kivra_playground
