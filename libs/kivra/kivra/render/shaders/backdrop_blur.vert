#version 450
// One triangle over the whole target for the backdrop blur's pyramid passes; uv runs 0..1 over it,
// top-left first.

layout(location = 0) out vec2 uv;

void main() {
  int v = gl_VertexIndex;
  vec2 p = vec2(float((v << 1) & 2), float(v & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
  uv = p;
}
