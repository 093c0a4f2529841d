// The PDF export goes through the session's atomic write: a write failing
// half way leaves the previous PDF of that name as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>

#include "session/api.hpp"
#include "session_fixtures.hpp"
#include "support/edit_frame.hpp"
#include "support/file_size_limit.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using test_support::names_in;
using test_support::slurp;
using test_support::TempDir;

namespace {

// Answers every save dialog with one path, as a user choosing it would.
class SaveTo : public session::DialogHost {
  public:
    explicit SaveTo(fs::path p) : path_(std::move(p)) {}
    std::optional<std::vector<std::string>> open_dialog(
        const session::OpenDialogRequest&) override {
        return std::nullopt;
    }
    std::optional<std::string> save_dialog(const session::SaveDialogRequest&) override {
        return path_.string();
    }

  private:
    fs::path path_;
};

}  // namespace

TEST(PdfExport, FailingHalfWayKeepsThePreviousPdf) {
    TempDir dir;
    const fs::path pdf = dir.path() / "match_spotgram.pdf";
    SaveTo host(pdf);
    session::Api api([&host]() -> session::DialogHost* { return &host; });
    test_support::give_photo(api, cv::Mat(480, 640, CV_8UC3, cv::Scalar(40, 130, 45)));
    test_support::edit_frame(api,
                             [](model::FrameSnapshot& f) { f.homography = cv::Matx33d::eye(); });
    ASSERT_EQ(api.export_pdf(), nlohmann::ordered_json({{"path", pdf.string()}}));
    const std::string first = slurp(pdf);
    ASSERT_GT(first.size(), 4096u);
    ASSERT_EQ(first.rfind("%PDF-", 0), 0u);

    nlohmann::ordered_json failed;
    test_support::with_file_size_limit(1024, [&] { failed = api.export_pdf(); });
    ASSERT_TRUE(failed.contains("error")) << failed.dump();
    EXPECT_EQ(failed["error"].get<std::string>().rfind("PDF export failed: ", 0), 0u)
        << failed.dump();
    EXPECT_EQ(slurp(pdf), first);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"match_spotgram.pdf"});
}

namespace {

// The exported page rendered by pdftoppm at 144 dpi (2 pixels per point).
cv::Mat render_page(const fs::path& pdf, const fs::path& dir) {
    const fs::path base = dir / "page";
    const std::string cmd =
        "pdftoppm -r 144 -png -singlefile '" + pdf.string() + "' '" + base.string() + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    return cv::imread(base.string() + ".png");
}

}  // namespace

// A white team on the white page: its arrow and its legend dot keep a dark
// outline, and the legend names the teams' colours.
TEST(PdfExport, LegendAndOutlinedArrowsShowAWhiteTeam) {
    TempDir dir;
    const fs::path pdf = dir.path() / "legend.pdf";
    SaveTo host(pdf);
    session::Api api([&host]() -> session::DialogHost* { return &host; });
    test_support::give_photo(api, cv::Mat(480, 640, CV_8UC3, cv::Scalar(40, 130, 45)));
    test_support::edit_frame(api,
                             [](model::FrameSnapshot& f) { f.homography = cv::Matx33d::eye(); });
    api.update_settings({{"team_a", "white"}, {"team_b", "blue"}, {"ref_color", "black"}});
    ASSERT_FALSE(api.export_pdf().contains("error"));
    const cv::Mat page = render_page(pdf, dir.path());
    ASSERT_EQ(page.cols, 1224);

    // The 1400 x 920 diagram of an 80 x 50 m pitch (16 px per metre, margin
    // 60) fills the 357 pt height of the lower box, centred across its 564 pt.
    const double r = 357.0 / 920.0, left = 24 + (564 - 1400 * r) / 2;
    auto on_page = [&](double x, double y) {
        return cv::Point(static_cast<int>(2 * (left + x * r)),
                         static_cast<int>(2 * (792 - 24 - (920 - y) * r)));
    };
    auto brightness = [&](cv::Point p) {
        const cv::Vec3b c = page.at<cv::Vec3b>(p);
        return (c[0] + c[1] + c[2]) / 3.0;
    };

    // Team A's arrow: centred at (60, 3) m, pixel (1020, 812); 5 px thick.
    double darkest = 255;
    for (int dy = -8; dy <= 8; ++dy)
        darkest = std::min(darkest, brightness(on_page(1010, 812 + dy)));
    EXPECT_LT(darkest, 110) << "the white arrow has a dark outline";
    EXPECT_GT(brightness(on_page(1010, 812)), 200) << "and is white inside";

    // Legend along the bottom margin: a white dot in a dark ring first.
    EXPECT_GT(brightness(on_page(69, 890)), 200);
    double ring = 255;
    for (int dx = 7; dx <= 11; ++dx) ring = std::min(ring, brightness(on_page(69 + dx, 890)));
    EXPECT_LT(ring, 110);
    // Somewhere along it team B's blue and the referee's black.
    int blue = 0, black_dot = 0;
    for (int x = 0; x < 1400; x += 2) {
        const cv::Vec3b c = page.at<cv::Vec3b>(on_page(x, 890));
        blue += c[0] > c[2] + 80;
        black_dot += c[0] + c[1] + c[2] < 150;
    }
    EXPECT_GT(blue, 3);
    EXPECT_GT(black_dot, 10);  // the referee's dot and the text
}

// The photo on the page carries each person's dot and label, as the diagram
// does, so that the diagram's numbers can be matched to the people: on plain
// grass, a red player's dot shows at its feet in the upper box; a photo
// without anyone on it stays as it was.
TEST(PdfExport, ThePhotoCarriesTheDiagramsDots) {
    TempDir dir;
    const fs::path pdf = dir.path() / "labelled.pdf";
    SaveTo host(pdf);
    session::Api api([&host]() -> session::DialogHost* { return &host; });
    test_support::give_photo(api, cv::Mat(480, 640, CV_8UC3, cv::Scalar(40, 130, 45)));
    test_support::edit_frame(api,
                             [](model::FrameSnapshot& f) { f.homography = cv::Matx33d::eye(); });
    auto red_in_photo_box = [&] {
        const cv::Mat page = render_page(pdf, dir.path());
        EXPECT_EQ(page.cols, 1224);
        // The upper box: 564 x 357 pt at (24, 393) from the bottom, 2 px per point.
        const cv::Mat box = page(cv::Rect(48, 2 * (792 - 750), 2 * 564, 2 * 357));
        int n = 0;
        for (int y = 0; y < box.rows; ++y)
            for (int x = 0; x < box.cols; ++x) {
                const cv::Vec3b v = box.at<cv::Vec3b>(y, x);
                n += v[2] > 150 && v[1] < 110 && v[0] < 110;
            }
        return n;
    };
    ASSERT_FALSE(api.export_pdf().contains("error"));
    EXPECT_EQ(red_in_photo_box(), 0);
    ASSERT_FALSE(api.add_player(320, 240, "red").contains("error"));
    ASSERT_FALSE(api.export_pdf().contains("error"));
    // A dot of a ninetieth of the photo's width (at least 8 px): on the page
    // a disc some 24 pixels across, inside its black ring and around its
    // white label.
    EXPECT_GT(red_in_photo_box(), 30);
}
