#version 450
#extension GL_GOOGLE_include_directive : require
#extension GL_EXT_samplerless_texture_functions : require
// The uber shader's fragment stage: the record's kind decides how each pixel is coloured, and the
// record's soft, optionally rounded clip scales the result. Output is premultiplied.

#define KFN
#include "common.glsl"
#include "uber_io.glsl"

layout(location = 0) in vec2 v_p;
layout(location = 1) flat in vec4 rect;
layout(location = 2) flat in vec4 radii;
layout(location = 3) flat in vec4 fill;
layout(location = 4) flat in vec4 border;
layout(location = 5) flat in vec4 params;
layout(location = 6) flat in vec4 uv;
layout(location = 7) flat in vec4 clip;
layout(location = 8) flat in uvec4 fade;

layout(location = 0) out vec4 target;

// A pipeline made for one kind of record draws records of that kind only, and its code is that
// kind's alone: a CPU rasteriser runs every branch of the shader for every pixel otherwise. The
// build also compiles the common kinds' own modules (KIND_ONLY defined, the other kinds' branches
// folded away before the driver sees them), so that the driver parses and optimises a fifth of the
// code for each of their pipelines.
layout(constant_id = 0) const int ONLY_KIND = -1;

// One image texel, premultiplied so that filtering does not darken edges; in the sRGB-blend mode
// (a target that is not sRGB) its colour is encoded before the blend.
vec4 image_texel(ivec2 t, bool premultiplied) {
  vec4 c = texelFetch(images, t, 0);
  if (g.flags.x > 0.5) {
    if (c.a <= 0.0) return vec4(0.0);
    vec3 lin = premultiplied ? c.rgb / c.a : c.rgb;
    return vec4(srgb_encode(lin.r) * c.a, srgb_encode(lin.g) * c.a, srgb_encode(lin.b) * c.a, c.a);
  }
  return premultiplied ? c : vec4(c.rgb * c.a, c.a);
}

vec4 layer_texel(ivec2 t, vec2 size) {
  if (t.x < 0 || t.y < 0 || float(t.x) >= size.x || float(t.y) >= size.y) return vec4(0.0);
  return texelFetch(images, t, 0);
}

float atlas_cov(ivec2 t) { return texelFetch(atlas, t, 0).r; }

vec4 layer_composite(vec2 screen) {
  vec2 lp = screen - rect.xy;
  vec4 col;
  if (border.y != 0.0) {
    float c = cos(border.y);
    float s = sin(border.y);
    vec2 q = screen - border.zw;
    lp = border.zw + vec2(c * q.x + s * q.y, c * q.y - s * q.x) - rect.xy;
    vec2 local = lp - 0.5;
    ivec2 base = ivec2(floor(local));
    vec2 f = fract(local);
    col = mix(mix(layer_texel(base, rect.zw), layer_texel(base + ivec2(1, 0), rect.zw), f.x),
              mix(layer_texel(base + ivec2(0, 1), rect.zw), layer_texel(base + ivec2(1, 1), rect.zw), f.x), f.y);
  } else {
    if (lp.x < 0.0 || lp.y < 0.0 || lp.x >= rect.z || lp.y >= rect.w) discard;
    if (uv.z > 0.0) {
      vec2 local = lp * uv.zw / rect.zw - 0.5;
      ivec2 base = ivec2(floor(local));
      vec2 f = fract(local);
      ivec2 top = ivec2(uv.zw) - 1;
      ivec2 a = clamp(base, ivec2(0), top);
      ivec2 b = clamp(base + ivec2(1), ivec2(0), top);
      col = mix(mix(texelFetch(images, a, 0), texelFetch(images, ivec2(b.x, a.y), 0), f.x),
                mix(texelFetch(images, ivec2(a.x, b.y), 0), texelFetch(images, b, 0), f.x), f.y);
    } else {
      col = texelFetch(images, ivec2(floor(lp)), 0);
    }
  }
  if (params.x == 1.0) col = clamp(col, 0.0, 1.0);
  return col * fill.a * clip_alpha(screen, clip, fade);
}

