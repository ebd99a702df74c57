// The embedded assets: bytes generated at build time from assets/ (see
// cmake/embed_assets.cmake), each with a trailing zero that its size leaves out.
#pragma once

#define NORVIK_ASSET(name)                           \
  extern const unsigned char incbin_##name##_data[]; \
  extern const unsigned int incbin_##name##_size;

NORVIK_ASSET(plane_vsh_glsl)
NORVIK_ASSET(plane_fsh_glsl)
NORVIK_ASSET(sphere_vsh_glsl)
NORVIK_ASSET(sphere_fsh_glsl)
NORVIK_ASSET(trajectory_vsh_glsl)
NORVIK_ASSET(trajectory_fsh_glsl)
NORVIK_ASSET(font_vsh_glsl)
NORVIK_ASSET(font_fsh_glsl)
NORVIK_ASSET(plane_obj)
NORVIK_ASSET(flarm_obj)
NORVIK_ASSET(drone_obj)
NORVIK_ASSET(disk_obj)
NORVIK_ASSET(sphere_obj)

#undef NORVIK_ASSET
