/*
 * Keeps the sightings of every label in a clip, proposes a label for a player who appears, and
 * works out afterwards which roles were wrong. observe and reserve fill the shared state; the
 * position queries and label_for read it, relying mostly on the latest sightings whose seen is not
 * empty. Sightings of a label must be added in time order, because the end of its list is taken as
 * the latest. settle is meant for a complete set of sightings: it runs settle_roles on each track
 * and returns the changes without applying them.
 */
#include "video/clip_identities.hpp"

#include <algorithm>
#include <limits>

namespace video {

namespace {

// Any other reading, the empty one included, is no vote: it counts neither for a role nor towards
// the total.
bool reads_a_team(const std::string& role) {
    return role == "team_a" || role == "team_b" || role == "ref";
}

// The role most readings in [b, e) name, how many name it, and how many
// readings there are.
struct Majority {
    std::string role;
    int count = 0, total = 0;
};

// On a tie the role that reached the count first stays, as only a strictly higher count replaces
// it: team_a, team_b, team_b, empty, team_a gives team_b with 2 of 4.
Majority majority(const std::vector<std::string>& seen, std::size_t b, std::size_t e) {
    std::map<std::string, int> n;
    Majority m;
    for (std::size_t k = b; k < e; ++k) {
        if (!reads_a_team(seen[k])) continue;
        ++m.total;
        const int c = ++n[seen[k]];
        if (c > m.count) {
            m.count = c;
            m.role = seen[k];
        }
    }
    return m;
}

// With a share of 0.7, 7 of 10 readings are enough. An empty stretch meets the share test (0 >=
// 0), so only a least of 1 or more rejects it.
bool clear(const Majority& m, int least, const TeamRules& rules) {
    return m.total >= least && m.count >= rules.share * m.total;
}

}  // namespace

std::vector<std::string> settle_roles(const std::vector<std::string>& seen,
                                      const std::string& given, const TeamRules& rules) {
    const std::size_t n = seen.size();
    std::vector<std::string> out(n, given);
    const Majority whole = majority(seen, 0, n);
    if (whole.total < rules.min_votes) return out;
    // Without a clear majority the given role stands in, and a split into two teams is still tried
    // below.
    const std::string single = clear(whole, rules.min_votes, rules) ? whole.role : given;
    int single_agree = 0;
    for (const auto& s : seen) single_agree += s == single ? 1 : 0;

    // Two stretches, each clearly another team's: the track changed person.
    // Of equal splits the latest wins, so frames read as nothing between the
    // two stretches keep the earlier team.
    // A split has to explain a stretch's worth of readings more than one team.
    std::size_t best_split = 0;
    // Example with min_segment 4 and share 0.6: ten team_a readings, then six team_b. One role
    // explains 10, so a split must explain 14; splitting at 10 explains all 16 and wins.
    int best_agree = single_agree + rules.min_segment;
    std::string left_role, right_role;
    // Starts at 1 so that neither side is empty, which also leaves 0 free to mean that no split
    // was found. Both sides are recounted for each split, so the work grows with the square of the
    // track length.
    for (std::size_t s = 1; s < n; ++s) {
        const Majority l = majority(seen, 0, s), r = majority(seen, s, n);
        if (!clear(l, rules.min_segment, rules) || !clear(r, rules.min_segment, rules) ||
            l.role == r.role)
            continue;
        if (l.count + r.count >= best_agree) {
            best_agree = l.count + r.count;
            best_split = s;
            left_role = l.role;
            right_role = r.role;
        }
    }
    if (best_split) {
        std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(best_split), left_role);
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(best_split), out.end(), right_role);
        return out;
    }
    std::fill(out.begin(), out.end(), single);
    return out;
}

ClipIdentities::ClipIdentities(LabelPools pools, ReturnRules rules)
    : pools_(std::move(pools)), rules_(rules) {}

// The pointer leads into pools_ and is null for a role that has no pool.
const std::vector<std::string>* ClipIdentities::pool_of(const std::string& role) const {
    for (const auto& [r, pool] : pools_)
        if (r == role) return &pool;
    return nullptr;
}

// An empty seen marks a sighting that no detection placed. Once a label has been passed with kept
// set, settle leaves its whole track alone, even if later calls pass false.
void ClipIdentities::observe(int frame, double time_s, const std::string& label,
                             const std::string& role, cv::Point2d at, const std::string& seen,
                             bool kept) {
    tracks_[label].push_back(Sighting{frame, time_s, role, at, seen});
    used_.insert(label);
    if (kept) kept_.insert(label);
}

// Blocks a label without giving it a track, so neither label_for nor settle hands it out as a new
// one.
void ClipIdentities::reserve(const std::string& label) {
    used_.insert(label);
}

namespace {
// Latest first, at most two, skipping sightings with an empty seen. The pointers lead into the
// container and hold only while it is unchanged.
template <class Sightings>
auto placed_backwards(const Sightings& s) {
    std::vector<const typename Sightings::value_type*> out;
    for (auto it = s.rbegin(); it != s.rend() && out.size() < 2; ++it)
        if (!it->seen.empty()) out.push_back(&*it);
    return out;
}
}  // namespace

