// The clip and shape maths of the uber shader, in the subset that GLSL and C++ share: the shaders
// include it, and the renderer's tests include it through shader_math.hpp's small vector shim, so
// the maths are checked on the CPU and the GPU's pixels are compared with the same functions.
// Rules of the subset: no swizzles, no arrays, no in/out parameters; functions are marked KFN.

const float CONTINUOUS_K = 1.52866483;
const float SHADOW_INSIDE = 0.99863125;
const float PI = 3.14159265;

// Distance to a rectangle of half size `half_size` whose corners are continuous (curvature-
// continuous) of radius r; p is relative to the centre.
KFN float sd_continuous(vec2 p, vec2 half_size, float r) {
  float e = CONTINUOUS_K * r;
  vec2 q = half_size - abs(p);
  vec2 v = vec2(e, e) - q;
  if (v.x <= 0.0 || v.y <= 0.0) return max(-q.x, -q.y);
  float u = atan(v.y, v.x) * (4.0 / PI) - 1.0;
  float u2 = u * u;
  return length(v) - e * (1.14602295 + u2 * (-0.37573161 + u2 * (0.30796609 - 0.07724354 * u2)));
}

// Distance to a rounded rectangle, radii top-left, top-right, bottom-right, bottom-left; a
// negative radius is a continuous corner.
KFN float sd_rounded(vec2 p, vec2 half_size, vec4 radii) {
  float r = p.x > 0.0 ? (p.y > 0.0 ? radii.z : radii.y) : (p.y > 0.0 ? radii.w : radii.x);
  float shortest = min(half_size.x, half_size.y);
  if (r < 0.0) return sd_continuous(p, half_size, min(-r, shortest));
  r = min(r, shortest);
  vec2 q = abs(p) - half_size + vec2(r, r);
  return min(max(q.x, q.y), 0.0) + length(max(q, vec2(0.0, 0.0))) - r;
}

// Coverage d pixels in from a soft edge: 0 a hard anti-aliased edge, positive a smoothstep over
// that many pixels, negative a linear ramp over its magnitude.
KFN float ramp(float d, float fade) {
  if (fade == 0.0) return clamp(d + 0.5, 0.0, 1.0);
  float x = clamp(d / abs(fade), 0.0, 1.0);
  if (fade < 0.0) return x;
  return x * x * (3.0 - 2.0 * x);
}

KFN vec4 unpack_clip_radii(uint w) {
  if ((w & 0x60000000u) != 0x60000000u) {
    float r = uintBitsToFloat(w);
    return vec4(r, r, r, r);
  }
  float step_size = (w & 0x10000000u) != 0u ? 2.0 : 0.5;
  float sign_of = (w & 0x80000000u) != 0u ? -1.0 : 1.0;
  float unit = step_size * sign_of;
  return vec4(float(w & 127u) * unit, float((w >> 7u) & 127u) * unit, float((w >> 14u) & 127u) * unit,
              float((w >> 21u) & 127u) * unit);
}

KFN float clip_edge(float h, float f, float o) {
  if (o >= 1.0) return ramp(h, 0.0);
  if (o > 0.0) return min(ramp(h, 0.0), ramp(h + o * abs(f), f));
  return ramp(h, f);
}

// The clip's coverage at window position p: four soft edges and the rounded corners.
KFN float clip_alpha(vec2 p, vec4 c, uvec4 packed_words) {
  vec2 lt = unpackHalf2x16(packed_words.x);
  vec2 rb = unpackHalf2x16(packed_words.y);
  vec4 o = unpackUnorm4x8(packed_words.z);
  float a = clip_edge(p.x - c.x, lt.x, o.x) * clip_edge(p.y - c.y, lt.y, o.y) * clip_edge(c.z - p.x, rb.x, o.z) *
            clip_edge(c.w - p.y, rb.y, o.w);
  if (packed_words.w != 0u) {
    vec2 half_size = vec2(c.z - c.x, c.w - c.y) * 0.5;
    vec2 local = p - vec2(c.x, c.y) - half_size;
    a *= clamp(0.5 - sd_rounded(local, half_size, unpack_clip_radii(packed_words.w)), 0.0, 1.0);
  }
  return a;
}

