// Helpers shared by the readout tests: the one get reply parsed with cJSON, and the ids the
// store was asked for.
#ifndef IPV6_TESTS_PLATFORM_READOUT_TEST_SUPPORT_H_
#define IPV6_TESTS_PLATFORM_READOUT_TEST_SUPPORT_H_

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/platform/test_platform.h"

namespace readout_test {

struct JsonDeleter {
  void operator()(cJSON *json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

// Parses the only get reply sent; fails the test (and gives null) when there is not exactly one,
// when it does not parse, or when it is not the formatted form of what it holds.
inline Json onlyReply(void *conn, void *route) {
  const std::vector<fake::GetReply> &replies = fake::host().getReplies;
  EXPECT_EQ(replies.size(), 1u);
  if (replies.size() != 1) return nullptr;
  EXPECT_EQ(replies[0].conn, conn);
  EXPECT_EQ(replies[0].route, route);
  Json json(cJSON_Parse(replies[0].json.c_str()));
  EXPECT_NE(json, nullptr) << replies[0].json;
  if (json == nullptr) return nullptr;
  EXPECT_TRUE(cJSON_IsObject(json.get()));
  char *printed = cJSON_Print(json.get());
  EXPECT_EQ(replies[0].json, printed) << "the reply is the formatted form";
  free(printed);
  return json;
}

inline std::vector<std::string> keysOf(const cJSON *object) {
  std::vector<std::string> keys;
  for (const cJSON *item = object->child; item != nullptr; item = item->next) {
    keys.push_back(item->string);
  }
  return keys;
}

// The string value of |key|; fails when it is absent or not a string.
inline std::string text(const cJSON *object, const char *key) {
  const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
  EXPECT_TRUE(cJSON_IsString(item)) << key;
  return cJSON_IsString(item) ? item->valuestring : "<not a string>";
}

// The number value of |key|; fails when it is absent or not a number.
inline double number(const cJSON *object, const char *key) {
  const cJSON *item = cJSON_GetObjectItemCaseSensitive(object, key);
  EXPECT_TRUE(cJSON_IsNumber(item)) << key;
  return cJSON_IsNumber(item) ? item->valuedouble : -12345.5;
}

inline bool has(const cJSON *object, const char *key) {
  return cJSON_GetObjectItemCaseSensitive(object, key) != nullptr;
}

inline std::vector<int> idsRead() {
  std::vector<int> ids;
  for (const tp::StoreCall &op : tp::storeCalls()) {
    if (!op.isSet) ids.push_back(op.id);
  }
  return ids;
}

}  // namespace readout_test

#endif  // IPV6_TESTS_PLATFORM_READOUT_TEST_SUPPORT_H_
