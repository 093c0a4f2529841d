#include "render/pdf.hpp"

#include <fmt/format.h>
#include <hpdf.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <vector>

#include "io/files.hpp"

namespace render {

namespace {

constexpr double PAGE_W = 612, PAGE_H = 792;
constexpr double MARGIN = 24, GUTTER = 12, TITLE_BAND = 18;
constexpr int MAX_EMBED_PX = 2600;

// libharu reports failures through a callback; keep the first one.
struct HaruError {
    HPDF_STATUS error = 0, detail = 0;
};

void on_haru_error(HPDF_STATUS error_no, HPDF_STATUS detail_no, void* user_data) {
    auto* e = static_cast<HaruError*>(user_data);
    if (e->error == 0) {
        e->error = error_no;
        e->detail = detail_no;
    }
}

struct DocDeleter {
    void operator()(HPDF_Doc doc) const { HPDF_Free(doc); }
};

// CP1252 byte for a code point, or 0 when the code page has none.
unsigned char cp1252_byte(char32_t cp) {
    if (cp >= 1 && cp < 0x80) return static_cast<unsigned char>(cp);
    if (cp >= 0xA0 && cp <= 0xFF) return static_cast<unsigned char>(cp);
    static const std::pair<char32_t, unsigned char> upper[] = {
        {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85},
        {0x2020, 0x86}, {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A},
        {0x2039, 0x8B}, {0x0152, 0x8C}, {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92},
        {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95}, {0x2013, 0x96}, {0x2014, 0x97},
        {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B}, {0x0153, 0x9C},
        {0x017E, 0x9E}, {0x0178, 0x9F},
    };
    for (const auto& [u, b] : upper)
        if (u == cp) return b;
    return 0;
}

void place_image(HPDF_Doc doc, HPDF_Page page, const cv::Mat& bgr, double x, double y, double w,
                 double h, const HaruError& err, const char* what) {
    // OpenCV's encoder takes BGR and writes the JPEG in RGB order itself.
    cv::Mat img;
    if (bgr.channels() == 1)
        cv::cvtColor(bgr, img, cv::COLOR_GRAY2BGR);
    else if (bgr.channels() == 4)
        cv::cvtColor(bgr, img, cv::COLOR_BGRA2BGR);
    else
        img = bgr;
    if (img.depth() != CV_8U) img.convertTo(img, CV_8U);

    // Fit within the embedding cap, never enlarging.
    if (img.cols > MAX_EMBED_PX || img.rows > MAX_EMBED_PX) {
        const double r = std::min(static_cast<double>(MAX_EMBED_PX) / img.cols,
                                  static_cast<double>(MAX_EMBED_PX) / img.rows);
        const int nw = std::clamp(static_cast<int>(std::nearbyint(img.cols * r)), 1, MAX_EMBED_PX);
        const int nh = std::clamp(static_cast<int>(std::nearbyint(img.rows * r)), 1, MAX_EMBED_PX);
        cv::resize(img, img, cv::Size(nw, nh), 0, 0, cv::INTER_AREA);
    }

    std::vector<uchar> jpeg;
    if (!cv::imencode(".jpg", img, jpeg, {cv::IMWRITE_JPEG_QUALITY, 85}))
        throw std::runtime_error(fmt::format("cannot encode the {} as JPEG", what));

    HPDF_Image image =
        HPDF_LoadJpegImageFromMem(doc, jpeg.data(), static_cast<HPDF_UINT>(jpeg.size()));
    if (!image || err.error)
        throw std::runtime_error(
            fmt::format("cannot embed the {} (libharu error 0x{:04X})", what, err.error));

    const double iw = img.cols, ih = img.rows;
    const double r = std::min(w / iw, h / ih);
    const double dw = iw * r, dh = ih * r;
    HPDF_Page_DrawImage(page, image, static_cast<HPDF_REAL>(x + (w - dw) / 2),
                        static_cast<HPDF_REAL>(y + (h - dh) / 2), static_cast<HPDF_REAL>(dw),
                        static_cast<HPDF_REAL>(dh));
}

}  // namespace

std::string utf8_to_cp1252(std::string_view text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        char32_t cp = 0;
        size_t len = 0;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        }
        bool valid = len > 0 && i + len <= text.size();
        for (size_t k = 1; valid && k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms and surrogates are not characters.
        static const char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid && (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        if (!valid) {
            out.push_back('?');
            ++i;
            continue;
        }
        const unsigned char b = cp1252_byte(cp);
        out.push_back(b ? static_cast<char>(b) : '?');
        i += len;
    }
    return out;
}

std::string render_pdf(const cv::Mat& photo_bgr, const cv::Mat& diagram_bgr,
                       const std::string& title) {
    if (photo_bgr.empty()) throw std::runtime_error("no photo to place on the page");
    if (diagram_bgr.empty()) throw std::runtime_error("no diagram to place on the page");

    const double band = title.empty() ? 0 : TITLE_BAND;
    const double inner_w = PAGE_W - 2 * MARGIN;
    const double inner_h = PAGE_H - 2 * MARGIN - band - GUTTER;
    const double box_h = inner_h / 2;
    const double upper_y = PAGE_H - MARGIN - band - box_h;

    HaruError err;
    std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, DocDeleter> doc(HPDF_New(on_haru_error, &err));
    if (!doc) throw std::runtime_error("cannot create a PDF document");
    HPDF_Page page = HPDF_AddPage(doc.get());
    if (!page || err.error) throw std::runtime_error("cannot add a PDF page");
    HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_LETTER, HPDF_PAGE_PORTRAIT);
    // Letter is 612 x 792 points; set it exactly rather than trust the preset's rounding.
    HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(PAGE_W));
    HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(PAGE_H));

    if (!title.empty()) {
        HPDF_Font font = HPDF_GetFont(doc.get(), "Helvetica-Bold", "WinAnsiEncoding");
        if (!font || err.error) throw std::runtime_error("cannot load the Helvetica-Bold font");
        const std::string text = utf8_to_cp1252(title);
        HPDF_Page_BeginText(page);
        HPDF_Page_SetFontAndSize(page, font, 12);
        HPDF_Page_TextOut(page, static_cast<HPDF_REAL>(MARGIN), static_cast<HPDF_REAL>(PAGE_H - 36),
                          text.c_str());
        HPDF_Page_EndText(page);
    }

    place_image(doc.get(), page, photo_bgr, MARGIN, upper_y, inner_w, box_h, err, "photo");
    place_image(doc.get(), page, diagram_bgr, MARGIN, MARGIN, inner_w, box_h, err, "diagram");
    if (err.error)
        throw std::runtime_error(
            fmt::format("cannot compose the page (libharu error 0x{:04X})", err.error));

    if (HPDF_SaveToStream(doc.get()) != HPDF_OK || err.error)
        throw std::runtime_error(
            fmt::format("cannot render the PDF (libharu error 0x{:04X})", err.error));
    HPDF_ResetStream(doc.get());
    std::string bytes;
    std::vector<HPDF_BYTE> chunk(1 << 16);
    for (;;) {
        HPDF_UINT32 n = static_cast<HPDF_UINT32>(chunk.size());
        const HPDF_STATUS st = HPDF_ReadFromStream(doc.get(), chunk.data(), &n);
        bytes.append(reinterpret_cast<const char*>(chunk.data()), n);
        if (st == HPDF_STREAM_EOF) break;
        if (st != HPDF_OK) throw std::runtime_error("cannot read back the rendered PDF");
    }
    return bytes;
}

void make_pdf(const cv::Mat& photo_bgr, const cv::Mat& diagram_bgr,
              const std::filesystem::path& out_path, const std::string& title) {
    const std::string bytes = render_pdf(photo_bgr, diagram_bgr, title);

    // Through a temporary file and a rename: an interrupted batch never
    // leaves half a PDF in place of an earlier one. Written by us rather
    // than by libharu so the failure reason (missing folder, permissions,
    // full disk) reaches the caller.
    try {
        io::write_file_atomically(out_path, bytes);
    } catch (const std::exception& e) {
        throw std::runtime_error(fmt::format("cannot write {}: {}", out_path.string(), e.what()));
    }
}

}  // namespace render
