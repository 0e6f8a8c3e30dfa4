/* The public header compiles as C, and its records and entry-point types can
   be used from C the way a binding uses them. */

#include <string.h>

#include "platform/lorquin/lorquin_api.h"

int lorquin_api_c_check(lq_put_fn put, int32_t connection, int32_t object) {
  lq_message_descriptor descriptor;
  lq_put_options options;
  memset(&descriptor, 0, sizeof descriptor);
  memcpy(descriptor.tag, LQ_MESSAGE_DESCRIPTOR_TAG, 4);
  descriptor.version = LQ_MESSAGE_DESCRIPTOR_VERSION_1;
  memset(&options, 0, sizeof options);
  memcpy(options.tag, LQ_PUT_OPTIONS_TAG, 4);
  options.version = LQ_PUT_OPTIONS_VERSION_1;
  options.options = LQ_PUT_SYNCPOINT;
  int32_t completionCode = LQ_CC_FAILED;
  int32_t reason = LQ_RC_NONE;
  put(connection, object, &descriptor, &options, 1, "x", &completionCode, &reason);
  return completionCode == LQ_CC_OK ? 0 : reason;
}
