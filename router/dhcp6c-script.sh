#!/bin/sh
# dhcp6c's script (named in the /var/dhcp6c.conf that init.sh writes): dhcp6c runs it with an
# environment of its own after each reply. It writes the DNS servers the ISP gave to the DNS
# proxy's resolver file, one "nameserver" line each in the form they came in, and has the
# router advertisements carry them.
new=${new_domain_name_servers:-}
[ -n "$new" ] || exit 0
file=/var/dnsmasq_resolv.conf
tmp=$file.$$
for d in $new; do echo "nameserver $d"; done >"$tmp" || exit 1
if cmp -s "$tmp" "$file"; then
  rm -f "$tmp"
  exit 0
fi
mv -f "$tmp" "$file"
echo "$(date '+%Y-%m-%d %H:%M:%S') dhcp6c ($REASON): DNS servers $new" >>/var/log/router-init.log
exec "$(dirname "$0")/init.sh" radvd >/dev/null 2>&1
