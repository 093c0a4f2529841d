// The picture of a JPEG data URL, decoded here independently of the
// program's own Base64 code; empty when the URL holds no decodable JPEG.
#pragma once

#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

namespace test_support {

inline cv::Mat decode_jpeg_data_url(const std::string& url) {
    const std::string prefix = "data:image/jpeg;base64,";
    if (url.rfind(prefix, 0) != 0) return {};
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    std::vector<uchar> bytes;
    int acc = 0, bits = 0;
    for (std::size_t i = prefix.size(); i < url.size(); ++i) {
        const int v = val(url[i]);
        if (v < 0) continue;
        acc = ((acc << 6) | v) & 0xffffff;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<uchar>((acc >> bits) & 0xff));
        }
    }
    if (bytes.empty()) return {};
    return cv::imdecode(bytes, cv::IMREAD_COLOR);
}

}  // namespace test_support
