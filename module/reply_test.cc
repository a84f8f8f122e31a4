/*
 * Builds a reply with the three add helpers inside a handler, sends it through sendGetReply and
 * checks the connection, route and exact text that reached the fake host.
 */
#include "module/reply.h"

#include <cjson/cJSON.h>

#include "tests/platform/test_platform.h"

namespace {

using fake::host;

class ReplyTest : public tp::PlatformTest {};

TEST_F(ReplyTest, GetReplySendsTheFormattedTextThenReleasesIt) {
  auto handler = [](void *conn, void *, void *route) {
    cJSON *object = cJSON_CreateObject();
    addSignedNumber(object, "signed", -1);
    // Has the same 32 bits as the -1 above; the two print differently because only addSignedNumber
    // looks at the sign.
    addUnsignedNumber(object, "unsigned", 4294967295u);
    addText(object, "text", "x");
    return sendGetReply(conn, route, object);
  };
  tp::CallResult r = call(handler);
  EXPECT_EQ(r.result, 0);
  ASSERT_EQ(host().getReplies.size(), 1u);
  EXPECT_EQ(host().getReplies[0].conn, conn());
  EXPECT_EQ(host().getReplies[0].route, route());
  EXPECT_EQ(host().getReplies[0].json,
            "{\n\t\"signed\":\t-1,\n\t\"unsigned\":\t4294967295,\n\t\"text\":\t\"x\"\n}");
}

}  // namespace
