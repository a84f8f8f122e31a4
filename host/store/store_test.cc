/*
 * Exercises the store's path to disk and back: values go into a Store, commitStoreFile writes
 * them, loadFile reads them into another Store, and the two are compared byte for byte. Hand-made
 * or spoiled files take the second half of that path and must be refused with an exact message,
 * leaving the working copy as it was. Tests of StoreFileTest each work on a file in their own
 * temporary folder. Those that call apmib_set and apmib_get share the one store in runtime(), so
 * they assign a fresh Store to it before they start.
 */
#include "host/store/store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "host/common/text.h"
#include "host/runs/dispatch.h"
#include "host/store/store_commit.h"
#include "platform/items.h"
#include "platform/platform.h"
#include "tests/fake/store_cases.h"
#include "tests/fake/temp_dir.h"

namespace devhost {
namespace {

// Reads in binary so that two results can be compared byte for byte. A file that cannot be opened
// gives an empty string, not an error.
std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces whatever the file held. The stream closes when the function returns, so a load on the
// next line sees the whole text.
void writeFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// GoogleTest builds a new fixture for each test, so no test finds a store file, and with it a
// generation, left by another.
class StoreFileTest : public ::testing::Test {
 protected:
  fake::TempDir dir_{"ipv6-devhost-store"};
  // Built from dir_, so it has to stay declared after it: members are initialised in the order of
  // declaration. The file does not exist until a test writes it.
  std::string path_ = dir_ / "/store.json";
};

// Fills every field with a value unlike its default: texts to their capacity, numbers over
// their whole range, so a field dropped, cut or narrowed on the way shows.
void fillRecord(const RecordLayout &layout, uint8_t *base, std::mt19937 *rng) {
  for (size_t i = 0; i < layout.fieldCount; ++i) {
    const RecordField &f = layout.fields[i];
    uint8_t *p = base + f.offset;
    switch (f.kind) {
      case FieldKind::kText:
        memset(p, 0, f.width);
        // Draws from '!' (33) to '~' (126) and stops one byte short of the width, so the last byte
        // keeps the zero from memset as the terminator.
        for (size_t k = 0; k + 1 < f.width; ++k) p[k] = static_cast<uint8_t>('!' + (*rng)() % 94);
        break;
      case FieldKind::kEntries:
        // Here width is the size of one nested entry, not of the whole array: entry k starts k *
        // width bytes after the field.
        for (size_t k = 0; k < f.count; ++k) fillRecord(*f.nested, p + k * f.width, rng);
        break;
      default:
        // Setting the top bit of each byte keeps them all nonzero. A 32-bit number is then at
        // least 0x80808080, so one that loses its upper bytes or changes its sign on the way no
        // longer matches.
        for (size_t k = 0; k < f.width; ++k) p[k] = static_cast<uint8_t>((*rng)() | 0x80);
        break;
    }
  }
}

Store distinctiveStore() {
  // The fixed seed gives the same records on every run, so a failure can be repeated.
  std::mt19937 rng(4861);
  Store store;
  for (const MibItem &item : kMibCatalogue) {
    Value v;
    switch (item.kind) {
      case MibKind::kInt: {
        // For small positive ids every result is negative and no two items share one: id 4 gives
        // -2147483644, close to the lower limit, and id 7 gives -7.
        int32_t n = item.id % 2 == 0 ? INT32_MIN + item.id : -item.id;
        v.resize(4);
        memcpy(v.data(), &n, 4);
        break;
      }
      case MibKind::kText:
        // Fills the text to its capacity less the terminator, which a Value does not carry. The
        // alphabet starts at a letter chosen by the id (id 3 begins with D), so neighbouring items
        // of equal size still differ and a swap would show.
        for (size_t k = 0; k + 1 < item.size; ++k)
          v.push_back(static_cast<uint8_t>('A' + (item.id + k) % 26));
        break;
      case MibKind::kRecord:
        v.resize(item.size);
        fillRecord(*item.layout, v.data(), &rng);
        break;
    }
    store.put(item.id, v);
  }
  return store;
}

TEST_F(StoreFileTest, CommitAndLoadKeepEveryItemAndRecordField) {
  Store saved = distinctiveStore();
  std::string error;
  // No file exists yet, so there is no generation to be newer than and the commit must write.
  ASSERT_EQ(commitStoreFile(path_, saved, &error), CommitOutcome::kWritten) << error;

  Store loaded;
  ASSERT_TRUE(loaded.loadFile(path_, &error)) << error;
  EXPECT_EQ(loaded.generation(), saved.generation());
  for (const MibItem &item : kMibCatalogue) {
    ASSERT_NE(loaded.value(item.id), nullptr) << item.name;
    EXPECT_EQ(*loaded.value(item.id), *saved.value(item.id)) << item.name;
  }
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(StoreFileTest, FileNamesItemsAndFieldsInReadableForms) {
  Store store;
  Ipv6AddrRecord addr;
  memset(&addr, 0, sizeof addr);
  // A negative length shows that the field is written with its sign and not as a large unsigned
  // number.
  addr.prefixLen = -1;
  const uint16_t groups[8] = {0x2001, 0xdb8, 0, 0, 0, 0, 0, 1};
  memcpy(reinterpret_cast<uint8_t *>(&addr) + offsetof(Ipv6AddrRecord, addr), groups,
         sizeof groups);
  ASSERT_TRUE(store.set(MIB_IPV6_WAN_DNS_ADDR, &addr));
  Tunnel6CfgRecord tunnel;
  memset(&tunnel, 0, sizeof tunnel);
  tunnel.enabled = 1;
  // The first and the last of the 11 bytes are set, so the 22 digits must begin with ab and end
  // with 01; a shortened or reversed field would not.
  tunnel.reserved[0] = 0xab;
  tunnel.reserved[10] = 0x01;
  ASSERT_TRUE(store.set(MIB_IPV6_TUNNEL6_CFG, &tunnel));
  RadvdCfgRecord radvd;
  // Starts from the default record, so the one lifetime set below is the only field that differs
  // from it.
  ASSERT_TRUE(store.get(MIB_IPV6_RADVD_CFG, &radvd));
  // The highest 32-bit value; handled as signed it would come out as -1 instead of 4294967295.
  radvd.prefix[1].AdvValidLifetime = 0xffffffffu;
  ASSERT_TRUE(store.set(MIB_IPV6_RADVD_CFG, &radvd));

  cJSON *root = cJSON_Parse(store.toFileText().c_str());
  ASSERT_NE(root, nullptr);
  const cJSON *items = cJSON_GetObjectItem(root, "items");
  char *dns = cJSON_PrintUnformatted(cJSON_GetObjectItem(items, "MIB_IPV6_WAN_DNS_ADDR"));
  // Groups are padded to four digits (0xdb8 becomes 0db8) and runs of zeros are not shortened to
  // "::".
  EXPECT_STREQ(dns, R"({"prefixLen":-1,"addr":"2001:0db8:0000:0000:0000:0000:0000:0001"})");
  char *tun = cJSON_PrintUnformatted(cJSON_GetObjectItem(items, "MIB_IPV6_TUNNEL6_CFG"));
  EXPECT_STREQ(tun, R"({"enabled":1,"reserved":"ab00000000000000000001"})")
      << "reserved is the other 11 bytes in hexadecimal";
  const cJSON *prefix =
      cJSON_GetObjectItem(cJSON_GetObjectItem(items, "MIB_IPV6_RADVD_CFG"), "prefix");
  ASSERT_EQ(cJSON_GetArraySize(prefix), 2);
  EXPECT_EQ(cJSON_GetObjectItem(cJSON_GetArrayItem(prefix, 1), "AdvValidLifetime")->valuedouble,
            4294967295.0);
  // This item was not set above: the file text also carries items that still have their default,
  // here 1.
  EXPECT_EQ(cJSON_GetObjectItem(items, "MIB_IPV6_WAN_ENABLE")->valuedouble, 1.0);
  // cJSON hands printed strings to the caller, who frees them. The items, prefix and entry
  // pointers belong to root and go with cJSON_Delete.
  free(dns);
  free(tun);
  cJSON_Delete(root);
}

// One way to spoil a good file. |spoil| edits the parsed "items" object in place, and |expected|
// is the message without the leading path and colon.
struct BadFileCase {
  const char *what;
  // A std::function and not a plain function pointer, because one of the lambdas captures
  // longText.
  std::function<void(cJSON *items)> spoil;
  const char *expected;
};

TEST_F(StoreFileTest, BadValuesAreRefusedNamingTheItemAndLeaveFileAndStoreAlone) {
  // One character more than a 64-byte text holds beside its terminator. It is declared before the
  // table because a lambda there refers to it.
  const std::string longText(64, 'x');
  // Numbers and texts here mostly sit just past a limit, so that a check that is off by one fails.
  // The cJSON replace and add calls take over the new node, and replace also deletes the old one,
  // so the lambdas free nothing.
  const BadFileCase cases[] = {
      {"unknown item", [](cJSON *i) { cJSON_AddNumberToObject(i, "MIB_NOPE", 1); },
       "unknown item \"MIB_NOPE\""},
      {"text for an integer",
       [](cJSON *i) {
         cJSON_ReplaceItemInObject(i, "MIB_IPV6_WAN_ENABLE", cJSON_CreateString("1"));
       },
       "MIB_IPV6_WAN_ENABLE: expected a whole number, found a string"},
      {"integer beyond 32 bits",
       [](cJSON *i) {
         // 2147483648 is 2^31, one above the highest 32-bit signed integer, yet a double holds it
         // exactly, so the message can quote it.
         cJSON_ReplaceItemInObject(i, "MIB_IPV6_STATIC_MTU", cJSON_CreateNumber(2147483648.0));
       },
       "MIB_IPV6_STATIC_MTU: 2147483648 is out of range (-2147483648 to 2147483647)"},
      {"fraction",
       [](cJSON *i) { cJSON_ReplaceItemInObject(i, "MIB_PPPOE_MTU", cJSON_CreateNumber(1.5)); },
       "MIB_PPPOE_MTU: 1.5 is not a whole number"},
      {"text over the capacity",
       [&](cJSON *i) {
         cJSON_ReplaceItemInObject(i, "MIB_IPV6_STATIC_ADDR", cJSON_CreateString(longText.c_str()));
       },
       "MIB_IPV6_STATIC_ADDR: text of 64 characters does not fit (at most 63)"},
      {"8-bit field over 255",
       [](cJSON *i) {
         cJSON_ReplaceItemInObject(cJSON_GetObjectItem(i, "MIB_IPV6_RADVD_CFG"), "AdvCurHopLimit",
                                   cJSON_CreateNumber(256));
       },
       "MIB_IPV6_RADVD_CFG.AdvCurHopLimit: 256 is out of range (0 to 255)"},
      {"negative unsigned field in the second prefix",
       [](cJSON *i) {
         // The entry at index 1 is used so that the message must carry the index in its path,
         // prefix[1].
         cJSON *entry = cJSON_GetArrayItem(
             cJSON_GetObjectItem(cJSON_GetObjectItem(i, "MIB_IPV6_RADVD_CFG"), "prefix"), 1);
         cJSON_ReplaceItemInObject(entry, "AdvValidLifetime", cJSON_CreateNumber(-1));
       },
       "MIB_IPV6_RADVD_CFG.prefix[1].AdvValidLifetime: -1 is out of range (0 to 4294967295)"},
      {"record text over its field",
       [](cJSON *i) {
         cJSON_ReplaceItemInObject(cJSON_GetObjectItem(i, "MIB_IPV6_RADVD_CFG"), "interfaceName",
                                   cJSON_CreateString(std::string(32, 'b').c_str()));
       },
       "MIB_IPV6_RADVD_CFG.interfaceName: text of 32 characters does not fit (at most 31)"},
      {"unknown record field",
       [](cJSON *i) {
         cJSON_AddStringToObject(cJSON_GetObjectItem(i, "MIB_IPV6_DHCP6S_CFG"), "pool", "");
       },
       "MIB_IPV6_DHCP6S_CFG: Dhcp6sCfgRecord has no field \"pool\""},
      {"address that is none",
       [](cJSON *i) {
         cJSON_ReplaceItemInObject(cJSON_GetObjectItem(i, "MIB_IPV6_LAN_ADDR"), "addr",
                                   cJSON_CreateString("2001:db8::zz"));
       },
       "MIB_IPV6_LAN_ADDR.addr: \"2001:db8::zz\" is not an IPv6 address"},
      {"tunnel bytes of the wrong length",
       [](cJSON *i) {
         cJSON_ReplaceItemInObject(cJSON_GetObjectItem(i, "MIB_IPV6_TUNNEL6_CFG"), "reserved",
                                   cJSON_CreateString("00"));
       },
       "MIB_IPV6_TUNNEL6_CFG.reserved: expected 22 hexadecimal digits"},
      {"one prefix entry",
       [](cJSON *i) {
         // Leaves one entry of two. Fields may be left out of an object, but an array of entries
         // must be complete.
         cJSON_DeleteItemFromArray(
             cJSON_GetObjectItem(cJSON_GetObjectItem(i, "MIB_IPV6_RADVD_CFG"), "prefix"), 1);
       },
       "MIB_IPV6_RADVD_CFG.prefix: expected an array of 2 objects"},
      {"hexadecimal text with an odd digit",
       [](cJSON *i) {
         cJSON *hex = cJSON_CreateObject();
         // The length is even and the first byte is good, so only the z can cause the refusal.
         cJSON_AddStringToObject(hex, "hex", "ffz0");
         cJSON_ReplaceItemInObject(i, "MIB_PPPOE_USER", hex);
       },
       "MIB_PPPOE_USER.hex: \"ffz0\" is not hexadecimal, two digits a byte"},
      {"hexadecimal text cut in a byte",
       [](cJSON *i) {
         cJSON *hex = cJSON_CreateObject();
         cJSON_AddStringToObject(hex, "hex", "fff");
         cJSON_ReplaceItemInObject(i, "MIB_PPPOE_USER", hex);
       },
       "MIB_PPPOE_USER.hex: \"fff\" is not hexadecimal, two digits a byte"},
      {"hexadecimal text holding a NUL",
       [](cJSON *i) {
         cJSON *hex = cJSON_CreateObject();
         // A zero byte would end the text early: ff00ff would read back as the single byte ff.
         cJSON_AddStringToObject(hex, "hex", "ff00ff");
         cJSON_ReplaceItemInObject(cJSON_GetObjectItem(i, "MIB_IPV6_DNSV6_CFG"), "routerName", hex);
       },
       "MIB_IPV6_DNSV6_CFG.routerName.hex: a text holds no NUL byte (00)"},
      {"hexadecimal text over the capacity",
       [](cJSON *i) {
         cJSON *hex = cJSON_CreateObject();
         // The limit counts decoded bytes and not digits: 128 digits make 64 bytes, one more than
         // the 63 that fit.
         cJSON_AddStringToObject(hex, "hex", std::string(128, 'f').c_str());
         cJSON_ReplaceItemInObject(i, "MIB_PPPOE_PASS", hex);
       },
       "MIB_PPPOE_PASS: text of 64 characters does not fit (at most 63)"},
      {"an object that is no hexadecimal text",
       [](cJSON *i) {
         cJSON *hex = cJSON_CreateObject();
         cJSON_AddStringToObject(hex, "hex", "ff");
         // A second key beside "hex" is enough for the object not to count as a text.
         cJSON_AddStringToObject(hex, "more", "");
         cJSON_ReplaceItemInObject(i, "MIB_PPPOE_USER", hex);
       },
       "MIB_PPPOE_USER: expected a string or {\"hex\": \"...\"}"},
      {"integer given as a record",
       [](cJSON *i) { cJSON_ReplaceItemInObject(i, "MIB_IPV6_DNSV6_CFG", cJSON_CreateNumber(0)); },
       "MIB_IPV6_DNSV6_CFG: expected an object of DnsV6CfgRecord fields, found a number"},
  };
  Store pristine;
  for (const BadFileCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case parses its own copy of the default file, so the damage of one does not carry over
    // to the next.
    cJSON *root = cJSON_Parse(pristine.toFileText().c_str());
    c.spoil(cJSON_GetObjectItem(root, "items"));
    char *text = cJSON_Print(root);
    writeFile(path_, text);
    free(text);
    cJSON_Delete(root);
    std::string before = readFile(path_);

    Store store;
    // The default, which the file carries too, is 1. Reading 7 after the refused load therefore
    // proves that neither the file's values nor the defaults replaced the working copy.
    int32_t wanEnable = 7;
    ASSERT_TRUE(store.set(MIB_IPV6_WAN_ENABLE, &wanEnable));
    std::string error;
    EXPECT_FALSE(store.loadFile(path_, &error));
    EXPECT_EQ(error, path_ + ": " + c.expected);
    EXPECT_EQ(store.getInt(MIB_IPV6_WAN_ENABLE), 7) << "the working copy is kept";
    EXPECT_EQ(readFile(path_), before);
  }
}

TEST_F(StoreFileTest, TextsOfAnyBytesAreWrittenAsUtf8JsonAndReadBackWhole) {
  struct Case {
    const char *what;
    std::string text;
    const char *written;  // the item's JSON form in the file
  };
  // A text that is valid UTF-8 stays a JSON string; one bad sequence turns the whole text into
  // hexadecimal, readable characters included: "ok" followed by e2 82 becomes 6f6be282. The
  // literal with the stray byte is split before its b, which would otherwise be read as another
  // digit of the \x escape.
  const Case cases[] = {
      {"plain", "alice", R"("alice")"},
      {"UTF-8 of two, three and four bytes", "\u00e9\u20ac\U0001f600",
       "\"\u00e9\u20ac\U0001f600\""},
      {"control characters, escaped by JSON (DEL needs no escape)", "a\x01\x1b\x7f",
       "\"a\\u0001\\u001b\x7f\""},
      {"bytes that are no UTF-8", "\xff\xfe", R"({"hex":"fffe"})"},
      {"a cut sequence", "ok\xe2\x82", R"({"hex":"6f6be282"})"},
      {"an overlong form", "\xc0\xaf", R"({"hex":"c0af"})"},
      {"a surrogate", "\xed\xa0\x80", R"({"hex":"eda080"})"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", R"({"hex":"f4908080"})"},
      {"a stray continuation byte",
       "a\x80"
       "b",
       R"({"hex":"618062"})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Every round builds a new Store with the same number of writes, so its generation equals that
    // of the file from the round before. With that file still there the commit would report
    // kNotNewer.
    unlink(path_.c_str());
    Store saved;
    ASSERT_TRUE(saved.set(MIB_PPPOE_USER, c.text.c_str()));
    DnsV6CfgRecord dns;
    ASSERT_TRUE(saved.get(MIB_IPV6_DNSV6_CFG, &dns));
    // Clears the bytes behind the text as well, so that the comparison of whole records below does
    // not depend on what the default left there.
    memset(dns.routerName, 0, sizeof dns.routerName);
    memcpy(dns.routerName, c.text.data(), c.text.size());
    ASSERT_TRUE(saved.set(MIB_IPV6_DNSV6_CFG, &dns));
    std::string error;
    ASSERT_EQ(commitStoreFile(path_, saved, &error), CommitOutcome::kWritten) << error;

    std::string file = readFile(path_);
    // Holds for the cases with invalid bytes too, since those reach the file only as hexadecimal
    // digits.
    EXPECT_TRUE(isValidUtf8(file));
    cJSON *root = cJSON_Parse(file.c_str());
    ASSERT_NE(root, nullptr);
    const cJSON *items = cJSON_GetObjectItem(root, "items");
    char *user = cJSON_PrintUnformatted(cJSON_GetObjectItem(items, "MIB_PPPOE_USER"));
    char *name = cJSON_PrintUnformatted(
        cJSON_GetObjectItem(cJSON_GetObjectItem(items, "MIB_IPV6_DNSV6_CFG"), "routerName"));
    EXPECT_STREQ(user, c.written);
    EXPECT_STREQ(name, c.written) << "a record's text field takes the same forms";
    free(user);
    free(name);
    cJSON_Delete(root);

    Store loaded;
    ASSERT_TRUE(loaded.loadFile(path_, &error)) << error;
    EXPECT_EQ(*loaded.value(MIB_PPPOE_USER), Value(c.text.begin(), c.text.end()));
    EXPECT_EQ(*loaded.value(MIB_IPV6_DNSV6_CFG), *saved.value(MIB_IPV6_DNSV6_CFG));
  }
  // A string of raw bytes, as a file of an earlier host holds them, is still read.
  std::string old = Store().toFileText();
  // Relies on cJSON_Print putting a tab after the colon and on the user name being empty by
  // default; the assertion below catches a change in either.
  size_t at = old.find("\"MIB_PPPOE_USER\":\t\"\"");
  ASSERT_NE(at, std::string::npos);
  // The length counted stops after the opening quote, so the byte 0xff lands between the two
  // quotes and the file is no longer valid UTF-8.
  old.insert(at + strlen("\"MIB_PPPOE_USER\":\t\""), "\xff");
  writeFile(path_, old);
  Store loaded;
  std::string error;
  ASSERT_TRUE(loaded.loadFile(path_, &error)) << error;
  EXPECT_EQ(*loaded.value(MIB_PPPOE_USER), Value{0xff});
}

TEST_F(StoreFileTest, FileThatIsNoStoreIsRefused) {
  // The two bad generations lie on either side of the range: -2 below zero, and 9007199254740992,
  // which is 2^53 and one above the highest allowed.
  const std::pair<const char *, const char *> cases[] = {
      {"{\"generation\": 1, \"items\": {", "not valid JSON (near line 1)"},
      {"{\"generation\": 1, \"items\": {}, \"extra\": 0}",
       "unknown key \"extra\" (expected \"generation\" and \"items\")"},
      {"{\"items\": {}}", "missing \"generation\""},
      {"{\"generation\": -2, \"items\": {}}",
       "\"generation\" must be a whole number from 0 to 9007199254740991 (2^53 - 1)"},
      {"{\"generation\": 9007199254740992, \"items\": {}}",
       "\"generation\" must be a whole number from 0 to 9007199254740991 (2^53 - 1)"},
  };
  for (const auto &[text, expected] : cases) {
    writeFile(path_, text);
    Store store;
    std::string error;
    EXPECT_FALSE(store.loadFile(path_, &error)) << text;
    EXPECT_EQ(error, path_ + ": " + expected) << text;
  }
}

TEST_F(StoreFileTest, TheHighestExactGenerationRoundTripsAndNoneAboveIsWritten) {
  // One below the limit, so that the single write that follows brings the generation exactly to
  // it.
  writeFile(path_, "{\"generation\": 9007199254740990, \"items\": {}}");
  Store store;
  std::string error;
  ASSERT_TRUE(store.loadFile(path_, &error)) << error;
  int32_t mtu = 1400;
  ASSERT_TRUE(store.set(MIB_PPPOE_MTU, &mtu));
  ASSERT_EQ(store.generation(), kMaxGeneration);
  ASSERT_EQ(commitStoreFile(path_, store, &error), CommitOutcome::kWritten) << error;
  EXPECT_EQ(storeFileGeneration(path_), kMaxGeneration);
  mtu = 1300;
  // The store itself accepts the write and counts on to 2^53; it is the commit that refuses.
  ASSERT_TRUE(store.set(MIB_PPPOE_MTU, &mtu));
  EXPECT_EQ(commitStoreFile(path_, store, &error), CommitOutcome::kFailed);
  EXPECT_EQ(error,
            "generation 9007199254740992 is above 9007199254740991 (2^53 - 1), which the "
            "file cannot hold exactly");
  Store reloaded;
  ASSERT_TRUE(reloaded.loadFile(path_, &error)) << error;
  // The value of the last good commit: the failed one left the file with 1400 and not 1300.
  EXPECT_EQ(reloaded.getInt(MIB_PPPOE_MTU), 1400);
}

TEST_F(StoreFileTest, AStoreFileOverTheSizeLimitIsRefusedUnread) {
  // Trailing spaces are valid JSON, so the size alone can be the reason for the refusal.
  writeFile(path_, "{\"generation\": 1, \"items\": {}}" + std::string(kMaxStoreFileBytes, ' '));
  Store store;
  std::string error;
  EXPECT_FALSE(store.loadFile(path_, &error));
  EXPECT_EQ(error, path_ + " is over 1048576 bytes, far more than a store file holds");
  // The JSON text has 30 characters, so with the limit less 31 spaces the file is one byte under
  // the limit and must load.
  writeFile(path_,
            "{\"generation\": 1, \"items\": {}}" + std::string(kMaxStoreFileBytes - 31, ' '));
  EXPECT_TRUE(store.loadFile(path_, &error)) << error;
}

TEST_F(StoreFileTest, ItemsLeftOutOfTheFileKeepTheirFactoryDefaults) {
  writeFile(path_, "{\"generation\": 9, \"items\": {\"MIB_IPV6_STATIC_MTU\": 1280}}");
  Store store;
  std::string error;
  ASSERT_TRUE(store.loadFile(path_, &error)) << error;
  EXPECT_EQ(store.generation(), 9);
  EXPECT_EQ(store.getInt(MIB_IPV6_STATIC_MTU), 1280);
  // A record that the file does not name must equal that of a newly made Store in all its bytes.
  EXPECT_EQ(*store.value(MIB_IPV6_RADVD_CFG), *Store().value(MIB_IPV6_RADVD_CFG));
}

// The store as the module reaches it through the platform functions: the rules the tests'
// stand-in store keeps too.
TEST(StoreApmibTest, KeepsTheRulesOfEveryStore) {
  // The callback puts a default store in the place of the one that the apmib functions work on.
  fake::runStoreCases([] { runtime().store = Store(); });
}

// Every text item filled to its width through apmib_set, then one character more: what the file
// keeps loads again as the text that fitted, so no write the store took can make its file refuse
// to load.
TEST_F(StoreFileTest, TextsAtAndBeyondTheirWidthRoundTripThroughTheFile) {
  // The assignments to |store| below replace the contents of the runtime's store, so this
  // reference stays valid and apmib_set and apmib_get see each change.
  Store &store = runtime().store;
  store = Store();
  std::map<int, std::string> fitted;
  for (const MibItem &item : kMibCatalogue) {
    if (item.kind != MibKind::kText) continue;
    std::string fits(item.size - 1, static_cast<char>('a' + item.id % 26));
    std::string over(item.size, 'z');
    EXPECT_NE(apmib_set(item.id, fits.data()), 0) << item.name;
    // Tried after the text that fits, so a refused write that still altered the item would show in
    // the final comparison. The apmib functions return 0 for failure.
    EXPECT_EQ(apmib_set(item.id, over.data()), 0) << item.name;
    fitted[item.id] = fits;
  }
  // Without this the test would pass with nothing checked if the catalogue had no text items.
  ASSERT_FALSE(fitted.empty());
  std::string error;
  ASSERT_EQ(commitStoreFile(path_, store, &error), CommitOutcome::kWritten) << error;
  // Back to the defaults, so that the texts read below can come only from the file.
  store = Store();
  ASSERT_TRUE(store.loadFile(path_, &error)) << error;
  for (const auto &[id, text] : fitted) {
    // The filler is not zero, so the terminator that ends the comparison below has to come from
    // apmib_get.
    std::vector<char> back(text.size() + 2, '\x5a');
    EXPECT_NE(apmib_get(id, back.data()), 0) << id;
    EXPECT_EQ(std::string(back.data()), text) << id;
  }
}

// A record's text field has no terminator of its own when the module fills all its bytes (the
// record is written whole); the file keeps the text that fits with its terminator, and loads.
TEST_F(StoreFileTest, RecordTextFieldsFilledToTheirLastByteLoadAgainCutByOne) {
  Store &store = runtime().store;
  store = Store();
  int tried = 0;
  for (const MibItem &item : kMibCatalogue) {
    if (item.kind != MibKind::kRecord) continue;
    for (size_t i = 0; i < item.layout->fieldCount; ++i) {
      const RecordField &f = item.layout->fields[i];
      if (f.kind != FieldKind::kText) continue;
      SCOPED_TRACE(std::string(item.name) + "." + f.name);
      std::vector<uint8_t> record(item.size);
      ASSERT_NE(apmib_get(item.id, record.data()), 0);
      std::vector<uint8_t> filled = record;
      // Overwrites the field's last byte too, where the terminator would be. The untouched copy in
      // |record| serves to restore the item afterwards.
      memset(filled.data() + f.offset, 'q', f.width);
      ASSERT_NE(apmib_set(item.id, filled.data()), 0);
      std::string error;
      // No unlink is needed between rounds: each accepted apmib_set raises the generation, so the
      // store is newer than the file that the round before left.
      ASSERT_EQ(commitStoreFile(path_, store, &error), CommitOutcome::kWritten) << error;
      Store loaded;
      ASSERT_TRUE(loaded.loadFile(path_, &error)) << error;
      const Value *back = loaded.value(item.id);
      ASSERT_NE(back, nullptr);
      // Built with an explicit length, so the final NUL is part of the comparison: a field of 32
      // bytes must come back as 31 times q and one zero.
      std::string field(reinterpret_cast<const char *>(back->data()) + f.offset, f.width);
      EXPECT_EQ(field, std::string(f.width - 1, 'q') + '\0');
      ASSERT_NE(apmib_set(item.id, record.data()), 0);  // the next field from the defaults
      ++tried;
    }
  }
  EXPECT_GT(tried, 0);
}

TEST(StoreApmibTest, UnknownIdsAndOverlongTextsFailAndChangeNothing) {
  Store &store = runtime().store;
  store = Store();
  // Taken after the reset; the check further down counts from here.
  int64_t generation = store.generation();
  char buf[400];
  memset(buf, 0x5a, sizeof buf);
  EXPECT_EQ(apmib_get(999, buf), 0);
  EXPECT_EQ(static_cast<unsigned char>(buf[0]), 0x5au) << "buffer untouched";
  EXPECT_EQ(apmib_set(999, buf), 0);
  EXPECT_EQ(store.value(999), nullptr);

  std::string fits(kIPv6TextCapacity - 1, 'a');
  std::string over(kIPv6TextCapacity, 'b');
  EXPECT_NE(apmib_set(MIB_IPV6_STATIC_GW, fits.data()), 0);
  EXPECT_EQ(apmib_set(MIB_IPV6_STATIC_GW, over.data()), 0);
  std::string pppoeOver(kPppoeTextCapacity, 'c');
  EXPECT_EQ(apmib_set(MIB_PPPOE_PASS, pppoeOver.data()), 0);
  // Of the four apmib_set calls so far, the unknown id and the two overlong texts are refused, and
  // a refused write does not raise the generation.
  EXPECT_EQ(store.generation(), generation + 1) << "only the write that fitted counts";

  // Filled again so that the text compared below must have been written by this read. It also
  // shows that the refused run of b characters did not replace the a characters.
  memset(buf, 0x5a, sizeof buf);
  EXPECT_NE(apmib_get(MIB_IPV6_STATIC_GW, buf), 0);
  EXPECT_EQ(std::string(buf), fits) << "a later read sees the write before any commit";

  int32_t mtu = 1280;
  EXPECT_NE(apmib_set(MIB_IPV6_STATIC_MTU, &mtu), 0);
  int32_t back = 0;
  EXPECT_NE(apmib_get(MIB_IPV6_STATIC_MTU, &back), 0);
  EXPECT_EQ(back, 1280);
}

}  // namespace
}  // namespace devhost
