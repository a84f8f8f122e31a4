// Steps the three get handlers share: store reads into cleared buffers, bounded record texts and
// the kernel table searches with their messages. Nothing here keeps state between calls.
#ifndef IPV6_READOUTS_READOUT_COMMON_H_
#define IPV6_READOUTS_READOUT_COMMON_H_

#include <cjson/cJSON.h>
#include <stddef.h>
#include <stdint.h>

#include "platform/items.h"

// Reads integer item |id|; a failed read gives 0, never what the stack held.
int32_t readoutInt(int id);

// Reads text item |id| into the |size|-byte |buf|, cleared first, so a failed read gives the
// empty text. |buf| is always NUL-terminated on return.
void readoutText(int id, char *buf, size_t size);

// Reads record item |id| into |record| of |size| bytes, zeroed first.
void readoutRecord(int id, void *record, size_t size);

// The group colon form (|colons|) or group plain form of |record|'s address into the
// kIPv6TextSize-byte |out|. The groups are copied out of the packed record first.
void readoutFormatAddr(const Ipv6AddrRecord &record, bool colons, char *out);

// Adds the text of a |width|-byte record field up to its NUL, or whole when the field has none.
void readoutAddField(cJSON *object, const char *key, const char *field, size_t width);

// How a search reports an address: as the kernel table wrote it, or in the full colon form.
enum class AddrForm { kTableText, kColon };

// First address of |ifname| that is (or, with |linkLocal| false, is not) link-local: adds
// |addrKey| and, when |prefixKey| is not null, the prefix length as a signed number. Prints the
// address table's message when it cannot be opened. Returns the search's result.
int readoutAddAddress(cJSON *object, const char *ifname, bool linkLocal, AddrForm form,
                      const char *addrKey, const char *prefixKey);

// Default gateway of |ifname| as "gw_addr6"; prints the route table's message when it cannot be
// opened. Returns the search's result.
int readoutAddGateway(cJSON *object, const char *ifname, AddrForm form);

// The live state both status replies report, in their key order: the gateway and the first
// global and link-local addresses of |wan| (skipped when |wan| is null), then those of "br0".
void readoutAddLiveAddresses(cJSON *object, const char *wan, AddrForm form);

#endif  // IPV6_READOUTS_READOUT_COMMON_H_
