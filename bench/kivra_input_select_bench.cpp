// Drag-selecting across a 2,000-character multi-line field: the frame time of one pointer move of
// the drag (the click record, the hit on the field's layout, the selection and the frame that
// paints it) beside a frame after one caret move by an arrow key in the same field, headless.
// The goal is at most twice the caret move.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "kivra/edit/keys.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"

namespace {

namespace rt = kivra::runtime;

struct Field {
  kivra::edit::TextEdit text;
};

std::string two_thousand() {
  std::string text;
  while (text.size() < 2000) text += "a few ordinary words of dictated text, ";
  text.resize(2000);
  return text;
}

kivra::el::El field_view(Field& s) {
  kivra::el::El e = kivra::el::text_input(s.text, kivra::el::text_spec::TextFont{}).key("field").size(480, 400);
  e.input->edit = kivra::el::handler_kinds::handler<kivra::edit::TextEdit&(kivra::states::States&)>(
      [](kivra::states::States& st) -> kivra::edit::TextEdit& { return st.get<Field>().text; });
  return kivra::el::group().child(std::move(e));
}

struct Window {
  Window() {
    kivra::testing::install_tooling();
    runtime = std::make_unique<rt::Runtime<Field>>(Field{kivra::edit::TextEdit(two_thousand())},
                                                   kivra::testing::text_config(520, 440), field_view);
    harness = std::make_unique<kivra::testing::HarnessCore>(*runtime);
    harness->advance(0.0);
    (void)runtime->set_focus(std::string("field"), false);
    harness->advance(0.0);
  }
  std::unique_ptr<rt::Runtime<Field>> runtime;
  std::unique_ptr<kivra::testing::HarnessCore> harness;
};

void drag_move(benchmark::State& state) {
  Window w;
  w.harness->press_at(10, 10);
  w.harness->advance(1.0 / 60);
  int step = 0;
  for (auto _ : state) {
    // Back and forth over the field's lines, so each move changes the selection.
    const float t = static_cast<float>(step++ % 40) / 40.0F;
    w.harness->move(20.0F + 440.0F * t, 20.0F + 360.0F * t);
    w.harness->advance(1.0 / 60);
  }
  w.harness->release_at(10, 10);
}
BENCHMARK(drag_move)->Unit(benchmark::kMicrosecond);

void caret_move(benchmark::State& state) {
  Window w;
  int step = 0;
  for (auto _ : state) {
    kivra::edit::keys::KeyEvent k;
    k.named = true;
    k.key = step % 80 < 40 ? "ArrowDown" : "ArrowUp";
    k.value.kind = step++ % 80 < 40 ? kivra::edit::keys::Key::Kind::down : kivra::edit::keys::Key::Kind::up;
    kivra::input::InputEvent e;
    e.kind = kivra::input::InputEvent::Kind::key_down;
    e.key = std::make_shared<const kivra::edit::keys::KeyEvent>(k);
    w.harness->apply(e);
    w.harness->advance(1.0 / 60);
  }
}
BENCHMARK(caret_move)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
