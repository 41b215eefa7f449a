#include "kivra/el/states.hpp"

#include "base/panic.hpp"

namespace kivra::states {

namespace detail {

const void* choose(const void* tag, const void* app_data, const void* app_tag, const void* playground_data,
                   const void* playground_tag) {
  if (app_tag == tag) return app_data;
  if (playground_tag == tag && playground_data != nullptr) return playground_data;
  return nullptr;
}

void wrong_state_type() { base::fatal("handler registered for a different state type than the app's"); }

}  // namespace detail

StatesRef States::as_ref() const {
  std::optional<AnyRef> pg;
  if (playground_) pg = AnyRef{playground_->data, playground_->tag};
  return StatesRef(AnyRef{app_.data, app_.tag}, pg);
}

States fill(AnyMut scene, const PlaygroundStates* playground) {
  if (playground == nullptr) return States(scene, std::nullopt);
  AnyMut app = scene;
  if (playground->open) {
    if (playground->override_app) {
      app = *playground->override_app;
    } else if (playground->stage) {
      app = *playground->stage;
    }
  }
  return States(app, playground->state);
}

}  // namespace kivra::states
