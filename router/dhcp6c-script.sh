#!/bin/sh
# dhcp6c's script (named in the /var/dhcp6c.conf that init.sh writes): dhcp6c runs it with an
# environment of its own after each reply. It writes the DNS servers the ISP gave to the DNS
# proxy's resolver file, one "nameserver" line each in the form they came in, and has the
# router advertisements carry them. With DNS set by hand (init.sh leaves "owner" in
# /var/run/router-dns-source) the owner's servers stay, whatever the ISP's server sends.
new=${new_domain_name_servers:-}
[ -n "$new" ] || exit 0
here=$(cd "$(dirname "$0")" && pwd)
. "$here/render.sh"
R=${IPV6_MODULE_ROOT:-}
R=${R%/}
file=$R/var/dnsmasq_resolv.conf
# Under the init script's lock, so that a save running now cannot cross this write; let go
# before init.sh takes it again.
exec 9>>"$R/var/run/router-init.lock"
command -v flock >/dev/null 2>&1 && flock 9
[ "$(cat "$R/var/run/router-dns-source" 2>/dev/null)" = owner ] && exit 0
tmp=$file.$$
# shellcheck disable=SC2086 # the servers are words
render_resolver $new >"$tmp" || exit 1
if cmp -s "$tmp" "$file"; then
  rm -f "$tmp"
  exit 0
fi
mv -f "$tmp" "$file"
printf '%s dhcp6c (%s): DNS servers %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "${REASON:-}" \
  "$(printf '%s' "$new" | tr -c '0-9A-Fa-f:. ' '?')" >>"$R/var/log/router-init.log"
exec 9>&-
exec "$here/init.sh" radvd >/dev/null 2>&1
