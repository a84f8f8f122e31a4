#!/bin/sh
# dhcp6c's script (named in the /var/dhcp6c.conf that init.sh writes): dhcp6c runs it with an
# environment of its own after each reply. It writes the DNS servers the ISP gave to the DNS
# proxy's resolver file, one "nameserver" line each in the form they came in, and has the
# home network follow: the adverts carry the servers, and the LAN's address, adverts and
# DHCPv6 server follow a delegated prefix (init.sh lan). With DNS set by hand (init.sh leaves
# "owner" in /var/run/router-dns-source) the owner's servers stay, whatever the ISP's server
# sends.
new=${new_domain_name_servers:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/render.sh"
R=${IPV6_MODULE_ROOT:-}
R=${R%/}
file=$R/var/dnsmasq_resolv.conf
seen=$R/var/run/router-pd-seen
# A dhcp6c that an init run is stopping (its stop names the pid in dhcp6c.stopping) gives its
# prefix back, runs this script with the reply, and ends only once the script has; a reply
# just before the stop is waiting here too. That run holds the lock and waits for dhcp6c, so
# this script gives up the lock then: the next dhcp6c's replies bring the servers again, and
# the home network follows the prefix given back in a run of its own, once the lock is free.
being_stopped() {
  [ "$(cat "$R/var/run/dhcp6c.stopping" 2>/dev/null)" = "$PPID" ] || return 1
  pd_log_lines "$R/var/log/dhcp6c.log" | tail -n 1 >"$seen.$$" && mv -f "$seen.$$" "$seen"
  (sh "$here/init.sh" lan >/dev/null 2>&1 </dev/null 9>&- &)
}
# Under the init script's lock, so that a save running now cannot cross this write; let go
# before init.sh takes it again.
exec 9>>"$R/var/run/router-init.lock"
if command -v flock >/dev/null 2>&1; then
  until flock -n 9; do
    being_stopped && exit 0
    sleep 0.2
  done
fi
changed=
if [ -n "$new" ] && [ "$(cat "$R/var/run/router-dns-source" 2>/dev/null)" != owner ]; then
  tmp=$file.$$
  # shellcheck disable=SC2086 # the servers are words
  render_resolver $new >"$tmp" || exit 1
  if cmp -s "$tmp" "$file"; then
    rm -f "$tmp"
  else
    mv -f "$tmp" "$file"
    changed=1
    printf '%s dhcp6c (%s): DNS servers %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "${REASON:-}" \
      "$(printf '%s' "$new" | tr -c '0-9A-Fa-f:. ' '?')" >>"$R/var/log/router-init.log"
  fi
fi
# dhcp6c tells its script nothing of the prefix: its own log's last line on one is this
# reply's when the reply carried one (a renewal gives it new lifetimes).
line=$(pd_log_lines "$R/var/log/dhcp6c.log" | tail -n 1)
if [ "$line" != "$(cat "$seen" 2>/dev/null)" ]; then
  printf '%s\n' "$line" >"$seen.$$" && mv -f "$seen.$$" "$seen"
  changed=1
fi
[ -n "$changed" ] || exit 0
exec 9>&-
exec "$here/init.sh" lan >/dev/null 2>&1
