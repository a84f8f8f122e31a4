// The files of the web folder, served to GET and HEAD.
#ifndef IPV6_HOST_HTTP_STATIC_FILES_H_
#define IPV6_HOST_HTTP_STATIC_FILES_H_

#include <microhttpd.h>

#include <string>

namespace devhost {

// Answers |url| with the file it names under |webRoot| (a real path, "" when there is no web
// folder), "index.html" for a folder. 404 for a file of an unknown type, one that is not a
// regular file, over 16 MiB, or outside |webRoot| by ".." or a link.
MHD_Result serveStatic(const std::string &webRoot, MHD_Connection *c, const char *method,
                       const char *url);

}  // namespace devhost

#endif  // IPV6_HOST_HTTP_STATIC_FILES_H_
