#pragma once
// Where the queue store lives: one directory, one SQLite file per queue
// manager and one for the Message Queuing side of the machine. Names are
// encoded into file names so that no name reaches outside the directory,
// and no manager name can produce the Message Queuing file's name.

#include <string>
#include <utility>
#include <vector>

namespace nlx::queuestore {

// The manager that an empty manager name stands for.
extern const char* const kDefaultManagerName;

// Which database of the directory a connection uses.
class StoreAddress {
 public:
  // The database of queue manager `name`; an empty name is kDefaultManagerName.
  static StoreAddress manager(const std::string& name);
  // The one database of the Message Queuing side.
  static StoreAddress messageQueuing();

  bool isMessageQueuing() const { return messageQueuing_; }
  // The manager's name (never empty); empty for the Message Queuing side.
  const std::string& managerName() const { return managerName_; }
  // The database's file name inside the store directory. Throws StoreError
  // (InvalidName) when the encoded manager name is too long for a file name.
  std::string fileName() const;

 private:
  StoreAddress(bool messageQueuing, std::string managerName)
      : messageQueuing_(messageQueuing), managerName_(std::move(managerName)) {}
  bool messageQueuing_;
  std::string managerName_;
};

// The store directory: $NLX_QUEUE_DIR when set and not empty, else
// $TMPDIR/nlx-queues, else /tmp/nlx-queues. Not created here.
std::string queueDirectory();

// The names of the managers that have a database in `directory`, sorted;
// empty when the directory does not exist.
std::vector<std::string> listManagers(const std::string& directory);

}  // namespace nlx::queuestore
