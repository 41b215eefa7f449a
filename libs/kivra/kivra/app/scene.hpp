#pragma once
// What an app hands Kivra for its main window: the scene's functions and window settings. The
// scene's state is owned here under an erased type and reached through `States`.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kivra/el/states.hpp"

namespace kivra::edit::keys {
struct KeyEvent;
}  // namespace kivra::edit::keys
namespace kivra::el {
class El;
namespace tx {
class Tx;
}  // namespace tx
}  // namespace kivra::el

namespace kivra::app {

struct PaintFrame;

// A scene's state with its owner: the value lives as long as the owner.
class SceneState {
 public:
  template <class T>
  static SceneState of(T value) {
    auto owner = std::make_shared<T>(std::move(value));
    T& ref = *owner;
    return SceneState(std::move(owner), states::States(ref));
  }
  states::States& states() { return states_; }
  // A state already owned elsewhere (`owner` keeps it; none borrows it).
  static SceneState adopt(std::shared_ptr<void> owner, states::States states) { return SceneState(std::move(owner), states); }
  const std::shared_ptr<void>& owner() const { return owner_; }

 private:
  SceneState(std::shared_ptr<void> owner, states::States states) : owner_(std::move(owner)), states_(states) {}
  std::shared_ptr<void> owner_;
  states::States states_;
};

// Handed over to the text system as they are.
struct TextSettings {
  std::shared_ptr<const void> shared;
  std::array<std::string, 3> entries;
  std::array<std::uint8_t, 32> block{};
};

struct SizePoints {
  float width = 0;
  float height = 0;
  friend bool operator==(const SizePoints&, const SizePoints&) = default;
};

// The main window's description. Plain function pointers, so that the description is copied to
// every host unchanged.
struct MainWindow {
  std::string title;
  SceneState (*initial_state)() = nullptr;
  // What the window shows, built from its state every turn; none draws an empty window.
  el::El (*view)(SceneState&) = nullptr;
  // Run before every rebuild with the runtime's clock in seconds; true when the state changed.
  // None runs nothing.
  bool (*tick)(double, states::States&, el::tx::Tx&) = nullptr;
  // Offered each key that nothing in the window took (the window's own shortcuts): true when it
  // took the key. None takes nothing.
  bool (*on_key)(states::States&, const edit::keys::KeyEvent&, el::tx::Tx&) = nullptr;
  // Run in the turn after the window closes (the close button, not a hide); none runs nothing.
  bool (*on_close)(states::States&, el::tx::Tx&) = nullptr;
  // Asked when the app is opened again (a second launch) with whether some window is shown:
  // true when it handled the reopen, so that the windows are not brought forward for it. None
  // leaves every reopen to the window host.
  bool (*on_reopen)(states::States&, bool, el::tx::Tx&) = nullptr;
  // Run in every drawn frame after the window's content is encoded, to draw more into the same
  // target (kivra/app/paint_frame.hpp); none draws nothing more.
  void (*paint)(SceneState&, const PaintFrame&) = nullptr;
  // What the paint hook would draw now, as a number that changes whenever its picture does: a
  // window whose content is unchanged still draws a frame when it differs from the last drawn.
  std::uint64_t (*paint_stamp)(SceneState&) = nullptr;
  // The paint hook's picture follows from the state alone: it keeps nothing from one drawn frame
  // to the next, so a frame it is not given changes none of the later ones (a headless run may
  // then leave out the frames nothing reads). False: each frame it draws may step state of its own.
  bool paint_keeps_nothing = false;
  // The selection menu's "Copy" in the app's language; none: English.
  std::string (*copy_label)() = nullptr;
  TextSettings text;
  SizePoints size_points{980, 760};
  std::optional<SizePoints> min_size;
};

}  // namespace kivra::app
