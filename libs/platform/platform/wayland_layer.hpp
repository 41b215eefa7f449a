#pragma once
// Overlays on a Wayland compositor with the layer shell (zwlr_layer_shell_v1: the wlroots
// compositors, KWin): a connection of the overlays' own to the compositor, with its outputs and
// the seat's pointer, and a layer surface in the overlay layer for each overlay window. A layer
// surface stands above every application window, never takes the keyboard, and takes the pointer
// only inside its input region, so that clicks beside what it draws reach the window below.
// The handles are the client library's objects as plain pointers, for the GPU's surface.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::wayland {

// A rectangle in surface coordinates.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// A compositor's output: its place in the global space, its mode (in the output's pixels) and
// its integer scale, as wl_output says them.
struct Output {
  std::string name;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int scale = 1;
};

// What the pointer did over one of our surfaces, in surface coordinates.
struct PointerEvent {
  enum class Kind { enter, leave, motion, press, release };
  Kind kind = Kind::motion;
  double x = 0;
  double y = 0;
};

struct Connection;
class LayerSurface;

// The overlays' connection to the compositor.
class LayerShell {
 public:
  // None without a Wayland display to connect to, or when the compositor offers no layer shell
  // (mutter): the overlays then stay XWayland windows.
  static std::shared_ptr<LayerShell> connect();
  ~LayerShell();
  LayerShell(const LayerShell&) = delete;
  LayerShell& operator=(const LayerShell&) = delete;

  // The wl_display, for the GPU's surface.
  void* display() const;
  // The outputs in the order the compositor announced them; the first stands for the primary.
  std::vector<Output> outputs() const;
  // Whether the compositor tells other clients which toplevel is active
  // (zwlr_foreign_toplevel_manager_v1).
  bool foreign_toplevels() const;
  // Handles what the compositor sent and sends what waits, without blocking. False once the
  // connection is broken.
  bool dispatch();
  // Calls `wake`, from a thread of the connection's own, whenever the compositor has sent
  // something, for as long as the returned watch is held: a loop then reads the compositor's
  // events when they come (`dispatch` on its own thread), not at a fixed pace. After one call the
  // next waits for a `dispatch`, so that unread events do not call it over and over. `wake` must
  // be safe to call from another thread.
  std::shared_ptr<void> watch(std::function<void()> wake);
  // Sends what waits and waits for the compositor to answer it all; false on a broken connection.
  bool roundtrip();

 private:
  friend class LayerSurface;
  explicit LayerShell(std::unique_ptr<Connection> connection);
  struct Watcher;
  std::unique_ptr<Connection> connection_;
  // After the connection, so that its thread ends before the display goes.
  std::shared_ptr<Watcher> watcher_;
};

// One overlay window as a layer surface. It is made mapped-ready: its first configure is
// acknowledged before `create` returns, so the GPU's first present maps it.
class LayerSurface {
 public:
  // `output` is an index into the shell's outputs; none lets the compositor choose the output the
  // user is on (the one under the pointer or with the focus). None when the compositor refuses it.
  static std::optional<LayerSurface> create(std::shared_ptr<LayerShell> shell, const std::string& name,
                                            std::optional<std::size_t> output, int width, int height);
  LayerSurface(LayerSurface&&) noexcept;
  LayerSurface& operator=(LayerSurface&&) noexcept;
  ~LayerSurface();

  // The wl_surface, for the GPU's surface.
  void* surface() const;
  // Places the surface `left` and `top` from its output's top left corner, `width` by `height`
  // in surface coordinates; applied with the next frame's commit, or `commit`.
  void place(int left, int top, int width, int height);
  // The surface's buffers hold `scale` pixels a side for each of its surface coordinates (an
  // output's integer scale): applied with the next frame's commit.
  void set_buffer_scale(int scale);
  // Where the pointer takes the surface: none is the whole surface, an empty list nowhere.
  // An unchanged region sends the compositor nothing.
  void set_input_region(const std::optional<std::vector<Rect>>& region);
  // Applies the state set above without a new frame.
  void commit();
  // Takes the surface off the screen (a null buffer); it keeps its role and its state.
  void unmap();
  // Makes an unmapped surface ready to map again: a commit without a buffer and the configure
  // that answers it, acknowledged (waited for, at most 5 s), so the GPU's next present maps it.
  // True at once for a surface that is mapped or ready; false when the compositor did not answer.
  bool ready_to_map();
  // The compositor closed the surface (its output went away): it shows nothing any more.
  bool closed() const;
  // The size the compositor configured last.
  std::pair<int, int> configured_size() const;
  // What the pointer did over the surface since the last call.
  std::vector<PointerEvent> take_pointer_events();

  struct State;  // the client library's objects, in the .cpp

 private:
  explicit LayerSurface(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform::wayland