// Extends the last two placed sightings in a straight line: (10, 20) at 1 s and (14, 20) at 2 s
// give 4 m/s, so (16, 20) at 2.5 s if the rules allow that gap and speed. Otherwise the last place
// is returned.
std::optional<cv::Point2d> ClipIdentities::expected_at(const std::string& label,
                                                       double time_s) const {
    const auto it = tracks_.find(label);
    if (it == tracks_.end()) return std::nullopt;
    const auto last = placed_backwards(it->second);
    if (last.empty()) return std::nullopt;
    const cv::Point2d at = last[0]->at;
    if (last.size() < 2 || time_s - last[0]->time_s > rules_.pace_horizon_s) return at;
    const double dt = last[0]->time_s - last[1]->time_s;
    // Two sightings at the same time would divide by zero, and two far apart say little about the
    // present pace.
    if (!(dt > 0) || dt > rules_.pace_window_s) return at;
    cv::Point2d pace = (last[0]->at - last[1]->at) / dt;
    const double speed = cv::norm(pace);
    // Caps the speed but keeps the direction: 12 m/s under a limit of 8 is scaled by 2/3.
    if (speed > rules_.speed_m_per_s) pace *= rules_.speed_m_per_s / speed;
    return at + pace * std::max(0.0, time_s - last[0]->time_s);
}

std::optional<double> ClipIdentities::reach(const std::string& label, double time_s) const {
    const auto gone = unseen_for(label, time_s);
    if (!gone) return std::nullopt;
    return rules_.speed_m_per_s * std::max(0.0, *gone) + rules_.margin_m;
}

// Negative when time_s lies before the last placed sighting, so reach clamps it to zero.
std::optional<double> ClipIdentities::unseen_for(const std::string& label, double time_s) const {
    const auto it = tracks_.find(label);
    if (it == tracks_.end()) return std::nullopt;
    const auto last = placed_backwards(it->second);
    if (last.empty()) return std::nullopt;
    return time_s - last[0]->time_s;
}

// Tries a returning player within reach, then an unused label, then the nearest returning player
// at any distance. The choice is not recorded: until observe or reserve is called with it, or it
// is in taken, a later call can return the same label.
std::optional<std::string> ClipIdentities::label_for(double time_s, const std::string& role,
                                                     cv::Point2d at,
                                                     const std::set<std::string>& taken) const {
    const auto* pool = pool_of(role);
    if (!pool) return std::nullopt;
    // The nearest of that role who is not on the frame: within reach, and
    // at any distance.
    const std::string *within = nullptr, *anywhere = nullptr;
    double nearest_within = std::numeric_limits<double>::infinity(), nearest = nearest_within;
    for (const auto& label : *pool) {
        if (taken.count(label)) continue;
        const auto it = tracks_.find(label);
        if (it == tracks_.end() || it->second.empty() || it->second.back().role != role) continue;
        // Where a detection last placed him, and since when he is gone.
        const auto placed = placed_backwards(it->second);
        const Sighting& last = placed.empty() ? it->second.back() : *placed[0];
        const double gone = std::max(0.0, time_s - last.time_s);
        const double d = cv::norm(at - last.at);
        if (d < nearest) {
            nearest = d;
            anywhere = &label;
        }
        // Tracked apart from the overall nearest, which may be out of reach. With 8 m/s and a 2 m
        // margin, a player 5 m away gone for 0 s reaches only 2 m, while one 9 m away gone for 1 s
        // reaches 10 m and is chosen.
        if (d <= rules_.speed_m_per_s * gone + rules_.margin_m && d < nearest_within) {
            nearest_within = d;
            within = &label;
        }
    }
    if (within) return *within;
    for (const auto& label : *pool)
        if (!used_.count(label) && !taken.count(label)) return label;
    if (anywhere) return *anywhere;
    return std::nullopt;
}

std::vector<ClipIdentities::Change> ClipIdentities::settle(const TeamRules& rules) const {
    std::vector<Change> out;
    // Starts from every label in use and grows with each one given out, so two changed stretches
    // never share a new label, even across tracks.
    std::set<std::string> handed_out = used_;
    for (const auto& [label, sightings] : tracks_) {
        if (sightings.empty() || kept_.count(label)) continue;
        std::vector<std::string> seen;
        for (const auto& s : sightings) seen.push_back(s.seen);
        const std::vector<std::string> roles = settle_roles(seen, sightings.front().role, rules);
        // Each stretch of frames that changes to one role shares one new label.
        std::string stretch_role, stretch_label;
        for (std::size_t k = 0; k < sightings.size(); ++k) {
            const Sighting& s = sightings[k];
            if (roles[k] == s.role) {
                // A sighting that already has the settled role ends the stretch, so a later change
                // to the same role takes another label.
                stretch_role.clear();
                continue;
            }
            if (roles[k] != stretch_role) {
                stretch_role = roles[k];
                stretch_label.clear();
                if (const auto* pool = pool_of(stretch_role))
                    for (const auto& l : *pool)
                        if (!handed_out.count(l)) {
                            stretch_label = l;
                            handed_out.insert(l);
                            break;
                        }
            }
            // The new label is empty when the role has no pool or its pool is used up; the role
            // change is still reported.
            out.push_back(Change{s.frame, label, roles[k], stretch_label});
        }
    }
    // Changes were gathered track by track and are put in frame order here; the order within one
    // frame is unspecified.
    std::sort(out.begin(), out.end(),
              [](const Change& a, const Change& b) { return a.frame < b.frame; });
    return out;
}

}  // namespace video
