#version 450
// Doubles every word of `values` into `doubled`; `values` is never written.

layout(local_size_x = 64) in;
layout(set = 0, binding = 0) readonly buffer Values {
  uint values[];
};
layout(set = 0, binding = 1) buffer Doubled {
  uint doubled[];
};

void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i < values.length()) doubled[i] = values[i] * 2u;
}
