/*
 * Implements the administration bags and the process-wide table that holds them. The item
 * factories build the values, Bag looks items up by selector and position, and BagTable keeps bags
 * in a handle map of shared pointers behind one mutex. Each public table method takes the lock,
 * resolves the handle through bagOf, then reads or changes the bag and returns a Completion.
 * Nested bags get a handle only when inquireBag first asks for one, and forgetNested gives those
 * handles up when the parent is removed or its items are replaced.
 */
#include "platform/lorquin/admin_bag.h"

namespace nlx::lorquin {

BagItem BagItem::ofInteger(int32_t selector, int32_t value) {
  BagItem item;
  item.selector = selector;
  item.type = Type::Integer;
  item.integer = value;
  return item;
}

BagItem BagItem::ofString(int32_t selector, std::string value) {
  BagItem item;
  item.selector = selector;
  item.type = Type::String;
  item.text = std::move(value);
  return item;
}

BagItem BagItem::ofBag(int32_t selector, std::shared_ptr<Bag> value) {
  BagItem item;
  item.selector = selector;
  item.type = Type::Bag;
  item.bag = std::move(value);
  return item;
}

// Counts every item whose selector matches, so an unknown selector gives 0 rather than a failure.
int32_t Bag::count(int32_t selector) const {
  int32_t found = 0;
  for (const BagItem& item : items) found += item.selector == selector ? 1 : 0;
  return found;
}

// The index counts down only on matching items: with selectors 3, 5, 3, find(3, 1) sees the first
// 3 with index 1 (turned to 0), skips the 5, and returns the second 3. A negative index never
// meets 0, so it yields null.
const BagItem* Bag::find(int32_t selector, int32_t index) const {
  for (const BagItem& item : items) {
    if (item.selector == selector && index-- == 0) return &item;
  }
  return nullptr;
}

// Only the first item of the selector is looked at; when it is not a string the result is null,
// even if a later item of that selector is a string.
const std::string* Bag::firstString(int32_t selector) const {
  const BagItem* item = find(selector, 0);
  return item == nullptr || item->type != BagItem::Type::String ? nullptr : &item->text;
}

// A function-local static, built on the first call; the language makes that first construction
// happen once even across threads.
BagTable& BagTable::instance() {
  static BagTable table;
  return table;
}

Completion BagTable::create(int32_t options, int32_t& handle) {
  // Options are checked before the lock is taken, and `handle` is written only on success.
  if (options != LQ_BAG_STANDARD && options != LQ_BAG_ADMIN) return Completion::failed(LQ_RC_OPTIONS_NOT_VALID);
  auto bag = std::make_shared<Bag>();
  bag->options = options;
  std::lock_guard lock(mutex_);
  bag->handle = bags_.add(bag);
  handle = bag->handle;
  return Completion::ok();
}

Completion BagTable::remove(int32_t handle) {
  std::lock_guard lock(mutex_);
  const Bag* bag = bagOf(handle);
  if (bag == nullptr) return Completion::failed(LQ_RC_BAG_HANDLE_NOT_VALID);
  // A bag held inside another cannot be removed by its own handle; it goes only with the bag that
  // holds it.
  if (bag->nested) return Completion::failed(LQ_RC_BAG_NOT_DELETABLE);
  std::shared_ptr<Bag> removed;
  bags_.remove(handle, removed);
  // The removed bag's nested bags lose their handles at any depth, so none stays reachable after
  // its parent is gone.
  forgetNested(removed->items);
  return Completion::ok();
}

Completion BagTable::addInteger(int32_t handle, int32_t selector, int32_t value) {
  // The selector is checked before the handle, so a negative selector is reported even when the
  // handle is also bad.
  if (selector < 0) return Completion::failed(LQ_RC_SELECTOR_NOT_VALID);
  std::lock_guard lock(mutex_);
  Bag* bag = bagOf(handle);
  if (bag == nullptr) return Completion::failed(LQ_RC_BAG_HANDLE_NOT_VALID);
  bag->items.push_back(BagItem::ofInteger(selector, value));
  return Completion::ok();
}

Completion BagTable::addString(int32_t handle, int32_t selector, std::string text) {
  if (selector < 0) return Completion::failed(LQ_RC_SELECTOR_NOT_VALID);
  std::lock_guard lock(mutex_);
  Bag* bag = bagOf(handle);
  if (bag == nullptr) return Completion::failed(LQ_RC_BAG_HANDLE_NOT_VALID);
  bag->items.push_back(BagItem::ofString(selector, std::move(text)));
  return Completion::ok();
}

Completion BagTable::addInquiry(int32_t handle, int32_t selector) {
  if (selector < 0) return Completion::failed(LQ_RC_SELECTOR_NOT_VALID);
  std::lock_guard lock(mutex_);
  Bag* bag = bagOf(handle);
  if (bag == nullptr) return Completion::failed(LQ_RC_BAG_HANDLE_NOT_VALID);
  // Inquiries are kept apart from items, so count and the inquire methods never see them.
  bag->inquiries.push_back(selector);
  return Completion::ok();
}

Completion BagTable::count(int32_t handle, int32_t selector, int32_t& count) {
  std::lock_guard lock(mutex_);
  const Bag* bag = bagOf(handle);
  if (bag == nullptr) return Completion::failed(LQ_RC_BAG_HANDLE_NOT_VALID);
  count = bag->count(selector);
  return Completion::ok();
}

Completion BagTable::inquireInteger(int32_t handle, int32_t selector, int32_t index, int32_t& value) {
  std::lock_guard lock(mutex_);
  const BagItem* item = nullptr;
  const Completion found = itemOf(handle, selector, index, item);
  if (found.isFailed()) return found;
  if (item->type != BagItem::Type::Integer) return Completion::failed(LQ_RC_ITEM_WRONG_TYPE);
  value = item->integer;
  return Completion::ok();
}

Completion BagTable::inquireString(int32_t handle, int32_t selector, int32_t index, std::string& text) {
  std::lock_guard lock(mutex_);
  const BagItem* item = nullptr;
  const Completion found = itemOf(handle, selector, index, item);
  if (found.isFailed()) return found;
  if (item->type != BagItem::Type::String) return Completion::failed(LQ_RC_ITEM_WRONG_TYPE);
  text = item->text;
  return Completion::ok();
}

Completion BagTable::inquireBag(int32_t handle, int32_t selector, int32_t index, int32_t& nested) {
  std::lock_guard lock(mutex_);
  const BagItem* item = nullptr;
  const Completion found = itemOf(handle, selector, index, item);
  if (found.isFailed()) return found;
  if (item->type != BagItem::Type::Bag) return Completion::failed(LQ_RC_ITEM_WRONG_TYPE);
  // Handle 0 means no caller holds the nested bag yet; the first request adds it to the table, and
  // later requests return that same handle.
  if (item->bag->handle == 0) item->bag->handle = bags_.add(item->bag);
  nested = item->bag->handle;
  return Completion::ok();
}

Completion BagTable::copy(int32_t handle, Bag& copy) {
  std::lock_guard lock(mutex_);
  const Bag* bag = bagOf(handle);
  if (bag == nullptr) return Completion::failed(LQ_RC_BAG_HANDLE_NOT_VALID);
  copy.options = bag->options;
  // Copying the items copies their shared pointers, so nested bags are shared with the original,
  // not duplicated.
  copy.items = bag->items;
  copy.inquiries = bag->inquiries;
  return Completion::ok();
}

Completion BagTable::check(int32_t handle) {
  std::lock_guard lock(mutex_);
  return bagOf(handle) == nullptr ? Completion::failed(LQ_RC_BAG_HANDLE_NOT_VALID) : Completion::ok();
}

Completion BagTable::replaceItems(int32_t handle, std::vector<BagItem> items) {
  std::lock_guard lock(mutex_);
  Bag* bag = bagOf(handle);
  if (bag == nullptr) return Completion::failed(LQ_RC_BAG_HANDLE_NOT_VALID);
  // The old nested bags lose their handles before the new ones are marked nested, so none of the
  // new nested bags can then be removed on its own.
  forgetNested(bag->items);
  for (BagItem& item : items) {
    if (item.type == BagItem::Type::Bag) item.bag->nested = true;
  }
  bag->items = std::move(items);
  bag->inquiries.clear();
  return Completion::ok();
}

Bag* BagTable::bagOf(int32_t handle) {
  auto* bag = bags_.find(handle);
  return bag == nullptr ? nullptr : bag->get();
}

Completion BagTable::itemOf(int32_t handle, int32_t selector, int32_t index, const BagItem*& item) {
  const Bag* bag = bagOf(handle);
  if (bag == nullptr) return Completion::failed(LQ_RC_BAG_HANDLE_NOT_VALID);
  // The handle is checked before the index, so a bad handle is reported ahead of a negative index.
  if (index < 0) return Completion::failed(LQ_RC_INDEX_NOT_VALID);
  item = bag->find(selector, index);
  return item == nullptr ? Completion::failed(LQ_RC_ITEM_NOT_PRESENT) : Completion::ok();
}

void BagTable::forgetNested(const std::vector<BagItem>& items) {
  for (const BagItem& item : items) {
    if (item.type != BagItem::Type::Bag) continue;
    // Only bags that were given a handle are taken out of the table; the handle is reset to 0 to
    // show that none is held.
    if (item.bag->handle != 0) {
      std::shared_ptr<Bag> forgotten;
      bags_.remove(item.bag->handle, forgotten);
      item.bag->handle = 0;
    }
    // The recursion also enters bags that never had a handle, since bags nested inside them may
    // have one.
    forgetNested(item.bag->items);
  }
}

}  // namespace nlx::lorquin
