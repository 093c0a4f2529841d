// Photos too large to decode or to read are refused from their header and
// their file size, before any memory is spent on them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/image_header.hpp"
#include "imaging/intake.hpp"
#include "people/player.hpp"
#include "support/png_bomb.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {
long peak_rss_kb() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}
}  // namespace

TEST(ImageHeader, DeclaredSizeOfEveryFormatAPhotoComesIn) {
    const cv::Mat img(23, 37, CV_8UC3, cv::Scalar(10, 200, 30));
    for (const char* ext : {".png", ".jpg", ".bmp", ".tif", ".ppm", ".pgm", ".webp"}) {
        std::vector<unsigned char> bytes;
        cv::Mat src = img;
        if (std::string(ext) == ".pgm") cv::cvtColor(img, src, cv::COLOR_BGR2GRAY);
        ASSERT_TRUE(cv::imencode(ext, src, bytes)) << ext;
        const auto size = imaging::declared_image_size(bytes.data(), bytes.size());
        ASSERT_TRUE(size.has_value()) << ext;
        EXPECT_EQ(size->width, 37u) << ext;
        EXPECT_EQ(size->height, 23u) << ext;
    }
    // Cut-off or foreign bytes say nothing (and never read past the end).
    std::vector<unsigned char> png;
    cv::imencode(".png", img, png);
    EXPECT_FALSE(imaging::declared_image_size(png.data(), 20).has_value());
    const unsigned char junk[] = "not an image at all";
    EXPECT_FALSE(imaging::declared_image_size(junk, sizeof junk).has_value());
    const unsigned char jpeg_start[] = {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF};
    EXPECT_FALSE(imaging::declared_image_size(jpeg_start, sizeof jpeg_start).has_value());
    // Sides whose product overflows 64 bits count as the most pixels, not as none.
    const std::string pnm = "P6\n4294967296 4294967296\n255\n";
    const auto huge = imaging::declared_image_size(
        reinterpret_cast<const unsigned char*>(pnm.data()), pnm.size());
    ASSERT_TRUE(huge.has_value());
    EXPECT_EQ(huge->pixels(), UINT64_MAX);
}

TEST(ReadImage, PngBombIsRefusedFromItsHeader) {
    test_support::TempDir dir;
    const fs::path bomb = dir.path() / "bomb.png";
    test_support::write_png_declaring(bomb, 30000, 30000);
    const long rss_before = peak_rss_kb();
    const auto start = std::chrono::steady_clock::now();
    std::string refusal;
    const auto img = imaging::read_image(bomb, imaging::MAX_IMAGE_DIM, &refusal);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(img.has_value());
    EXPECT_EQ(refusal,
              "the image declares 30000 \u00d7 30000 pixels (900.0 megapixels), more than the 100 "
              "megapixels a "
              "photo may have");
    // Decoding it would take 2.7 GB; refusing it takes next to nothing.
    EXPECT_LT(peak_rss_kb() - rss_before, 50 * 1024);
    std::printf("bomb: refused in %.2f ms, peak RSS grew %ld KiB\n", ms,
                peak_rss_kb() - rss_before);

    // Just over the limit is refused too; a photo within it loads as before.
    test_support::write_png_declaring(bomb, 10001, 10000);
    refusal.clear();
    EXPECT_FALSE(imaging::read_image(bomb, std::nullopt, &refusal).has_value());
    EXPECT_NE(refusal.find("10001 \u00d7 10000 pixels (100.0 megapixels)"), std::string::npos)
        << refusal;
    const fs::path fine = dir.path() / "fine.png";
    cv::imwrite(fine.string(), cv::Mat(64, 64, CV_8UC3, cv::Scalar(1, 2, 3)));
    refusal.clear();
    ASSERT_TRUE(imaging::read_image(fine, std::nullopt, &refusal).has_value());
    EXPECT_TRUE(refusal.empty());
}

TEST(ReadImage, HugeSparseFileIsRefusedBeforeReading) {
    test_support::TempDir dir;
    const fs::path huge = dir.path() / "huge.jpg";
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(64) << 30), 0);  // 64 GiB of holes
    ::close(fd);
    std::string refusal;
    std::optional<cv::Mat> img;
    EXPECT_NO_THROW(img = imaging::read_image(huge, std::nullopt, &refusal));
    EXPECT_FALSE(img.has_value());
    EXPECT_EQ(refusal,
              "the file is 64.0 GiB (68719476736 bytes), more than the 512.0 MiB a photo may have");
    // Without a place for the reason it is just unreadable, as before.
    EXPECT_FALSE(imaging::read_image(huge).has_value());
}

TEST(ReadImage, FifoIsNotWaitedOn) {
    test_support::TempDir dir;
    const fs::path fifo = dir.path() / "photo.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(imaging::read_image(fifo).has_value());
}
