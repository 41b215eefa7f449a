#include "kivra/render/overlay_frame.hpp"

namespace kivra::render {

void render_overlay_frame(FrameTarget& t, const RendererHook& hook) {
  t.renderer.upload_images(t.device, t.queue, t.image_pages);
  t.renderer.prepare_surfaces(t.device, t.queue, t.surfaces, t.width, t.height);
  if (hook) {
    hook(t);
    return;
  }
  t.renderer.prepare(t.device, t.queue, t.resources, t.draws, t.width, t.height);
  if (t.texture != nullptr) {
    t.renderer.draw_damaged(t.encoder, *t.texture, Vec4{0, 0, 0, 0});
  } else {
    t.renderer.draw(t.encoder, t.view, Vec4{0, 0, 0, 0});
  }
}

}  // namespace kivra::render
