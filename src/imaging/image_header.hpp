// The pixel size an image file declares in its header, read without
// decoding: a file of a few hundred kilobytes can declare a picture that
// would take gigabytes to decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace imaging {

struct DeclaredSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // Saturates: a header may declare sides whose product overflows.
    std::uint64_t pixels() const {
        std::uint64_t n = 0;
        return __builtin_mul_overflow(width, height, &n) ? UINT64_MAX : n;
    }
};

// PNG, JPEG, BMP, GIF, WebP, TIFF and PNM headers; nothing for other
// formats or a header too short or malformed to say.
std::optional<DeclaredSize> declared_image_size(const unsigned char* data, std::size_t size);

}  // namespace imaging
