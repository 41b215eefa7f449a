#pragma once
// A story: a named demonstration with a state of its own, its keys, variants, views and frame
// hook, and the erased interface through which the playground drives stories of any state type.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kivra/edit/keys.hpp"
#include "kivra/el/el.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/playground/stage.hpp"

namespace kivra::playground {

// A type-erased exclusive reference to a state, as the key routing hands it on.
struct StateRef {
  void* data = nullptr;
  const void* tag = nullptr;
};

// How the runtime's key routing reaches a story: a key against the story's stage state.
class StoryKeys {
 public:
  virtual ~StoryKeys() = default;
  // Handles a key against the story's stage state; true when it consumed the key.
  virtual bool key(StateRef stage, const edit::keys::KeyEvent& key, el::tx::Tx& tx) = 0;
};

// A stage as a story keeps it, opened only by the story that built it.
class AnyStage {
 public:
  explicit AnyStage(const void* tag) : tag_(tag) {}
  virtual ~AnyStage() = default;
  const void* tag() const { return tag_; }

 private:
  const void* tag_;
};

// Stops the program: a story was handed a stage another story built.
[[noreturn]] void foreign_stage();
// Stops the program: a story derives its state from another app state than the playground's.
[[noreturn]] void foreign_real(std::string_view name);

class AnyStory : public StoryKeys {
 public:
  virtual std::unique_ptr<AnyStage> build(states::AnyMut real, std::uint32_t variant) const = 0;
  virtual states::AnyRef state(const AnyStage& stage) const = 0;
  virtual states::AnyMut state_mut(AnyStage& stage) const = 0;
  virtual el::El view(AnyStage& stage) const = 0;
  virtual std::optional<el::El> controls(AnyStage& stage, bool slot_focused) const = 0;
  virtual bool takes_keys() const = 0;
  virtual bool controls_key(AnyStage& stage, const edit::keys::KeyEvent& key, el::tx::Tx& tx) const = 0;
  virtual bool step(AnyStage& stage, el::tx::Tx& tx, std::vector<edit::keys::KeyEvent>& keys, double now) const = 0;
  virtual bool wants_frames(const AnyStage& stage) const = 0;
  virtual bool trigger(AnyStage& stage, char32_t key, double now) const = 0;
  virtual void cancel(AnyStage& stage) const = 0;
  // Runs the story's leave hook on the stage: the playground leaves it (another entry, a replay,
  // a variant, closing), so that what its script started outside the stage ends.
  virtual void leave(AnyStage& stage) const = 0;
  virtual std::vector<std::pair<char32_t, std::string_view>> keys() const = 0;
  virtual std::vector<std::string> variants() const = 0;
  virtual std::optional<std::pair<float, float>> size() const = 0;
  virtual std::uint8_t fit(float available) const = 0;
  virtual const std::string& name() const = 0;
  // The app state type a derived story reads; none for a story with a factory of its own.
  virtual const void* real_tag() const = 0;
};

template <class S>
class Story {
 public:
  struct Key {
    std::string_view label;
    stage::Action<S> action;
    char32_t key = 0;
  };
  struct Variant {
    std::string name;
    std::function<void(S&)> setup;
  };
  using Factory = std::function<S()>;
  struct Derived {
    std::function<S(states::AnyMut)> derive;
    const void* tag = nullptr;
  };

  std::vector<Key> keys;
  std::vector<Variant> variants;
  std::string name;
  std::function<el::El(S&)> view;
  std::variant<Factory, Derived> init;
  std::function<bool(S&, el::tx::Tx&, double)> frame;
  std::function<el::El(S&, bool)> controls;
  std::function<bool(S&, const edit::keys::KeyEvent&, el::tx::Tx&)> controls_key;
  std::optional<std::pair<float, float>> size;
  std::uint8_t fit = 0;
  // Run when the playground leaves the story's stage; none does nothing.
  std::function<void(S&)> leave;

  // A story with its own state factory.
  static Story make(std::string name, Factory factory) {
    Story s;
    s.name = std::move(name);
    s.init = std::move(factory);
    return s;
  }
  // A story whose state is derived from the app's real state of type R.
  template <class R>
  static Story from_real(std::string name, std::function<S(const R&)> derive) {
    Story s;
    s.name = std::move(name);
    s.init = Derived{[derive = std::move(derive)](states::AnyMut real) { return derive(*static_cast<const R*>(real.data)); },
                     states::type_tag<R>()};
    return s;
  }

