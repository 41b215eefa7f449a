// The uber shader's vertex stage as a function of the instance's fields: one record becomes a quad
// of four vertices (a triangle strip), grown around its box by what its kind draws outside it.
// The plain entry passes the record as it is; the springs entry moves and fades it first.

layout(location = 0) out vec2 v_p;
layout(location = 1) flat out vec4 v_rect;
layout(location = 2) flat out vec4 v_radii;
layout(location = 3) flat out vec4 v_fill;
layout(location = 4) flat out vec4 v_border;
layout(location = 5) flat out vec4 v_params;
layout(location = 6) flat out vec4 v_uv;
layout(location = 7) flat out vec4 v_clip;
layout(location = 8) flat out uvec4 v_fade;

vec2 rotate_about(vec2 p, vec2 pivot, float angle) {
  float c = cos(angle);
  float s = sin(angle);
  vec2 q = p - pivot;
  return pivot + vec2(c * q.x - s * q.y, s * q.x + c * q.y);
}

void base_vs(vec4 rect, vec4 radii, vec4 fill, vec4 border, vec4 params, vec4 uv, vec4 clip, uvec4 fade) {
  vec2 corner = vec2(float(gl_VertexIndex & 1), float(gl_VertexIndex >> 1));
  float kind = params.y;
  float grow = 1.0 + 2.0 * params.z;
  if (kind > 0.5 && kind < 1.5) {
    grow = 3.0 * params.z + 1.0;
  } else if (kind > 1.5 && kind < 2.5) {
    grow = 0.0;
  } else if ((kind > 2.5 && kind < 3.5) || (kind > 4.5 && kind < 9.5)) {
    grow = 1.0;
  }
  vec2 lo = rect.xy - vec2(grow);
  vec2 size = kind > 11.5 ? vec2(0.0) : rect.zw + vec2(2.0 * grow);
  vec2 hi = lo + size;
  // One band of a big shadow or ring rasterizes only its window.
  if (kind < 1.5 && uv.z < 0.0) {
    lo = max(lo, rect.xy + uv.xy);
    hi = max(min(hi, rect.xy + vec2(-uv.z, uv.w)), lo);
  }
  vec2 p = mix(lo, hi, corner);
  vec2 position = p;
  if (kind > 1.5 && kind < 2.5 && params.x != 0.0) {
    position = rotate_about(p, rect.xy + rect.zw * 0.5, params.x);
  } else if (kind == 8.0 && border.y != 0.0) {
    position = rotate_about(p, border.zw, border.y);
  }
  // The target's size comes from its projection alone (the window's holds the viewport): a choice
  // on a uniform here would have lavapipe compile the pipeline again for each group's size, and
  // keep every such compile until the pipeline goes.
  vec2 target = projection.origin_size.zw;
  vec2 local = position - projection.origin_size.xy;
  gl_Position = vec4(local.x / target.x * 2.0 - 1.0, local.y / target.y * 2.0 - 1.0, 0.0, 1.0);
  v_p = p;
  v_rect = rect;
  v_radii = radii;
  v_fill = fill;
  v_border = border;
  v_params = params;
  v_uv = uv;
  v_clip = clip;
  v_fade = fade;
}