KFN float gaussian(float x, float sigma) { return exp(-(x * x) / (2.0 * sigma * sigma)) / (sqrt(2.0 * PI) * sigma); }

KFN vec2 erf2(vec2 x) {
  vec2 s = sign(x);
  vec2 a = abs(x);
  vec2 r1 = vec2(1.0, 1.0) + (0.278393 + (0.230389 + 0.078108 * (a * a)) * a) * a;
  vec2 r2 = r1 * r1;
  return s - s / (r2 * r2);
}

KFN float shadow_x(float x, float y, float sigma, float corner, vec2 half_size) {
  float delta = min(half_size.y - corner - abs(y), 0.0);
  float curved = half_size.x - corner + sqrt(max(0.0, corner * corner - delta * delta));
  vec2 integral = vec2(0.5, 0.5) + 0.5 * erf2(vec2(x - curved, x + curved) * (sqrt(0.5) / sigma));
  return integral.y - integral.x;
}

// Analytic Gaussian shadow of a rounded box (exact along x, four samples along y).
KFN float shadow(vec2 p, vec2 half_size, float sigma, float corner) {
  if (abs(p.x) <= half_size.x - 6.0 * sigma && abs(p.y) <= half_size.y - corner - 6.0 * sigma) return SHADOW_INSIDE;
  float lo = p.y - half_size.y;
  float hi = p.y + half_size.y;
  float start = clamp(-3.0 * sigma, lo, hi);
  float end = clamp(3.0 * sigma, lo, hi);
  float step_size = (end - start) / 4.0;
  float sum = 0.0;
  for (int i = 0; i < 4; i++) {
    float y = start + step_size * (float(i) + 0.5);
    sum += shadow_x(p.x, p.y - y, sigma, corner, half_size) * gaussian(y, sigma) * step_size;
  }
  return sum;
}

KFN float segment(vec2 p, vec2 a, vec2 b, float hw, bool round_caps) {
  float w = max(hw, 0.5);
  float weight = min(2.0 * hw, 1.0);
  float len = length(b - a);
  vec2 ap = p - a;
  float d = 0.0;
  if (len < 1e-4) {
    if (!round_caps) return 0.0;
    d = length(ap) - w;
  } else {
    vec2 dir = (b - a) / len;
    float along = dot(ap, dir);
    if (round_caps) {
      d = length(ap - dir * clamp(along, 0.0, len)) - w;
    } else {
      float across = abs(dir.x * ap.y - dir.y * ap.x);
      vec2 q = vec2(abs(along - len / 2.0) - len / 2.0, across - w);
      d = min(max(q.x, q.y), 0.0) + length(max(q, vec2(0.0, 0.0)));
    }
  }
  return clamp(0.5 - d, 0.0, 1.0) * weight;
}

KFN float edge(vec2 p, vec2 a, vec2 b, vec2 c) {
  vec2 e = b - a;
  vec2 n = vec2(-e.y, e.x) / max(length(e), 1e-6);
  float side = dot(c - a, n) >= 0.0 ? 1.0 : -1.0;
  return dot(p - a, n) * side;
}

// Whether p is on c's side of the edge a-b; two triangles sharing the edge answer oppositely.
KFN bool owns(vec2 p, vec2 a, vec2 b, vec2 c) {
  bool swap_ends = a.x > b.x || (a.x == b.x && a.y > b.y);
  vec2 lo = swap_ends ? b : a;
  vec2 hi = swap_ends ? a : b;
  vec2 e = hi - lo;
  float side = e.x * (c.y - lo.y) - e.y * (c.x - lo.x);
  float v = e.x * (p.y - lo.y) - e.y * (p.x - lo.x);
  return side > 0.0 ? v >= 0.0 : v < 0.0;
}

