#include <cmath>
#include <cstdint>
#include <limits>
#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/image_buffers.hpp"
#include "imaging/intake.hpp"
#include "imaging/intake_detail.hpp"
#include "imaging/intake_steps.hpp"

namespace imaging {

namespace {

using detail::image_buffer;
using detail::scan_row;

// Probabilistic Hough transform, step for step the one of cv::HoughLinesP
// (same trigonometric table, float arithmetic, random order of points, line
// walks and removals), so it returns the same segments in the same order.
// It differs in bookkeeping only: `work` (non-zero = point) serves as the
// transform's own point mask and is consumed, and the accumulator holds
// 16-bit counts in an image buffer, which halves the memory every vote
// touches. A cell counts points within half a pixel of one line, fewer than
// twice the shorter side; larger pictures take 32-bit cells.
// The transform's state: the point mask, the accumulator and the angle
// tables. Each step below is one stage of cv::HoughLinesP's loop.
template <typename Cell>
class ProbabilisticHough {
  public:
    ProbabilisticHough(cv::Mat& work, float rho, float theta)
        : work(work),
          width(work.cols),
          height(work.rows),
          numangle(cvRound(CV_PI / theta)),
          half((cvRound(((work.cols + work.rows) * 2 + 1) / rho) - 1) / 2),
          mdata0(work.ptr<uchar>()),
          mstep(work.step),
          cos_t(numangle),
          sin_t(numangle),
          cell(numangle) {
        const float irho = 1 / rho;
        const int numrho = cvRound(((width + height) * 2 + 1) / rho);
        accum = image_buffer(cv::Size(numrho, numangle), cv::DataType<Cell>::type);
        accum.setTo(0);
        adata0 = accum.ptr<Cell>();
        astep = accum.step / sizeof(Cell);
        for (int n = 0; n < numangle; ++n) {
            cos_t[n] = static_cast<float>(std::cos(static_cast<double>(n) * theta) * irho);
            sin_t[n] = static_cast<float>(std::sin(static_cast<double>(n) * theta) * irho);
        }
    }

    std::vector<cv::Vec4i> run(int threshold, int line_length, int line_gap) {
        std::vector<cv::Vec4i> lines;
        std::vector<cv::Point> nzloc = points();
        cv::RNG rng(static_cast<uint64>(-1));
        for (int count = static_cast<int>(nzloc.size()); count > 0; --count) {
            // A random point of those left; the last one takes its place.
            const int idx = rng.uniform(0, count);
            const cv::Point point = nzloc[idx];
            nzloc[idx] = nzloc[count - 1];
            if (!mdata0[point.y * mstep + point.x]) continue;  // already taken by a line
            const int max_n = vote(point, threshold);
            if (max_n < 0) continue;
            const Walk w = walk_from(point, max_n);
            cv::Point line_end[2];
            for (int k = 0; k < 2; ++k) line_end[k] = line_end_of(w, k, line_gap);
            const bool good_line = std::abs(line_end[1].x - line_end[0].x) >= line_length ||
                                   std::abs(line_end[1].y - line_end[0].y) >= line_length;
            for (int k = 0; k < 2; ++k) take_off(w, k, line_end[k], good_line);
            if (good_line)
                lines.emplace_back(line_end[0].x, line_end[0].y, line_end[1].x, line_end[1].y);
        }
        return lines;
    }

  private:
    static constexpr int shift = 16;

    // A fixed-point walk along a line from a point: its start, its step and
    // whether x is the coordinate that steps by whole pixels.
    struct Walk {
        int x0, y0, dx0, dy0;
        bool xflag;
    };

    std::vector<cv::Point> points() const {
        std::vector<cv::Point> nzloc;
        nzloc.reserve(static_cast<size_t>(cv::countNonZero(work)));
        for (int y = 0; y < height; ++y) {
            scan_row(work.ptr<uchar>(y), width, [&](int x0, int x1) {
                for (int x = x0; x <= x1; ++x) nzloc.emplace_back(x, y);
            });
        }
        return nzloc;
    }