void main() {
#if defined(KIND_ONLY) && KIND_ONLY == 14
  // The middle of a filled box, where its edge, its border and its clip let the fill through
  // whole: the rectangles' branch gives the fill there, and this module writes it alone.
  target = fill;
  return;
#endif
  vec2 screen = gl_FragCoord.xy + projection.origin_size.xy;
#ifdef KIND_ONLY
  const float kind = float(KIND_ONLY);
#else
  float kind = ONLY_KIND >= 0 ? float(ONLY_KIND) : params.y;
#endif
  if (kind == 8.0) {
    target = layer_composite(screen);
    return;
  }
  if (kind > 11.5) discard;
  vec2 p = v_p;
  vec2 half_size = rect.zw * 0.5;
  vec2 centre = rect.xy + half_size;
  vec4 col = vec4(0.0);
  vec2 clip_point = p;
  if (kind < 0.5) {
    float d = sd_rounded(p - centre, half_size, radii);
    float soft = max(params.z, 0.5);
    float cov = clamp(0.5 - d / (2.0 * soft), 0.0, 1.0);
    if (params.x > 0.0) {
      float inner = clamp(0.5 - (d + params.x) / (2.0 * soft), 0.0, 1.0);
      col = fill * inner + border * (cov - inner);
    } else {
      col = fill * cov;
    }
  } else if (kind < 1.5) {
    float sigma = max(params.z, 0.01);
    float corner = min(abs(radii.x), min(half_size.x, half_size.y));
    col = fill * shadow(p - centre, half_size, sigma, corner);
    if (uv.z > 0.0) {
      vec2 hole = uv.zw * 0.5;
      col *= clamp(0.5 + sd_rounded(p - (rect.xy + uv.xy + hole), hole, vec4(radii.w)), 0.0, 1.0);
    }
  } else if (kind < 2.5) {
    bool rotated = params.x != 0.0;
    if (rotated) clip_point = screen;
    float cov;
    if (uv.z > 0.0 || rotated) {
      vec2 point = rotated ? p : screen;
      vec2 span = uv.z > 0.0 ? uv.zw : rect.zw;
      vec2 local = (point - rect.xy) * span / rect.zw - 0.5;
      ivec2 base = ivec2(uv.xy) + ivec2(floor(local));
      vec2 f = fract(local);
      cov = mix(mix(atlas_cov(base), atlas_cov(base + ivec2(1, 0)), f.x),
                mix(atlas_cov(base + ivec2(0, 1)), atlas_cov(base + ivec2(1, 1)), f.x), f.y);
    } else {
      cov = atlas_cov(ivec2(uv.xy) + ivec2(floor(screen - rect.xy)));
    }
    col = fill * pow(cov, params.w);
  } else if (kind < 3.5) {
    float d = sd_rounded(p - centre, half_size, radii);
    float cov = clamp(0.5 - d, 0.0, 1.0);
    float spread = params.x;
    vec2 ih = max(half_size - vec2(spread), vec2(0.0));
    vec2 q = p - centre - uv.xy;
    float lit;
    if (params.z < 0.3) {
      vec4 r = sign(radii) * max(abs(radii) - vec4(spread), vec4(0.0));
      lit = clamp(0.5 - sd_rounded(q, ih, r), 0.0, 1.0);
    } else {
      lit = shadow(q, ih, params.z, max(min(abs(radii.x) - spread, min(ih.x, ih.y)), 0.0));
    }
    col = fill * cov * (1.0 - clamp(lit, 0.0, 1.0));
  } else if (kind < 4.5) {
    float d = sd_rounded(p - centre, half_size, radii);
    float t = clamp((p.y - rect.y) / max(rect.w, 1.0), 0.0, 1.0);
    float soft = max(params.z, 0.5);
    float sc = clamp(0.5 - d / (2.0 * soft), 0.0, 1.0);
    if (params.x > 0.0) {
      float inner = clamp(0.5 - (d + params.x) / (2.0 * soft), 0.0, 1.0);
      col = fill * inner + mix(border, uv, t) * (sc - inner);
    } else {
      col = mix(fill, uv, t) * sc;
    }
  } else if (kind < 5.5) {
    col = fill * segment(screen, radii.xy, radii.zw, params.x, params.z > 0.5);
  } else if (kind < 6.5) {
    col = fill * triangle_cov(screen, radii.xy, radii.zw, uv.xy, uint(params.x + 0.5));
  } else if (kind < 7.5) {
    float d = sd_rounded(p - centre, half_size, radii);
    vec2 local = (p - rect.xy) * uv.zw / rect.zw - 0.5;
    ivec2 lo = ivec2(uv.xy);
    ivec2 hi = lo + ivec2(uv.zw) - 1;
    ivec2 base = lo + ivec2(floor(local));
    vec2 f = fract(local);
    ivec2 a = clamp(base, lo, hi);
    ivec2 b = clamp(base + ivec2(1), lo, hi);
    bool pre = params.z > 0.5;
    vec4 c = mix(mix(image_texel(a, pre), image_texel(ivec2(b.x, a.y), pre), f.x),
                 mix(image_texel(ivec2(a.x, b.y), pre), image_texel(b, pre), f.x), f.y);
    col = c * (fill.a * clamp(0.5 - d, 0.0, 1.0));
  } else if (kind < 9.5) {
    // A layer begin that is not an exact composite, or a scope end: nothing to draw.
    discard;
  } else if (kind < 10.5) {
    float d = sd_rounded(p - centre, half_size, radii);
    float soft = max(params.z, 0.5);
    float bw = params.x;
    float ring = clamp(0.5 - d / (2.0 * soft), 0.0, 1.0) - clamp(0.5 - (d + bw) / (2.0 * soft), 0.0, 1.0);
    float t = clamp((p.y - rect.y) / max(rect.w, 1.0), 0.0, 1.0);
    Arc arc = ring_arc(screen - rect.xy, rect.zw, radii, bw);
    col = mix(fill, border, t) * ring * dash_cov(arc.s, arc.total, uv.x, uv.y, uv.z);
  } else {
    float d = sd_rounded(p - centre, half_size, radii);
    float soft = max(params.z, 0.5);
    float cov = clamp(0.5 - d / (2.0 * soft), 0.0, 1.0);
    bool lower_open = params.x >= 1.5;
    bool upper_open = params.w >= 1.5;
    float t0 = lower_open ? params.x - 2.0 : params.x;
    float t1 = upper_open ? params.w - 2.0 : params.w;
    float t = uv.z > 0.0 ? length((p - rect.xy - uv.xy) / uv.zw) : 0.5 + dot(p - centre, uv.xy);
    if ((lower_open && t < t0) || (upper_open && t >= t1)) {
      col = vec4(0.0);
    } else {
      float u = t1 <= t0 + 1e-6 ? (t >= t0 ? 1.0 : 0.0) : clamp((t - t0) / (t1 - t0), 0.0, 1.0);
      col = mix(fill, border, u) * cov;
    }
  }
  target = col * clip_alpha(clip_point, clip, fade);
}
