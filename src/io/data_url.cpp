// Pictures as the page shows them.
#include "io/data_url.hpp"

#include <vector>

#include "io/base64.hpp"
#include "io/jpeg_encode.hpp"

namespace io {

std::string bgr_to_data_url(const cv::Mat& image, int quality) {
    if (image.empty()) return "";
    std::vector<uchar> buf;
    if (!encode_jpeg(image, quality, buf)) return "";
    return "data:image/jpeg;base64," + encode_base64(buf.data(), buf.size());
}

}  // namespace io
