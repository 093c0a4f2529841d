// A small PNG whose header declares a huge picture: a real 64 x 64 PNG with
// its IHDR size patched (and the chunk's CRC recomputed), as a
// decompression bomb looks to a reader that trusts the header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_support {

inline std::uint32_t crc32_of(const unsigned char* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

inline void write_png_declaring(const std::filesystem::path& out, std::uint32_t width,
                                std::uint32_t height) {
    std::vector<unsigned char> png;
    cv::imencode(".png", cv::Mat(64, 64, CV_8UC3, cv::Scalar(40, 130, 45)), png);
    if (png.size() < 33) throw std::runtime_error("PNG too short");
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<unsigned char>(v >> (24 - 8 * i));
    };
    put32(16, width);  // IHDR data starts after the signature, length and type
    put32(20, height);
    put32(29, crc32_of(png.data() + 12, 17));  // over the type and the 13 data bytes
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

}  // namespace test_support
