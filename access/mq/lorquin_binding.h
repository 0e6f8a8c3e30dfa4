#pragma once
// The one contact with the LorquinMQ client library. Neither program links
// against it: the first user of a process loads it by file name (the
// server-binding file, else the client-binding file) under a use count and
// resolves its 21 entry points by name; the system calls it only through the
// call-through functions below, which pass their arguments on unchanged and
// report nothing themselves (results come back in the completion code and
// reason). Loading and unloading are locked; the calls are not.

#include <cstdint>
#include <string>

#include "platform/lorquin/lorquin_api.h"

namespace nlx {

// Makes the library usable: one more user, and on the first the library is
// loaded and every entry resolved. Throws NLXMQ_Exception with code 40 when
// neither file loads, and code 41 when an entry is missing (the library is
// then unloaded again).
void loadLorquinLibrary();
// Gives one load back; at no users left the library is unloaded, so that the
// next load loads it anew.
void unloadLorquinLibrary();
// The address of `name` in the loaded library. Throws NLXMQ_Exception with
// the text "Failed to find function: " and the name, code 41.
void* resolveLorquinEntry(const char* name);
// Whether the library is loaded now.
bool lorquinLibraryLoaded();

// A point of first use (the queue constructor, the existence check, the
// status report): its first successful call loads the library and has it
// given back at process exit; a first call that fails is tried again at the
// next.
class LorquinFirstUse {
 public:
  void ensureLoaded();

 private:
  bool loaded_ = false;
};

// The files tried, in order; tests point them elsewhere. Empty restores the
// files built beside the programs.
void setLorquinLibraryFiles(const std::string& serverBinding, const std::string& clientBinding);

void lorquinBackOut(int32_t connection, int32_t* completionCode, int32_t* reason);
void lorquinClose(int32_t connection, int32_t* object, int32_t options, int32_t* completionCode, int32_t* reason);
void lorquinCommit(int32_t connection, int32_t* completionCode, int32_t* reason);
void lorquinConnect(const char* managerName, int32_t* connection, int32_t* completionCode, int32_t* reason);
void lorquinConnectWithOptions(const char* managerName, lq_connect_options* options, int32_t* connection,
                               int32_t* completionCode, int32_t* reason);
void lorquinDisconnect(int32_t* connection, int32_t* completionCode, int32_t* reason);
void lorquinGet(int32_t connection, int32_t object, lq_message_descriptor* descriptor, lq_get_options* options,
                int32_t bufferLength, void* buffer, int32_t* dataLength, int32_t* completionCode, int32_t* reason);
void lorquinOpen(int32_t connection, lq_object_descriptor* descriptor, int32_t options, int32_t* object,
                 int32_t* completionCode, int32_t* reason);
void lorquinPut(int32_t connection, int32_t object, lq_message_descriptor* descriptor, lq_put_options* options,
                int32_t dataLength, const void* data, int32_t* completionCode, int32_t* reason);
void lorquinAdminAddInquiry(int32_t bag, int32_t selector, int32_t* completionCode, int32_t* reason);
void lorquinAdminAddInteger(int32_t bag, int32_t selector, int32_t value, int32_t* completionCode, int32_t* reason);
void lorquinAdminAddString(int32_t bag, int32_t selector, int32_t length, const char* text, int32_t* completionCode,
                           int32_t* reason);
void lorquinAdminCountItems(int32_t bag, int32_t selector, int32_t* count, int32_t* completionCode, int32_t* reason);
void lorquinAdminCreateBag(int32_t options, int32_t* bag, int32_t* completionCode, int32_t* reason);
void lorquinAdminDeleteBag(int32_t* bag, int32_t* completionCode, int32_t* reason);
void lorquinAdminExecute(int32_t connection, int32_t command, int32_t optionsBag, int32_t requestBag,
                         int32_t responseBag, int32_t adminQueue, int32_t responseQueue, int32_t* completionCode,
                         int32_t* reason);
void lorquinAdminInquireBag(int32_t bag, int32_t selector, int32_t index, int32_t* nestedBag, int32_t* completionCode,
                            int32_t* reason);
void lorquinAdminInquireInteger(int32_t bag, int32_t selector, int32_t index, int32_t* value, int32_t* completionCode,
                                int32_t* reason);
void lorquinAdminInquireString(int32_t bag, int32_t selector, int32_t index, int32_t bufferLength, char* buffer,
                               int32_t* stringLength, int32_t* codedCharset, int32_t* completionCode, int32_t* reason);
void lorquinTrim(int32_t bufferLength, const char* buffer, char* trimmed, int32_t* completionCode, int32_t* reason);

}  // namespace nlx
