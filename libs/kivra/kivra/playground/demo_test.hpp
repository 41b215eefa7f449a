#pragma once
// The playground of a small app for the playground's tests: two scenes, five stories and a
// page, triggers on a scene, variants, keys and the window's parts over a counter app.
//
// Entries: 0 Settings, 1 HUD (scenes); 2 Window/General/Settings, 3 Window/General/Shortcut,
// 4 Controls/Buttons/Primary, 5 About (a page), 6 Window/Live (derived from the app's state).

#include <memory>
#include <string>
#include <vector>

#include "kivra/el/tx.hpp"
#include "kivra/playground/playground.hpp"

namespace kivra::playground::demo {

struct App {
  int counter = 0;
  std::string scene;
  std::vector<std::string> log;  // what the scene's triggers did
};

struct Card {
  int counter = 0;
  int made = 0;  // which build this is
  std::string variant;
  std::vector<double> steps;  // the times the script's steps ran at
};

struct Made {
  int apps = 0;
  int cards = 0;
  std::vector<std::vector<std::string>> saved;  // what the group saver got
};

inline std::shared_ptr<Made> made() {
  static auto m = std::make_shared<Made>();
  return m;
}

inline PlaygroundSpec spec(std::shared_ptr<Made> m) {
  PlaygroundSpec s = PlaygroundSpec::for_state<App>();
  s.enabled = true;
  auto settings = Story<Card>::make("Window/General/Settings", [m] { return Card{0, ++m->cards, "", {}}; })
                      .variant("Light", [](Card& c) { c.variant = "Light"; })
                      .variant("Dark", [](Card& c) { c.variant = "Dark"; })
                      .variant("Compact", [](Card& c) { c.variant = "Compact"; })
                      .key(U'r', "Replay", [](Card& c, stage::Play<Card>& play) {
                        c.steps.push_back(play.now());
                        // A chain of three steps one second apart.
                        play.after(1.0, [](Card& c1, stage::Play<Card>& p1) {
                          c1.steps.push_back(p1.now());
                          p1.after(1.0, [](Card& c2, stage::Play<Card>& p2) {
                            c2.steps.push_back(p2.now());
                            p2.after(1.0, [](Card& c3, stage::Play<Card>& p3) { c3.steps.push_back(p3.now()); });
                          });
                        });
                      })
                      .with_view([](Card& c) { return el::group().key("card-" + std::to_string(c.counter)); });
  s.add(std::move(settings));
  s.add(Story<Card>::make("Window/General/Shortcut", [] { return Card{}; }));
  s.add(Story<Card>::make("Controls/Buttons/Primary", [] { return Card{}; })
            .key(U'j', "Count", [](Card& c, stage::Play<Card>&) { ++c.counter; })
            .key(U' ', "Press", [](Card& c, stage::Play<Card>&) { c.counter += 10; }));
  s.add_page("About", [](states::States&) { return el::group().key("about"); });
  s.add(Story<Card>::from_real<App>("Window/Live", [](const App& a) { return Card{a.counter, 0, "live", {}}; }));
  const auto log = [](std::string what) {
    return std::make_shared<const std::function<void(Held&, stage::Play<Held>&)>>(
        [what](Held& h, stage::Play<Held>&) { h.states().get<App>().log.push_back(what); });
  };
  s.triggers.push_back({"Settings", log("s"), U's', "Start"});
  s.triggers.push_back({"Settings", log("r"), U'r', "Restart"});
  s.side_columns.push_back({"Settings", 0, nullptr});
  s.side_columns.push_back({"HUD", 1, nullptr});
  s.side_columns.push_back({"Settings", 2, nullptr});
  s.sizes = {{"Phone", 390, 844}, {"Tablet", 820, 1180}};
  s.group_order = {"Window", "Controls"};
  s.save_collapsed = [m](std::vector<std::string> groups) { m->saved.push_back(std::move(groups)); };
  return s;
}

inline WindowParts window(std::shared_ptr<Made> m) {
  WindowParts w;
  w.scenes = {{"Settings", [](Held& h) { h.states().get<App>().scene = "Settings"; }},
              {"HUD", [](Held& h) { h.states().get<App>().scene = "HUD"; }}};
  w.app_state = [m] {
    ++m->apps;
    return Held::of(App{});
  };
  w.view = [](states::States& s) { return el::group().key("scene-" + s.get<App>().scene); };
  return w;
}

// The demo's playground built over `real`.
inline std::unique_ptr<Playground> make(App& real, std::shared_ptr<Made> m, bool desktop = false) {
  auto pg = Playground::make(spec(m), window(m), desktop);
  pg->app_real = states::AnyMut::of(real);
  return pg;
}

}  // namespace kivra::playground::demo
