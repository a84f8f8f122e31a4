#include "module/reply.h"

#include <stdio.h>
#include <stdlib.h>

#include "platform/platform.h"

int sendSetReply(void *conn, void *route, const char *wait) {
  return websSetCfgResponse(conn, route, wait, "reserv");
}

int sendGetReply(void *conn, void *route, cJSON *object) {
  char *text = cJSON_Print(object);
  if (text == nullptr) {
    cJSON_Delete(object);
    return -1;
  }
  websGetCfgResponse(conn, route, text);
  free(text);
  cJSON_Delete(object);
  return 0;
}

void addSignedNumber(cJSON *object, const char *key, int32_t value) {
  cJSON_AddItemToObject(object, key, cJSON_CreateNumber(static_cast<double>(value)));
}

void addUnsignedNumber(cJSON *object, const char *key, uint32_t value) {
  cJSON_AddItemToObject(object, key, cJSON_CreateNumber(static_cast<double>(value)));
}

void addText(cJSON *object, const char *key, const char *text) {
  cJSON_AddItemToObject(object, key, cJSON_CreateString(text));
}
