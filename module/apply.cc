#include "module/apply.h"

#include <errno.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "module/reply.h"
#include "platform/platform.h"

int runApplySequence(void *conn, void *route, const char *wait) {
  // Lines the host has buffered must not be written a second time by a child.
  fflush(stdout);
  fflush(stderr);
  pid_t intermediate = fork();
  if (intermediate == 0) {
    // The committer is orphaned at once, so it is reaped by init and never left a zombie of the
    // host, whatever the host does with SIGCHLD.
    if (fork() == 0) {
      sleep(1);
      apmib_update_web(4);
      _exit(1);
    }
    _exit(0);
  }
  if (intermediate > 0) {
    while (waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  run_init_script("all");
  return sendSetReply(conn, route, wait);
}
