// The landmarks a user has placed on a photo.
#pragma once

#include <opencv2/core.hpp>

#include "io/ordered_map.hpp"

namespace calibration {

// A placed landmark: its catalogue point in field metres and where it lies
// in the photo (image pixels).
struct Landmark {
    cv::Point2d field;
    cv::Point2d image;
    friend bool operator==(const Landmark&, const Landmark&) = default;
};

// Landmark name -> Landmark in first-placement order. Re-setting a name
// keeps its place; erasing removes it.
using LandmarkMap = io::InsertionOrderedMap<Landmark>;

}  // namespace calibration
