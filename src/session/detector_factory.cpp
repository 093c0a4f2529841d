// The real person detector for the session; kept apart so that a session
// built with a scripted detector does not pull the networks in.
#include <memory>

#include "detect_vision/combined_detector.hpp"
#include "session/api.hpp"

namespace session {

DetectorHandle make_vision_detector() {
    auto det = std::make_unique<detect_vision::VisionCombinedDetector>(true);
    DetectorHandle h;
    h.models = det->models_description();
    h.detector = std::move(det);
    return h;
}

}  // namespace session