  Story&& key(char32_t key, std::string_view label, std::function<void(S&, stage::Play<S>&)> action) && {
    keys.push_back(Key{label, std::make_shared<const std::function<void(S&, stage::Play<S>&)>>(std::move(action)), key});
    return std::move(*this);
  }
  Story&& variant(std::string name, std::function<void(S&)> setup) && {
    variants.push_back(Variant{std::move(name), std::move(setup)});
    return std::move(*this);
  }
  Story&& with_view(std::function<el::El(S&)> v) && {
    view = std::move(v);
    return std::move(*this);
  }
  Story&& with_frame(std::function<bool(S&, el::tx::Tx&, double)> f) && {
    frame = std::move(f);
    return std::move(*this);
  }
  Story&& with_controls(std::function<el::El(S&, bool)> c) && {
    controls = std::move(c);
    return std::move(*this);
  }
  Story&& with_controls_key(std::function<bool(S&, const edit::keys::KeyEvent&, el::tx::Tx&)> k) && {
    controls_key = std::move(k);
    return std::move(*this);
  }
  Story&& with_size(float w, float h) && {
    size = std::pair{w, h};
    return std::move(*this);
  }
  Story&& with_fit(std::uint8_t f) && {
    fit = f;
    return std::move(*this);
  }
  Story&& with_leave(std::function<void(S&)> l) && {
    leave = std::move(l);
    return std::move(*this);
  }
};

// A story behind the erased interface.
template <class S>
class StoryOf final : public AnyStory {
  struct Box final : AnyStage {
    explicit Box(S state) : AnyStage(states::type_tag<Box>()), stage{std::move(state), {}} {}
    stage::Stage<S> stage;
  };

 public:
  explicit StoryOf(Story<S> story) : story_(std::move(story)) {}

  std::unique_ptr<AnyStage> build(states::AnyMut real, std::uint32_t variant) const override {
    S state = std::visit(
        [&](const auto& init) -> S {
          if constexpr (std::is_same_v<std::decay_t<decltype(init)>, typename Story<S>::Factory>) {
            return init ? init() : S{};
          } else {
            if (real.tag != init.tag) foreign_real(story_.name);
            return init.derive(real);
          }
        },
        story_.init);
    if (variant < story_.variants.size() && story_.variants[variant].setup) story_.variants[variant].setup(state);
    return std::make_unique<Box>(std::move(state));
  }
  states::AnyRef state(const AnyStage& s) const override { return states::AnyRef::of(open(s).stage.state); }
  states::AnyMut state_mut(AnyStage& s) const override { return states::AnyMut::of(open(s).stage.state); }
  el::El view(AnyStage& s) const override { return story_.view ? story_.view(open(s).stage.state) : el::group(); }
  std::optional<el::El> controls(AnyStage& s, bool slot_focused) const override {
    if (!story_.controls) return std::nullopt;
    return story_.controls(open(s).stage.state, slot_focused);
  }
  bool takes_keys() const override { return static_cast<bool>(story_.controls_key); }
  bool controls_key(AnyStage& s, const edit::keys::KeyEvent& key, el::tx::Tx& tx) const override {
    return story_.controls_key && story_.controls_key(open(s).stage.state, key, tx);
  }
  bool step(AnyStage& s, el::tx::Tx& tx, std::vector<edit::keys::KeyEvent>& keys, double now) const override {
    Box& box = open(s);
    const bool ran = stage::run_due(box.stage, tx, keys, now);
    const bool framed = story_.frame && story_.frame(box.stage.state, tx, now);
    return ran || framed;
  }
  bool wants_frames(const AnyStage& s) const override { return story_.frame || !open(s).stage.timed.empty(); }
  bool trigger(AnyStage& s, char32_t key, double now) const override {
    Box& box = open(s);
    for (const auto& k : story_.keys) {
      if (k.key != key) continue;
      stage::deliver(box.stage, k.action, now);
      return true;
    }
    return false;
  }
  void cancel(AnyStage& s) const override { open(s).stage.timed.clear(); }
  void leave(AnyStage& s) const override {
    if (story_.leave) story_.leave(open(s).stage.state);
  }
  std::vector<std::pair<char32_t, std::string_view>> keys() const override {
    std::vector<std::pair<char32_t, std::string_view>> out;
    for (const auto& k : story_.keys) out.emplace_back(k.key, k.label);
    return out;
  }
  std::vector<std::string> variants() const override {
    std::vector<std::string> out;
    for (const auto& v : story_.variants) out.push_back(v.name);
    return out;
  }
  std::optional<std::pair<float, float>> size() const override { return story_.size; }
  std::uint8_t fit(float) const override { return story_.fit; }
  const std::string& name() const override { return story_.name; }
  const void* real_tag() const override {
    if (const auto* derived = std::get_if<typename Story<S>::Derived>(&story_.init)) return derived->tag;
    return nullptr;
  }
  // The key routing's road: `stage` is the stage state's reference.
  bool key(StateRef stage, const edit::keys::KeyEvent& key, el::tx::Tx& tx) override {
    if (!story_.controls_key || stage.tag != states::type_tag<S>()) return false;
    return story_.controls_key(*static_cast<S*>(stage.data), key, tx);
  }

 private:
  static Box& open(AnyStage& s) {
    if (s.tag() != states::type_tag<Box>()) foreign_stage();
    return static_cast<Box&>(s);
  }
  static const Box& open(const AnyStage& s) {
    if (s.tag() != states::type_tag<Box>()) foreign_stage();
    return static_cast<const Box&>(s);
  }
  Story<S> story_;
};

}  // namespace kivra::playground
