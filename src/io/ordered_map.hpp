// A small map from names to values that keeps the order in which names were
// first set: landmarks are listed, and frames written, in that order.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace io {

template <typename Value>
class InsertionOrderedMap {
  public:
    using Entry = std::pair<std::string, Value>;

    const std::vector<Entry>& entries() const { return entries_; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    Value* find(const std::string& key) {
        auto it = position(key);
        return it == entries_.end() ? nullptr : &it->second;
    }
    const Value* find(const std::string& key) const {
        return const_cast<InsertionOrderedMap*>(this)->find(key);
    }

    // Inserts at the end, or replaces in place when the key is present.
    void set(const std::string& key, Value value) {
        if (Value* existing = find(key)) {
            *existing = std::move(value);
        } else {
            entries_.emplace_back(key, std::move(value));
        }
    }

    bool erase(const std::string& key) {
        auto it = position(key);
        if (it == entries_.end()) return false;
        entries_.erase(it);
        return true;
    }

    void clear() { entries_.clear(); }

    // Same names, values and order.
    friend bool operator==(const InsertionOrderedMap&, const InsertionOrderedMap&) = default;

  private:
    typename std::vector<Entry>::iterator position(const std::string& key) {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const Entry& e) { return e.first == key; });
    }

    std::vector<Entry> entries_;
};

}  // namespace io
