/*
 * Builds the store records and kernel table lines that tests feed to the module. Lines come back
 * with their newline, so a table is made by joining them. Records are cleared before they are
 * filled, so fields left unset hold zeros.
 */
#include "tests/fake/builders.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace fake {

const std::string kZeroAddr = "00000000000000000000000000000000";

Ipv6AddrRecord addrRecord(const char *address, int32_t prefixLen) {
  Ipv6AddrRecord record;
  memset(&record, 0, sizeof record);
  unsigned char bytes[16] = {};
  if (inet_pton(AF_INET6, address, bytes) != 1) {
    // A mistyped address in a test would otherwise pass as all zeros.
    fprintf(stderr, "fake::addrRecord: \"%s\" is not an IPv6 address\n", address);
    abort();
  }
  for (int k = 0; k < 8; ++k) {
    // Joins two network-order bytes into a number in host order: 0x20 and 0x01 give 0x2001. The
    // copy goes through memcpy, so it does not depend on how the field is aligned in the record.
    uint16_t group = static_cast<uint16_t>(bytes[2 * k] << 8 | bytes[2 * k + 1]);
    memcpy(reinterpret_cast<uint8_t *>(&record) + offsetof(Ipv6AddrRecord, addr) + 2 * k, &group,
           sizeof group);
  }
  record.prefixLen = prefixLen;
  return record;
}

std::string ifInet6Line(const std::string &address, const std::string &prefixHex,
                        const std::string &dev, const std::string &flagsHex) {
  return address + " 02 " + prefixHex + " 00 " + flagsHex + " " + dev + "\n";
}

std::string routeLine(const std::string &dst, const std::string &nextHop, const std::string &dev,
                      const std::string &dstLenHex) {
  // The zeros and 00 after the destination are the source address and its prefix length, which
  // these routes leave open.
  return dst + " " + dstLenHex + " " + kZeroAddr + " 00 " + nextHop +
         " 00000400 00000001 00000000 00000003 " + dev + "\n";
}

RadvdCfgRecord radvdRecord() {
  RadvdCfgRecord r;
  memset(&r, 0, sizeof r);
  r.enabled = 1;
  strcpy(r.interfaceName, "br0");
  r.MaxRtrAdvInterval = 600;
  r.MinRtrAdvInterval = 198;
  r.MinDelayBetweenRAs = 3;
  r.AdvManagedFlag = 1;
  r.AdvOtherConfigFlag = 2;
  r.AdvLinkMTU = 1500;
  r.AdvReachableTime = 30000;
  r.AdvRetransTimer = 1000;
  r.AdvCurHopLimit = 255;
  r.AdvDefaultLifetime = 65535;
  strcpy(r.AdvDefaultPreference, "medium");
  r.AdvsourceLLAddress = 4;
  r.UnicastOnly = 5;
  RadvdPrefixEntry e;
  memset(&e, 0, sizeof e);
  strcpy(e.Prefix, "2001:db8:1::");
  e.AdvOnLinkFlag = 6;
  e.AdvAutonomousFlag = 7;
  e.AdvValidLifetime = 2592000;
  e.AdvPreferredLifetime = 604800;
  e.AdvRouterAddr = 8;
  strcpy(e.if6to4, "eth1");
  e.enabled = 9;
  r.prefix[0] = e;
  // e is reused, so each field not set again would carry over from the first entry. The new texts
  // are as long as the old ones; a shorter one would leave old characters after its NUL.
  strcpy(e.Prefix, "2001:db8:2::");
  e.AdvOnLinkFlag = 10;
  e.AdvAutonomousFlag = 11;
  // The largest 32-bit value, followed by the smallest one that turns negative when taken as
  // signed, so a signed conversion shows up in either field.
  e.AdvValidLifetime = 0xffffffffu;
  e.AdvPreferredLifetime = 0x80000000u;
  e.AdvRouterAddr = 12;
  strcpy(e.if6to4, "ppp0");
  e.enabled = 13;
  r.prefix[1] = e;
  return r;
}

}  // namespace fake
