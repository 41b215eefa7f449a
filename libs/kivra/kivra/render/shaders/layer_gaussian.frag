#version 450
// A blurred layer's passes: an exact area reduction (MODE 2), a bilinear scale back up (MODE 3),
// or one axis of the separable Gaussian (MODE 0), its taps read in bilinear pairs. Outside the
// used size of the source everything is transparent, so the layer's edges fade out; a
// plus-lighter layer (ADDITIVE) saturates each texel before it is filtered.

layout(constant_id = 0) const uint MODE = 0;
layout(constant_id = 1) const bool ADDITIVE = false;

layout(set = 0, binding = 0) uniform texture2D source;
layout(set = 0, binding = 1) uniform sampler linear_taps;
layout(set = 0, binding = 2) uniform Uniforms {
  vec4 config;   // used source size, pass code, tap count
  vec4 mapping;  // source pixels per target pixel
  vec4 taps[128];
} u;

layout(location = 0) out vec4 color;

vec4 bounded_load(ivec2 p) {
  if (p.x < 0 || p.y < 0 || float(p.x) >= u.config.x || float(p.y) >= u.config.y) return vec4(0.0);
  vec4 texel = texelFetch(sampler2D(source, linear_taps), p, 0);
  return ADDITIVE ? clamp(texel, 0.0, 1.0) : texel;
}

// The source at p (in source pixels, texel centres at .5), zero beyond its used size.
vec4 sample_zero(vec2 p) {
  if (ADDITIVE) {
    vec2 q = p - 0.5;
    vec2 f = floor(q);
    vec2 t = q - f;
    ivec2 i = ivec2(f);
    vec4 top = mix(bounded_load(i), bounded_load(i + ivec2(1, 0)), t.x);
    vec4 bottom = mix(bounded_load(i + ivec2(0, 1)), bounded_load(i + ivec2(1, 1)), t.x);
    return mix(top, bottom, t.y);
  }
  // Clamped to the used texel centres, then attenuated towards the border: bilinear sampling
  // with zero extension, whatever lies in the texture beyond the used size.
  vec2 edge = clamp(p + 0.5, 0.0, 1.0) * clamp(u.config.xy + 0.5 - p, 0.0, 1.0);
  vec2 size = vec2(textureSize(sampler2D(source, linear_taps), 0));
  vec2 at = clamp(p, vec2(0.5), max(u.config.xy - 0.5, vec2(0.5)));
  return textureLod(sampler2D(source, linear_taps), at / size, 0.0) * (edge.x * edge.y);
}

void main() {
  vec2 p = gl_FragCoord.xy;
  if (MODE == 2u) {
    vec2 lo = (p - 0.5) * u.mapping.xy;
    vec2 hi = (p + 0.5) * u.mapping.xy;
    vec4 sum = vec4(0.0);
    for (int y = int(floor(lo.y)); y < int(ceil(hi.y)); ++y) {
      float wy = max(0.0, min(hi.y, float(y + 1)) - max(lo.y, float(y)));
      for (int x = int(floor(lo.x)); x < int(ceil(hi.x)); ++x) {
        float wx = max(0.0, min(hi.x, float(x + 1)) - max(lo.x, float(x)));
        sum += bounded_load(ivec2(x, y)) * (wx * wy);
      }
    }
    color = sum / (u.mapping.x * u.mapping.y);
  } else if (MODE == 3u) {
    color = sample_zero(p * u.mapping.xy);
  } else {
    vec2 axis = u.config.z > 0.5 ? vec2(0.0, 1.0) : vec2(1.0, 0.0);
    vec4 sum = sample_zero(p) * u.taps[0].y;
    // The tap count reaches the loop through the fragment's place (which adds 0): a software
    // rasteriser that specialises a shader on the uniforms of its loop bounds would compile, and
    // keep for the pipeline's life, one variant for every blur it meets.
    int count = int(u.config.w) + min(int(p.x), 0);
    for (int k = 1; k < count; ++k) {
      vec2 offset = axis * u.taps[k].x;
      sum += (sample_zero(p + offset) + sample_zero(p - offset)) * u.taps[k].y;
    }
    color = sum;
  }
}
