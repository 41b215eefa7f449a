#version 450
#extension GL_GOOGLE_include_directive : require
// The backdrop blur's downsample: thirteen taps of the finer level into one texel of the next,
// every tap kept inside the copied region so that its edges repeat instead of darkening.

#include "backdrop_blur_io.glsl"

layout(set = 0, binding = 0) uniform texture2D src;
layout(set = 0, binding = 1) uniform texture2D fine;
layout(set = 0, binding = 2) uniform sampler smp;
layout(set = 0, binding = 3) uniform Slot { Level u; };

layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;

vec4 s(vec2 at, vec2 t) {
  // Half a texel in from the region's bounds: the texels beyond them never blend in.
  vec2 lo = u.region.xy + 0.5 * t;
  vec2 hi = max(u.region.zw - 0.5 * t, lo);
  return textureLod(sampler2D(src, smp), clamp(at, lo, hi), 0.0);
}

void main() {
  vec2 t = 1.0 / vec2(textureSize(sampler2D(src, smp), 0));
  vec2 p = uv * u.map.xy + u.map.zw;
  vec4 a = s(p + vec2(-2.0, -2.0) * t, t);
  vec4 b = s(p + vec2(0.0, -2.0) * t, t);
  vec4 c = s(p + vec2(2.0, -2.0) * t, t);
  vec4 d = s(p + vec2(-1.0, -1.0) * t, t);
  vec4 e = s(p + vec2(1.0, -1.0) * t, t);
  vec4 f = s(p + vec2(-2.0, 0.0) * t, t);
  vec4 g = s(p, t);
  vec4 h = s(p + vec2(2.0, 0.0) * t, t);
  vec4 i = s(p + vec2(-1.0, 1.0) * t, t);
  vec4 j = s(p + vec2(1.0, 1.0) * t, t);
  vec4 k = s(p + vec2(-2.0, 2.0) * t, t);
  vec4 l = s(p + vec2(0.0, 2.0) * t, t);
  vec4 m = s(p + vec2(2.0, 2.0) * t, t);
  color = (d + e + i + j) * 0.125 + (a + b + g + f) * 0.03125 + (b + c + h + g) * 0.03125 +
          (f + g + l + k) * 0.03125 + (g + h + m + l) * 0.03125;
}
