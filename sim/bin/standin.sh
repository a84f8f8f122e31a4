# Sourced by the stand-in daemons and commands of the simulated router (radvd, dhcp6c,
# dhcp6s, ip). ROOT is the router's folder; every call is a line of ROOT/var/log/commands.log,
# the router's paths shown without ROOT, as a trace reads them.
ROOT=${IPV6_MODULE_ROOT:-$(cd "$(dirname "$0")/.." && pwd)}
ROOT=${ROOT%/}
# shellcheck disable=SC2034 # the folder of the stand-ins, for those that source this
bin=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$ROOT/var/log" "$ROOT/var/run"

# note TEXT...: one line of the command log.
note() {
  printf '%s\n' "$*" | awk -v root="$ROOT/" '{
    out = ""
    while ((i = index($0, root)) > 0) { out = out substr($0, 1, i - 1) "/"; $0 = substr($0, i + length(root)) }
    print out $0
  }' >>"$ROOT/var/log/commands.log"
}

# A daemon's line on its standard error (its log), with a time stamp of the form dhcp6s and
# the init script's readers expect ("Jan/03/2027 01:02:03: TEXT").
say() { printf '%s: %s\n' "$(date '+%b/%d/%Y %H:%M:%S')" "$*" >&2; }

# The development host that started this run: its pid, from the claim file beside its store.
# The simulated daemons end with it, so that nothing of the simulated router outlives the
# host, whichever way it ended. Without one (started by hand) they run until SIGTERM.
host_pid=
store=${DEVHOST_STORE:-}
if [ -z "$store" ] && [ -r "$ROOT/var/run/router-init.env" ]; then
  store=$(sed -n "s/^DEVHOST_STORE='\(.*\)'\$/\1/p" "$ROOT/var/run/router-init.env")
fi
[ -n "$store" ] && host_pid=$(sed -n '1{/^[0-9][0-9]*$/p}' "$store.host" 2>/dev/null)

# serve_until_stopped PIDFILE: writes PIDFILE and runs until SIGTERM (or SIGINT) or until
# the host is gone, then removes PIDFILE and ends with status 0, as a daemon told to stop
# does. A function named on_hup, when there is one, runs on SIGHUP.
serve_until_stopped() {
  pidfile=$1
  echo $$ >"$pidfile"
  stopped=
  nap=
  trap 'stopped=1; [ -n "$nap" ] && kill "$nap" 2>/dev/null' TERM INT
  command -v on_hup >/dev/null 2>&1 && trap on_hup HUP
  while [ -z "$stopped" ] && { [ -z "$host_pid" ] || kill -0 "$host_pid" 2>/dev/null; }; do
    sleep 1 &
    nap=$!
    wait "$nap"
    nap=
  done
  if [ -z "$stopped" ]; then
    say "the development host (pid $host_pid) is gone: ending"
    # The supervisor first: it takes a daemon that ends by itself for one stopped on purpose
    # and would run what follows that (the LAN part after dhcp6c) for a host that is gone. Its
    # SIGTERM ends this daemon too.
    if tr '\0' ' ' <"/proc/$PPID/cmdline" 2>/dev/null | grep -q ' supervise '; then
      kill "$PPID" 2>/dev/null
      sleep 1 &
      nap=$!
      wait "$nap"
    fi
  fi
  rm -f "$pidfile"
  exit 0
}

# The interface IF of the simulated router exists.
has_if() { [ -n "$1" ] && [ -d "$ROOT/sys/class/net/$1" ]; }
