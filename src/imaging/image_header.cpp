/*
 * Finds the picture size a file claims by reading its header fields, without decoding any pixels.
 * The entry point wraps the caller's buffer in a bounds-aware view and offers it to one reader per
 * format in turn, and the first size found is the answer. Readers keep no state between calls and
 * own none of the data. The integer fetches do no checking themselves, so a reader must prove the
 * range with has() or starts() before it fetches.
 */
#include "imaging/image_header.hpp"

#include <cstring>
#include <string_view>

namespace imaging {
namespace {

struct Bytes {
    const unsigned char* p;
    std::size_t n;
    // Written as a subtraction because at + len could wrap for offsets taken from the file.
    // Testing at <= n first keeps n - at from going below zero: with n = 10, at = 8, len = 4 it
    // compares 4 <= 2 and fails.
    bool has(std::size_t at, std::size_t len) const { return at <= n && len <= n - at; }
    std::uint32_t be16(std::size_t at) const { return (p[at] << 8) | p[at + 1]; }
    std::uint32_t le16(std::size_t at) const { return p[at] | (p[at + 1] << 8); }
    std::uint32_t be32(std::size_t at) const { return (be16(at) << 16) | be16(at + 2); }
    std::uint32_t le32(std::size_t at) const { return le16(at) | (le16(at + 2) << 16); }
    std::uint32_t le24(std::size_t at) const {
        return p[at] | (p[at + 1] << 8) | (p[at + 2] << 16);
    }
    bool starts(std::size_t at, std::string_view s) const {
        return has(at, s.size()) && std::memcmp(p + at, s.data(), s.size()) == 0;
    }
};

std::optional<DeclaredSize> png(const Bytes& b) {
    if (!b.starts(0, "\x89PNG\r\n\x1a\n") || !b.starts(12, "IHDR") || !b.has(16, 8))
        return std::nullopt;
    return DeclaredSize{b.be32(16), b.be32(20)};
}

std::optional<DeclaredSize> jpeg(const Bytes& b) {
    if (!b.starts(0, "\xff\xd8")) return std::nullopt;
    std::size_t at = 2;
    while (b.has(at, 4)) {
        if (b.p[at] != 0xFF) return std::nullopt;
        const unsigned marker = b.p[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length
            at += 2;
            continue;
        }
        // The length counts its own two bytes but not the marker's two, hence the step of 2 + len
        // below: a segment at 2 with length 16 puts the next marker at 20.
        const std::size_t len = b.be16(at + 2);
        // C4, C8 and CC lie inside the frame range but are not frame headers, so their payload
        // must not be read as a size.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (!b.has(at + 4, 5)) return std::nullopt;
            // A frame stores one precision byte, then height, then width, so the later field comes
            // first here.
            return DeclaredSize{b.be16(at + 7), b.be16(at + 5)};
        }
        if (marker == 0xDA || marker == 0xD9 || len < 2)
            return std::nullopt;  // scan before any frame
        at += 2 + len;
    }
    return std::nullopt;
}

std::optional<DeclaredSize> bmp(const Bytes& b) {
    if (!b.starts(0, "BM") || !b.has(14, 4)) return std::nullopt;
    const std::uint32_t header = b.le32(14);
    if (header == 12 && b.has(18, 4)) return DeclaredSize{b.le16(18), b.le16(20)};
    if (header < 40 || !b.has(18, 8)) return std::nullopt;
    const auto w = static_cast<std::int32_t>(b.le32(18));
    const auto h = static_cast<std::int32_t>(b.le32(22));
    // Height may be negative for rows stored top-down. Widening before negating keeps -2147483648
    // representable.
    auto mag = [](std::int32_t v) {
        return v < 0 ? std::uint64_t(-std::int64_t(v)) : std::uint64_t(v);
    };
    return DeclaredSize{mag(w), mag(h)};
}

std::optional<DeclaredSize> gif(const Bytes& b) {
    if ((!b.starts(0, "GIF87a") && !b.starts(0, "GIF89a")) || !b.has(6, 4)) return std::nullopt;
    return DeclaredSize{b.le16(6), b.le16(8)};
}

std::optional<DeclaredSize> webp(const Bytes& b) {
    if (!b.starts(0, "RIFF") || !b.starts(8, "WEBP")) return std::nullopt;
    if (b.starts(12, "VP8X") && b.has(24, 6))
        return DeclaredSize{b.le24(24) + 1ull, b.le24(27) + 1ull};
    if (b.starts(12, "VP8L") && b.has(21, 4)) {
        // Two 14-bit fields, each holding the side minus one: 640 x 480 is stored as 639 | 479 <<
        // 14.
        const std::uint32_t v = b.le32(21);
        return DeclaredSize{(v & 0x3FFF) + 1ull, ((v >> 14) & 0x3FFF) + 1ull};
    }
    if (b.starts(12, "VP8 ") && b.has(26, 4))
        return DeclaredSize{b.le16(26) & 0x3FFFu, b.le16(28) & 0x3FFFu};
    return std::nullopt;
}

std::optional<DeclaredSize> tiff(const Bytes& b) {
    const bool le = b.starts(0, "II*\0");
    if (!le && !b.starts(0, "MM\0*")) return std::nullopt;
    auto u16 = [&](std::size_t at) { return le ? b.le16(at) : b.be16(at); };
    auto u32 = [&](std::size_t at) { return le ? b.le32(at) : b.be32(at); };
    if (!b.has(4, 4)) return std::nullopt;
    const std::size_t ifd = u32(4);
    if (!b.has(ifd, 2)) return std::nullopt;
    const std::size_t count = u16(ifd);
    std::optional<std::uint64_t> w, h;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        // A directory cut short ends the search, but sides already found still count.
        if (!b.has(e, 12)) break;
        const unsigned tag = u16(e), type = u16(e + 2);
        // A 16-bit value fills only the first two bytes of its four-byte field, so a 32-bit read
        // would be wrong in big-endian files.
        const std::uint64_t value = type == 3 ? u16(e + 8) : type == 4 ? u32(e + 8) : 0;
        if (tag == 256) w = value;
        if (tag == 257) h = value;
    }
    if (!w || !h) return std::nullopt;
    return DeclaredSize{*w, *h};
}

std::optional<DeclaredSize> pnm(const Bytes& b) {
    if (!b.has(0, 2) || b.p[0] != 'P' || b.p[1] < '1' || b.p[1] > '7') return std::nullopt;
    std::size_t at = 2;
    std::uint64_t v[2] = {0, 0};
    for (auto& out : v) {
        for (;;) {  // white space and comments
            if (!b.has(at, 1)) return std::nullopt;
            const unsigned char c = b.p[at];
            if (c == '#') {
                while (b.has(at, 1) && b.p[at] != '\n') ++at;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++at;
            } else {
                break;
            }
        }
        if (b.p[1] == '7') return std::nullopt;  // PAM: keyword header
        bool any = false;
        // Stopping once the value reaches 2^40 keeps the multiplication by ten within 64 bits.
        while (b.has(at, 1) && b.p[at] >= '0' && b.p[at] <= '9' && out < (1ull << 40)) {
            out = out * 10 + (b.p[at++] - '0');
            any = true;
        }
        if (!any) return std::nullopt;
    }
    return DeclaredSize{v[0], v[1]};
}

}  // namespace

std::optional<DeclaredSize> declared_image_size(const unsigned char* data, std::size_t size) {
    const Bytes b{data, size};
    for (auto* reader : {png, jpeg, bmp, gif, webp, tiff, pnm})
        if (auto s = reader(b)) return s;
    return std::nullopt;
}

}  // namespace imaging
