#version 450
#extension GL_GOOGLE_include_directive : require
// A backdrop-blur record's composite: its rounded rectangle, with a one-pixel apron for the
// anti-aliased edge, over whichever target (window or isolated group) is being drawn.

#define KFN
#include "common.glsl"
#include "uber_io.glsl"

layout(location = 0) in vec4 rect;
layout(location = 1) in vec4 radii;
layout(location = 2) in vec4 fill;
layout(location = 6) in vec4 clip;
layout(location = 7) in uvec4 fade;

layout(location = 0) out vec2 v_p;
layout(location = 1) flat out vec4 v_rect;
layout(location = 2) flat out vec4 v_radii;
layout(location = 3) flat out float v_alpha;
layout(location = 4) flat out vec4 v_clip;
layout(location = 5) flat out uvec4 v_fade;

void main() {
  vec2 corner = vec2(float(gl_VertexIndex & 1), float(gl_VertexIndex >> 1));
  vec2 p = rect.xy - vec2(1.0) + corner * (rect.zw + vec2(2.0));
  vec2 target = projection.origin_size.zw;
  vec2 local = p - projection.origin_size.xy;
  gl_Position = vec4(local.x / target.x * 2.0 - 1.0, local.y / target.y * 2.0 - 1.0, 0.0, 1.0);
  v_p = p;
  v_rect = rect;
  v_radii = radii;
  v_alpha = fill.a;
  v_clip = clip;
  v_fade = fade;
}
