// The two reply forms that the handlers end with.
#ifndef IPV6_MODULE_REPLY_H_
#define IPV6_MODULE_REPLY_H_

#include <cjson/cJSON.h>
#include <stdint.h>

// Wait seconds of the set replies.
constexpr const char kWaitNone[] = "0";
constexpr const char kWaitShort[] = "30";
constexpr const char kWaitWan[] = "45";

// Sends the set reply with |wait| and "reserv"; returns websSetCfgResponse's result.
int sendSetReply(void *conn, void *route, const char *wait);

// Prints |object| in the formatted form, sends it with websGetCfgResponse, releases the text and
// then deletes |object| (always, so the caller never touches it again). Returns 0, or -1 with no
// reply when the object cannot be printed.
int sendGetReply(void *conn, void *route, cJSON *object);

// cJSON takes doubles; these keep the signed/unsigned rule of the replies in one place. |key|
// must outlive |object|: a constant.
void addSignedNumber(cJSON *object, const char *key, int32_t value);
void addUnsignedNumber(cJSON *object, const char *key, uint32_t value);
void addText(cJSON *object, const char *key, const char *text);

#endif  // IPV6_MODULE_REPLY_H_
