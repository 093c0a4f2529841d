#include <opencv2/imgproc.hpp>

#include "imaging/image_buffers.hpp"
#include "imaging/intake.hpp"
#include "imaging/intake_detail.hpp"
#include "imaging/intake_steps.hpp"

namespace imaging {

namespace {

using detail::ColourScratch;
using detail::for_strips;
using detail::image_buffer;

// Plain whole-image steps, for inputs other than 8-bit BGR.
cv::Mat enhance_any(const cv::Mat& img_bgr, double clahe_clip, double sat_boost, double vibrance) {
    cv::Mat lab;
    cv::cvtColor(img_bgr, lab, cv::COLOR_BGR2Lab);
    cv::Mat l;
    cv::extractChannel(lab, l, 0);
    cv::Mat l_eq;
    cv::createCLAHE(clahe_clip, cv::Size(8, 8))->apply(l, l_eq);
    cv::insertChannel(l_eq, lab, 0);
    cv::Mat bgr, hsv;
    cv::cvtColor(lab, bgr, cv::COLOR_Lab2BGR);
    cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
    cv::Mat s;
    cv::extractChannel(hsv, s, 1);
    cv::LUT(s, detail::saturation_lut(sat_boost, vibrance), s);
    cv::insertChannel(s, hsv, 1);
    cv::Mat out;
    cv::cvtColor(hsv, out, cv::COLOR_HSV2BGR);
    return out;
}

}  // namespace

cv::Mat enhance_image(const cv::Mat& img_bgr, double clahe_clip, double sat_boost,
                      double vibrance) {
    if (img_bgr.empty()) return img_bgr.clone();
    if (img_bgr.type() != CV_8UC3) return enhance_any(img_bgr, clahe_clip, sat_boost, vibrance);
    const cv::Mat& src = img_bgr;
    const int rows = src.rows, cols = src.cols;

    // Lab of the whole photo, and its L plane for CLAHE (which needs all of it).
    cv::Mat lab = image_buffer(src.size(), CV_8UC3), l = image_buffer(src.size(), CV_8UC1);
    for_strips(rows, [&](const cv::Range& r) {
        cv::Mat lab_r = lab.rowRange(r);
        cv::cvtColor(src.rowRange(r), lab_r, cv::COLOR_BGR2Lab);
        cv::extractChannel(lab_r, l.rowRange(r), 0);
    });
    cv::Mat l_eq = image_buffer(src.size(), CV_8UC1);
    cv::createCLAHE(clahe_clip, cv::Size(8, 8))->apply(l, l_eq);
    l.release();

    // The rest is per pixel: each strip goes Lab -> BGR -> HSV, saturation
    // table, -> BGR while it is still in cache.
    const cv::Mat lut = detail::saturation_lut(sat_boost, vibrance);
    const uchar* table = lut.ptr<uchar>();
    cv::Mat out = image_buffer(src.size(), CV_8UC3);
    for_strips<ColourScratch>(rows, [&](const cv::Range& r, ColourScratch& t) {
        cv::Mat lab_r = lab.rowRange(r);
        cv::insertChannel(l_eq.rowRange(r), lab_r, 0);
        cv::cvtColor(lab_r, t.bgr, cv::COLOR_Lab2BGR);
        cv::cvtColor(t.bgr, t.hsv, cv::COLOR_BGR2HSV);
        for (int y = 0; y < t.hsv.rows; ++y) {
            uchar* p = t.hsv.ptr<uchar>(y) + 1;
            for (int x = 0; x < cols; ++x, p += 3) *p = table[*p];
        }
        cv::Mat out_r = out.rowRange(r);
        cv::cvtColor(t.hsv, out_r, cv::COLOR_HSV2BGR);
    });
    return out;
}

namespace detail {

// The saturation curve depends on s alone, so a 256-entry table computed in
// single precision (as the float planes would be) gives the same bytes as the
// per-pixel arithmetic; hue and value survive the float round trip.
cv::Mat saturation_lut(double sat_boost, double vibrance) {
    cv::Mat lut(1, 256, CV_8U);
    const float k = static_cast<float>(vibrance - 1.0);
    const float boost = static_cast<float>(sat_boost);
    for (int i = 0; i < 256; ++i) {
        const float s = static_cast<float>(i);
        float s2 = vibrance > 1.0 ? s + (255.0f - s) * k * (1.0f - s / 255.0f) : s * boost;
        s2 = std::clamp(s2, 0.0f, 255.0f);
        lut.at<uchar>(i) = static_cast<uchar>(s2);  // truncation toward zero
    }
    return lut;
}

}  // namespace detail

}  // namespace imaging
