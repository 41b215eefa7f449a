// A tiny Kivra app for the end-to-end tests of App::run: its main window counts the closures
// that a worker queues, and it says on standard output what ran.
//
//   kivra_test_app [tooling options]          App::run reads the process arguments
//   kivra_test_app --own-args [options]        the options go through App::args instead, and the
//                                              process arguments (which start with an option
//                                              Kivra does not know) are not read at all
//   kivra_test_app --shortcut TEXT [...]       declares the global shortcut TEXT, prints
//                                              "kivra-test-app: shortcut {its display form}" each
//                                              time it runs, and runs until it is ended
//   kivra_test_app --copy TEXT --until FILE    copies TEXT through a transaction, prints
//                                              "kivra-test-app: copied", and quits once FILE exists;
//                                              after the run it prints how many "kivra-clipboard"
//                                              threads are left
//   kivra_test_app --text-field [options]      shows one text field and prints
//                                              "kivra-test-app: text {the field's text}" at each
//                                              change; runs until it is ended
//   kivra_test_app --plays [options]           starts in the video scene, which a desktop run
//                                              plays on the host clock (KIVRA_TEST_APP_VIDEO, else
//                                              "clip.mp4"); runs until it is ended
//   kivra_test_app --cursor [options]          the main window shows the pointing hand over its
//                                              whole content; runs until it is ended
//   kivra_test_app --overlay DIR [options]     adds the live-text overlay (560 x 44 points, red
//                                              on its left half, white on its right), which a
//                                              worker shows at once; the files "hide", "show"
//                                              and "quit" appearing in DIR make the worker hide
//                                              it after 150 ms, show it again and quit the app
//   kivra_test_app --accessible [options]      shows a "Save" button (its press prints
//                                              "kivra-test-app: press save"), a text field holding
//                                              "Hello" and a secure field holding "hunter2"; runs
//                                              until it is ended
//   kivra_test_app --open-dialog [options]     shows an "Open…" element whose press asks for an
//                                              open dialog and prints "kivra-test-app: dialog
//                                              {the path, "cancelled" or the error}"; runs until
//                                              it is ended
//   kivra_test_app [--lights] [--gpu-hook] [--starts-hidden] [--windows] [options]
//                                              --lights: the chrome holds macOS's traffic lights;
//                                              --no-inset: the window keeps no title-bar inset;
//                                              --srgb-output: its colours are written as sRGB,
//                                              unconverted; --transparent: a transparent window;
//                                              --fit: its height follows its content (at least
//                                              40 points); --playground-app: the app offers its
//                                              playground;
//                                              --windows: the app declares the window "notes",
//                                              which declares "notes-tools" (listed and chosen
//                                              only; neither opens);
//                                              --gpu-hook: a GPU hook clears every frame to
//                                              orange and reports "kivra-test-app: gpu hook drew
//                                              {n} frames"; --starts-hidden: the window is not
//                                              shown at start
//   kivra_test_app [...] --desk-windows [options]
//                                              the app declares three desktop-run panes beside
//                                              the main window, "under", "glass" (letting the
//                                              pointer through) and "palette" (floating), each
//                                              printing "kivra-test-app: press {key}" when pressed
//   kivra_test_app --drags [options]          shows "files" (blue, left), which drags out the files
//                                              "/tmp/kivra drag a.txt" and "/tmp/kivra drag b.txt"
//                                              and prints "kivra-test-app: drag end {outcome}",
//                                              and "well" (green, right), which takes dropped files
//                                              and prints "kivra-test-app: drop hover on" or "off"
//                                              and "kivra-test-app: drop {the paths}"; runs until
//                                              it is ended
//   kivra_test_app --overlays DIR [options]    shows two overlays: at
//                                              (20, 300), 300 x 80 points, one taking clicks only
//                                              in its regions, a red "button" (20, 20, 100 x 40)
//                                              that prints "kivra-test-app: overlay drag {phase}"
//                                              (down, move, up) and "kivra-test-app: overlay press"
//                                              and a blue "files" (160, 20, 80 x 40) that drags out
//                                              "/tmp/kivra overlay a.txt" and "... b.txt" and
//                                              prints "kivra-test-app: overlay drag end {outcome}";
//                                              at (400, 300), 200 x 60, a grey one taking keys,
//                                              whose pad, focused by a press ("kivra-test-app:
//                                              overlay pad press"), prints "kivra-test-app:
//                                              overlay key {key}" ("cmd z" for Control+Z); it is
//                                              asked for the keys when the file "focus" appears
//                                              in DIR
//   kivra_test_app --popup DIR [options]       shows a "Menu" element whose press opens a pop-up
//                                              menu under it: "One" (naming a symbol Kivra has
//                                              no icon of), "Two" (with the "copy" symbol),
//                                              "Three", a disabled
//                                              "Off", a separator and a "More" submenu of "Four"
//                                              and "Five"; prints "kivra-test-app: popup {the
//                                              id or "cancelled"}"; the file "hide" appearing in
//                                              DIR hides the window; runs until it is ended
//   kivra_test_app --live DIR [options]        shows the live-values scene in its window, printing
//                                              "kivra-test-app: build {n}" at each view build and
//                                              "kivra-test-app: present {n}" at each drawn frame;
//                                              a worker publishes as the files "red", "blue",
//                                              "unbind" (a rebuild without the bindings), "late"
//                                              and "quit" appear in DIR, printing
//                                              "kivra-test-app: published {file}" after each
//   the live-values scene (--scene live-values, or --live) reads two settings from the
//   environment: KIVRA_TEST_APP_LIVE_HEIGHT, the scrolled rows' height in points (1000 unless
//   set), and KIVRA_TEST_APP_LIVE_GROW, the times in seconds (comma-separated) at which a
//   headless run's worker adds ten lines of text under the rows

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kivra/app/app.hpp"
#include "kivra/app/desk_host.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/native_menu/model.hpp"
#include "kivra/recorder/shared.hpp"
#include "kivra/el/drag_out.hpp"
#include "kivra/el/drop.hpp"
#include "kivra/el/el.hpp"
#include "kivra/el/events.hpp"
#include "kivra/el/file_dialog.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/overlay_host/host.hpp"
#include "kivra/render/prewarm.hpp"
#include "kivra/runtime/window/viewport.hpp"
#include "kivra/shortcuts/parse.hpp"
#include "kivra/theme/scope.hpp"
#include "kivra/tooling/install.hpp"
#include "kivra/video/element.hpp"
#include "kivra/video/video.hpp"
#include "kivra/live/live.hpp"
#include "kivra_motion/looping.hpp"
#include "kivra_motion/sequence.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_kit/scroll_bar.hpp"
#include "kivra_kit/text_input.hpp"

namespace {

struct Count {
  int turns = 0;
  int scene = 0;  // which of the tooling's scenes the window shows; 0 none
  bool placed = false;
  kivra::app::WeakAppHandle app;
  std::shared_ptr<void> recorder;  // the record scene's microphone recorder
  bool sent = false;    // the queue scene's worker has queued its closure
  bool queued = false;  // and the closure ran
  bool reopened = false;  // the reopen hook ran
  bool grown = false;     // the grow scene's second block is in
  bool live_bound = true;  // the live-values scene binds its values
  int live_step = 0;       // the live-values scene's headless worker has published
  std::size_t live_grown = 0;  // and grown the content this many times
  // The video scene's two media elements: the clip KIVRA_TEST_APP_VIDEO names, and a file
  // that is not there.
  std::shared_ptr<kivra::native_surface::NativeSurface> clip;
  std::shared_ptr<kivra::native_surface::NativeSurface> broken;
  bool moved = false;  // the motion scenes' change at half a second has come
  int restart = 0;     // the spinner scene's restart: 1 in the frame its loop starts over, 2 after
};

struct Field {
  kivra::edit::TextEdit edit;
};

// The whole content asks for the pointing hand.
kivra::el::El hand_view(kivra::app::SceneState&) {
  return kivra::el::group()
      .size(400, 120)
      .cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}})
      .on_press(kivra::el::handler_kinds::handler<void(kivra::states::States&, kivra::el::tx::Tx&)>(
          [](kivra::states::States&, kivra::el::tx::Tx&) {}));
}

