// A video draw's uniform block: where the node and the placed frame are, its corners and clip,
// how its source is encoded, how it is sampled and how it is oriented.

layout(set = 0, binding = 0) uniform Uniforms {
  vec4 viewport;  // target size, target window origin
  vec4 node;      // the node's rectangle in window pixels
  vec4 image;     // the placed frame's rectangle (beyond the node for a fill crop)
  vec4 radii;     // top-left, top-right, bottom-right, bottom-left
  vec4 clip;      // left, top, right, bottom
  uvec4 fade;     // the packed clip words, as an uber instance's
  vec4 color;     // encoding, matrix, transfer, opacity
  vec4 sampling;  // texel-exact, source size in texels, mirror
  vec4 orient;    // displayed image to buffer space: columns (x, z) and (y, w)
} u;
