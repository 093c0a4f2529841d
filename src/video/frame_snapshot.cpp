/*
 * Stores landmarks as name and value pairs, looked up by a linear search from the front. Setting
 * goes through that search, so a name is replaced in place or appended once.
 */
#include "video/frame_snapshot.hpp"

#include <algorithm>

namespace interactive {

Landmark* LandmarkMap::find(const std::string& name) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.first == name; });
    return it == entries_.end() ? nullptr : &it->second;
}

const Landmark* LandmarkMap::find(const std::string& name) const {
    // Shares the search above; the cast is harmless because that search modifies nothing.
    return const_cast<LandmarkMap*>(this)->find(name);
}

void LandmarkMap::set(const std::string& name, const Landmark& lm) {
    if (Landmark* existing = find(name)) {
        *existing = lm;
    } else {
        entries_.emplace_back(name, lm);
    }
}

bool LandmarkMap::erase(const std::string& name) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.first == name; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

}  // namespace interactive