// A column whose content is 173 points high, for a window that fits its height to it.
kivra::el::El content_fit_view(kivra::app::SceneState&) {
  return kivra::el::group().column().child(kivra::el::group().size(400, 173).bg({0.2F, 0.4F, 0.8F, 1.0F}));
}

struct LiveText {
  int shown = 0;
};

// Red and white halves: colours whose sRGB encoding is exact, for the test that reads them back.
kivra::el::El live_text_view(LiveText&) {
  return kivra::el::group().size(560, 44).bg({1, 1, 1, 1}).child(kivra::el::group().size(280, 44).bg({1, 0, 0, 1}));
}

// The live-text overlay as the app configures it: at the top of the primary screen, prewarmed,
// letting every click through, and parked whenever it hides.
kivra::overlay::OverlayHandle<LiveText> add_live_text(kivra::app::App& app) {
  kivra::overlay::OverlayConfig<LiveText> c;
  c.name = "live text";
  c.width = 560;
  c.height = 44;
  c.placement = kivra::overlay::placement::Placement{kivra::overlay::placement::Primary{}, std::nullopt};
  c.align = 1;
  c.prewarm = true;
  c.input = 0;
  c.interactive = false;
  c.park_delay = std::chrono::nanoseconds::zero();
  c.view = live_text_view;
  return kivra::overlay::OverlayHost<LiveText>::create(app, std::move(c), LiveText{});
}

// The two overlays of --overlays: one taking clicks in its regions, one taking keys.
struct RegionsOverlay {};
struct KeysOverlay {};

void say(const std::string& line) {
  std::printf("kivra-test-app: %s\n", line.c_str());
  std::fflush(stdout);
}

kivra::el::El regions_view(RegionsOverlay&) {
  using kivra::el::handler_kinds::handler;
  namespace states = kivra::states;
  namespace tx = kivra::el::tx;
  auto button = kivra::el::group()
                    .key("button")
                    .size(100, 40)
                    .bg({1, 0, 0, 1})
                    .on_press(handler<void(states::States&, tx::Tx&)>([](states::States&, tx::Tx&) { say("overlay press"); }))
                    .on_drag(handler<void(states::States&, kivra::el::Drag&, tx::Tx&)>(
                        [](states::States&, kivra::el::Drag& d, tx::Tx&) {
                          say(std::string("overlay drag ") + (d.phase == kivra::el::Drag::Down   ? "down"
                                                              : d.phase == kivra::el::Drag::Up ? "up"
                                                                                               : "move"));
                        }));
  auto files = kivra::el::group()
                   .key("files")
                   .size(80, 40)
                   .bg({0, 0, 1, 1})
                   .on_drag_out(handler<std::optional<kivra::drag_out::DragItem>(const states::StatesRef&)>(
                       [](const states::StatesRef&) {
                         return kivra::drag_out::DragItem{{"/tmp/kivra overlay a.txt", "/tmp/kivra overlay b.txt"}};
                       }))
                   .on_drag_end(handler<void(states::States&, const kivra::drag_out::DragOutcome&, tx::Tx&)>(
                       [](states::States&, const kivra::drag_out::DragOutcome& end, tx::Tx&) {
                         static const char* const names[] = {"Copied", "Moved", "Linked", "Cancelled"};
                         say(std::string("overlay drag end ") + names[static_cast<int>(end.kind)]);
                       }));
  return kivra::el::group().size(300, 80).padding(20).gap(40).child(std::move(button)).child(std::move(files));
}

kivra::el::El keys_view(KeysOverlay&) {
  using kivra::el::handler_kinds::handler;
  // Keys go to the focused element: a press on the pad focuses it.
  return kivra::el::group().key("pad").focusable().size(200, 60).bg({0.5F, 0.5F, 0.5F, 1})
      .on_press(handler<void(kivra::states::States&, kivra::el::tx::Tx&)>(
          [](kivra::states::States&, kivra::el::tx::Tx&) { say("overlay pad press"); }))
      .on_key(
      handler<bool(kivra::states::States&, const kivra::edit::keys::KeyEvent&, kivra::el::tx::Tx&)>(
          [](kivra::states::States&, const kivra::edit::keys::KeyEvent& e, kivra::el::tx::Tx&) {
            if (e.pressed) say(std::string("overlay key ") + (e.command ? "cmd " : "") + e.key);
            return true;
          }));
}

template <class S>
kivra::overlay::OverlayConfig<S> overlay_at(const char* name, float x, float y, float w, float h) {
  kivra::overlay::OverlayConfig<S> c;
  c.name = name;
  c.width = w;
  c.height = h;
  c.placement = kivra::overlay::placement::Placement{kivra::overlay::placement::Primary{}, std::nullopt};
  c.align = 0;
  c.horizontal_inset = x;
  c.vertical_inset = y;
  c.prewarm = true;
  return c;
}

