#include "detect_vision/combined_detector.hpp"

namespace detect_vision {

// Kept apart so that tests can build detectors on scripted back ends without
// linking the installed one in.
VisionCombinedDetector::VisionCombinedDetector(bool upper_body_only_)
    : VisionCombinedDetector(make_default_backend(), upper_body_only_) {}

}  // namespace detect_vision
