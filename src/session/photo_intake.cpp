/*
 * Reads a photo under a size cap and derives from it the image to analyse and then the mask, which
 * is computed from that analysis image.
 */
#include "session/photo_intake.hpp"

#include <filesystem>

#include "imaging/intake.hpp"

namespace session {

std::optional<AnalysedPhoto> read_and_analyse(const std::string& path, bool enhance,
                                              std::string& refusal) {
    auto img = imaging::read_image(std::filesystem::path(path), imaging::MAX_IMAGE_DIM, &refusal);
    if (!img || img->empty()) return std::nullopt;
    AnalysedPhoto r;
    r.bgr = *img;
    // The clone gives work its own pixels; plain cv::Mat assignment would share them with bgr.
    r.work = enhance ? imaging::enhance_image(r.bgr) : r.bgr.clone();
    r.mask = imaging::clipped_pitch_mask(r.work);  // one HSV conversion for both steps
    return r;
}

}  // namespace session