    // Accumulator cell of a point for every angle: the same float products,
    // sum and round-half-even as cvRound(j * cos + i * sin), four at a time.
    void cells_of(int j, int i) {
        int n = 0;
#if defined(__SSE2__)
        const __m128 jv = _mm_set1_ps(static_cast<float>(j)),
                     iv = _mm_set1_ps(static_cast<float>(i));
        const __m128i hv = _mm_set1_epi32(half);
        for (; n + 4 <= numangle; n += 4) {
            const __m128 v = _mm_add_ps(_mm_mul_ps(jv, _mm_loadu_ps(&cos_t[n])),
                                        _mm_mul_ps(iv, _mm_loadu_ps(&sin_t[n])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(&cell[n]),
                             _mm_add_epi32(_mm_cvtps_epi32(v), hv));
        }
#endif
        for (; n < numangle; ++n) cell[n] = cvRound(j * cos_t[n] + i * sin_t[n]) + half;
    }

    // Adds the point's votes; the angle of its strongest line when that
    // reaches the threshold, else -1.
    int vote(const cv::Point& p, int threshold) {
        int max_val = threshold - 1, max_n = 0;
        cells_of(p.x, p.y);
        Cell* adata = adata0;
        for (int n = 0; n < numangle; ++n, adata += astep) {
            const int val = ++adata[cell[n]];
            if (max_val < val) {
                max_val = val;
                max_n = n;
            }
        }
        return max_val < threshold ? -1 : max_n;
    }

    Walk walk_from(const cv::Point& p, int max_n) const {
        const float a = -sin_t[max_n], b = cos_t[max_n];
        Walk w{p.x, p.y, 0, 0, std::fabs(a) > std::fabs(b)};
        if (w.xflag) {
            w.dx0 = a > 0 ? 1 : -1;
            w.dy0 = cvRound(b * (1 << shift) / std::fabs(a));
            w.y0 = (w.y0 << shift) + (1 << (shift - 1));
        } else {
            w.dy0 = b > 0 ? 1 : -1;
            w.dx0 = cvRound(a * (1 << shift) / std::fabs(b));
            w.x0 = (w.x0 << shift) + (1 << (shift - 1));
        }
        return w;
    }

    // The last point of the line in direction k (0 forwards, 1 backwards)
    // before the image border or a gap above line_gap.
    cv::Point line_end_of(const Walk& w, int k, int line_gap) const {
        cv::Point end;
        int gap = 0, x = w.x0, y = w.y0;
        const int dx = k ? -w.dx0 : w.dx0, dy = k ? -w.dy0 : w.dy0;
        for (;; x += dx, y += dy) {
            const int j1 = w.xflag ? x : x >> shift;
            const int i1 = w.xflag ? y >> shift : y;
            if (j1 < 0 || j1 >= width || i1 < 0 || i1 >= height) break;
            if (mdata0[i1 * mstep + j1]) {
                gap = 0;
                end = cv::Point(j1, i1);
            } else if (++gap > line_gap) {
                break;
            }
        }
        return end;
    }

    // Walks again to the end, taking the points off the mask (and, for a
    // kept line, their votes off the accumulator).
    void take_off(const Walk& w, int k, const cv::Point& end, bool good_line) {
        int x = w.x0, y = w.y0;
        const int dx = k ? -w.dx0 : w.dx0, dy = k ? -w.dy0 : w.dy0;
        for (;; x += dx, y += dy) {
            const int j1 = w.xflag ? x : x >> shift;
            const int i1 = w.xflag ? y >> shift : y;
            uchar* mdata = mdata0 + i1 * mstep + j1;
            if (*mdata) {
                if (good_line) unvote(j1, i1);
                *mdata = 0;
            }
            if (i1 == end.y && j1 == end.x) break;
        }
    }

    void unvote(int j, int i) {
        cells_of(j, i);
        Cell* ad = adata0;
        for (int n = 0; n < numangle; ++n, ad += astep) --ad[cell[n]];
    }

    cv::Mat& work;
    const int width, height, numangle, half;
    uchar* const mdata0;
    const size_t mstep;
    std::vector<float> cos_t, sin_t;
    std::vector<int> cell;
    cv::Mat accum;
    Cell* adata0 = nullptr;
    size_t astep = 0;
};

template <typename Cell>
std::vector<cv::Vec4i> probabilistic_hough(cv::Mat& work, float rho, float theta, int threshold,
                                           int line_length, int line_gap) {
    return ProbabilisticHough<Cell>(work, rho, theta).run(threshold, line_length, line_gap);
}

}  // namespace

namespace detail {

std::vector<cv::Vec4i> hough_segments_consuming(cv::Mat& work) {
    if (work.empty()) return {};
    CV_Assert(work.type() == CV_8UC1 && work.isContinuous());
    const float theta = static_cast<float>(CV_PI / 360.0);
    if (2 * std::min(work.cols, work.rows) < std::numeric_limits<std::int16_t>::max())
        return probabilistic_hough<std::int16_t>(work, 1.0f, theta, 60, 40, 15);
    return probabilistic_hough<int>(work, 1.0f, theta, 60, 40, 15);
}

std::vector<cv::Vec4i> hough_segments_wide(const cv::Mat& mask) {
    if (mask.empty()) return {};
    CV_Assert(mask.type() == CV_8UC1);
    cv::Mat work = image_buffer(mask.size(), CV_8UC1);
    mask.copyTo(work);
    return probabilistic_hough<int>(work, 1.0f, static_cast<float>(CV_PI / 360.0), 60, 40, 15);
}

}  // namespace detail

std::vector<cv::Vec4i> hough_segments(const cv::Mat& mask) {
    if (mask.empty()) return {};
    CV_Assert(mask.type() == CV_8UC1);
    cv::Mat work = image_buffer(mask.size(), CV_8UC1);
    mask.copyTo(work);
    return detail::hough_segments_consuming(work);
}

}  // namespace imaging
