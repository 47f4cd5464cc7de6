#pragma once
#include <cstddef>
#include <list>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>

namespace tessary::sync {

// A map that iterates in insertion order, as the engine's maps of boxes and operations do:
// replacing a value keeps its place, lookups and removals cost O(1).
template <typename Key, typename Value>
class OrderedMap {
 public:
  using value_type = std::pair<const Key, Value>;
  using iterator = typename std::list<value_type>::iterator;
  using const_iterator = typename std::list<value_type>::const_iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<std::pair<Key, Value>> items) {
    for (auto& item : items) set(item.first, item.second);
  }
  OrderedMap(const OrderedMap& other) : items_(other.items_) { reindex(); }
  OrderedMap(OrderedMap&& other) noexcept = default;
  OrderedMap& operator=(const OrderedMap& other) {
    if (this != &other) {
      // Keys are const: the list is rebuilt, never assigned element by element.
      items_ = std::list<value_type>(other.items_);
      reindex();
    }
    return *this;
  }
  OrderedMap& operator=(OrderedMap&& other) noexcept = default;

  // Replaces the value of an existing key in place, or appends a new key at the end.
  Value& set(const Key& key, Value value) {
    if (auto found = index_.find(key); found != index_.end()) {
      found->second->second = std::move(value);
      return found->second->second;
    }
    items_.emplace_back(key, std::move(value));
    auto last = std::prev(items_.end());
    index_.emplace(key, last);
    return last->second;
  }

  bool erase(const Key& key) {
    auto found = index_.find(key);
    if (found == index_.end()) return false;
    items_.erase(found->second);
    index_.erase(found);
    return true;
  }

  Value* find(const Key& key) {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &found->second->second;
  }
  const Value* find(const Key& key) const {
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : &found->second->second;
  }
  bool contains(const Key& key) const { return index_.contains(key); }
  Value& at(const Key& key) {
    if (auto* value = find(key)) return *value;
    throw std::out_of_range("OrderedMap::at");
  }
  const Value& at(const Key& key) const {
    if (const auto* value = find(key)) return *value;
    throw std::out_of_range("OrderedMap::at");
  }

  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  void clear() noexcept {
    items_.clear();
    index_.clear();
  }

  iterator begin() noexcept { return items_.begin(); }
  iterator end() noexcept { return items_.end(); }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }

  friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a.items_ == b.items_; }

 private:
  void reindex() {
    index_.clear();
    index_.reserve(items_.size());
    for (auto it = items_.begin(); it != items_.end(); ++it) index_.emplace(it->first, it);
  }

  std::list<value_type> items_;
  std::unordered_map<Key, iterator> index_;
};

}  // namespace tessary::sync
