#include "render/pdf.hpp"

#include <fmt/format.h>
#include <hpdf.h>
#include <hpdf_doc.h>
#include <hpdf_fontdef.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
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

namespace {

// Stands for a byte that is no part of a valid UTF-8 character.
constexpr char32_t INVALID = 0xFFFFFFFF;

// The code points of UTF-8 text; INVALID for each byte that does not start
// a valid character (overlong forms and surrogates included).
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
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
        static const char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid && (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        out.push_back(valid ? cp : INVALID);
        i += valid ? len : 1;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Characters that only shape their neighbours (joiners, variation
// selectors, skin-tone modifiers): left out where no font draws them.
bool is_invisible_modifier(char32_t cp) {
    return (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF) ||
           (cp >= 0x1F3FB && cp <= 0x1F3FF) ||
           u_charType(static_cast<UChar32>(cp)) == U_FORMAT_CHAR;
}

// A character no font here draws, in words: "[soccer ball]".
std::string transliterated(char32_t cp) {
    if (cp == INVALID) return "?";
    if (is_invisible_modifier(cp)) return "";
    char name[256];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n =
        u_charName(static_cast<UChar32>(cp), U_UNICODE_CHAR_NAME, name, sizeof name, &status);
    if (U_FAILURE(status) || n <= 0) return "?";
    std::string words(name, static_cast<size_t>(n));
    std::transform(words.begin(), words.end(), words.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return "[" + words + "]";
}

// Fonts (from Debian packages) for the characters the standard font lacks,
// in the order they are tried: Latin, Greek, Cyrillic and symbols in the
// bold of the standard font's family, then CJK.
const char* const TITLE_FONTS[][2] = {
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", nullptr},
    {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
     "/usr/share/fonts-droid-fallback/truetype/DroidSansFallback.ttf"},
};

std::optional<std::string> installed(const char* const (&choices)[2]) {
    for (const char* f : choices) {
        std::error_code ec;
        if (f && std::filesystem::is_regular_file(f, ec)) return std::string(f);
    }
    return std::nullopt;
}

}  // namespace

std::string utf8_to_cp1252(std::string_view text) {
    std::string out;
    for (const char32_t cp : code_points(text)) {
        const unsigned char b = cp == INVALID ? 0 : cp1252_byte(cp);
        out.push_back(b ? static_cast<char>(b) : '?');
    }
    return out;
}

std::vector<TitleRun> title_runs(std::string_view title,
                                 const std::vector<std::function<bool(char32_t)>>& fonts) {
    std::vector<TitleRun> runs;
    auto add = [&runs](int font, std::string_view bytes) {
        if (bytes.empty()) return;
        if (runs.empty() || runs.back().font != font) runs.push_back({font, ""});
        runs.back().text += bytes;
    };
    for (const char32_t cp : code_points(title)) {
        if (cp != INVALID && cp1252_byte(cp) != 0) {
            const char b = static_cast<char>(cp1252_byte(cp));
            add(0, std::string_view(&b, 1));
            continue;
        }
        int font = 0;
        // The fonts' UTF-8 encoder has only the basic plane.
        for (size_t i = 0; cp != INVALID && cp < 0x10000 && i < fonts.size() && !font; ++i)
            if (fonts[i](cp)) font = static_cast<int>(i) + 1;
        if (font) {
            std::string utf8;
            append_utf8(utf8, cp);
            add(font, utf8);
        } else {
            add(0, transliterated(cp));
        }
    }
    return runs;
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
        // The standard font for what the code page has; other characters
        // in a font that has them, embedded (only the glyphs used), and in
        // words what no font here draws.
        HPDF_Doc d = doc.get();
        std::vector<const char*> names;  // loaded title fonts, in TITLE_FONTS order
        std::vector<std::function<bool(char32_t)>> has;
        const std::vector<char32_t> cps = code_points(title);
        const bool plain = std::all_of(cps.begin(), cps.end(), [](char32_t cp) {
            return cp != INVALID && cp1252_byte(cp) != 0;
        });
        if (!plain) {
            HPDF_UseUTFEncodings(d);
            for (const auto& choices : TITLE_FONTS) {
                const auto file = installed(choices);
                const char* name =
                    file ? HPDF_LoadTTFontFromFile(d, file->c_str(), HPDF_TRUE) : nullptr;
                HPDF_FontDef def = name && !err.error ? HPDF_GetFontDef(d, name) : nullptr;
                if (!def) continue;
                names.push_back(name);
                has.emplace_back([def](char32_t cp) {
                    return HPDF_TTFontDef_GetGlyphid(def, static_cast<HPDF_UINT16>(cp)) != 0;
                });
            }
            if (err.error) throw std::runtime_error("cannot load the title's fonts");
        }
        const std::vector<TitleRun> runs = title_runs(title, has);
        HPDF_Page_BeginText(page);
        HPDF_Page_MoveTextPos(page, static_cast<HPDF_REAL>(MARGIN),
                              static_cast<HPDF_REAL>(PAGE_H - 36));
        for (const TitleRun& run : runs) {
            HPDF_Font font = run.font == 0 ? HPDF_GetFont(d, "Helvetica-Bold", "WinAnsiEncoding")
                                           : HPDF_GetFont(d, names[run.font - 1], "UTF-8");
            if (!font || err.error) throw std::runtime_error("cannot load the title's font");
            HPDF_Page_SetFontAndSize(page, font, 12);
            // Each run goes on where the one before it ended.
            HPDF_Page_ShowText(page, run.text.c_str());
        }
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
