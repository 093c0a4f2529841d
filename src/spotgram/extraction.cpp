/*
 * Turns a photo into the list of players who stand on the pitch. detect_players runs the detector
 * on the whole photo and on four overlapping parts, moves the parts' boxes back to photo pixels
 * and pools everything. nms then thins the pool to one box per overlapping group, and to_players
 * keeps boxes of plausible size whose foot point is on the pitch. When too few players are left, a
 * fine pass adds its boxes to the same pool and both steps run again.
 */
#include "spotgram/extraction.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "spotgram/diagnostics.hpp"

namespace spotgram {

namespace {

constexpr double DETECT_CONF = 0.2;
constexpr double OUTER_OVERLAP = 0.25;
constexpr double NMS_IOU = 0.45;
// Box limits in photo pixels, except the height cap, which is a share of the photo: 1000 rows
// admit boxes 14 to 600 high.
constexpr int MIN_BOX_H = 14;
constexpr double MAX_BOX_H_FRAC = 0.6;
constexpr int MIN_BOX_W = 4;

// Keeps the order of the boxes, so after nms the players come by falling confidence.
std::vector<Player> to_players(const std::vector<Detection>& boxes, const cv::Mat& pitch_mask,
                               const std::optional<Quad>& pitch_quad, int W, int H) {
    std::vector<Player> players;
    for (const auto& d : boxes) {
        const int x1 = static_cast<int>(d.x1), y1 = static_cast<int>(d.y1);
        const int x2 = static_cast<int>(d.x2), y2 = static_cast<int>(d.y2);
        const int bw = x2 - x1, bh = y2 - y1;
        if (bh < MIN_BOX_H || bh > MAX_BOX_H_FRAC * H || bw < MIN_BOX_W) continue;
        // The foot is the middle of the box's bottom edge, truncated: x from 10 to 15 gives 12.
        const cv::Point foot(static_cast<int>((x1 + x2) / 2.0), y2);
        if (pitch_quad) {
            // A quad replaces the mask altogether; the mask is not read in this branch.
            if (!point_in_quad(foot, *pitch_quad)) continue;
        } else {
            // Feet just outside the photo are judged by the nearest mask pixel.
            const int fx = std::clamp(foot.x, 0, W - 1), fy = std::clamp(foot.y, 0, H - 1);
            // The size test guards the read when the mask is smaller than the photo. An empty mask
            // fails it for every foot, so without a quad it yields no players.
            if (fx >= pitch_mask.cols || fy >= pitch_mask.rows || pitch_mask.at<uchar>(fy, fx) == 0)
                continue;
        }
        Player p{};
        p.foot = foot;
        p.bbox = Box{x1, y1, x2, y2};
        // The middle half of the width, from 15 % to 55 % of the height: a 40 x 100 box at the
        // origin gives 10, 15, 30, 55.
        p.torso = Box{x1 + static_cast<int>(std::floor(0.25 * bw)), y1 + static_cast<int>(std::floor(0.15 * bh)),
                      x2 - static_cast<int>(std::floor(0.25 * bw)), y1 + static_cast<int>(std::floor(0.55 * bh))};
        p.conf = d.conf;
        players.push_back(std::move(p));
    }
    return players;
}

}  // namespace

std::vector<Detection> run_detector_tile(PersonDetector& detector, const cv::Mat& img, double conf,
                                          bool fine) {
    return detector.predict(img, conf, fine);
}

// Greedy suppression: the most confident box left is kept and removes the later ones that overlap
// it. The list is taken by value because it is sorted here.
std::vector<Detection> nms(std::vector<Detection> boxes, double iou_th) {
    if (boxes.empty()) return {};
    // Equal confidences keep their input order.
    std::stable_sort(boxes.begin(), boxes.end(),
                     [](const Detection& a, const Detection& b) { return a.conf > b.conf; });
    const float th = static_cast<float>(iou_th);
    std::vector<Detection> kept;
    std::vector<bool> removed(boxes.size(), false);
    for (size_t i = 0; i < boxes.size(); ++i) {
        if (removed[i]) continue;
        const Detection& a = boxes[i];
        kept.push_back(a);
        const float ax1 = float(a.x1), ay1 = float(a.y1), ax2 = float(a.x2), ay2 = float(a.y2);
        const float area_a = (ax2 - ax1) * (ay2 - ay1);
        for (size_t j = i + 1; j < boxes.size(); ++j) {
            if (removed[j]) continue;
            const Detection& b = boxes[j];
            const float bx1 = float(b.x1), by1 = float(b.y1), bx2 = float(b.x2), by2 = float(b.y2);
            const float iw = std::max(0.0f, std::min(ax2, bx2) - std::max(ax1, bx1));
            const float ih = std::max(0.0f, std::min(ay2, by2) - std::max(ay1, by1));
            const float inter = iw * ih;
            const float area_b = (bx2 - bx1) * (by2 - by1);
            // The small term avoids 0 / 0 for boxes without area. Two 10 x 10 boxes shifted by 3
            // pixels share 70 of 130 (0.54), so at 0.45 the weaker goes; shifted by 4 they share
            // 60 of 140 (0.43) and both stay.
            const float iou = inter / (area_a + area_b - inter + 1e-6f);
            if (iou >= th) removed[j] = true;
        }
    }
    return kept;
}

bool point_in_quad(cv::Point2d pt, const Quad& quad) {
    // Fewer than three corners enclose nothing. A point on the edge counts as inside.
    if (quad.size() < 3) return false;
    const cv::Point2f p(static_cast<float>(pt.x), static_cast<float>(pt.y));
    return cv::pointPolygonTest(quad, p, false) >= 0;
}

std::vector<Player> detect_players(PersonDetector& model, const cv::Mat& img_bgr, const cv::Mat& pitch_mask,
                                   const std::optional<Quad>& pitch_quad, int fine_when_below) {
    if (img_bgr.empty()) return {};
    // to_players reads the mask as single bytes, so another type must be refused first; with a
    // quad the mask goes unused and is not checked.
    if (!pitch_quad && !pitch_mask.empty() && pitch_mask.type() != CV_8UC1)
        throw std::invalid_argument("pitch mask must be a single-channel 8-bit image");
    const int W = img_bgr.cols, H = img_bgr.rows;
    std::vector<Detection> all = run_detector_tile(model, img_bgr, DETECT_CONF);

    // Overlapping 2 x 2 parts: each goes through the detector on its own, so
    // people in the parts are seen at a larger relative size.
    const int tw = W / 2, th = H / 2;
    for (int gy = 0; gy < 2; ++gy) {
        for (int gx = 0; gx < 2; ++gx) {
            // With W = 1000 the parts span columns 0 to 625 and 375 to 1000, so a person on the
            // middle line can be whole in one of them.
            const int x0 = static_cast<int>(gx * tw * (1.0 - OUTER_OVERLAP));
            const int y0 = static_cast<int>(gy * th * (1.0 - OUTER_OVERLAP));
            const int x1 = std::min(W, x0 + tw + static_cast<int>(std::floor(OUTER_OVERLAP * tw)));
            const int y1 = std::min(H, y0 + th + static_cast<int>(std::floor(OUTER_OVERLAP * th)));
            if (x1 <= x0 || y1 <= y0) continue;  // photos a pixel wide or high
            const cv::Mat part = img_bgr(cv::Range(y0, y1), cv::Range(x0, x1));
            for (auto d : run_detector_tile(model, part, DETECT_CONF)) {
                d.x1 += x0;
                d.x2 += x0;
                d.y1 += y0;
                d.y2 += y0;
                all.push_back(d);
            }
        }
    }

    // Suppression needs every box in photo pixels, hence the shift above. It works on a copy, so
    // the full pool is still there for the fine pass.
    auto players = to_players(nms(all, NMS_IOU), pitch_mask, pitch_quad, W, H);
    if (static_cast<int>(players.size()) < fine_when_below) {
        const auto fine = run_detector_tile(model, img_bgr, DETECT_CONF, true);
        if (!fine.empty()) {
            const size_t before = players.size();
            all.insert(all.end(), fine.begin(), fine.end());
            // Starts again from the whole pool, since a more confident fine box may displace one
            // kept before.
            players = to_players(nms(all, NMS_IOU), pitch_mask, pitch_quad, W, H);
            diag::print("[detect] fine-pass escalation: {} → {} players", before, players.size());
        }
    }
    return players;
}

}  // namespace spotgram
