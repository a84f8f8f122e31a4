/*
 * Builds a path behind an optional root directory in one snprintf call.
 */
#include "platform/paths.h"

#include <stdio.h>
#include <stdlib.h>

const char *resolvePath(const char *path, char *out, size_t outSize) {
  const char *root = getenv("IPV6_MODULE_ROOT");
  if (root == nullptr || root[0] == '\0') root = "";
  int n = snprintf(out, outSize, "%s%s", root, path);
  // n leaves out the NUL, so n == outSize is already truncated.
  if (n < 0 || static_cast<size_t>(n) >= outSize) return nullptr;
  return out;
}
