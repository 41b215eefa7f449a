#version 450
#extension GL_GOOGLE_include_directive : require
// The blurred backdrop inside the record's rounded rectangle, cut by its clip, at its opacity.

#define KFN
#include "common.glsl"
#include "uber_io.glsl"
#include "backdrop_blur_io.glsl"

layout(set = 1, binding = 0) uniform texture2D blurred;
layout(set = 1, binding = 1) uniform sampler smp;
layout(set = 1, binding = 2) uniform Slot { Level u; };

layout(location = 0) in vec2 v_p;
layout(location = 1) flat in vec4 v_rect;
layout(location = 2) flat in vec4 v_radii;
layout(location = 3) flat in float v_alpha;
layout(location = 4) flat in vec4 v_clip;
layout(location = 5) flat in uvec4 v_fade;

layout(location = 0) out vec4 color;

void main() {
  vec2 half_size = v_rect.zw * 0.5;
  float d = sd_rounded(v_p - (v_rect.xy + half_size), half_size, v_radii);
  float cov = clamp(0.5 - d, 0.0, 1.0) * clip_alpha(v_p, v_clip, v_fade) * v_alpha;
  vec4 c = textureLod(sampler2D(blurred, smp), (v_p - u.place.xy) / u.place.zw, 0.0);
  color = c * cov;
}
