// The HTTP front end: /api/NAME calls a handler, every other GET a file of the web folder.
// One thread: libmicrohttpd runs from this loop with no thread of its own, so handlers never
// overlap and the apply sequence forks a process in which nothing else was half done.
#ifndef IPV6_HOST_HTTP_HTTP_H_
#define IPV6_HOST_HTTP_HTTP_H_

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

// The server without its loop, for a caller that drives it (serveHttp, the HTTP fuzz target).
struct HttpServer;
// Listens as serveHttp does, parsing --listen. Null, with the reason on standard error, when
// the address is malformed (|malformed|, if not null, says which) or cannot be bound; else
// |shownAddress| (if not null) gets ADDR:PORT as bound.
HttpServer *startHttpServer(const ServeOptions &options, std::string *shownAddress,
                            bool *malformed = nullptr);
// Handles what is ready on the server's sockets, waiting at most |timeoutMs| for something.
void stepHttpServer(HttpServer *server, int timeoutMs);
// Connections the server holds open.
unsigned httpConnectionCount(const HttpServer *server);
void stopHttpServer(HttpServer *server);

}  // namespace devhost

#endif  // IPV6_HOST_HTTP_HTTP_H_
