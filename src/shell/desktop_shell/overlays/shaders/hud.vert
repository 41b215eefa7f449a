#version 450
// The HUD's one triangle covering the whole target; uv runs from the top left corner, y down.

layout(location = 0) out vec2 v_uv;

void main() {
  vec2 position = vec2(gl_VertexIndex == 1 ? 3.0 : -1.0, gl_VertexIndex == 2 ? 3.0 : -1.0);
  gl_Position = vec4(position, 0.0, 1.0);
  // Vulkan's clip space has y pointing down already, so the top row is uv.y = 0.
  v_uv = position * 0.5 + 0.5;
}
