/*
 * Implements the parts of the queue abstraction that both products share. These are the Unicode
 * forms of receive and peek, the failure recording where each product's error path ends, the 7101E
 * exception and the commit-or-back-out helper. The factories and existence checks read queueType()
 * on every call, so a changed type applies to the next object made.
 */
#include "access/mq/queue.h"

#include "access/mq/lorquin_queue.h"
#include "access/mq/msmq_queue.h"
#include "access/mq/queue_type.h"
#include "foundation/ucstring.h"

namespace nlx {

QueueProduct queueProductOf(const UnicodeString& queueType) {
  return queueType == UnicodeString(u"msmq") ? QueueProduct::MessageQueuing : QueueProduct::Lorquin;
}

namespace {

// The body's bytes up to the first NUL, read in the default code page.
void toDefaultCodePage(const std::string& bytes, UnicodeString& out) {
  // c_str() stops the conversion at the first NUL byte of the body.
  out = UCString(bytes.c_str());
}

}  // namespace

int32_t CZMBMQ::ReceiveMessageAsUnicode(UnicodeString& out, int32_t waitMs) {
  std::string bytes;
  const int32_t result = ReceiveMessage(bytes, waitMs);
  // Converted whatever the result was, so `out` is always overwritten.
  toDefaultCodePage(bytes, out);
  return result;
}

int32_t CZMBMQ::PeekMsgAsUnicode(UnicodeString& out, int32_t waitMs) {
  std::string bytes;
  const int32_t result = PeekMsg(bytes, waitMs);
  toDefaultCodePage(bytes, out);
  return result;
}

int32_t CZMBMQ::recordFailure(const QueueFailureClass& found, int32_t reasonCode, const UnicodeString& reasonText,
                              std::initializer_list<RecordEntry> further) {
  errorRecord_.setSeverity(found.severity);
  errorRecord_.setReason(reasonCode, reasonText);
  errorRecord_.addText("", UnicodeString(found.categoryText), found.category, found.severity);
  for (const RecordEntry& entry : further) errorRecord_.addText("", entry.text, entry.code, entry.severity);
  // A severity of 3 or more throws a copy of the whole record, earlier entries included.
  if (found.severity >= 3) throw errorRecord_;
  return found.category;
}

NLXMQ_Exception unhandledQueueException() {
  return NLXMQ_Exception("", ErrorMessage::formatted(u"7101E", u"Unhandled exception in queue object"), 0,
                         UnicodeString(), 0, 4);
}

int32_t commitOrBackOut(CZMBMQ& queue) {
  if (queue.CommitTransaction() == queueresult::OK) return queueresult::OK;
  // The commit's failure is the one answered; a back-out that fails as well
  // changes nothing about that.
  queue.AbortTransaction();
  return queueresult::FAILED;
}

CZMBMQ* CZMBMQ::create(UnicodeString name, UnicodeString manager) {
  return create(queueProductOf(queueType()), std::move(name), std::move(manager));
}

CZMBMQ* CZMBMQ::create(QueueProduct product, UnicodeString name, UnicodeString manager) {
  if (product == QueueProduct::MessageQueuing) return new CZMBMSMQ(name, manager);
  return new CZMBLorquin(name, manager);
}

bool CZMBMQ::queueExists(UnicodeString name, UnicodeString manager) {
  return queueExists(queueProductOf(queueType()), std::move(name), std::move(manager));
}

bool CZMBMQ::queueExists(QueueProduct product, UnicodeString name, UnicodeString manager) {
  if (product == QueueProduct::MessageQueuing) return CZMBMSMQ::queueExists(name, manager);
  // The existence check splits "[...]" off as the queue constructor does.
  const int32_t open = name.indexOf(u'[');
  if (open >= 0) name.truncate(open);
  return CZMBLorquin::queueExists(name, manager);
}

}  // namespace nlx