// Waits for `file` in `dir`, for two minutes at most; whether it came.
bool wait_for(const std::string& dir, const char* file) {
  for (int i = 0; i < 6000; ++i) {
    if (std::filesystem::exists(std::filesystem::path(dir) / file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// One text field bound to the state's editor; each change of its text is printed.
kivra::el::El text_field_view(kivra::app::SceneState& scene) {
  using kivra::el::handler_kinds::handler;
  const kivra_kit::kit::Kit kit = kivra_kit::kit::Kit::neutral(false);
  kivra_kit::text_input::TextInput field(scene.states().get<Field>().edit);
  field.placeholder = "Type here";
  field.handlers.push_back([](kivra::el::El e) {
    e.input->edit = handler<kivra::edit::TextEdit&(kivra::states::States&)>(
        [](kivra::states::States& s) -> kivra::edit::TextEdit& { return s.get<Field>().edit; });
    e.input->on_change = handler<void(kivra::states::States&, kivra::el::tx::Tx&)>(
        [](kivra::states::States& s, kivra::el::tx::Tx&) {
          std::printf("kivra-test-app: text %s\n", std::string(s.get<Field>().edit.text()).c_str());
          std::fflush(stdout);
        });
    return e;
  });
  return kivra::el::group().padding(20).child(std::move(field).build(kit));
}

struct Form {
  kivra::edit::TextEdit name{"Hello"};
  kivra::edit::TextEdit secret = [] {
    kivra::edit::TextEdit e("hunter2");
    e.set_secure(true);
    return e;
  }();
};

// A button, a field and a secure field for the accessibility tests.
kivra::el::El accessible_view(kivra::app::SceneState& scene) {
  using kivra::el::handler_kinds::handler;
  Form& form = scene.states().get<Form>();
  const auto field = [&form](kivra::edit::TextEdit Form::*edit, const char* key, bool secure) {
    kivra::el::El e = kivra::el::text_input(form.*edit, kivra::el::text_spec::TextFont{})
                          .key(key)
                          .size(200, 24)
                          .single_line();
    e.input->edit = handler<kivra::edit::TextEdit&(kivra::states::States&)>(
        [edit](kivra::states::States& s) -> kivra::edit::TextEdit& { return s.get<Form>().*edit; });
    e.input->secure = secure;
    return e;
  };
  return kivra::el::group()
      .column()
      .padding(20)
      .gap(8)
      .child(kivra::el::group()
                 .key("save")
                 .role_text("button")
                 .size(80, 28)
                 .on_press(handler<void(kivra::states::States&, kivra::el::tx::Tx&)>(
                     [](kivra::states::States&, kivra::el::tx::Tx&) {
                       std::printf("kivra-test-app: press save\n");
                       std::fflush(stdout);
                     }))
                 .child(kivra::el::text("Save")))
      .child(field(&Form::name, "name", false))
      .child(field(&Form::secret, "secret", true));
}

// Two files to drag out on the left, a well for dropped files on the right; both say what they hear.
kivra::el::El drags_view(kivra::app::SceneState&) {
  using kivra::el::handler_kinds::handler;
  namespace states = kivra::states;
  namespace tx = kivra::el::tx;
  const auto say = [](const std::string& line) {
    std::printf("kivra-test-app: %s\n", line.c_str());
    std::fflush(stdout);
  };
  auto files = kivra::el::group()
                   .key("files")
                   .size(160, 80)
                   .bg({0, 0, 1, 1})
                   .on_drag_out(handler<std::optional<kivra::drag_out::DragItem>(const states::StatesRef&)>(
                       [](const states::StatesRef&) {
                         return kivra::drag_out::DragItem{{"/tmp/kivra drag a.txt", "/tmp/kivra drag b.txt"}};
                       }))
                   .on_drag_end(handler<void(states::States&, const kivra::drag_out::DragOutcome&, tx::Tx&)>(
                       [say](states::States&, const kivra::drag_out::DragOutcome& end, tx::Tx&) {
                         static const char* const names[] = {"Copied", "Moved", "Linked", "Cancelled"};
                         say(std::string("drag end ") + names[static_cast<int>(end.kind)]);
                       }));
  kivra::el::drop::DropSpec well;
  well.on_drop_hover = handler<void(states::States&, bool, tx::Tx&)>(
      [say](states::States&, bool on, tx::Tx&) { say(on ? "drop hover on" : "drop hover off"); });
  well.on_drop_files = handler<void(states::States&, const std::vector<std::filesystem::path>&, tx::Tx&)>(
      [say](states::States&, const std::vector<std::filesystem::path>& paths, tx::Tx&) {
        std::string line = "drop";
        for (const auto& path : paths) line += " " + path.string();
        say(line);
      });
  return kivra::el::group()
      .padding(20)
      .gap(40)
      .child(std::move(files))
      .child(kivra::el::group().key("well").size(160, 80).bg({0, 1, 0, 1}).on_drop(std::move(well)));
}

// An element that opens a file dialog when it is pressed; the answer is printed.
kivra::el::El open_dialog_view(kivra::app::SceneState&) {
  using kivra::el::handler_kinds::handler;
  namespace fd = kivra::file_dialog;
  auto open = kivra::el::text("Open\u2026").key("open").size(200, 40).on_press(
      handler<void(kivra::states::States&, kivra::el::tx::Tx&)>([](kivra::states::States&, kivra::el::tx::Tx& tx) {
        fd::DialogRequest request;
        request.title = "Open";
        tx.open_file_dialog(std::make_shared<fd::Call>(
            std::move(request),
            [](kivra::states::States&, fd::Answer answer, kivra::el::tx::Tx&) {
              const std::string said = !answer ? answer.error().display_text() : *answer ? (*answer)->string() : "cancelled";
              std::printf("kivra-test-app: dialog %s\n", said.c_str());
              std::fflush(stdout);
            }));
      }));
  return kivra::el::group().padding(20).child(std::move(open));
}

// An element that opens a pop-up menu below itself when it is pressed; the pick is printed.
kivra::el::El popup_view(kivra::app::SceneState&) {
  using kivra::el::handler_kinds::handler;
  namespace pm = kivra::popup_menu;
  auto open = kivra::el::text("Menu").key("menu").size(200, 40).on_press(
      handler<void(kivra::states::States&, kivra::el::tx::Tx&)>([](kivra::states::States&, kivra::el::tx::Tx& tx) {
        pm::Item off{"off", "Off"};
        off.enabled = false;
        pm::Item one{"one", "One"};
        one.symbol = "no-such-symbol";
        pm::Item two{"two", "Two"};
        two.symbol = "copy";
        pm::Item three{"three", "Three"};
        three.checked = true;
        auto more = std::make_shared<pm::PopupMenu>(pm::PopupMenu{}.item(pm::Item{"four", "Four"}).item(pm::Item{"five", "Five"}));
        pm::PopupMenu menu = pm::PopupMenu{}
                                 .item(std::move(one))
                                 .item(std::move(two))
                                 .item(std::move(three))
                                 .item(std::move(off))
                                 .item(pm::Separator{})
                                 .item(pm::Submenu{"More", std::move(more)});
        tx.popup_menus.push_back(pm::Request{
            std::move(menu), pm::PopupAnchor("menu"),
            pm::MenuAnswer([](kivra::states::States&, std::optional<std::string> picked, kivra::el::tx::Tx&) {
              std::printf("kivra-test-app: popup %s\n", picked ? picked->c_str() : "cancelled");
              std::fflush(stdout);
            })});
      }));
  return kivra::el::group().padding(20).child(std::move(open));
}

// A further window the app declares, for the tooling's window list: it names itself and the
// windows it declares in turn, and has no host or headless run of its own.
class ListedWindow final : public kivra::windows::AnyWindowSpec {
 public:
  ListedWindow(std::string key, kivra::windows::SpecList children) : key_(std::move(key)), children_(std::move(children)) {}
  std::string key() const override { return key_; }
  kivra::windows::SpecList children() override { return std::move(children_); }
  bool secondary() const override { return true; }
  std::unique_ptr<kivra::window::AnyHost> build(kivra::windows::HostContext) override { return nullptr; }

 private:
  std::string key_;
  kivra::windows::SpecList children_;
};

// --- The scenes of the tooling's runs ("--scene NAME") in the default window.

using kivra::el::Color;
constexpr Color kInk{0.9F, 0.9F, 0.92F, 1.0F};
constexpr Color kBlue{0.05F, 0.2F, 0.6F, 1.0F};
constexpr Color kRed{0.8F, 0.1F, 0.05F, 1.0F};
constexpr Color kGreen{0.1F, 0.5F, 0.15F, 1.0F};

struct Pane {
  std::string key;
  Color colour;
  float width = 0;
  float height = 0;
};

kivra::el::El pane_view(kivra::app::SceneState& scene) {
  using kivra::el::handler_kinds::handler;
  const Pane& pane = scene.states().get<Pane>();
  return kivra::el::group().key(pane.key).size(pane.width, pane.height).bg(pane.colour).on_press(
      handler<void(kivra::states::States&, kivra::el::tx::Tx&)>([](kivra::states::States& s, kivra::el::tx::Tx&) {
        std::printf("kivra-test-app: press %s\n", s.get<Pane>().key.c_str());
        std::fflush(stdout);
      }));
}

// A window of the desktop run alone (no native host): a pane of one colour that prints
// "kivra-test-app: press {key}" when pressed, opened at a pixel position, floating above the
// other windows or letting the pointer through to the one below.
class DeskPane final : public kivra::windows::AnyWindowSpec {
 public:
  struct Looks {
    Color colour;
    float width = 0;
    float height = 0;
    std::int32_t x = 0;  // pixels
    std::int32_t y = 0;
    bool floats = false;
    bool passes = false;
  };
  DeskPane(std::string key, Looks looks) : key_(std::move(key)), looks_(looks) {}
  std::string key() const override { return key_; }
  kivra::windows::SpecList children() override { return {}; }
  bool secondary() const override { return true; }
  std::unique_ptr<kivra::window::AnyHost> build(kivra::windows::HostContext) override { return nullptr; }
  kivra::desktop::DeskHostPtr desk_host(const kivra::windows::RunOptions& options, bool addressed, float scale) override {
    kivra::desktop::DeskDeclaration d;
    d.name = key_;
    d.description.size_points = {looks_.width, looks_.height};
    d.description.initial_state = [] { return kivra::app::SceneState::of(Pane{}); };
    d.scene_state = [key = key_, looks = looks_](const std::optional<std::string>&) {
      return kivra::app::SceneState::of(Pane{key, looks.colour, looks.width, looks.height});
    };
    d.description.view = pane_view;
    d.options.level = looks_.floats ? kivra::windows::WindowLevel::always_on_top : kivra::windows::WindowLevel::normal;
    d.options.click_through = looks_.passes;
    d.app.move_to({looks_.x, looks_.y});
    return kivra::desktop::desk_host(std::move(d), options, addressed, scale);
  }

 private:
  std::string key_;
  Looks looks_;
};

// Keyed elements at rest.
kivra::el::El still_view() {
  return kivra::el::group()
      .column()
      .padding(16)
      .gap(12)
      .bg(kInk)
      .child(kivra::el::text("Still").key("title"))
      .child(kivra::el::group().key("card-a").size(120, 48).bg(kRed).radius(8))
      .child(kivra::el::group().key("card-b").size(200, 32).bg(kGreen).radius(4).child(kivra::el::text("Card B")));
}

// Forty rows in a scrolling column.
kivra::el::El list_view() {
  auto list = kivra::el::group().key("list").column().gap(4).size(260, 180).scroll_y();
  for (int i = 0; i < 40; ++i) {
    list = std::move(list).child(kivra::el::group()
                                     .key("row-" + std::to_string(i))
                                     .size(240, 28)
                                     .bg(i % 2 == 0 ? kBlue : kGreen)
                                     .child(kivra::el::text_owned("Row " + std::to_string(i))));
  }
  return kivra::el::group().padding(16).child(std::move(list));
}

// A keyed button where macOS draws the traffic lights, and one well clear of them.
kivra::el::El lights_view() {
  using kivra::el::handler_kinds::handler;
  return kivra::el::group()
      .child(kivra::el::group()
                 .key("lights-button")
                 .role_text("button")
                 .absolute(10, 8)
                 .size(60, 20)
                 .bg(kRed)
                 .on_press(handler<void(kivra::states::States&, kivra::el::tx::Tx&)>(
                     [](kivra::states::States&, kivra::el::tx::Tx&) {})))
      .child(kivra::el::group().key("clear").absolute(120, 120).size(60, 20).bg(kGreen));
}

// A stage of the playground with a card on it, and a keyed element beside it.
kivra::el::El playground_view() {
  return kivra::el::group()
      .column()
      .padding(16)
      .gap(8)
      .child(kivra::el::group().key("outside").size(100, 30).bg(kRed))
      .child(kivra::el::group()
                 .key("playground-stage-0")
                 .size(240, 110)
                 .padding(20)
                 .bg(kBlue)
                 .child(kivra::el::group().key("stage-card").size(80, 40).bg(kGreen)));
}

// An element that takes the middle button's presses, and the reopen hook's mark.
kivra::el::El buttons_view(const Count& count) {
  using kivra::el::handler_kinds::handler;
  kivra::el::El middle = kivra::el::group().key("middle").size(120, 40).bg(kBlue).on_press(
      handler<void(kivra::states::States&, kivra::el::tx::Tx&)>([](kivra::states::States&, kivra::el::tx::Tx&) {
        std::printf("kivra-test-app: middle press\n");
        std::fflush(stdout);
      }));
  middle.handlers_mut().rare_mut().buttons = 1;
  // Two slow handlers for the interaction trace: one waits 30 ms, one computes for 30 ms of its
  // thread's processor time (a loaded machine stretches that in wall time, never shortens it).
  kivra::el::El sleepy = kivra::el::group().key("sleepy").size(120, 40).bg(kGreen).on_press(
      handler<void(kivra::states::States&, kivra::el::tx::Tx&)>([](kivra::states::States&, kivra::el::tx::Tx&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }));
  kivra::el::El busy = kivra::el::group().key("busy").size(120, 40).bg(kRed).on_press(
      handler<void(kivra::states::States&, kivra::el::tx::Tx&)>([](kivra::states::States&, kivra::el::tx::Tx&) {
        const auto cpu_ns = [] {
          timespec now{};
          (void)clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
          return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
        };
        const std::int64_t until = cpu_ns() + 30'000'000;
        volatile std::uint64_t spins = 0;
        while (cpu_ns() < until) spins = spins + 1;
      }));
  auto root = kivra::el::group().column().padding(16).gap(8).child(std::move(middle)).child(std::move(sleepy)).child(std::move(busy));
  if (count.reopened) root = std::move(root).child(kivra::el::text("Reopened").key("reopened"));
  return root;
}

// A scrolling column whose first row holds its presses for half a second: blue, red while
// pressed; each press prints "kivra-test-app: hold press".
kivra::el::El hold_view() {
  using kivra::el::handler_kinds::handler;
  auto list = kivra::el::group().key("list").column().gap(4).size(260, 180).scroll_y();
  list = std::move(list).child(kivra::el::group()
                                   .key("hold")
                                   .size(240, 40)
                                   .min_h(40)
                                   .bg(kBlue)
                                   .press_bg(kRed)
                                   .hold_press(0.5F)
                                   .on_press(handler<void(kivra::states::States&, kivra::el::tx::Tx&)>(
                                       [](kivra::states::States&, kivra::el::tx::Tx&) {
                                         std::printf("kivra-test-app: hold press\n");
                                         std::fflush(stdout);
                                       })));
  for (int i = 1; i < 20; ++i) {
    list = std::move(list).child(kivra::el::group().key("row-" + std::to_string(i)).size(240, 28).min_h(28).bg(kGreen));
  }
  return kivra::el::group().padding(16).child(std::move(list));
}

// A column 150 points tall, and over it a keyed element just after the title-bar inset.
kivra::el::El chrome_view() {
  return kivra::el::group()
      .column()
      .child(kivra::el::group().key("tall").size(200, 150).bg(kBlue))
      .child(kivra::el::group().key("after-inset").absolute(kivra::runtime::titlebar_inset_in_build(), 4).size(40, 20).bg(kRed));
}

// Nothing but a half-transparent red square: a transparent window shows through elsewhere.
kivra::el::El glass_view() {
  return kivra::el::group().padding(20).child(
      kivra::el::group().key("glass").size(60, 60).bg(Color{kRed.r, kRed.g, kRed.b, 0.5F}));
}

// The live-values scene: a box whose opacity and fill, and a label whose text, follow values
// that other threads publish, beside 40 rows of 25 points scrolled in a 400-point container
// with the kit's bar (a range of 600). Every build of the view is counted: published values
// must reach the window without one.
struct LiveValues {
  kivra::live::Live<float> opacity = kivra::live::Live<float>::new_(1.0F);
  kivra::live::Live<Color> fill = kivra::live::Live<Color>::new_(kBlue);
  kivra::live::LiveText label = kivra::live::LiveText::new_("0:00");
  // Lines under the rows that a worker adds: the content grows with no build of the view.
  kivra::live::LiveText tail = kivra::live::LiveText::new_("");
  std::atomic<int> builds{0};
  std::atomic<int> presents{0};
};

// The headless run's times, in seconds, at which a worker adds ten lines to the tail
// (KIVRA_TEST_APP_LIVE_GROW, comma-separated); none leaves the scene without a tail.
const std::vector<double>& live_grow_times() {
  static const std::vector<double> times = [] {
    std::vector<double> out;
    const char* asked = std::getenv("KIVRA_TEST_APP_LIVE_GROW");
    for (const char* at = asked; at != nullptr && *at != '\0';) {
      char* end = nullptr;
      out.push_back(std::strtod(at, &end));
      if (end == at) break;
      at = *end == ',' ? end + 1 : end;
    }
    return out;
  }();
  return times;
}

// One set of values for the process: the window's worker and the view share them.
LiveValues& live_values() {
  static LiveValues values;
  return values;
}

kivra::el::El live_values_view(bool bound) {
  LiveValues& live = live_values();
  say("build " + std::to_string(++live.builds));
  kivra::el::El box = kivra::el::group().key("box").size(120, 120).bg(kBlue);
  kivra::el::El label = kivra::el::text("0:00").key("label");
  if (bound) {
    box = std::move(box)
              .bind_live(kivra::live::Bound{std::nullopt, live.opacity.source(), std::nullopt, std::nullopt,
                                            kivra::live::Target::Opacity})
              .bind_live(kivra::live::Bound{std::nullopt, live.fill.source(), std::nullopt, std::nullopt,
                                            kivra::live::Target::Fill});
    label = std::move(label).live_text(live.label);
  }
  // Rows of 25 points, the last one shorter, up to the content height a test asks for.
  static const float content = [] {
    const char* asked = std::getenv("KIVRA_TEST_APP_LIVE_HEIGHT");
    return asked != nullptr ? std::strtof(asked, nullptr) : 1000.0F;
  }();
  std::vector<kivra::el::El> rows;
  for (int i = 0; 25.0F * static_cast<float>(i) < content; ++i) {
    const float h = std::min(25.0F, content - 25.0F * static_cast<float>(i));
    kivra::el::El row = kivra::el::group().key("row-" + std::to_string(i)).h(h).bg(i % 2 == 0 ? Color{1, 1, 1, 1} : kGreen);
    row.style.set_flex_shrink(0.0F);
    rows.push_back(std::move(row));
  }
  if (!live_grow_times().empty()) {
    kivra::el::El tail = kivra::el::text("").key("tail").w(400);
    if (bound) tail = std::move(tail).live_text(live.tail);
    tail.style.set_flex_shrink(0.0F);
    rows.push_back(std::move(tail));
  }
  kivra::el::El list = kivra::el::group().scroll_y().column().size(400, 400).children(std::move(rows));
  return kivra::el::group()
      .row()
      .padding(20)
      .gap(20)
      .bg(kInk)
      // The label in a row of its own keeps its text's width, so a longer text is laid out anew.
      .child(kivra::el::group().column().gap(12).child(std::move(box)).child(kivra::el::group().row().child(std::move(label))))
      .child(kivra_kit::scroll_bar::scroll_bar(kivra_kit::kit::Kit::neutral(false), "rows-area", "rows", std::move(list))
                 .size(400, 400));
}

// Each drawn frame of the live window is counted, so that a test sees which publications woke it.
void count_present(kivra::app::SceneState&, const kivra::app::PaintFrame&) {
  say("present " + std::to_string(++live_values().presents));
}

// The motion gate's scenes: at half a second a card mounts with no transition (15) or fading in
// over a quarter second (16), a resting row moves 10 pt in one frame (17), a box springs from
// 0 to 100 pt, passing its rest by about 3 pt (18), a full-window panel turns from dark grey to
// white in one frame (19), two overlapping cards trade places in the paint order and stay so
// (20), a spinner's loop starts over once (21), and a box slides 6.4 pt to the right over about
// a second and a half (22).
kivra::el::El motion_view(const Count& count) {
  auto root = kivra::el::group().key("stage");
  switch (count.scene) {
    case 15:
    case 16: {
      if (!count.moved) return root;
      kivra_motion::transition::Transition fade;
      fade.enter_pose.opacity = 0.0F;
      fade.enter = {0.25F, 0.0F};
      auto card = kivra::el::group().key("card").absolute(40, 40).size(120, 80).bg(kRed);
      if (count.scene == 16) card = std::move(card).transition(fade);
      return std::move(root).child(std::move(card));
    }
    case 17: return std::move(root).child(kivra::el::group().key("row").absolute(20, count.moved ? 110 : 100).size(200, 40).bg(kBlue).motion(1e-6F, 0.0F));
    case 22: return std::move(root).child(kivra::el::group().key("slide").absolute(count.moved ? 46.4F : 40.0F, 40).size(120, 80).bg(kRed).motion(1.5F, 0.0F));
    case 19: {
      constexpr Color kDark{0.0144F, 0.0144F, 0.0144F, 1.0F};
      constexpr Color kWhite{0.955F, 0.955F, 0.955F, 1.0F};
      return std::move(root).child(kivra::el::group().key("panel").absolute(0, 0).size(300, 200).bg(count.moved ? kWhite : kDark).motion(1e-4F, 0.0F));
    }
    case 20: {
      auto a = kivra::el::group().key("card-a").absolute(40, 40).size(120, 80).bg(kRed);
      auto b = kivra::el::group().key("card-b").absolute(100, 70).size(120, 80).bg(kBlue);
      // At half a second the first card comes to the front and stays there.
      if (count.moved) return std::move(root).child(std::move(b)).child(std::move(a));
      return std::move(root).child(std::move(a)).child(std::move(b));
    }
    case 21: {
      // The loop starts over at half a second: one frame on a one-shot sequence, then the spin
      // again from its start.
      static constexpr std::array<kivra_motion::sequence::Keyframe, 2> kHold{{{{}, 0.0, 1.0F, 1.0F}, {{}, 1.0, 1.0F, 1.0F}}};
      const kivra_motion::looping::LoopSpec spin{kivra_motion::looping::Spin{}, 1.0};
      const auto spec = count.restart == 1
                            ? kivra_motion::looping::LoopSpec::sequence(kivra_motion::sequence::Sequence::new_(kHold))
                            : spin;
      return std::move(root).child(kivra::el::group().key("spinner").absolute(40, 40).size(40, 40).bg(kGreen).looping(spec));
    }
    default:
      return std::move(root).child(
          kivra::el::group().key("ball").absolute(20, count.moved ? 100 : 0).size(40, 40).bg(kGreen).motion(0.25F, 0.25F));
  }
}

kivra::el::El scene_view(kivra::app::SceneState& scene) {
  const Count& count = scene.states().get<Count>();
  if (count.scene >= 15 && count.scene <= 22) return motion_view(count);
  switch (count.scene) {
    case 1: return still_view();
    case 2: return list_view();
    case 3: return lights_view();
    case 4: return kivra::el::group().padding(16).child(kivra::el::text("Placed at half a second").key("note"));
    case 5: return popup_view(scene);
    case 6: return playground_view();
    case 7: {
      // The queued text fades in.
      kivra_motion::transition::Transition fade;
      fade.enter_pose.opacity = 0.0F;
      return count.queued ? kivra::el::group().child(kivra::el::text("Queued").key("queued").transition(fade)) : kivra::el::group();
    }
    case 8: return buttons_view(count);
    case 9: return hold_view();
    case 10: return chrome_view();
    case 11: return glass_view();
    case 12: {
      // 60 points of content, and 80 more from 0.3 s.
      auto column = kivra::el::group().column().child(kivra::el::group().key("first").size(200, 60).bg(kBlue));
      if (count.grown) column = std::move(column).child(kivra::el::group().key("second").size(200, 80).bg(kGreen));
      return column;
    }
    case 14: return live_values_view(count.live_bound);
    case 13:
      return kivra::el::group()
          .column()
          .padding(16)
          .gap(8)
          .child(kivra::video::element(count.clip).key("clip").size(128, 72))
          .child(kivra::video::element(count.broken).key("broken").size(64, 36));
    default: {
      // The window's own page, white or near black as its appearance asks.
      const bool dark = kivra::theme::current() == kivra::theme::Appearance::dark;
      return kivra::el::group().bg(dark ? kivra::color::Color{0.012F, 0.012F, 0.014F, 1.0F}
                                        : kivra::color::Color{1.0F, 1.0F, 1.0F, 1.0F});
    }
  }
}

// The place scene asks to be woken at 0.5 s, and then asks to place its window.
// The queue scene's worker thread queues a closure through the app handle at 0.4 s.
bool queue_tick(double clock, Count& count, kivra::el::tx::Tx& tx) {
  if (count.sent) return false;
  if (clock < 0.4 - 1e-9) {
    tx.wake_after(std::chrono::nanoseconds(static_cast<std::int64_t>((0.4 - clock) * 1e9)));
    return false;
  }
  count.sent = true;
  std::thread([weak = count.app] {
    weak.update([](kivra::states::States& s, kivra::el::tx::Tx&) {
      s.get<Count>().queued = true;
      return true;
    });
  }).join();
  return false;
}

// The live-values scene of a headless run, on its clock: at 0.2 s a worker thread sets the
// opacity to 0.25 and the label to "12:05".
bool live_values_tick(double clock, Count& count, kivra::el::tx::Tx& tx) {
  // The content grows at each of the asked times, by a worker like the values.
  const std::vector<double>& grow = live_grow_times();
  const auto wake_at = [&](double t) {
    tx.wake_after(std::chrono::nanoseconds(static_cast<std::int64_t>((t - clock) * 1e9)));
  };
  while (count.live_grown < grow.size() && clock >= grow[count.live_grown] - 1e-9) {
    ++count.live_grown;
    std::thread([lines = count.live_grown * 10] {
      std::string text;
      for (std::size_t i = 0; i < lines; ++i) text += i == 0 ? "grown" : "\ngrown";
      live_values().tail.set(std::move(text));
    }).join();
  }
  if (count.live_grown < grow.size()) wake_at(grow[count.live_grown]);
  if (count.live_step > 0) return false;
  if (clock < 0.2 - 1e-9) {
    wake_at(0.2);
    return false;
  }
  count.live_step = 1;
  std::thread([] {
    live_values().opacity.set(0.25F);
    live_values().label.set("12:05");
  }).join();
  return false;
}

bool scene_tick(double clock, kivra::states::States& states, kivra::el::tx::Tx& tx) {
  Count& count = states.get<Count>();
  if (count.scene == 21 && count.restart == 1) {
    count.restart = 2;
    return true;
  }
  if (count.scene >= 15 && count.scene <= 22 && !count.moved) {
    if (clock < 0.5 - 1e-9) {
      tx.wake_after(std::chrono::nanoseconds(static_cast<std::int64_t>((0.5 - clock) * 1e9)));
      return false;
    }
    count.moved = true;
    if (count.scene == 21) {
      count.restart = 1;
      tx.wake_after(std::chrono::milliseconds(1));
    }
    return true;
  }
  if (count.scene == 14) return live_values_tick(clock, count, tx);
  if (count.scene == 7) return queue_tick(clock, count, tx);
  if (count.scene == 12 && !count.grown) {
    if (clock < 0.3 - 1e-9) {
      tx.wake_after(std::chrono::nanoseconds(static_cast<std::int64_t>((0.3 - clock) * 1e9)));
      return false;
    }
    count.grown = true;
    return true;
  }
  if (count.scene != 4 || count.placed) return false;
  if (clock < 0.5 - 1e-9) {
    tx.wake_after(std::chrono::nanoseconds(static_cast<std::int64_t>((0.5 - clock) * 1e9)));
    return false;
  }
  count.placed = true;
  if (auto app = count.app.upgrade()) app->place(kivra::app::Placement{std::nullopt, 120, 80});
  return false;
}

// A 48 kHz test tone recorded until 2 s of the run's clock into KIVRA_TEST_APP_WAV (else
// "record.wav").
void record_scene(kivra::app::SceneState& state) {
  const char* path = std::getenv("KIVRA_TEST_APP_WAV");
  state.states().get<Count>().recorder = kivra::recorder::start(path != nullptr ? path : "record.wav", 48'000,
                                                                kivra::recorder::HeadlessInput::TestTone{}, 2.0, true);
}

template <int N>
void show_scene(kivra::app::SceneState& state) {
  Count& count = state.states().get<Count>();
  count.scene = N;
  if (N == 13) {
    const char* clip = std::getenv("KIVRA_TEST_APP_VIDEO");
    count.clip = std::make_shared<kivra::native_surface::NativeSurface>(
        kivra::video::Shared::open(clip != nullptr ? clip : "clip.mp4"));
    count.clip->video()->play(true);
    count.broken = std::make_shared<kivra::native_surface::NativeSurface>(
        kivra::video::Shared::open("/nonexistent/kivra-test-app.mp4"));
    count.broken->video()->play(true);
  }
  if (N != 5) return;
  // The menus scene also offers one item of the app's own menu.
  auto item = kivra::native_menu::MenuItem::make("Say hello");
  item.id = "say-hello";
  item.action = std::make_shared<const std::function<void(kivra::states::States&, kivra::el::tx::Tx&)>>(
      [](kivra::states::States&, kivra::el::tx::Tx&) {
        std::printf("kivra-test-app: menu say-hello\n");
        std::fflush(stdout);
      });
  if (auto app = count.app.upgrade()) app->set_menu_items({std::move(item)});
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> shortcuts;
  while (argc > 2 && std::strcmp(argv[1], "--shortcut") == 0) {
    shortcuts.emplace_back(argv[2]);
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  std::optional<std::string> copy;
  std::optional<std::string> until;
  while (argc > 4 && std::strcmp(argv[1], "--copy") == 0 && std::strcmp(argv[3], "--until") == 0) {
    copy = argv[2];
    until = argv[4];
    argv[4] = argv[0];
    argv += 4;
    argc -= 4;
  }
  std::optional<std::string> overlays_dir;
  if (argc > 2 && std::strcmp(argv[1], "--overlays") == 0) {
    overlays_dir = argv[2];
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  std::optional<std::string> overlay_dir;
  if (argc > 2 && std::strcmp(argv[1], "--overlay") == 0) {
    overlay_dir = argv[2];
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  const bool hand = argc > 1 && std::strcmp(argv[1], "--cursor") == 0;
  if (hand) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  const bool open_dialog = argc > 1 && std::strcmp(argv[1], "--open-dialog") == 0;
  std::optional<std::string> popup_dir;
  if (argc > 2 && std::strcmp(argv[1], "--popup") == 0) {
    popup_dir = argv[2];
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  const bool popup = popup_dir.has_value();
  const bool text_field = open_dialog || (argc > 1 && std::strcmp(argv[1], "--text-field") == 0);
  if (text_field) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  const bool accessible = argc > 1 && std::strcmp(argv[1], "--accessible") == 0;
  if (accessible) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  const bool content_fit = argc > 1 && std::strcmp(argv[1], "--content-fit") == 0;
  if (content_fit) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  const bool drags = argc > 1 && std::strcmp(argv[1], "--drags") == 0;
  if (drags) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  // The video scene of a desktop run plays on the host clock until the test ends the app.
  const bool plays = argc > 1 && std::strcmp(argv[1], "--plays") == 0;
  if (plays) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  std::optional<std::string> live_dir;
  if (argc > 2 && std::strcmp(argv[1], "--live") == 0) {
    live_dir = argv[2];
    argv[2] = argv[0];
    argv += 2;
    argc -= 2;
  }
  kivra::app::MainWindow description;
  description.title = "Kivra test app";
  description.initial_state = [] { return kivra::app::SceneState::of(Count{}); };
  if (text_field || popup) {
    description.initial_state = [] { return kivra::app::SceneState::of(Field{}); };
    description.view = open_dialog ? open_dialog_view : popup ? popup_view : text_field_view;
    // Small enough to lie wholly on the test's 640 x 480 screen, where it is clicked.
    description.size_points = {400, 120};
  }
  if (hand) {
    description.view = hand_view;
    description.size_points = {400, 120};
  }
  if (accessible) {
    description.initial_state = [] { return kivra::app::SceneState::of(Form{}); };
    description.view = accessible_view;
    description.size_points = {400, 200};
  }
  if (content_fit) {
    description.view = content_fit_view;
    description.size_points = {400, 120};
  }
  if (drags) {
    description.view = drags_view;
    description.size_points = {400, 120};
  }
  const bool plain = !text_field && !popup && !hand && !accessible && !content_fit && !drags;
  const bool lights = argc > 1 && std::strcmp(argv[1], "--lights") == 0;
  if (lights) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  // Leading window flags, in any order.
  bool no_inset = false;
  bool srgb_output = false;
  bool transparent = false;
  bool fit = false;
  bool playground_app = false;
  for (bool taken = true; taken && argc > 1;) {
    bool* flag = std::strcmp(argv[1], "--no-inset") == 0      ? &no_inset
                 : std::strcmp(argv[1], "--srgb-output") == 0 ? &srgb_output
                 : std::strcmp(argv[1], "--transparent") == 0 ? &transparent
                 : std::strcmp(argv[1], "--fit") == 0         ? &fit
                 : std::strcmp(argv[1], "--playground-app") == 0 ? &playground_app
                                                              : nullptr;
    taken = flag != nullptr;
    if (taken) {
      *flag = true;
      argv[1] = argv[0];
      ++argv;
      --argc;
    }
  }
  const bool gpu_hook = argc > 1 && std::strcmp(argv[1], "--gpu-hook") == 0;
  if (gpu_hook) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  const bool starts_hidden = argc > 1 && std::strcmp(argv[1], "--starts-hidden") == 0;
  if (starts_hidden) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  const bool further_windows = argc > 1 && std::strcmp(argv[1], "--windows") == 0;
  if (further_windows) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  const bool desk_windows = argc > 1 && std::strcmp(argv[1], "--desk-windows") == 0;
  if (desk_windows) {
    argv[1] = argv[0];
    ++argv;
    --argc;
  }
  if (plain) {
    description.view = scene_view;
    description.tick = scene_tick;
  }
  // Beside the panes the main window keeps to the bottom right corner, out of their way.
  if (desk_windows) description.size_points = {100, 80};
  if (live_dir) {
    // The live window opens in its scene, wholly on the test's 640 x 480 screen.
    description.size_points = {560, 440};
    description.initial_state = [] {
      auto state = kivra::app::SceneState::of(Count{});
      show_scene<14>(state);
      state.states().get<Count>().live_step = 1;
      return state;
    };
  }
  if (plays) {
    // A desktop run takes no scene option: it starts in the video scene.
    description.initial_state = [] {
      auto state = kivra::app::SceneState::of(Count{});
      show_scene<13>(state);
      return state;
    };
  }
  kivra::app::App app(std::move(description));
  if (desk_windows) app.handle().move_to({690, 510});
  if (starts_hidden) app = std::move(app).shown_at_start(false);
  if (plain) {
    app = std::move(app)
              .state_maker([weak = app.handle().downgrade(), live = live_dir.has_value()] {
                auto state = kivra::app::SceneState::of(Count{0, 0, false, weak});
                if (live) {
                  // The live window's worker publishes when the test asks, not on the clock.
                  show_scene<14>(state);
                  state.states().get<Count>().live_step = 1;
                }
                return state;
              })
              .scenes({{"still", show_scene<1>},
                       {"list", show_scene<2>},
                       {"lights", show_scene<3>},
                       {"place", show_scene<4>},
                       {"menus", show_scene<5>},
                       {"playground", show_scene<6>},
                       {"record", record_scene},
                       {"queue", show_scene<7>},
                       {"buttons", show_scene<8>},
                       {"hold", show_scene<9>},
                       {"chrome", show_scene<10>},
                       {"glass", show_scene<11>},
                       {"grow", show_scene<12>},
                       {"video", show_scene<13>},
                       {"live-values", show_scene<14>},
                       {"popin", show_scene<15>},
                       {"fade", show_scene<16>},
                       {"jump", show_scene<17>},
                       {"spring-overshoot", show_scene<18>},
                       {"bgsnap", show_scene<19>},
                       {"cards", show_scene<20>},
                       {"spinner", show_scene<21>},
                       {"slide", show_scene<22>}})
              .reopen([](kivra::states::States& s, kivra::el::tx::Tx&) {
                s.get<Count>().reopened = true;
                std::printf("kivra-test-app: reopen\n");
                std::fflush(stdout);
                return true;
              });
  }
  if (content_fit) {
    kivra::windows::WindowOptions options;
    options.content_fit = true;
    options.min_size = kivra::windows::PointSize{100, 100};
    app = std::move(app).options(std::move(options));
  }
  // The window's chrome holds macOS's traffic lights, for the tooling's --chrome check.
  if (lights) app = std::move(app).traffic_lights(kivra::app::TrafficLights{std::nullopt, true});
  if (no_inset || srgb_output) app = std::move(app).titlebar_inset(!no_inset).srgb_output(srgb_output);
  if (transparent || fit || playground_app) {
    kivra::windows::WindowOptions options = app.window_options();
    options.transparent = transparent;
    options.content_fit = fit;
    if (fit) options.min_size = kivra::windows::PointSize{100, 40};
    app = std::move(app).options(options);
    if (playground_app) {
      // One story with three variants beside the scenes, and a page.
      struct Card {
        std::string variant = "Light";
      };
      kivra::playground::PlaygroundSpec spec;
      spec.enabled = true;
      spec.add(kivra::playground::Story<Card>::make("Window/General/Settings", [] { return Card{}; })
                   .variant("Light", [](Card& c) { c.variant = "Light"; })
                   .variant("Dark", [](Card& c) { c.variant = "Dark"; })
                   .variant("Compact", [](Card& c) { c.variant = "Compact"; })
                   .with_view([](Card& c) { return kivra::el::text_owned("card " + c.variant).key("card"); }));
      spec.add_page("About", [](kivra::states::States&) { return kivra::el::text("about").key("about"); });
      spec.group_order = {"Window"};
      app = std::move(app).playground(std::move(spec));
    }
  }
  // "notes", which declares "notes-tools", beside the main window: only the tooling's window
  // list and choice reach them.
  if (further_windows) {
    kivra::windows::SpecList tools;
    tools.push_back(std::make_unique<ListedWindow>("notes-tools", kivra::windows::SpecList{}));
    app = std::move(app).window(std::make_unique<ListedWindow>("notes", std::move(tools)));
  }
  // Three panes for the desktop run, at scale 1: "under" (green, 300 x 200
  // at (50, 50)), "glass" over its right part (blue, 300 x 200 at (200, 100), letting the pointer
  // through) and "palette" (red, 200 x 150 at (300, 200), floating).
  if (desk_windows) {
    app = std::move(app)
              .window(std::make_unique<DeskPane>("under", DeskPane::Looks{kGreen, 300, 200, 50, 50, false, false}))
              .window(std::make_unique<DeskPane>("glass", DeskPane::Looks{kBlue, 300, 200, 200, 100, false, true}))
              .window(std::make_unique<DeskPane>("palette", DeskPane::Looks{kRed, 200, 150, 300, 200, true, false}));
  }
  // The hook clears every frame to one orange in place of the window's content and counts them.
  if (gpu_hook) {
    auto frames = std::make_shared<int>(0);
    kivra::app::GpuHook hook;
    hook.backend = kivra::app::GpuBackend::Portable;
    hook.encode = [frames](const kivra::app::PaintFrame& frame) {
      kivra::gpu::vk::RenderPassColorAttachment clear;
      clear.view = frame.view;
      clear.load = kivra::gpu::LoadOp::Clear;
      clear.clear_value = {1.0, 0.5, 0.0, 1.0};
      kivra::gpu::vk::RenderPassDescriptor pass;
      pass.label = "gpu hook";
      pass.color_attachments.emplace_back(std::move(clear));
      (void)frame.encoder.begin_render_pass(pass);
      ++*frames;
    };
    hook.report = [frames]() -> std::optional<std::string> {
      return "kivra-test-app: gpu hook drew " + std::to_string(*frames) + " frames";
    };
    app = std::move(app).gpu_hook(std::move(hook));
  }
  if (argc > 1 && std::strcmp(argv[1], "--own-args") == 0) {
    app = std::move(app).args(std::vector<std::string>(argv + 2, argv + argc));
  }
  for (const std::string& text : shortcuts) {
    const auto parsed = kivra::shortcuts::parse::Shortcut::from_str(text);
    const std::string shown = parsed ? parsed->to_string() : text;
    app = std::move(app).shortcut(text, [shown](kivra::states::States&, kivra::el::tx::Tx&) {
      std::printf("kivra-test-app: shortcut %s\n", shown.c_str());
      std::fflush(stdout);
    });
  }
  if (live_dir) app = std::move(app).paint(count_present, nullptr);
  const auto handle = app.handle();
  std::jthread overlay_worker;
  if (popup_dir) {
    overlay_worker = std::jthread([dir = *popup_dir, weak = handle.downgrade()] {
      if (!wait_for(dir, "hide")) return;
      if (auto app = weak.upgrade()) app->hide_window();
    });
  }
  if (overlays_dir) {
    auto regions = overlay_at<RegionsOverlay>("regions", 20, 300, 300, 80);
    regions.input = 2;
    regions.interactive = true;
    regions.view = regions_view;
    auto keys = overlay_at<KeysOverlay>("keys", 400, 300, 200, 60);
    keys.input = 3;
    keys.interactive = true;
    keys.takes_keys = true;
    keys.view = keys_view;
    overlay_worker = std::jthread(
        [regions = kivra::overlay::OverlayHost<RegionsOverlay>::create(app, std::move(regions), RegionsOverlay{}),
         keys = kivra::overlay::OverlayHost<KeysOverlay>::create(app, std::move(keys), KeysOverlay{}),
         dir = *overlays_dir]() mutable {
          regions.show();
          keys.show();
          say("overlays shown");
          if (!wait_for(dir, "focus")) return;
          keys.focus();
          say("overlay focus asked");
        });
  }
  if (live_dir) {
    overlay_worker = std::jthread([dir = *live_dir, weak = handle.downgrade()] {
      LiveValues& live = live_values();
      if (!wait_for(dir, "red")) return;
      live.fill.set(Color{1, 0, 0, 1});
      say("published red");
      if (!wait_for(dir, "blue")) return;
      live.fill.set(Color{0, 0, 1, 1});
      say("published blue");
      if (!wait_for(dir, "unbind")) return;
      weak.update([](kivra::states::States& s, kivra::el::tx::Tx&) {
        s.get<Count>().live_bound = false;
        return true;
      });
      say("published unbind");
      if (!wait_for(dir, "late")) return;
      live.fill.set(Color{0, 1, 0, 1});
      say("published late");
      if (!wait_for(dir, "quit")) return;
      if (auto app = weak.upgrade()) app->quit();
    });
  }
  if (overlay_dir) {
    overlay_worker = std::jthread([overlay = add_live_text(app), dir = *overlay_dir, weak = handle.downgrade()]() mutable {
      overlay.show();
      std::printf("kivra-test-app: overlay shown\n");
      std::fflush(stdout);
      if (!wait_for(dir, "hide")) return;
      overlay.hide_after(std::chrono::milliseconds(150));
      if (!wait_for(dir, "show")) return;
      overlay.show();
      if (!wait_for(dir, "quit")) return;
      if (auto app = weak.upgrade()) app->quit();
    });
  }
  // Once the loop serves the first closure, it quits the app from another thread. The closure
  // holds the app weakly: a strong handle in the app's own queue would keep the app alive past
  // the process's end.
  std::jthread worker([weak = handle.downgrade(), copy, until] {
    if (copy) {
      weak.update([text = *copy](kivra::states::States&, kivra::el::tx::Tx& tx) {
        tx.copy_text(text);
        std::printf("kivra-test-app: copied\n");
        std::fflush(stdout);
        return false;
      });
      // The test says when it has read the clipboard; two minutes at most.
      for (int i = 0; i < 6000 && !std::filesystem::exists(*until); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (auto app = weak.upgrade()) app->quit();
    }
  });
  // Queued before the run, so that a headless run serves it in its first frame, every time; the
  // quit comes from another thread.
  if (!copy && shortcuts.empty() && !accessible && !popup && !text_field && !overlay_dir && !overlays_dir && !hand &&
      !content_fit && !drags && !plays && !live_dir) {
    handle.downgrade().update([weak = handle.downgrade()](kivra::states::States& s, kivra::el::tx::Tx&) {
      ++s.get<Count>().turns;
      std::printf("kivra-test-app: a worker's closure ran on the main thread\n");
      std::fflush(stdout);
      std::thread([weak] {
        if (auto app = weak.upgrade()) app->quit();
      }).join();
      return true;
    });
  }
  kivra::tooling::install();
  std::move(app).run(argc, argv);
  if (copy) {
    int left = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      left += name == "kivra-clipboard" ? 1 : 0;
    }
    std::printf("kivra-test-app: clipboard threads %d\n", left);
  }
  std::printf("kivra-test-app: run returned (prewarm requested %d, discarded %u)\n",
              kivra::render::prewarm_requested() ? 1 : 0, kivra::render::prewarm_discards());
  std::fflush(stdout);
  return 0;
}
