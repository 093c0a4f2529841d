// Pictures as the page shows them: JPEG data URLs.
#pragma once

#include <opencv2/core.hpp>
#include <string>

namespace io {

// "data:image/jpeg;base64,…" of a BGR picture at `quality`; empty for an
// empty picture or when encoding fails.
std::string bgr_to_data_url(const cv::Mat& image, int quality = 85);

}  // namespace io
