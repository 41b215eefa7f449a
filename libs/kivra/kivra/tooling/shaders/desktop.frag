#version 450
#extension GL_GOOGLE_include_directive : require
// The desktop compositor's fragments, by MODE: 0 the backdrop texel as it is; 1 the window's
// texel cut to its rounded corners; 2 the shadow mask, the window's covered alpha averaged over
// 4 x 4 pixels; 3 and 4 the mask's separable Gaussian along x and y; 5 the shadow, the blurred
// mask as premultiplied translucent black.
#include "desktop_io.glsl"

layout(constant_id = 0) const int MODE = 0;

layout(set = 0, binding = 1) uniform texture2D tex;
layout(set = 0, binding = 2) uniform sampler samp;

layout(location = 0) out vec4 colour;

// The signed distance from p (window pixels) to the window's rounded rectangle.
float rounded(vec2 p) {
  vec2 half_size = w.size * 0.5;
  float r = min(w.radius, min(half_size.x, half_size.y));
  vec2 q = abs(p - half_size) - half_size + r;
  return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
}

float blur(vec2 axis) {
  float sigma = max(w.sigma, 0.5);
  int r = int(ceil(3.0 * sigma));
  ivec2 size = textureSize(sampler2D(tex, samp), 0);
  ivec2 at = ivec2(gl_FragCoord.xy);
  float sum = 0.0;
  float total = 0.0;
  for (int k = -r; k <= r; ++k) {
    float weight = exp(-float(k * k) / (2.0 * sigma * sigma));
    total += weight;
    ivec2 q = at + ivec2(axis) * k;
    if (q.x >= 0 && q.y >= 0 && q.x < size.x && q.y < size.y) sum += weight * texelFetch(sampler2D(tex, samp), q, 0).r;
  }
  return sum / total;
}

void main() {
  if (MODE == 0) {
    colour = texelFetch(sampler2D(tex, samp), ivec2(gl_FragCoord.xy), 0);
  } else if (MODE == 1) {
    vec2 local = gl_FragCoord.xy - w.origin;
    vec4 texel = texelFetch(sampler2D(tex, samp), ivec2(floor(local)), 0);
    colour = texel * clamp(0.5 - rounded(local), 0.0, 1.0);
  } else if (MODE == 2) {
    vec2 base = floor(gl_FragCoord.xy) * DOWN - w.pad;
    float sum = 0.0;
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        vec2 q = base + vec2(x, y);
        if (q.x < 0.0 || q.y < 0.0 || q.x >= w.size.x || q.y >= w.size.y) continue;
        sum += texelFetch(sampler2D(tex, samp), ivec2(q), 0).a * clamp(0.5 - rounded(q + 0.5), 0.0, 1.0);
      }
    }
    colour = vec4(sum / 16.0, 0.0, 0.0, 1.0);
  } else if (MODE == 3) {
    colour = vec4(blur(vec2(1, 0)), 0.0, 0.0, 1.0);
  } else if (MODE == 4) {
    colour = vec4(blur(vec2(0, 1)), 0.0, 0.0, 1.0);
  } else {
    vec2 m = (gl_FragCoord.xy - w.origin - w.shadow_offset + w.pad) / DOWN;
    float a = texture(sampler2D(tex, samp), m / w.mask_size).r * w.opacity;
    colour = vec4(0.0, 0.0, 0.0, a);
  }
}
