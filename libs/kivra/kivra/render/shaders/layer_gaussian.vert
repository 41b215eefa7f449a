#version 450
// One triangle over the whole target: the layer blur's passes run a fragment per texel.

void main() {
  int v = gl_VertexIndex;
  gl_Position = vec4(float((v << 1) & 2) * 2.0 - 1.0, float(v & 2) * 2.0 - 1.0, 0.0, 1.0);
}
