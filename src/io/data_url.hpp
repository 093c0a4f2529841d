// Pictures and colours as the page shows them: JPEG data URLs and
// "#rrggbb" colour text.
#pragma once

#include <opencv2/core.hpp>
#include <string>

#include "spotgram/core.hpp"

namespace interactive {

// "data:image/jpeg;base64,…" of a BGR picture at `quality`; empty for an
// empty picture or when encoding fails.
std::string bgr_to_data_url(const cv::Mat& image, int quality = 85);

// "#rrggbb", each channel clamped to 0..255.
std::string bgr_to_hex(spotgram::Bgr bgr);

}  // namespace interactive
