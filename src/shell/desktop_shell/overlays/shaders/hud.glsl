// The dictation HUD, drawn analytically: every shape is a signed distance with analytic
// antialiasing, and every stage fades in and out by its weight, so that the looks blend into each
// other. Positions are points from the window's middle, y down; colours are sRGB-encoded and
// composited premultiplied. The including file defines DOT_UNIFORM_BINDING.

layout(constant_id = 0) const bool linear_target = false;
// A pipeline for the floating capsule alone (the painter's placement kind 2), without the island's
// and the notch ears' code, which such a capsule never reaches.
layout(constant_id = 1) const bool floating_capsule = false;
// A pipeline for the recording look alone (no transcribing, done or failed look, no notch ears):
// a smaller shader, which the driver builds and generates code for in about half the time, for a
// recording's first frames.
layout(constant_id = 2) const bool recording_look = false;

// The painter's uniform block; several names do not describe their roles, which are: rows the
// Reduce Motion flag, grid the unfurl, pitch the warning text's reserve, field (corner radius or
// the notch's half width, ears mode, level, stage clock), ears (done, fail, warn, processing look).
DOT_UNIFORM_BINDING DotUniforms {
  vec2 resolution;
  float backing_scale;
  float width;
  float height;
  float opacity;
  float scale;
  float softness;
  float pitch;
  float columns;
  float rows;
  float glow;
  float grid;
  float live;
  float cool;
  float dark;
  vec4 base;
  vec4 core;
  vec4 plate;
  vec4 rim;
  vec4 shadow;
  vec4 plate_layout;
  vec4 island;
  vec4 field;
  vec4 ears;
} u;

// One word per history column: height in the low 16 bits, energy in the high.
layout(set = 0, binding = 1) uniform Dots {
  uvec4 words[256];
} dots;

layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 target;

const vec3 AMBER = vec3(0.898, 0.690, 0.322);
const vec3 GOLD = vec3(0.992, 0.922, 0.745);
const vec3 CREAM = vec3(0.945, 0.918, 0.851);
const vec3 MOSS_BRIGHT = vec3(0.510, 0.765, 0.494);
const vec3 CORAL = vec3(0.945, 0.415, 0.345);
const float EAR_WIDTH = 34.0;
const float PI = 3.14159265;
const float TAU = 6.2831853;

