#include "render/pdf.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "support/file_size_limit.hpp"
#include "support/temp_dir.hpp"

using namespace render;
namespace fs = std::filesystem;

namespace {

std::string run(const std::string& cmd) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    if (!pipe) return out;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe.get())) > 0) out.append(buf.data(), n);
    return out;
}

std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// Renders page 1 at 144 dpi (2 pixels per point) and returns it.
cv::Mat render_page(const fs::path& pdf, const fs::path& dir) {
    const fs::path stem = dir / "page";
    run("pdftoppm -r 144 -png -singlefile " + quoted(pdf) + " " + quoted(stem));
    return cv::imread((stem.string() + ".png"), cv::IMREAD_COLOR);
}

// Pixel at PDF point (x, y), origin bottom-left, on a 144 dpi rendering.
cv::Vec3b at_pt(const cv::Mat& page, double x, double y) {
    const int px = static_cast<int>(x * 2);
    const int py = static_cast<int>((792 - y) * 2);
    return page.at<cv::Vec3b>(py, px);
}

bool near_colour(cv::Vec3b a, cv::Vec3b b, int tol = 40) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(a[c] - b[c]) > tol) return false;
    return true;
}

const cv::Vec3b RED(40, 40, 220), BLUE(220, 90, 40), WHITE(255, 255, 255);

// Checks that the box (left, bottom, w, h) in points is filled with `inside`
// and that the page just outside each edge is white.
void expect_box(const cv::Mat& page, double left, double bottom, double w, double h,
                cv::Vec3b inside, const char* what) {
    const double d = 1.5;  // points inside / outside each edge
    const double cx = left + w / 2, cy = bottom + h / 2;
    struct Probe {
        double x, y;
        bool in;
        const char* where;
    };
    const Probe probes[] = {
        {cx, cy, true, "centre"},
        {left + d, cy, true, "left edge inside"},
        {left - d, cy, false, "left edge outside"},
        {left + w - d, cy, true, "right edge inside"},
        {left + w + d, cy, false, "right edge outside"},
        {cx, bottom + d, true, "bottom edge inside"},
        {cx, bottom - d, false, "bottom edge outside"},
        {cx, bottom + h - d, true, "top edge inside"},
        {cx, bottom + h + d, false, "top edge outside"},
    };
    for (const auto& p : probes) {
        const cv::Vec3b got = at_pt(page, p.x, p.y);
        EXPECT_TRUE(near_colour(got, p.in ? inside : WHITE))
            << what << " " << p.where << " at (" << p.x << ", " << p.y << "): " << got;
    }
}

}  // namespace

