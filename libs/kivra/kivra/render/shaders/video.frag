#version 450
#extension GL_GOOGLE_include_directive : require
// A video frame in its node: RGB or two-plane YCbCr converted to premultiplied linear colour,
// placed, mirrored and turned, sampled texel for texel at 1:1 or averaged over at most 8 × 8
// linear-light taps when shrunk, and cut by the node's corners and the clip's edges and corners.

#define KFN
#include "common.glsl"
#include "video_io.glsl"

layout(set = 0, binding = 1) uniform texture2D plane0;  // RGB(A), or luma in r
layout(set = 0, binding = 2) uniform texture2D plane1;  // chroma at half resolution: Cb in r, Cr in g
layout(set = 0, binding = 3) uniform sampler filtering;

layout(location = 0) out vec4 target;

float to_linear(float v) {
  float x = clamp(v, 0.0, 1.0);
  if (u.color.z > 1.5) return x;
  if (u.color.z < 0.5) return x <= 0.04045 ? x / 12.92 : pow((x + 0.055) / 1.055, 2.4);
  return x < 0.081 ? x / 4.5 : pow((x + 0.099) / 1.099, 1.0 / 0.45);
}

vec4 convert(vec4 a, vec2 chroma) {
  if (u.color.x < 0.5) return vec4(to_linear(a.r) * a.a, to_linear(a.g) * a.a, to_linear(a.b) * a.a, a.a);
  float y = a.r;
  vec2 c = chroma - vec2(128.0 / 255.0);
  if (u.color.x < 1.5) {
    y = (y - 16.0 / 255.0) * 255.0 / 219.0;
    c = c * (255.0 / 224.0);
  }
  float kr = u.color.y > 0.5 ? 0.2126 : 0.299;
  float kb = u.color.y > 0.5 ? 0.0722 : 0.114;
  float r = y + 2.0 * (1.0 - kr) * c.y;
  float b = y + 2.0 * (1.0 - kb) * c.x;
  float g = (y - kr * r - kb * b) / (1.0 - kr - kb);
  return vec4(to_linear(r), to_linear(g), to_linear(b), 1.0);
}

vec4 sample_linear(vec2 uv) {
  vec4 a = textureLod(sampler2D(plane0, filtering), uv, 0.0);
  vec2 chroma = textureLod(sampler2D(plane1, filtering), uv, 0.0).rg;
  return convert(a, chroma);
}

void main() {
  vec2 p = gl_FragCoord.xy + u.viewport.zw;
  vec2 local = p - u.image.xy;
  vec2 unit = local / u.image.zw;
  if (unit.x < 0.0 || unit.y < 0.0 || unit.x >= 1.0 || unit.y >= 1.0) discard;
  if (u.sampling.w > 0.5) local.x = u.image.z - local.x;
  vec2 size = abs(vec2(u.orient.x, u.orient.z)) * u.image.z + abs(vec2(u.orient.y, u.orient.w)) * u.image.w;
  vec2 v = local - u.image.zw * 0.5;
  vec2 at = vec2(u.orient.x * v.x + u.orient.y * v.y, u.orient.z * v.x + u.orient.w * v.y) + size * 0.5;
  vec2 uv = at / size;
  vec4 colour;
  if (u.sampling.x > 0.5) {
    ivec2 texel = ivec2(floor(at));
    colour = convert(texelFetch(sampler2D(plane0, filtering), texel, 0),
                     texelFetch(sampler2D(plane1, filtering), texel / 2, 0).rg);
  } else {
    vec2 ratio = u.sampling.yz / size;
    ivec2 taps = ivec2(clamp(ceil(ratio), vec2(1.0), vec2(8.0)));
    colour = vec4(0.0);
    for (int y = 0; y < taps.y; ++y) {
      for (int x = 0; x < taps.x; ++x) {
        vec2 offset = (vec2(float(x) + 0.5, float(y) + 0.5) / vec2(taps) - 0.5) / size;
        colour += sample_linear(uv + offset);
      }
    }
    colour /= float(taps.x * taps.y);
  }
  vec2 half_size = u.node.zw * 0.5;
  float distance = sd_rounded(p - u.node.xy - half_size, half_size, max(u.radii, vec4(0.0)));
  float coverage = clamp(0.5 - distance, 0.0, 1.0) * clip_alpha(p, u.clip, u.fade) * u.color.w;
  target = colour * coverage;
}
