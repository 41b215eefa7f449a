#version 450
#extension GL_GOOGLE_include_directive : require
// The backdrop blur's upsample: a nine-tap tent over the coarser level, crossfaded with the finer
// level of the down chain by the level's share, so the blur's width follows the radius smoothly.

#include "backdrop_blur_io.glsl"

layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1) uniform texture2D fine;
layout(set = 0, binding = 2) uniform sampler smp;
layout(set = 0, binding = 3) uniform Slot { Level u; };

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;

vec4 s(vec2 at, vec2 t) {
  vec2 lo = u.region.xy + 0.5 * t;
  vec2 hi = max(u.region.zw - 0.5 * t, lo);
  return textureLod(sampler2D(src, smp), clamp(at, lo, hi), 0.0);
}

void main() {
  vec2 t = 1.0 / vec2(textureSize(sampler2D(src, smp), 0));
  vec2 p = uv * u.map.xy + u.map.zw;
  vec4 c = (4.0 * s(p, t) +
            2.0 * (s(p + vec2(t.x, 0.0), t) + s(p - vec2(t.x, 0.0), t) + s(p + vec2(0.0, t.y), t) + s(p - vec2(0.0, t.y), t)) +
            s(p + t, t) + s(p - t, t) + s(p + vec2(t.x, -t.y), t) + s(p + vec2(-t.x, t.y), t)) / 16.0;
  vec2 ft = 1.0 / vec2(textureSize(sampler2D(fine, smp), 0));
  vec2 lo = u.region.xy + 0.5 * ft;
  vec2 hi = max(u.region.zw - 0.5 * ft, lo);
  vec4 finer = textureLod(sampler2D(fine, smp), clamp(p, lo, hi), 0.0);
  color = mix(finer, c, u.w.x);
}
