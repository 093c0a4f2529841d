// Pictures and colours as the page shows them.
#include "io/data_url.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "io/jpeg_encode.hpp"

namespace interactive {

std::string bgr_to_data_url(const cv::Mat& image, int quality) {
    if (image.empty()) return "";
    std::vector<uchar> buf;
    if (!encode_jpeg(image, quality, buf)) return "";
    std::string out = "data:image/jpeg;base64,";
    const std::size_t prefix = out.size();
    out.resize(prefix + 4 * ((buf.size() + 2) / 3) + 1);
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + prefix), buf.data(),
                                  static_cast<int>(buf.size()));
    out.resize(prefix + static_cast<std::size_t>(n));
    return out;
}

std::string bgr_to_hex(spotgram::Bgr bgr) {
    auto c = [](int v) { return std::clamp(v, 0, 255); };
    return fmt::format("#{:02x}{:02x}{:02x}", c(bgr.r), c(bgr.g), c(bgr.b));
}

}  // namespace interactive