KFN float soft_edge(vec2 p, vec2 a, vec2 b, vec2 c) {
  vec2 e = b - a;
  float t = dot(p - a, e) / max(dot(e, e), 1e-6);
  float d = edge(p, a, b, c);
  if (t < 0.0 || t > 1.0) return d >= 0.0 ? 1.0 : 0.0;
  return clamp(d + 0.5, 0.0, 1.0);
}

KFN float triangle_cov(vec2 p, vec2 a, vec2 b, vec2 c, uint aa) {
  float cov = 1.0;
  if ((aa & 1u) != 0u) {
    cov *= soft_edge(p, a, b, c);
  } else if (!owns(p, a, b, c)) {
    return 0.0;
  }
  if ((aa & 2u) != 0u) {
    cov *= soft_edge(p, b, c, a);
  } else if (!owns(p, b, c, a)) {
    return 0.0;
  }
  if ((aa & 4u) != 0u) {
    cov *= soft_edge(p, c, a, b);
  } else if (!owns(p, c, a, b)) {
    return 0.0;
  }
  return cov;
}

KFN float srgb_encode(float x) {
  x = clamp(x, 0.0, 1.0);
  return x <= 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1.0 / 2.4) - 0.055;
}

struct Arc {
  float s;
  float total;
};

// Arc length along the centre line of a bw-wide ring inside the rounded rect (clockwise from
// where the top edge leaves the top-left corner) to the point nearest p, and the line's length.
KFN Arc ring_arc(vec2 p, vec2 size, vec4 radii, float bw) {
  float h = bw / 2.0;
  float limit = min(size.x, size.y) / 2.0;
  float tl = max(min(abs(radii.x), limit) - h, 0.0);
  float tr = max(min(abs(radii.y), limit) - h, 0.0);
  float br = max(min(abs(radii.z), limit) - h, 0.0);
  float bl = max(min(abs(radii.w), limit) - h, 0.0);
  float quarter = 1.5707964;
  float s_tr = max(size.x - bw - tl - tr, 0.0);
  float s_right = s_tr + tr * quarter;
  float s_br = s_right + max(size.y - bw - tr - br, 0.0);
  float s_bottom = s_br + br * quarter;
  float s_bl = s_bottom + max(size.x - bw - br - bl, 0.0);
  float s_left = s_bl + bl * quarter;
  float s_tl = s_left + max(size.y - bw - bl - tl, 0.0);
  float total = s_tl + tl * quarter;
  float top = p.x - (tl + h);
  float right = s_right + p.y - (tr + h);
  float bottom = s_bottom + size.x - (br + h) - p.x;
  float left = s_left + size.y - (bl + h) - p.y;
  float s = 0.0;
  if (p.x >= size.x / 2.0) {
    if (p.y >= size.y / 2.0) {
      vec2 v = p - (size - vec2(br + h, br + h));
      if (v.x > 0.0 && v.y > 0.0) {
        s = s_br + atan(v.y, v.x) * br;
      } else {
        s = size.x - p.x < size.y - p.y ? right : bottom;
      }
    } else {
      vec2 v = p - vec2(size.x - (tr + h), tr + h);
      if (v.x > 0.0 && v.y < 0.0) {
        s = s_tr + atan(v.x, -v.y) * tr;
      } else {
        s = size.x - p.x < p.y ? right : top;
      }
    }
  } else {
    if (p.y >= size.y / 2.0) {
      vec2 v = p - vec2(bl + h, size.y - (bl + h));
      if (v.x < 0.0 && v.y > 0.0) {
        s = s_bl + atan(-v.x, v.y) * bl;
      } else {
        s = p.x < size.y - p.y ? left : bottom;
      }
    } else {
      vec2 v = p - vec2(tl + h, tl + h);
      if (v.x < 0.0 && v.y < 0.0) {
        s = s_tl + atan(-v.y, -v.x) * tl;
      } else {
        s = p.x < p.y ? left : top;
      }
    }
  }
  return Arc(s, total);
}

