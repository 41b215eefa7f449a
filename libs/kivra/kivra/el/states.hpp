#pragma once
// The handle through which an element's handler reaches its window's state. The state's type is
// fixed when the window is made; a handler written for another type is a programming fault.
//
// A reference is an address with the address of a per-type tag: two references to values of one
// type carry the same tag, so the type check is two word comparisons and needs no RTTI.

#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kivra/el/shelf.hpp"

namespace kivra {
template <class Sig>
class OneShot;
}

namespace kivra::states {

namespace detail {
template <class T>
struct TypeTag {
  static constexpr char tag = 0;
};
}  // namespace detail

// The tag address of a state type; const and volatile do not change it.
template <class T>
constexpr const void* type_tag() {
  return &detail::TypeTag<std::remove_cv_t<T>>::tag;
}

// A type-erased exclusive reference.
struct AnyMut {
  void* data = nullptr;
  const void* tag = nullptr;

  template <class T>
  static AnyMut of(T& value) {
    return AnyMut{&value, type_tag<T>()};
  }
};

// A type-erased shared (read-only) reference.
struct AnyRef {
  const void* data = nullptr;
  const void* tag = nullptr;

  template <class T>
  static AnyRef of(const T& value) {
    return AnyRef{&value, type_tag<T>()};
  }
};

namespace detail {
// The data address of the reference the accessor chooses for `tag`: `app` when its type matches,
// else `playground` when present and matching; null when neither does.
const void* choose(const void* tag, const void* app_data, const void* app_tag, const void* playground_data,
                   const void* playground_tag);
[[noreturn]] void wrong_state_type();
}  // namespace detail

class StatesRef;

class States {
 public:
  // One state and no playground. Not for a States itself: copying a handle must copy it, not make
  // a handle to the handle.
  template <class T>
    requires(!std::is_same_v<std::remove_cv_t<T>, States> && !std::is_same_v<std::remove_cv_t<T>, AnyMut>)
  explicit States(T& state) : app_(AnyMut::of(state)) {}
  States(AnyMut app, std::optional<AnyMut> playground) : app_(app), playground_(playground) {}

  template <class T>
  T& get() const {
    T* found = try_get<T>();
    if (found == nullptr) detail::wrong_state_type();
    return *found;
  }

  // Null where `get` would stop.
  template <class T>
  T* try_get() const {
    const void* pg_data = playground_ ? playground_->data : nullptr;
    const void* pg_tag = playground_ ? playground_->tag : nullptr;
    return static_cast<T*>(const_cast<void*>(detail::choose(type_tag<T>(), app_.data, app_.tag, pg_data, pg_tag)));
  }

  const AnyMut& app() const { return app_; }
  const std::optional<AnyMut>& playground() const { return playground_; }
  StatesRef as_ref() const;

 private:
  AnyMut app_;
  std::optional<AnyMut> playground_;
};

// The read-only twin, handed to drag-item providers.
class StatesRef {
 public:
  template <class T>
    requires(!std::is_same_v<std::remove_cv_t<T>, StatesRef> && !std::is_same_v<std::remove_cv_t<T>, AnyRef>)
  explicit StatesRef(const T& state) : app_(AnyRef::of(state)) {}
  StatesRef(AnyRef app, std::optional<AnyRef> playground) : app_(app), playground_(playground) {}

  template <class T>
  const T& get() const {
    const void* pg_data = playground_ ? playground_->data : nullptr;
    const void* pg_tag = playground_ ? playground_->tag : nullptr;
    const void* found = detail::choose(type_tag<T>(), app_.data, app_.tag, pg_data, pg_tag);
    if (found == nullptr) detail::wrong_state_type();
    return *static_cast<const T*>(found);
  }

 private:
  AnyRef app_;
  std::optional<AnyRef> playground_;
};

namespace detail {

// A handler body for the state type S with values bound after the event's own arguments. It
// becomes whichever handler shape it is handed to: the shape's arguments after the handle, then
// the bound values, go to the body with the handle's S in front.
template <class S, class F, class... Bound>
class Wrapped {
 public:
  Wrapped(F body, std::tuple<Bound...> bound) : body_(std::move(body)), bound_(std::move(bound)) {}

  template <class R, class... A>
  operator std::shared_ptr<const std::function<R(States&, A...)>>() const {
    return el::shelf::make_shared<const std::function<R(States&, A...)>>(
        [body = body_, bound = bound_](States& states, A... args) -> R {
          S& state = states.get<S>();
          return std::apply([&](const Bound&... values) -> R { return body(state, std::forward<A>(args)..., values...); },
                            bound);
        });
  }

  // The read-only shape (drag-item providers) hands the body a const S.
  template <class R, class... A>
  operator std::shared_ptr<const std::function<R(const StatesRef&, A...)>>() const {
    return el::shelf::make_shared<const std::function<R(const StatesRef&, A...)>>(
        [body = body_, bound = bound_](const StatesRef& states, A... args) -> R {
          const S& state = states.get<S>();
          return std::apply([&](const Bound&... values) -> R { return body(state, std::forward<A>(args)..., values...); },
                            bound);
        });
  }

 private:
  F body_;
  std::tuple<Bound...> bound_;
};

// The one-shot twin: the body and its bound values are moved into the answer's single slot.
template <class S, class F, class... Bound>
class WrappedOnce {
 public:
  WrappedOnce(F body, std::tuple<Bound...> bound) : body_(std::move(body)), bound_(std::move(bound)) {}

  template <class R, class... A>
  operator OneShot<R(States&, A...)>() && {
    return OneShot<R(States&, A...)>([body = std::move(body_), bound = std::move(bound_)](States& states,
                                                                                        A... args) mutable {
      S& state = states.get<S>();
      std::apply([&](Bound&... values) { body(state, std::forward<A>(args)..., std::move(values)...); }, bound);
    });
  }

 private:
  F body_;
  std::tuple<Bound...> bound_;
};

}  // namespace detail

// A persistent handler of any shape whose body is a function of the window's state S: it takes
// `States::get<S>()` first, then the shape's own arguments, then `bound` (values the view had
// when it built the element). A handle without an S stops as `get` does.
//   .on_press(states::wrap<Scene>(trash_press, meeting_id))  // trash_press(Scene&, Tx&, const Id&)
template <class S, class F, class... Bound>
detail::Wrapped<S, std::decay_t<F>, std::decay_t<Bound>...> wrap(F&& body, Bound&&... bound) {
  return {std::forward<F>(body), std::tuple<std::decay_t<Bound>...>(std::forward<Bound>(bound)...)};
}

// The same for a one-shot answer (a clipboard read, a pop-up menu, a file dialog); the body may
// be move-only and gets the bound values moved in.
template <class S, class F, class... Bound>
detail::WrappedOnce<S, std::decay_t<F>, std::decay_t<Bound>...> wrap_once(F&& body, Bound&&... bound) {
  return {std::forward<F>(body), std::tuple<std::decay_t<Bound>...>(std::forward<Bound>(bound)...)};
}

// What a window's playground offers when the runtime fills the handle.
struct PlaygroundStates {
  AnyMut state;                        // the playground's own state
  bool open = false;                   // the overlay is open
  std::optional<AnyMut> override_app;  // an override copy of the scene's state
  std::optional<AnyMut> stage;         // the selected story's stage state
};

// The handle for one handler call: the scene's state, unless an open playground puts its override
// or its story's stage in front of it; the playground's state second whenever one is attached.
States fill(AnyMut scene, const PlaygroundStates* playground);

}  // namespace kivra::states