float sstep(float e0, float e1, float x) {
  float t = clamp((x - e0) / (e1 - e0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

float coverage(float d, float s) { return sstep(s, -s, d); }

// Premultiplied `c` at alpha `a` over what has been drawn so far.
void over(inout vec4 acc, vec3 c, float a) {
  a = clamp(a, 0.0, 1.0);
  acc = vec4(c * a, a) + acc * (1.0 - a);
}

float rounded_box(vec2 p, vec2 half_size, float r) {
  vec2 q = abs(p) - half_size + r;
  return length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;
}

float segment(vec2 p, vec2 a, vec2 b, float r) {
  vec2 pa = p - a;
  vec2 ba = b - a;
  float h = clamp(dot(pa, ba) / max(dot(ba, ba), 1e-6), 0.0, 1.0);
  return length(pa - ba * h) - r;
}

float checkmark(vec2 p, float r) {
  return min(segment(p, vec2(-4.4, 0.0), vec2(-1.2, 3.1), r), segment(p, vec2(-1.2, 3.1), vec2(4.6, -3.5), r));
}

float exclamation(vec2 p, float stroke, float dot_radius) {
  return min(segment(p, vec2(0.0, -3.8), vec2(0.0, 0.7), stroke), length(p - vec2(0.0, 3.5)) - dot_radius);
}

// The island grown out of the top edge: only its lower corners round, and concave fillets join it
// to the edge.
float island_distance(vec2 p) {
  float w = u.island.x;
  float h = u.island.y;
  float t = u.island.z;
  float r = u.island.w;
  float fillet = clamp(h / 4.0, 0.0, 6.0);
  float body = rounded_box(p - vec2(0.0, t + (h - r) / 2.0), vec2(w, (h + r) / 2.0), max(r, 0.0));
  vec2 q = vec2(abs(p.x), p.y);
  float square = rounded_box(q - vec2(w + fillet / 2.0, t + fillet / 2.0), vec2(fillet / 2.0 + 0.5, fillet / 2.0), 0.0);
  float hollow = fillet - length(q - vec2(w + fillet, t + fillet));
  return min(body, max(square, hollow));
}

vec2 dot_word(int i) {
  i = clamp(i, 0, 1023);
  uint w = dots.words[i / 4][i % 4];
  return vec2(float(w & 0xFFFFu), float(w >> 16)) / 65535.0;
}

// Height and energy at u in [0, 1], between the two nearest history columns.
vec2 reed_sample(float at) {
  float count = max(round(u.columns), 2.0);
  float f = clamp(at, 0.0, 1.0) * (count - 1.0);
  float i0 = clamp(floor(f), 0.0, count - 1.0);
  float i1 = min(i0 + 1.0, count - 1.0);
  return mix(dot_word(int(i0)), dot_word(int(i1)), f - i0);
}

float noise(vec2 p) { return fract(52.9829189 * fract(dot(p, vec2(0.06711056, 0.00583715)))); }

float srgb_decode(float c) { return c <= 0.04045 ? c / 12.92 : pow((c + 0.055) / 1.055, 2.4); }

// Dithered, and for an sRGB target decoded to linear, since the target encodes it again.
vec4 finish(vec4 c) {
  vec2 pixel = floor(v_uv * u.resolution);
  if (c.a > 0.0) {
    float n = (noise(pixel) - noise(pixel + vec2(17.0, 31.0))) / 255.0 * c.a;
    c.rgb = clamp(c.rgb + n, vec3(0.0), vec3(c.a));
  }
  if (linear_target && c.a > 0.0) {
    vec3 s = c.rgb / c.a;
    c.rgb = vec3(srgb_decode(s.r), srgb_decode(s.g), srgb_decode(s.b)) * c.a;
  }
  return c;
}

// The compact indicator beside the notch: a glyph on the leading ear, level bars on the trailing.
vec4 ears_indicator(vec2 wp, float island_shape) {
  bool reduce = u.rows > 0.5;
  float clock = max(u.field.w, 0.0);
  float level = clamp(u.field.z, 0.0, 1.0);
  float done = clamp(u.ears.x, 0.0, 1.0);
  float fail = clamp(u.ears.y, 0.0, 1.0);
  float cool = clamp(u.cool, 0.0, 1.0);
  float notch_half = u.field.x;
  float ear = max(u.island.x - notch_half, 0.0);
  float room = sstep(0.35, 1.0, ear / EAR_WIDTH);
  float s = mix(0.72, 1.0, room);
  float aa = (0.75 / u.backing_scale + 1.4 * (1.0 - room)) / s;
  float middle_y = u.island.z + u.island.y / 2.0;
  float inset = notch_half + 17.0 - 1.0;
  float done_in = reduce ? done : done * sstep(0.0, 0.06, clock);
  float w_fail = fail;
  float w_done = done_in * (1.0 - fail);
  float w_work = cool * (1.0 - done_in) * (1.0 - fail);
  float w_record = (1.0 - cool) * (1.0 - fail);
  vec4 acc = vec4(0.0);

  vec2 g = (wp - vec2(-inset, middle_y)) / s;
  if (w_record > 0.005) {
    float body = segment(g, vec2(0.0, -2.3 - 1.75), vec2(0.0, -2.3 + 1.75), 2.35);
    vec2 rq = g - vec2(0.0, -1.2);
    float ring = rq.y >= 0.0 ? abs(length(rq) - 4.5) - 0.62
                             : min(length(rq - vec2(-4.5, 0.0)), length(rq - vec2(4.5, 0.0))) - 0.62;
    float stem = rounded_box(g - vec2(0.0, 4.75), vec2(0.62, 1.1), 0.0);
    float stand = rounded_box(g - vec2(0.0, 6.0), vec2(2.7, 0.62), 0.62);
    over(acc, AMBER, w_record * coverage(min(min(body, ring), min(stem, stand)), aa));
  }
  if (w_work > 0.005) {
    float step_angle = TAU / 12.0;
    float angle = atan(g.x, -g.y);
    float index = mod(round(angle / step_angle), 12.0);
    vec2 dir = vec2(sin(index * step_angle), -cos(index * step_angle));
    float spoke = segment(g, dir * 2.7, dir * 6.1, 0.75);
    float behind = mod(mod(floor(12.0 * clock), 12.0) - index + 12.0, 12.0);
    float shade = 0.2 + 0.8 * pow(1.0 - behind / 12.0, 1.5);
    over(acc, AMBER, w_work * shade * coverage(spoke, aa));
  }
  if (w_done > 0.005) {
    float t = reduce ? 1.0 : clamp(clock / 0.16, 0.0, 1.0);
    float pop = reduce ? 1.0 : max(sstep(0.0, 1.0, t) + 0.18 * sin(PI * t), 0.05);
    over(acc, MOSS_BRIGHT, w_done * coverage(checkmark(g / pop, 1.12) * pop, aa));
  }
  if (w_fail > 0.005) {
    float disc = max(length(g) - 6.4, -exclamation(g, 1.10, 1.24));
    over(acc, CORAL, w_fail * coverage(disc, aa));
  }

  vec2 tg = (wp - vec2(inset, middle_y)) / s;
  const float profile[5] = float[](0.5, 0.8, 1.0, 0.75, 0.55);
  const float rate[5] = float[](1.7, 2.3, 1.9, 2.6, 2.1);
  const float phase[5] = float[](0.0, 1.3, 2.1, 0.7, 1.7);
  for (int n = 0; n < 5; ++n) {
    float wobble = 0.6 + 0.4 * sin(PI * clock * rate[n] + phase[n]);
    float h = 2.4 + 10.0 * sqrt(level) * profile[n] * wobble * w_record;
    float bar = rounded_box(tg - vec2(float(n - 2) * 4.0, 0.0), vec2(1.1, max(h / 2.0, 1.1)), 1.1);
    float light = 0.3 + 0.7 * pow(0.5 + 0.5 * cos(TAU * (1.1 * clock - 0.14 * float(n))), 3.0);
    over(acc, mix(CREAM, AMBER, cool), (w_record + w_work * light) * coverage(bar, aa));
  }
  acc *= clamp(u.opacity, 0.0, 1.0) * room * island_shape;
  acc.a += island_shape * (1.0 - acc.a);
  return acc;
}

void main() {
  bool reduce = u.rows > 0.5;
  float k = max(u.scale, 0.001) * max(u.plate_layout.z, 0.01);
  vec2 wp = (v_uv * u.resolution - u.resolution / 2.0) / u.backing_scale;
  vec2 p = (wp - u.plate_layout.xy) / k;
  float aa = 0.75 / (u.backing_scale * k) + 0.72 * max(u.softness, 0.0);
  vec2 half_size = vec2(u.width, u.height) / 2.0;
  float radius = clamp(u.field.x, 0.0, u.height / 2.0);
  float dist = rounded_box(p, half_size, radius);
  bool in_island = !floating_capsule && u.plate_layout.w > 0.5;
  float island_shape = in_island ? coverage(island_distance(wp), 0.75 / u.backing_scale) : 1.0;
  if (!floating_capsule && !recording_look && u.field.y > 0.5) {
    target = finish(ears_indicator(wp, island_shape));
    return;
  }

  float level = clamp(u.field.z, 0.0, 1.0);
  float clock = max(u.field.w, 0.0);
  float done = clamp(u.ears.x, 0.0, 1.0);
  float fail = clamp(u.ears.y, 0.0, 1.0);
  float warn = clamp(u.ears.z, 0.0, 1.0);
  float mode = u.ears.w;
  float cool = clamp(u.cool, 0.0, 1.0);
  float done_t = reduce ? 1.0 : clamp(clock / 0.16, 0.0, 1.0);
  float done_in = reduce ? done : done * sstep(0.0, 0.09, clock);
  float w_fail = fail;
  float w_done = done_in * (1.0 - fail);
  float w_rec = (1.0 - cool) * (1.0 - fail) * (1.0 - done);
  float w_proc = cool * (1.0 - fail) * mix(1.0, reduce ? 0.0 : 1.0 - sstep(0.0, 0.08, clock), done);
  vec4 acc = vec4(0.0);

  // Shadow and plate, with a faint sheen from the top.
  float shadow = rounded_box(p - vec2(0.0, 2.8), half_size, radius);
  over(acc, u.shadow.rgb, u.shadow.a * (0.5 - 0.5 * tanh(shadow / 6.2)));
  float shape = coverage(dist, aa) * island_shape;
  float y_n = clamp(p.y / max(half_size.y, 1.0), -1.0, 1.0);
  float sheen = mix(0.042, -0.032, y_n / 2.0 + 0.5);
  over(acc, clamp(u.plate.rgb + vec3(0.85, 1.0, 0.72) * sheen, 0.0, 1.0), u.plate.a * shape);
  if (in_island) {
    over(acc, vec3(0.165, 0.255, 0.160), 0.34 * (1.0 - clamp(length(p / half_size), 0.0, 1.0)) * shape);
  }

  if (w_rec > 0.005 && u.glow > 0.01) {
    float t = clamp(length(p - vec2(6.0, 0.0)) / (38.0 + 22.0 * u.glow), 0.0, 1.0);
    float strength = u.dark > 0.5 ? 0.24 : 0.18;
    over(acc, mix(u.core.rgb, u.base.rgb, 0.35), strength * min(1.0, u.glow) * w_rec * (1.0 - t) * (1.0 - t) * shape);
  }

  if (w_rec > 0.005) {
    // The beacon at the left end.
    float r = 2.85 + 0.55 * sqrt(level);
    vec3 beacon = mix(u.core.rgb, vec3(1.0, 0.78, 0.28), warn);
    float bd = length(p - vec2(-half_size.x + u.height / 2.0, 0.0));
    float spread = 2.3 * r;
    over(acc, beacon, (0.20 + 0.22 * sqrt(level)) * exp(-(bd * bd) / (spread * spread)) * w_rec);
    over(acc, mix(beacon, GOLD, 0.45 * sstep(r, 0.0, bd)), 0.98 * coverage(bd - r, aa) * w_rec);

    // The reeds, moving left to make room for a warning text.
    float left = -half_size.x + 0.98 * u.height;
    float right = half_size.x - 0.48 * u.height;
    if (u.pitch > 1.0) right = mix(right, max(left + 28.0, half_size.x - u.pitch - 10.0), warn);
    float span = right - left;
    if (span > 10.0) {
      float count = clamp(floor(span / 5.6) + 1.0, 5.0, 48.0);
      float start = (left + right) / 2.0 - (count - 1.0) * 5.6 / 2.0;
      float nearest = clamp(round((p.x - start) / 5.6), 0.0, count - 1.0);
      for (int j = -1; j <= 1; ++j) {
        float b = nearest + float(j);
        if (b < 0.0 || b > count - 1.0) continue;
        float at = b / (count - 1.0);
        vec2 he = reed_sample(at);
        float reveal = sstep(0.55 * at, 0.55 * at + 0.45, u.grid);
        float taper = 0.48 + 0.52 * (1.0 - 0.72 * (2.0 * at - 1.0) * (2.0 * at - 1.0));
        float half_height = mix(1.45, min(0.34 * u.height, 8.8) * taper, he.x) * mix(0.35, 1.0, reveal);
        float reach = max(half_height - 1.15, 0.0);
        vec2 c = vec2(start + b * 5.6, 0.0);
        float rd = segment(p, c - vec2(0.0, reach), c + vec2(0.0, reach), 1.15);
        vec3 colour = mix(u.base.rgb, u.core.rgb, clamp(0.38 * he.y, 0.0, 0.38));
        if (he.x > 0.22) over(acc, colour, 0.13 * he.x * he.x * reveal * w_rec * shape * coverage(rd - 1.5, aa + 1.4));
        over(acc, colour, mix(0.68, 0.98, clamp(1.4 * he.x, 0.0, 1.0)) * reveal * w_rec * coverage(rd, aa));
      }
    }
    if (u.pitch > 1.0 && warn > 0.05) {
      float divider = rounded_box(p - vec2(half_size.x - u.pitch - 1.5, 0.0), vec2(0.45, 5.75), 0.45);
      over(acc, GOLD, 0.28 * sstep(0.2, 0.85, warn) * w_rec * coverage(divider, aa));
    }
  }

  if (!recording_look && w_proc > 0.005) {
    float n = u.width > 140.0 ? 7.0 : 5.0;
    float period = max(2.0 * u.core.w, 0.3);
    float shimmer = clamp(u.base.w, 0.0, 2.5);
    float span = (n - 1.0) * 9.0;
    float x0 = -span / 2.0;
    float p_phase = fract(clock / period);
    float sweep = 0.5 - 0.5 * cos(TAU * clock / (1.15 * period));
    float sheen_at = (reduce || (mode > 0.5 && mode < 1.5)) ? 0.5 : mode < 0.5 ? p_phase * 1.6 - 0.3 : sweep;
    float sd = length((p - vec2(x0 + sheen_at * span, 0.0)) / vec2(1.5, 1.0));
    over(acc, u.core.rgb, 0.18 * shimmer * exp(-(sd / 20.0) * (sd / 20.0)) * w_proc);
    for (int i = 0; i < 7; ++i) {
      if (float(i) >= n) break;
      float at = float(i) / (n - 1.0);
      float a;
      if (reduce) {
        a = clamp(0.32 + 0.48 * (1.0 - 1.6 * abs(at - 0.5)), 0.0, 1.0);
      } else if (mode < 0.5) {
        float c1 = -0.3 + 1.6 * p_phase;
        float d = min(abs(at - c1), abs(at - (c1 - 1.6)));
        a = exp(-(d / 0.24) * (d / 0.24));
      } else if (mode < 1.5) {
        float m = 2.0 * abs(at - 0.5);
        float d = min(abs(m - 1.45 * p_phase), abs(m - 1.45 * (p_phase - 1.0)));
        a = exp(-(d / 0.28) * (d / 0.28)) * (0.45 + 0.55 * sstep(0.0, 0.14, p_phase));
      } else {
        float d = abs(at - sweep);
        a = exp(-(d / 0.24) * (d / 0.24));
      }
      vec2 centre = vec2(x0 + float(i) * 9.0, reduce ? 0.0 : -1.25 * a);
      vec2 half_bead = vec2(mix(2.05, 2.35, a), mix(2.05, 4.40, a));
      if (a > 0.08) {
        float hd = length(p - centre);
        over(acc, u.core.rgb, 0.24 * a * shimmer * exp(-(hd / 6.8) * (hd / 6.8)) * w_proc);
      }
      vec3 colour = mix(u.base.rgb, mix(u.core.rgb, GOLD, 0.35 * a), sstep(0.05, 0.75, a));
      over(acc, colour, mix(0.36, 0.98, a) * w_proc * coverage(rounded_box(p - centre, half_bead, half_bead.x), aa));
    }
  }

  if (!recording_look && w_done > 0.005) {
    float dl = length(p);
    if (!reduce) {
      float t = clamp(clock / 0.24, 0.0, 1.0);
      float ring = abs(dl - mix(3.2, 10.4, sstep(0.0, 1.0, t))) - 0.75;
      over(acc, GOLD, 0.26 * (1.0 - t) * sstep(0.0, 0.15, t) * w_done * coverage(ring, aa + 0.6));
    }
    over(acc, u.core.rgb, 0.22 * exp(-(dl / 13.0) * (dl / 13.0)) * w_done);
    float pop = reduce ? 1.0 : max(mix(0.64, 1.0, sstep(0.0, 0.85, done_t)) + 0.10 * sin(PI * done_t), 0.05);
    over(acc, mix(CREAM, GOLD, 0.55), 0.99 * w_done * coverage(checkmark(p / pop, 1.12) * pop, aa));
  }

  if (!recording_look && w_fail > 0.005) {
    float dl = length(p);
    over(acc, u.core.rgb, 0.24 * exp(-(dl / 14.0) * (dl / 14.0)) * w_fail);
    float s = mix(0.75, 1.0, w_fail);
    over(acc, u.base.rgb, 0.99 * w_fail * coverage(exclamation(p / s, 1.10, 1.24) * s, aa));
  }

  over(acc, u.rim.rgb, u.rim.a * (0.82 + 0.34 * clamp(-y_n, -1.0, 1.0)) * coverage(abs(dist) - 0.35, aa));
  acc *= clamp(u.opacity, 0.0, 1.0);
  if (in_island) acc.a += island_shape * (1.0 - acc.a);
  target = finish(acc);
}
