// The record layouts as bytes, the way the store hands them over.
#include <string.h>

#include <vector>

#include "platform/items.h"
#include "tests/platform/test_platform.h"

namespace {

template <class Record>
std::vector<uint8_t> bytesOf(const Record &record) {
  // Copies the bytes a test did not set as well, so each record is cleared before it is filled.
  std::vector<uint8_t> bytes(sizeof record);
  memcpy(bytes.data(), &record, sizeof record);
  return bytes;
}

TEST(Records, RadvdNumbersAreLittleEndianWithNoGaps) {
  RadvdCfgRecord r;
  memset(&r, 0, sizeof r);
  r.MaxRtrAdvInterval = 600;
  r.prefix[1].enabled = 1;
  r.prefix[1].AdvValidLifetime = 0xffffffffu;
  std::vector<uint8_t> b = bytesOf(r);
  // 600 is 0x0258, stored low byte first. It starts at offset 33, which is no multiple of 4, so
  // alignment padding would move it.
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 33, b.begin() + 37),
            (std::vector<uint8_t>{0x58, 0x02, 0x00, 0x00}));
  EXPECT_EQ(b[311], 1) << "entry 1's enabled is the record's last byte";
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 204 + 66, b.begin() + 204 + 70),
            (std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff}));
  // Read back through an odd offset by value, as the handlers do.
  uint32_t copy = r.prefix[1].AdvValidLifetime;
  // EXPECT_EQ takes references, which cannot bind to a misaligned packed field, hence the local
  // copy.
  EXPECT_EQ(copy, 4294967295u);
}

TEST(Records, AddressGroupsAreLittleEndianNumbers) {
  Ipv6AddrRecord r;
  memset(&r, 0, sizeof r);
  const uint16_t groups[8] = {0x2001, 0xdb8, 0, 0, 0, 0, 0, 1};
  for (int k = 0; k < 8; ++k) r.addr[k] = groups[k];
  r.prefixLen = -1;
  std::vector<uint8_t> b = bytesOf(r);
  std::vector<uint8_t> expected = {0xff, 0xff, 0xff, 0xff, 0x01, 0x20, 0xb8, 0x0d};
  // Four bytes of prefix length and seven groups of two make 18; the eighth group, 1, follows as
  // 01 00.
  expected.resize(18, 0);
  expected.push_back(0x01);
  expected.push_back(0x00);
  EXPECT_EQ(b, expected);
}

TEST(Records, ServerRecordKeepsItsTextsWhenDisabled) {
  Dhcp6sCfgRecord r;
  memset(&r, 0, sizeof r);
  strcpy(r.dnsaddr, "2001:db8::53");
  strcpy(r.interfaceName, "br0");
  r.enabled = 0;
  std::vector<uint8_t> b = bytesOf(r);
  // The texts start at offset 1, right after the enabled byte, and at 145; setting enabled to 0
  // touches neither.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&b[1])), "2001:db8::53");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&b[145])), "br0");
}

}  // namespace
