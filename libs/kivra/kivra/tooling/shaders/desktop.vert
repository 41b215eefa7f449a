#version 450
#extension GL_GOOGLE_include_directive : require
// The desktop compositor's vertices: one triangle over the target (0), the window's quad (1), or
// its shadow's quad, offset and grown by the pad (2).
#include "desktop_io.glsl"

layout(constant_id = 0) const int MODE = 0;

const vec2 kCorners[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(0, 1), vec2(1, 0), vec2(1, 1));

vec4 clip(vec2 p) { return vec4(p.x / w.out_size.x * 2.0 - 1.0, p.y / w.out_size.y * 2.0 - 1.0, 0.0, 1.0); }

void main() {
  int v = gl_VertexIndex;
  if (MODE == 0) {
    gl_Position = vec4(float((v << 1) & 2) * 2.0 - 1.0, float(v & 2) * 2.0 - 1.0, 0.0, 1.0);
  } else if (MODE == 1) {
    gl_Position = clip(w.origin + kCorners[v] * w.size);
  } else {
    gl_Position = clip(w.origin + w.shadow_offset - w.pad + kCorners[v] * (w.size + 2.0 * w.pad));
  }
}