TEST(MakePdf, TitledPageBoxesAtPixelLevel) {
    test_support::TempDir tmp;
    const cv::Mat photo(3000, 4000, CV_8UC3, cv::Scalar(RED));
    const cv::Mat diagram(880, 1400, CV_8UC3, cv::Scalar(BLUE));
    const fs::path pdf = tmp.path() / "out.pdf";
    render::make_pdf(photo, diagram, pdf, "Müller – Ødegaard.jpg");

    const cv::Mat page = render_page(pdf, tmp.path());
    ASSERT_EQ(page.cols, 1224);
    ASSERT_EQ(page.rows, 1584);
    // Photo: 4000 x 3000 in the 564 x 357 box at (24, 393): 476 x 357 from left 68.
    expect_box(page, 68, 393, 476, 357, RED, "photo");
    // Diagram: 1400 x 880 in the box at (24, 24): 564 x 354.5, bottom 25.25.
    expect_box(page, 24, 25.25, 564, 354.5, BLUE, "diagram");

    // The title sits on the baseline at (24, 756): dark ink just above it.
    cv::Mat title_band = page(cv::Rect(48, (792 - 766) * 2, 400, 20 * 2));
    cv::Mat grey;
    cv::cvtColor(title_band, grey, cv::COLOR_BGR2GRAY);
    double lo;
    cv::minMaxLoc(grey, &lo);
    EXPECT_LT(lo, 60);

    const std::string fonts = run("pdffonts " + quoted(pdf));
    EXPECT_NE(fonts.find("Helvetica-Bold"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("WinAnsi"), std::string::npos) << fonts;

    const std::string text = run("pdftotext -enc UTF-8 " + quoted(pdf) + " -");
    EXPECT_NE(text.find("Müller – Ødegaard.jpg"), std::string::npos) << text;

    const std::string info = run("pdfinfo " + quoted(pdf));
    EXPECT_NE(info.find("612 x 792 pts (letter)"), std::string::npos) << info;

    // Embedded pixel sizes: the photo is reduced to 2600 x 1950, the diagram kept.
    const std::string images = run("pdfimages -list " + quoted(pdf));
    EXPECT_NE(images.find(" 2600  1950 "), std::string::npos) << images;
    EXPECT_NE(images.find(" 1400   880 "), std::string::npos) << images;
    EXPECT_NE(images.find("jpeg"), std::string::npos) << images;
}

TEST(MakePdf, TitlesBeyondTheCodePageAreWrittenInAFontThatHasThem) {
    test_support::TempDir tmp;
    const cv::Mat photo(300, 400, CV_8UC3, cv::Scalar(RED));
    const cv::Mat diagram(880, 1400, CV_8UC3, cv::Scalar(BLUE));
    const fs::path pdf = tmp.path() / "out.pdf";
    render::make_pdf(photo, diagram, pdf, "東京 Ωmega 😀 Müller.jpg");

    // The page keeps its layout; the title is drawn where it always is.
    const cv::Mat page = render_page(pdf, tmp.path());
    expect_box(page, 24, 24 + (357 - 880 * 564.0 / 1400) / 2, 564, 880 * 564.0 / 1400, BLUE,
               "diagram");
    cv::Mat grey;
    cv::cvtColor(page(cv::Rect(48, (792 - 766) * 2, 400, 20 * 2)), grey, cv::COLOR_BGR2GRAY);
    double lo;
    cv::minMaxLoc(grey, &lo);
    EXPECT_LT(lo, 60);
    // The Chinese and Greek letters come out as themselves, the emoji (no
    // font here draws it) as its name; nothing becomes "?".
    const std::string text = run("pdftotext -enc UTF-8 " + quoted(pdf) + " -");
    EXPECT_NE(text.find("東京 Ωmega [grinning face] Müller.jpg"), std::string::npos) << text;
    EXPECT_EQ(text.find('?'), std::string::npos) << text;
    const std::string fonts = run("pdffonts " + quoted(pdf));
    EXPECT_NE(fonts.find("Helvetica-Bold"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("DejaVuSans-Bold"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("DroidSansFallback"), std::string::npos) << fonts;
    // Only the glyphs used are embedded.
    EXPECT_LT(fs::file_size(pdf), 1'500'000u);
}

TEST(TitleRuns, StandardFontWhileItCanElseTheFirstFontWithTheGlyphElseNames) {
    // A Greek font and a CJK font, as the page loads them.
    const std::vector<std::function<bool(char32_t)>> fonts = {
        [](char32_t cp) { return cp >= 0x370 && cp < 0x400; },
        [](char32_t cp) { return cp >= 0x4E00 && cp < 0xA000; }};
    using render::TitleRun;
    struct Case {
        std::string in;
        std::vector<TitleRun> runs;
    };
    const Case cases[] = {
        {"Müller.jpg", {{0, "M\xFCller.jpg"}}},
        {"東京 Ωmega.jpg", {{2, "東京"}, {0, " "}, {1, "Ω"}, {0, "mega.jpg"}}},
        {"goal ⚽.jpg", {{0, "goal [soccer ball].jpg"}}},
        {"😀", {{0, "[grinning face]"}}},                // beyond the fonts' basic plane
        {"👍🏽 ok", {{0, "[thumbs up sign] ok"}}},  // the skin tone is left out
        {"❤️", {{0, "[heavy black heart]"}}},       // so is the variation selector
        {std::string("bad \xC3 東"), {{0, "bad ? "}, {2, "東"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(render::title_runs(c.in, fonts), c.runs) << c.in;
    // Without fonts every other character is written in words.
    EXPECT_EQ(render::title_runs("東", {}),
              (std::vector<TitleRun>{{0, "[cjk unified ideograph-6771]"}}));
}

TEST(MakePdf, UntitledPageHasTallerBoxesAndNoText) {
    test_support::TempDir tmp;
    // A tall photo fills the box's height and is centred across.
    const cv::Mat photo(600, 300, CV_8UC3, cv::Scalar(RED));
    const cv::Mat diagram(907, 1400, CV_8UC3, cv::Scalar(BLUE));
    const fs::path pdf = tmp.path() / "plain.pdf";
    render::make_pdf(photo, diagram, pdf);
    const cv::Mat page = render_page(pdf, tmp.path());
    // Box 564 x 366 at (24, 402): 183 x 366 from left 24 + (564 - 183) / 2 = 214.5.
    expect_box(page, 214.5, 402, 183, 366, RED, "photo");
    // Diagram 1400 x 907: bound by whichever side fills first.
    const double r = std::min(564.0 / 1400, 366.0 / 907);
    const double w = 1400 * r, h = 907 * r;
    expect_box(page, 24 + (564 - w) / 2, 24 + (366 - h) / 2, w, h, BLUE, "diagram");

    EXPECT_EQ(run("pdffonts " + quoted(pdf)).find("Helvetica"), std::string::npos);
    std::string text = run("pdftotext " + quoted(pdf) + " -");
    text.erase(std::remove_if(text.begin(), text.end(),
                              [](unsigned char c) { return std::isspace(c) || c == '\f'; }),
               text.end());
    EXPECT_TRUE(text.empty()) << text;
    // Small images are never enlarged.
    const std::string images = run("pdfimages -list " + quoted(pdf));
    EXPECT_NE(images.find("   300   600 "), std::string::npos) << images;
}

TEST(MakePdf, PhotoColoursArriveUnswapped) {
    test_support::TempDir tmp;
    cv::Mat photo(200, 400, CV_8UC3, cv::Scalar(RED));
    photo(cv::Rect(200, 0, 200, 200)).setTo(cv::Scalar(BLUE));
    const fs::path pdf = tmp.path() / "c.pdf";
    render::make_pdf(photo, cv::Mat(100, 100, CV_8UC3, cv::Scalar(0, 0, 0)), pdf, "x");
    const cv::Mat page = render_page(pdf, tmp.path());
    // Photo 400 x 200 fills the 564 width: drawn 564 x 282, centred in the 357 box at 393.
    EXPECT_TRUE(near_colour(at_pt(page, 24 + 141, 393 + 178), RED, 25));
    EXPECT_TRUE(near_colour(at_pt(page, 24 + 423, 393 + 178), BLUE, 25));
}

TEST(Utf8ToCp1252, MapsTheCodePageAndMarksTheRest) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain.jpg", "plain.jpg"},
        {"Müller – Ødegaard.jpg",
         "M\xFCller \x96 \xD8"
         "degaard.jpg"},
        {"€ „quote“ ™ œ Ÿ", "\x80 \x84quote\x93 \x99 \x9C \x9F"},
        {"Ωmega 東京.jpg", "?mega ??.jpg"},
        {"smile 😀", "smile ?"},
        {std::string("bad \xC3 byte"), "bad ? byte"},
        {std::string("overlong \xC0\xAF"), "overlong ??"},
        {"\xC2\x81", "?"},  // U+0081 has no CP1252 glyph
    };
    for (const auto& c : cases) EXPECT_EQ(render::utf8_to_cp1252(c.in), c.out) << c.in;
}

TEST(MakePdf, ReportsMissingImagesAndUnwritablePaths) {
    test_support::TempDir tmp;
    const cv::Mat img(10, 10, CV_8UC3, cv::Scalar(1, 2, 3));
    EXPECT_THROW(render::make_pdf(cv::Mat(), img, tmp.path() / "a.pdf"), std::runtime_error);
    EXPECT_THROW(render::make_pdf(img, cv::Mat(), tmp.path() / "a.pdf"), std::runtime_error);
    EXPECT_FALSE(fs::exists(tmp.path() / "a.pdf"));
    try {
        render::make_pdf(img, img, tmp.path() / "missing-folder" / "a.pdf", "t");
        FAIL() << "no error for a missing folder";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos)
            << e.what();
    }
}

TEST(MakePdf, ReplacesAnExistingFile) {
    test_support::TempDir tmp;
    const fs::path pdf = tmp.path() / "x.pdf";
    std::ofstream(pdf) << std::string(100000, 'z');
    render::make_pdf(cv::Mat(10, 10, CV_8UC3, cv::Scalar(1, 2, 3)), cv::Mat(10, 10, CV_8UC3), pdf);
    std::ifstream in(pdf, std::ios::binary);
    std::string head(5, '\0');
    in.read(head.data(), 5);
    EXPECT_EQ(head, "%PDF-");
    EXPECT_LT(fs::file_size(pdf), 100000u);
}

TEST(MakePdf, FailingHalfWayKeepsThePreviousFileWhole) {
    test_support::TempDir tmp;
    const fs::path pdf = tmp.path() / "x.pdf";
    const cv::Mat img(200, 300, CV_8UC3, cv::Scalar(40, 130, 45));
    render::make_pdf(img, img, pdf);
    std::ifstream in(pdf, std::ios::binary);
    const std::string before((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(before.size(), 1024u);

    bool threw = false;
    test_support::with_file_size_limit(1024, [&] {
        try {
            render::make_pdf(img, img, pdf, "again");
        } catch (const std::runtime_error& e) {
            threw = std::string(e.what()).rfind("cannot write " + pdf.string(), 0) == 0;
        }
    });
    EXPECT_TRUE(threw);
    std::ifstream again(pdf, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}
