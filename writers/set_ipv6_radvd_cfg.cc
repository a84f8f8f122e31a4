// Router advertisement settings: three WAN-side items and the advertisement record. Also the
// last storing step of the WAN writer, so it only stores: no commit, no init script, no reply.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "module/handlers.h"
#include "module/request.h"
#include "platform/items.h"
#include "platform/platform.h"

namespace {

// The host never gives null with a non-null default; a stand-in host might, and the printed
// lines must not depend on it.
const char *textOf(const char *text) {
  return text == nullptr ? "" : text;
}

void setPrefixEntry(RadvdPrefixEntry *entry, void *vars, int k, char *name, size_t nameSize) {
  snprintf(name, nameSize, "Enabled_%d", k);
  entry->enabled = convFlag(websGetVar(vars, name, ""));

  // The page sends one prefix for both entries.
  const char *prefix = textOf(websGetVar(vars, "Prefix", ""));
  printf("tmpstr = %s\n", prefix);
  copyText(entry->Prefix, sizeof entry->Prefix, prefix);

  snprintf(name, nameSize, "AdvOnLinkFlag_%d", k);
  entry->AdvOnLinkFlag = convFlag(websGetVar(vars, name, ""));
  snprintf(name, nameSize, "AdvAutonomousFlag_%d", k);
  entry->AdvAutonomousFlag = convFlag(websGetVar(vars, name, ""));
  snprintf(name, nameSize, "AdvValidLifetime_%d", k);
  entry->AdvValidLifetime = convStrtoul10(websGetVar(vars, name, ""));
  snprintf(name, nameSize, "AdvPreferredLifetime_%d", k);
  entry->AdvPreferredLifetime = convStrtoul10(websGetVar(vars, name, ""));
  snprintf(name, nameSize, "AdvRouterAddr_%d", k);
  entry->AdvRouterAddr = convFlag(websGetVar(vars, name, ""));
  snprintf(name, nameSize, "if6to4_%d", k);
  copyText(entry->if6to4, sizeof entry->if6to4, websGetVar(vars, name, ""));
}

}  // namespace

int setIPv6RadvdCfg(void *, void *vars, void *) {
  // A null result means the page left prefix delegation alone; an empty text still stores 0.
  const char *pd = websGetVar(vars, "enable_dhcpv6pd", "");
  if (pd != nullptr) storeInt(MIB_IPV6_DHCP_PD_ENABLE, convAtoi(pd));
  storeInt(MIB_IPV6_WAN_ENABLE, convAtoi(websGetVar(vars, "wan_enable", "")));
  storeInt(MIB_IPV6_PREFIX_TYPE, convAtoi(websGetVar(vars, "prefix_type", "")));

  // Cleared first, so a failed read leaves zeros, not stack bytes, behind the texts set below.
  RadvdCfgRecord record;
  memset(&record, 0, sizeof record);
  apmib_get(MIB_IPV6_RADVD_CFG, &record);

  int32_t enable = convAtoi(websGetVar(vars, "enable_radvd", ""));
  printf("enable = %d\n", static_cast<int>(enable));
  record.enabled = static_cast<uint8_t>(enable);
  copyText(record.interfaceName, sizeof record.interfaceName,
           websGetVar(vars, "RadvdInterFaceName", ""));
  record.MaxRtrAdvInterval =
      static_cast<uint32_t>(convAtoi(websGetVar(vars, "MaxRtrAdvInterval", "")));
  record.MinRtrAdvInterval =
      static_cast<uint32_t>(convAtoi(websGetVar(vars, "MinRtrAdvInterval", "")));
  record.MinDelayBetweenRAs =
      static_cast<uint32_t>(convAtoi(websGetVar(vars, "MinDelayBetweenRAs", "")));
  record.AdvManagedFlag = convFlag(websGetVar(vars, "AdvManagedFlag", ""));
  record.AdvOtherConfigFlag = convFlag(websGetVar(vars, "AdvOtherConfigFlag", ""));
  record.AdvLinkMTU = static_cast<uint32_t>(convAtoi(websGetVar(vars, "AdvLinkMTU", "")));
  record.AdvReachableTime = convStrtoul10(websGetVar(vars, "AdvReachableTime", ""));
  record.AdvRetransTimer = convStrtoul10(websGetVar(vars, "AdvRetransTimer", ""));
  record.AdvCurHopLimit = static_cast<uint8_t>(convAtoi(websGetVar(vars, "AdvCurHopLimit", "")));
  record.AdvDefaultLifetime =
      static_cast<uint16_t>(convAtoi(websGetVar(vars, "AdvDefaultLifetime", "")));
  copyText(record.AdvDefaultPreference, sizeof record.AdvDefaultPreference,
           websGetVar(vars, "AdvDefaultPreference", ""));
  record.AdvsourceLLAddress = convFlag(websGetVar(vars, "AdvsourceLLAddress", ""));
  record.UnicastOnly = convFlag(websGetVar(vars, "UnicastOnly", ""));

  char name[30];
  memset(name, 0, sizeof name);
  for (int k = 0; k < 2; ++k) {
    // Worked on by value: the entries sit at unaligned offsets inside the packed record.
    RadvdPrefixEntry entry = record.prefix[k];
    setPrefixEntry(&entry, vars, k, name, sizeof name);
    record.prefix[k] = entry;
  }

  apmib_set(MIB_IPV6_RADVD_CFG, &record);
  return 0;
}