// Dash coverage at arc length s: the period stretches so that whole periods fill the total.
KFN float dash_cov(float s, float total, float dash, float gap, float phase) {
  float nominal = dash + gap;
  float k = max(total, 0.001) / (max(floor(total / nominal + 0.5), 1.0) * nominal);
  float period = nominal * k;
  float stretched = dash * k;
  float a = s + phase * k - stretched / 2.0;
  float m = a - period * floor(a / period + 0.5);
  return clamp(stretched / 2.0 - abs(m) + 0.5, 0.0, 1.0);
}

// One spring-driven value on the GPU: coefficients prepared on the CPU when the spring was
// retargeted; `start` and the time are whole seconds and a fraction, so that their difference
// keeps sub-frame precision after days of uptime.
struct SpringTrack {
  vec4 abcd;
  vec2 rates;
  float goal;
  uint kind;
  vec2 start;
  float duration;
  float pad;
};

// a * b + c rounded once, from error-free steps (Veltkamp's split, Dekker's product, Knuth's
// sum): GLSL's fma may be computed as a multiply and an add (lavapipe does so), which changes
// the last bits of about one exponential in a hundred.
KFN float fused(float a, float b, float c) {
  precise float p = a * b;
  precise float sa = 4097.0f * a;
  precise float ah = sa - (sa - a);
  precise float al = a - ah;
  precise float sb = 4097.0f * b;
  precise float bh = sb - (sb - b);
  precise float bl = b - bh;
  precise float e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
  precise float s = p + c;
  precise float v = s - p;
  precise float t = (p - (s - v)) + (c - v);
  precise float out_value = s + (t + e);
  return out_value;
}

// The motion library's exponential, step by step, so that CPU and GPU springs agree: the same
// rounding of k (halves away from zero, which GLSL's round leaves open), ln 2 in two parts and
// the same brackets of the polynomial, each one fused step.
KFN float spring_exp(float x) {
  if (x < -87.0f) return 0.0f;
  if (x > 88.0f) return uintBitsToFloat(0x7f800000u);
  float n = x * 1.442695f;
  float whole = trunc(n);
  float k = abs(n - whole) >= 0.5f ? whole + sign(n) : whole;
  float r = fused(-k, 0.69314575f, x);
  r = fused(-k, 0.0000014286068f, r);
  float r2 = r * r;
  float high = fused(r, 0.16666667f, 0.5f);
  float low = fused(r2, 0.0013888889f, fused(r, 0.008333334f, 0.041666668f));
  float p = fused(r2, fused(r2, low, high), 1.0f + r);
  return p * uintBitsToFloat(uint(int(k) + 127) << 23u);
}

// The track's value and velocity at `time`.
KFN vec2 spring_sample(SpringTrack track, vec2 time) {
  float t = max(float(int(time.x) - int(track.start.x)) + (time.y - track.start.y), 0.0);
  if (track.kind == 0u || t >= track.duration) return vec2(track.goal, 0.0);
  if (track.kind == 1u) {
    float e = spring_exp(-track.rates.x * t);
    float c = cos(track.rates.y * t);
    float s = sin(track.rates.y * t);
    return vec2(track.goal + e * (track.abcd.x * c + track.abcd.y * s), e * (track.abcd.z * c + track.abcd.w * s));
  }
  if (track.kind == 2u) {
    float e = spring_exp(-track.rates.x * t);
    return vec2(track.goal + (track.abcd.x + track.abcd.y * t) * e, (track.abcd.z + track.abcd.w * t) * e);
  }
  float e1 = spring_exp(track.abcd.z * t);
  float e2 = spring_exp(track.abcd.w * t);
  return vec2(track.goal + track.abcd.x * e1 + track.abcd.y * e2,
              track.abcd.x * track.abcd.z * e1 + track.abcd.y * track.abcd.w * e2);
}
