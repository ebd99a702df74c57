#include "gl_loader.h"

bool glLoaderInit() {
  // Without a current context the version string is null.
  if (glGetString(GL_VERSION) == nullptr) return false;
  return epoxy_is_desktop_gl() && epoxy_gl_version() >= 20;
}
