// Pictures and colours as the page shows them.
#include "io/data_url.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "io/base64.hpp"
#include "io/jpeg_encode.hpp"

namespace interactive {

std::string bgr_to_data_url(const cv::Mat& image, int quality) {
    if (image.empty()) return "";
    std::vector<uchar> buf;
    if (!encode_jpeg(image, quality, buf)) return "";
    return "data:image/jpeg;base64," + encode_base64(buf.data(), buf.size());
}

std::string bgr_to_hex(spotgram::Bgr bgr) {
    auto c = [](int v) { return std::clamp(v, 0, 255); };
    return fmt::format("#{:02x}{:02x}{:02x}", c(bgr.r), c(bgr.g), c(bgr.b));
}

}  // namespace interactive
