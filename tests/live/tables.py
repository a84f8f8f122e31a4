"""The table oracles of the live checks: what the module's readouts must report, taken from the
kernel's own tables at the moment of the check (used by live_check.py, scenario.py and the booted
guest's test stage, tests/guest/system_test.py).

/proc/net/if_inet6 lists addresses in hash order, so "first" is the table's order, never the
order they were added in. Its fifth column is the low byte of the address flags.
"""

import ipaddress

TEMPORARY = 0x01
OPTIMISTIC = 0x04
DADFAILED = 0x08
DEPRECATED = 0x20
TENTATIVE = 0x40


def table_text(addr):
    """The 32 lowercase digits of an address, as the tables write it."""
    return ipaddress.IPv6Address(addr).exploded.replace(":", "")


def is_link_local_text(text):
    # The module's test: the first two bytes are exactly fe and 80.
    return text[:4] == "fe80"


class Row:
    def __init__(self, fields):
        self.text = fields[0]
        self.plen = int(fields[2], 16)
        self.flags = int(fields[4], 16)
        self.dev = fields[5]
        self.addr = ipaddress.IPv6Address(bytes.fromhex(self.text))


class Snapshot:
    """One reading of /proc/net/if_inet6 and /proc/net/ipv6_route (their texts)."""

    def __init__(self, if_inet6, ipv6_route):
        self.rows = [Row(line.split()) for line in (if_inet6 or "").splitlines()
                     if len(line.split()) == 6]
        self.routes = [line.split() for line in (ipv6_route or "").splitlines()
                       if len(line.split()) == 10]

    def first_address(self, dev, link_local):
        """The address a readout names for DEV: an address still under duplicate detection
        (tentative, not optimistic) or one that failed it is no address of the interface;
        among the others one that is neither deprecated nor temporary comes first, then a
        temporary one, then a deprecated one, each in table order."""
        usable = [r for r in self.rows
                  if r.dev == dev and is_link_local_text(r.text) == link_local
                  and not r.flags & DADFAILED
                  and not (r.flags & TENTATIVE and not r.flags & OPTIMISTIC)]
        for rank in (lambda r: not r.flags & (DEPRECATED | TEMPORARY),
                     lambda r: not r.flags & DEPRECATED,
                     lambda r: True):
            for r in usable:
                if rank(r):
                    return r
        return None

    def default_gateway(self, dev):
        """The next hop of the first default route of DEV via a link-local router: a global
        next hop is passed over, as the readouts name a link-local router only."""
        for f in self.routes:
            if f[9] == dev and f[0] == "0" * 32 and f[1] == "00" and is_link_local_text(f[4]):
                return ipaddress.IPv6Address(bytes.fromhex(f[4]))
        return None
