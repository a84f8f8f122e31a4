#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/ (run it again after changing a seed here).

Each seed is a list of pieces in the form fuzz/platform/fuzz_platform.h reads: a piece ends at a
backslash followed by a newline, and a backslash inside a piece is doubled. For status_fuzz and
set_fuzz the first piece is the control piece (handler, failing get, failing set, host flags),
then tag and data pieces alternate.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def piece(s): return s.replace('\\','\\\\') + '\\\n'


def write(target, name, pieces):
    with open(os.path.join(HERE, 'corpus', target, name),'w', encoding='latin1', newline='') as f:
        f.write(''.join(piece(p) for p in pieces))


def put(buf, off, data): buf[off:off+len(data)] = data

IF = ("20010db8000000000000000000000005 02 40 00 80     eth1\n"
      "fe800000000000000000000000000001 02 40 20 80     eth1\n"
      "fd000000000000000000000000000001 03 40 00 80      br0\n"
      "fe80000000000000021122fffeaabbcc 03 40 20 80      br0\n"
      "20010db8000100000000000000000007 04 40 00 80     ppp0\n"
      "00000000000000000000000000000001 01 80 10 80       lo\n")
RT = ("00000000000000000000000000000000 00 00000000000000000000000000000000 00 fe800000000000000000000000000001 00000400 00000001 00000000 00000003     eth1\n"
      "20010db8000000000000000000000000 40 00000000000000000000000000000000 00 00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth1\n"
      "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fe800000000000000000000000000009 00000400 00000001 00000000 00000003     ppp0\n")
write('tables_fuzz','router', [IF, RT, 'eth10'])
write('tables_fuzz','short-lines', ["fe800000000000000000000000000001 02 40 20 80\neth1 20010db8000000000000000000000005 02 40 00 80 eth1\n", "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fe800000000000000000000000000001 00000400 00000001 00000000\n00000003 eth1\n", 'br0'])
write('tables_fuzz','long-tokens', ["f"*80 + " 02 40 20 80 " + "e"*40 + "\nFE800000000000000000000000000001 zz 40 20 80 eth1\n", "0"*70 + " 00 " + "0"*32 + " 00 fe80 1 1 1 1 eth1\n", 'wlan1-vxd'])
write('tables_fuzz','empty', ['', '', ''])
# The flags a kernel shows mid-way through detection, after a duplicate, a renumbering and with
# temporary addresses (measured in a network namespace), in one interface's hash order.
STATES = ("20010db8000000000000000000000004 06 40 00 a2     eth1\n"
          "20010db8000000000000000000000003 06 40 00 c8     eth1\n"
          "fe80000000000000c09a1afffe9e5509 06 40 20 c0     eth1\n"
          "20010db8000000000000000000000007 06 40 00 c0     eth1\n"
          "20010db8000000000000000000000006 06 40 00 c4     eth1\n"
          "20010db800050000d7451bd99efca50a 06 40 00 41     eth1\n"
          "20010db800050000d7451bd99efca50b 06 40 00 01     eth1\n"
          "20010db8000500000000000000000001 06 40 00 82     eth1\n"
          "fe80000000000000c09a1afffe9e5508 06 40 20 80     eth1\n")
write('tables_fuzz','states', [STATES, RT, 'br0'])



def ctl(sel, fg='-', fs='-', flags='0'): return f'{sel}{fg}{fs}{flags}'
lan = struct.pack('<i8H', 64, 0x2001,0xdb8,0,0,0,0,0,1).decode('latin1')
dhcp = ('\x01' + 'fd00::53'.ljust(48,'\0') + '2001:db8::100'.ljust(48,'\0') + '2001:db8::1ff'.ljust(48,'\0') + 'br0'.ljust(35,'\0'))
r = bytearray(312)
r[0]=1; put(r,1,b'br0'); put(r,33,struct.pack('<I',600)); put(r,62,b'medium')
put(r,96,b'2001:db8:1::/64'); put(r,96+66,b'\xff\xff\xff\xff'); r[311]=1
assert len(r)==312
radvd=r.decode('latin1')
common = ['if_inet6', IF, 'ipv6_route', RT, 'int:384', '1', 'mib:377', lan, 'mib:381', lan]
write('status_fuzz','status-static-dns', [ctl(0)] + common + ['int:385','0','int:382','1'])
write('status_fuzz','status-resolver', [ctl(0)] + common + ['int:385','1','resolv','nameserver 2001:0db8:0000:0000:0000:0000:0000:0001\n','lanmac','00:11:22:33:44:55'])
write('status_fuzz','status-resolver-compressed', [ctl(0)] + common + ['int:385','1','resolv','nameserver  2001:db8::53%eth1 # rdnssd\n'])
write('status_fuzz','status-rejected', [ctl(0)] + common + ['int:385','1','resolv','# generated\nnameserver fe80::1\n'])
write('status_fuzz','stainfo-ppp', [ctl(1,flags='2')] + common + ['int:383','1','int:192','0','int:385','1','mib:412','2001:db8::53','mib:408','2001:db8::5/64'])
write('status_fuzz','stainfo-no-tables', [ctl(1)] + ['int:192','2','int:382','0'])
write('status_fuzz','cfg-records', [ctl(2)] + common + ['mib:372', dhcp, 'mib:370', radvd, 'mib:106','user','mib:107','secret','int:192','0'])
write('status_fuzz','cfg-unterminated', [ctl(2,'h','-','1')] + ['mib:372', 'A'*180, 'mib:380', 'B'*20, 'hwaddr','\x00\x11\x22\xaa\xbb\xcc','int:192','2'])
write('status_fuzz','cfg-unterminated-radvd', [ctl(2)] + ['mib:370', 'B'*312])

