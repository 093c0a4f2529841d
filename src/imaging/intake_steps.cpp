/*
 * Splits a BGR image into a grass colour mask, a paint mask and a grey plane. The planes asked for
 * are allocated whole first; the others stay empty. Workers then fill them strip by strip, each
 * writing only its own rows, so no locking is needed.
 */
#include "imaging/intake_steps.hpp"

#include <opencv2/imgproc.hpp>

#include "imaging/image_buffers.hpp"

namespace imaging::detail {

void prepare_colour_tables() {
    // The static's initialiser runs once, and threads that arrive meanwhile wait for it.
    static const bool ready = [] {
        const cv::Mat px(1, 1, CV_8UC3, cv::Scalar(40, 120, 200));
        cv::Mat lab, bgr, hsv, grey;
        cv::cvtColor(px, lab, cv::COLOR_BGR2Lab);
        cv::cvtColor(lab, bgr, cv::COLOR_Lab2BGR);
        cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
        cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
        cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
        return true;
    }();
    (void)ready;
}

const cv::Mat& kernel(int size) {
    static const cv::Mat k3 = cv::Mat::ones(3, 3, CV_8U);
    static const cv::Mat k7 = cv::Mat::ones(7, 7, CV_8U);
    // Any size but 3 gives the 7 x 7 square.
    return size == 3 ? k3 : k7;
}

PixelPlanes pixel_planes(const cv::Mat& bgr, bool want_grass, bool want_lines) {
    PixelPlanes p;
    if (want_grass) p.grass = image_buffer(bgr.size(), CV_8UC1);
    if (want_lines) {
        p.paint = image_buffer(bgr.size(), CV_8UC1);
        p.grey = image_buffer(bgr.size(), CV_8UC1);
    }
    for_strips<ColourScratch>(bgr.rows, [&](const cv::Range& r, ColourScratch& t) {
        const cv::Mat src = bgr.rowRange(r);
        cv::cvtColor(src, t.hsv, cv::COLOR_BGR2HSV);
        if (want_grass) {
            // This header already has the size and type inRange needs, so the result lands in
            // p.grass itself.
            cv::Mat g = p.grass.rowRange(r);
            cv::inRange(t.hsv, cv::Scalar(25, 30, 30), cv::Scalar(95, 255, 230), g);
        }
        if (want_lines) {
            cv::Mat paint = p.paint.rowRange(r), grey = p.grey.rowRange(r);
            cv::inRange(t.hsv, cv::Scalar(0, 0, 170), cv::Scalar(255, 70, 255), paint);
            cv::cvtColor(src, grey, cv::COLOR_BGR2GRAY);
            // Strictly above: grey 190 gives 0, 191 gives 255.
            cv::threshold(grey, t.grey, 190, 255, cv::THRESH_BINARY);
            cv::bitwise_or(paint, t.grey, paint);
        }
    });
    return p;
}

}  // namespace imaging::detail
