#include "spotgram/output_names.hpp"

#include <fmt/format.h>
#include <limits.h>

#include <map>
#include <set>

#include "io/files.hpp"

namespace spotgram {

namespace {
// The longest suffix the converter adds to a stem ("_pitchmask.jpg"), and
// room for a "-N" that names a stem apart.
constexpr std::size_t SUFFIX_ROOM = 14 + 8;

// A stem cut (at a character boundary) so that every output name fits in a
// folder entry.
std::string fitting(std::string stem) {
    if (stem.size() + SUFFIX_ROOM <= NAME_MAX) return stem;
    std::size_t cut = NAME_MAX - SUFFIX_ROOM;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
    return stem;
}
}  // namespace

std::vector<std::string> output_stems(const std::vector<std::filesystem::path>& photos) {
    std::vector<std::string> out;
    std::set<std::string> taken;
    std::map<std::string, std::string> by_file;  // resolved photo -> its stem
    for (const auto& photo : photos) {
        const std::string key = io::resolved_key(photo);
        if (auto it = by_file.find(key); it != by_file.end()) {
            out.push_back(it->second);
            continue;
        }
        const std::string stem = fitting(photo.stem().string());
        std::string name = stem;
        for (int n = 2; taken.count(name); ++n) name = fmt::format("{}-{}", stem, n);
        taken.insert(name);
        by_file[key] = name;
        out.push_back(name);
    }
    return out;
}

}  // namespace spotgram