radvd_vars = ['enable_dhcpv6pd','1','wan_enable','1','prefix_type','0','enable_radvd','1','RadvdInterFaceName','br0',
  'MaxRtrAdvInterval','600','MinRtrAdvInterval','198','MinDelayBetweenRAs','3','AdvManagedFlag','1','AdvOtherConfigFlag','0',
  'AdvLinkMTU','1500','AdvReachableTime','4294967296','AdvRetransTimer','0','AdvCurHopLimit','300','AdvDefaultLifetime','70000',
  'AdvDefaultPreference','medium','AdvsourceLLAddress','1','UnicastOnly','0','Enabled_0','1','Prefix','2001:db8:1::/64',
  'AdvOnLinkFlag_0','1','AdvAutonomousFlag_0','1','AdvValidLifetime_0','2592000','AdvPreferredLifetime_0','604800',
  'AdvRouterAddr_0','0','if6to4_0','eth1','Enabled_1','0','if6to4_1','x'*40]
write('set_fuzz','radvd', [ctl(0)] + ['mib:370', radvd] + radvd_vars)
write('set_fuzz','wan-pppoe', [ctl(1)] + ['save','Save','wan_enable','1','OriginType','0','linkType','1','connectionType','1',
  'pppoeUser','user','pppoePass','********','pppoeRedialPeriod','5','dnsType','0','enable_dhcpv6RapidCommit','1','dhcpMode','stateless',
  'enable_dhcpv6pd','1','static_ipv6','2001:db8::5/64','static_gw','fe80::1','static_dns1','2001:db8::53','static_dns2','',
  'enable_dnsv6','256','routername','r'*400,'mldproxyEnabled','ON'] + radvd_vars[4:])
write('set_fuzz','wan-static-stop', [ctl(1,'-','s')] + ['save','Apply Changes','wan_enable','1','OriginType','2','null:linkType','','static_mtu','1280','dnsType','','mldproxyEnabled','off'])
write('set_fuzz','dhcp6s-save', [ctl(2)] + ['int:384','1','mib:377',lan,'mib:372',dhcp,'submit','Save','lan_ip_0','2001','lan_ip_1','db8','lan_ip_3','12345',
  'prefix_len_lan','64','enable_dhcpv6s','1','dnsaddr','2001:db8::53 2001:db8::54','interfacenameds','','addrPoolStart','2001:db8::100','addrPoolEnd','2001:db8::1ff'])
write('set_fuzz','dhcp6s-invalid', [ctl(2)] + ['int:384','1','save_apply','Save & Apply','enable_dhcpv6s','1','dnsaddr','::1;\n}','interfacenameds','br0'])
write('set_fuzz','dhcp6s-stored-directive', [ctl(2)] + ['mib:372', '\x00' + 'fd00::53; }\npool evil {'.ljust(48,'\0') + 'Z'*131, 'submit','save'])
write('set_fuzz','dhcp6s-wan-read-fails', [ctl(2,'q')] + ['submit','Save','mib:377',lan])
write('set_fuzz','tunnel', [ctl(3)] + ['mib:374','\x00abcdefghijk','submit','Save','enable_tunnel6','257'])
write('set_fuzz','tunnel-read-fails', [ctl(3,'k')] + ['submit','Save','enable_tunnel6','1'])
write('set_fuzz','release', [ctl(4)] + ['if_inet6', IF + "fe810000000000000000000000000002 02 80 00 80     eth1\n"])
write('set_fuzz','release-no-table', [ctl(4)])
