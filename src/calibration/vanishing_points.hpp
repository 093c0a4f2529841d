// The pitch search's second stage: the photo's lines grouped by the two
// vanishing points of the pitch's directions of parallel lines.
#pragma once

#include <opencv2/core.hpp>
#include <utility>
#include <vector>

#include "calibration/search_lines.hpp"

namespace calibration {

struct Family {
    std::vector<int> lines;   // indices into the image lines
    bool concurrent = false;  // the lines share a vanishing point
};

// sin of the angle between a line and the direction from its middle to `v`.
double vp_misfit(const ImageLine& line, const cv::Vec3d& v);

// Touchline direction first: the family nearer to horizontal in the photo.
void touchlines_first(const std::vector<ImageLine>& lines, std::pair<Family, Family>& fams);

// The vanishing point that the most painted length passes through, then the
// next among the rest (one direction may hold a single line).
std::pair<Family, Family> group_by_vanishing_points(const std::vector<ImageLine>& lines);

// Pairs of directions the pitch's lines may follow, best supported first,
// at most `max_pairs` (see the definition).
std::vector<std::pair<Family, Family>> direction_pairings(const std::vector<ImageLine>& lines,
                                                          cv::Size size, std::size_t max_pairs);

}  // namespace calibration
