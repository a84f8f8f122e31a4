// The HTTP front end: /api/NAME calls a handler, every other GET a file of the web folder.
// One thread: libmicrohttpd runs from this loop with no thread of its own, so handlers never
// overlap and the apply sequence forks a process in which nothing else was half done.
#ifndef IPV6_HOST_HTTP_H_
#define IPV6_HOST_HTTP_H_

#include <stddef.h>

#include <string>

namespace devhost {

// Request bodies above this size are refused with 413.
constexpr size_t kMaxBodyBytes = 64 * 1024;

struct ServeOptions {
  std::string listen = "127.0.0.1:8080";  // ADDR:PORT or [ADDR6]:PORT; port 0 picks a free one
  std::string webDir;                     // static files; "" or missing serves none
};

// Serves until SIGINT or SIGTERM. Returns the process exit status.
int serveHttp(const ServeOptions &options);

}  // namespace devhost

#endif  // IPV6_HOST_HTTP_H_
