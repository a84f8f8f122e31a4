#include "host/http/static_files.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "host/http/http_reply.h"

namespace devhost {
namespace {

constexpr size_t kMaxStaticFileBytes = 16 * 1024 * 1024;

const char *contentTypeOf(const std::string &path) {
  static const std::pair<const char *, const char *> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
  };
  for (const auto &[suffix, type] : kTypes) {
    size_t n = strlen(suffix);
    if (path.size() > n && path.compare(path.size() - n, n, suffix) == 0) return type;
  }
  return nullptr;
}

}  // namespace

MHD_Result serveStatic(const std::string &webRoot, MHD_Connection *c, const char *method,
                       const char *url) {
  std::string rel = url;
  if (rel.empty() || rel.back() == '/') rel += "index.html";
  std::stringstream segments(rel);
  std::string segment;
  while (std::getline(segments, segment, '/')) {
    if (segment == "..") return respondError(c, method, url, MHD_HTTP_NOT_FOUND, "not found");
  }
  if (webRoot.empty()) return respondError(c, method, url, MHD_HTTP_NOT_FOUND, "not found");
  char resolved[PATH_MAX];
  std::string candidate = webRoot + rel;
  const char *type = contentTypeOf(rel);
  struct stat st;
  if (type == nullptr || realpath(candidate.c_str(), resolved) == nullptr ||
      strncmp(resolved, (webRoot + "/").c_str(), webRoot.size() + 1) != 0 ||
      stat(resolved, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<size_t>(st.st_size) > kMaxStaticFileBytes) {
    return respondError(c, method, url, MHD_HTTP_NOT_FOUND, "not found");
  }
  std::ifstream in(resolved, std::ios::binary);
  std::ostringstream body;
  body << in.rdbuf();
  if (!in) return respondError(c, method, url, MHD_HTTP_NOT_FOUND, "not found");
  logRequest(method, url, MHD_HTTP_OK);
  return respond(c, MHD_HTTP_OK, body.str(), type);
}

}  // namespace devhost
