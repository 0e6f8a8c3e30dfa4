#pragma once
// Administration bags: lists of items (integers, strings and nested bags),
// each under a selector, found by selector and index in the order added,
// plus the attributes an inquiry asks for. Callers hold bags by handle; the
// nested bags of a response belong to it, get handles when first asked for
// and go with it. All bags of the process live in one table behind one lock.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/lorquin/completion.h"
#include "platform/lorquin/handle_map.h"

namespace nlx::lorquin {

struct Bag;

// One item: an integer, a string or a nested bag.
struct BagItem {
  enum class Type { Integer, String, Bag };

  static BagItem ofInteger(int32_t selector, int32_t value);
  static BagItem ofString(int32_t selector, std::string value);
  static BagItem ofBag(int32_t selector, std::shared_ptr<Bag> value);

  int32_t selector = 0;
  Type type = Type::Integer;
  int32_t integer = 0;
  std::string text;
  std::shared_ptr<Bag> bag;
};

struct Bag {
  int32_t options = 0;
  std::vector<BagItem> items;
  std::vector<int32_t> inquiries;  // attributes asked for, in the order added
  int32_t handle = 0;              // 0 until a caller holds it
  bool nested = false;

  // The number of items of `selector`.
  int32_t count(int32_t selector) const;
  // The item at `index` among those of `selector`; null when there is none.
  const BagItem* find(int32_t selector, int32_t index) const;
  // The first string of `selector`; null when there is none.
  const std::string* firstString(int32_t selector) const;
};

class BagTable {
 public:
  // The one table of the loaded library.
  static BagTable& instance();

  // Creates an empty bag (LQ_BAG_STANDARD or LQ_BAG_ADMIN).
  Completion create(int32_t options, int32_t& handle);
  // Deletes a bag a caller created, with its nested bags.
  Completion remove(int32_t handle);

  // Appends an item; the negative selectors are the library's own.
  Completion addInteger(int32_t handle, int32_t selector, int32_t value);
  Completion addString(int32_t handle, int32_t selector, std::string text);
  Completion addInquiry(int32_t handle, int32_t selector);

  // The number of items of `selector`; inquiries are not items.
  Completion count(int32_t handle, int32_t selector, int32_t& count);
  // The integer or string at `index` (from 0) among the items of `selector`:
  // LQ_RC_INDEX_NOT_VALID, LQ_RC_ITEM_NOT_PRESENT or LQ_RC_ITEM_WRONG_TYPE when it is not there.
  Completion inquireInteger(int32_t handle, int32_t selector, int32_t index, int32_t& value);
  Completion inquireString(int32_t handle, int32_t selector, int32_t index, std::string& text);
  // The handle of a nested bag, the same every time it is asked for.
  Completion inquireBag(int32_t handle, int32_t selector, int32_t index, int32_t& nested);

  // A copy of the bag's items and inquiries, to read without the lock.
  Completion copy(int32_t handle, Bag& copy);
  // Whether the bag exists: LQ_RC_BAG_HANDLE_NOT_VALID when it does not.
  Completion check(int32_t handle);
  // Replaces the bag's items (and drops its inquiries); the nested bags it held go.
  Completion replaceItems(int32_t handle, std::vector<BagItem> items);

 private:
  // The bag of `handle`, or null; the lock is held.
  Bag* bagOf(int32_t handle);
  // The item at `index` among those of `selector`, with the completion when there is none.
  Completion itemOf(int32_t handle, int32_t selector, int32_t index, const BagItem*& item);
  // Gives up the handles of the nested bags in `items`, at any depth.
  void forgetNested(const std::vector<BagItem>& items);

  std::mutex mutex_;
  HandleMap<std::shared_ptr<Bag>> bags_;
};

}  // namespace nlx::lorquin
