#include "platform/queuestore/queue_store.h"

#include <stdexcept>

namespace nlx::queuestore {

struct QueueStore::Impl {};

namespace {
[[noreturn]] void notBuilt() { throw std::logic_error("not built yet"); }
}  // namespace

QueueStore::QueueStore(const StoreAddress&, const std::string&) { notBuilt(); }
QueueStore::~QueueStore() = default;

const StoreAddress& QueueStore::address() const { notBuilt(); }
const std::string& QueueStore::path() const { notBuilt(); }
Result QueueStore::createQueue(const QueueDefinition&) { notBuilt(); }
Result QueueStore::deleteQueue(const std::string&, bool) { notBuilt(); }
std::optional<QueueInfo> QueueStore::queue(const std::string&) { notBuilt(); }
std::vector<QueueInfo> QueueStore::findQueuesByLabel(const std::string&) { notBuilt(); }
std::vector<QueueInfo> QueueStore::listQueues() { notBuilt(); }
Result QueueStore::setMaxDepth(const std::string&, int64_t) { notBuilt(); }
PutResult QueueStore::put(const std::string&, const OutgoingMessage&, bool) { notBuilt(); }
ReadResult QueueStore::get(const std::string&, const ReadOptions&) { notBuilt(); }
ReadResult QueueStore::browseFirst(const std::string&, const ReadOptions&) { notBuilt(); }
ReadResult QueueStore::browseNext(const std::string&, const Position&, const ReadOptions&) { notBuilt(); }
ReadResult QueueStore::getById(const std::string&, MessageId, const ReadOptions&) { notBuilt(); }
std::optional<std::vector<StoredMessage>> QueueStore::dump(const std::string&, std::size_t) { notBuilt(); }
bool QueueStore::inUnitOfWork() const { notBuilt(); }
void QueueStore::commit() { notBuilt(); }
void QueueStore::backOut() { notBuilt(); }
ControlState QueueStore::controlState() { notBuilt(); }
void QueueStore::setManagerStopped(bool) { notBuilt(); }
void QueueStore::setCommandServerStopped(bool) { notBuilt(); }
Result QueueStore::setManagerMaxMessageLength(int64_t) { notBuilt(); }
std::optional<int32_t> QueueStore::faultFor(std::string_view, std::string_view) { notBuilt(); }
int64_t QueueStore::addFault(const Fault&) { notBuilt(); }
int64_t QueueStore::removeFaults(const std::string&, const std::string&) { notBuilt(); }
int64_t QueueStore::clearFaults() { notBuilt(); }
std::vector<Fault> QueueStore::listFaults() { notBuilt(); }

}  // namespace nlx::queuestore
