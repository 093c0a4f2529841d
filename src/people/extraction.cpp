#include "people/extraction.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "diagnostics/diagnostics.hpp"

namespace people {

namespace {

constexpr double DETECT_CONF = 0.2;
// Boxes from here up to DETECT_CONF are faint people: an assistant beyond the
// far touchline, small and in a light shirt against the boards, scores no
// better.
constexpr double FAINT_CONF = 0.15;
constexpr double NMS_IOU = 0.45;
constexpr int MIN_BOX_H = 14;
constexpr double MAX_BOX_H_FRAC = 0.6;
constexpr int MIN_BOX_W = 4;
// Widest box, as a multiple of its height, still taken for a standing person.
constexpr double MAX_BOX_ASPECT = 1.5;
// One person, two boxes: feet within these fractions of a body height
// (across: of the smaller box, along: of the larger), or a box holding the
// other's shirt within this share of its width from its centre line, the
// two box heights within this ratio and their centres within this fraction
// of a body apart in height.
constexpr double SAME_PERSON_FOOT_DX = 0.3;
constexpr double SAME_PERSON_FOOT_DY = 0.3;
constexpr double SAME_PERSON_HEIGHT_RATIO = 1.6;
constexpr double SAME_PERSON_TORSO_DX = 0.2;
constexpr double SAME_PERSON_CENTRE_DY = 0.35;
// A box cut at the waist on someone boxed whole: its top at most the first
// fraction of the taller box's height above that box's top (a head does not
// stick out of its own whole box) and at most the second below it, centre
// lines within this share of its width, the shorter box this much inside it
// across and no taller than this many times its width. A whole standing person is taller (annotated
// broadcast people: median 2.25 widths, a quarter below 1.84); an upper body is about as tall as
// wide (the second boxes seen on broadcast frames: 0.95 to 1.75).
constexpr double CUT_BOX_TOP_ABOVE = 0.05;
constexpr double CUT_BOX_TOP_BELOW = 0.15;
constexpr double CUT_BOX_CENTRE_DX = 0.25;
constexpr double CUT_BOX_INSIDE = 0.7;
constexpr double CUT_BOX_MAX_ASPECT = 2.0;
// A third box whose top is at most this fraction of the whole box's height
// above the cut box's bottom, with its feet within this fraction of the
// whole box's feet, is someone standing below the cut person.
constexpr double STACKED_TOP_ABOVE_CUT = 0.15;
constexpr double STACKED_FEET_DY = 0.15;

// Of two boxes on one person, one cut short at the waist: the whole one;
// nothing when the two are not such a pair. A short box of a whole
// person's shape is someone else, or the same person boxed without the
// stretch below their feet: it is left alone.
const Box* whole_of_cut_pair(const Box& a, const Box& b) {
    const bool a_taller = a[3] - a[1] >= b[3] - b[1];
    const Box& tall = a_taller ? a : b;
    const Box& cut = a_taller ? b : a;
    const double th = tall[3] - tall[1], tw = tall[2] - tall[0];
    const double ch = cut[3] - cut[1], cw = cut[2] - cut[0];
    if (th <= 0 || tw <= 0 || ch <= 0 || cw <= 0 || ch > CUT_BOX_MAX_ASPECT * cw) return nullptr;
    const double inside = std::min(cut[2], tall[2]) - std::max(cut[0], tall[0]);
    const bool pair =
        cut[1] - tall[1] >= -CUT_BOX_TOP_ABOVE * th && cut[1] - tall[1] <= CUT_BOX_TOP_BELOW * th &&
        std::abs(0.5 * (cut[0] + cut[2]) - 0.5 * (tall[0] + tall[2])) <= CUT_BOX_CENTRE_DX * tw &&
        inside >= CUT_BOX_INSIDE * cw && cut[3] < tall[3];
    return pair ? &tall : nullptr;
}

std::vector<Player> to_players(const std::vector<Detection>& boxes, const cv::Mat& pitch_mask,
                               const std::optional<Quad>& pitch_quad, int W, int H) {
    std::vector<Player> players;
    for (const auto& d : boxes) {
        const int x1 = static_cast<int>(d.x1), y1 = static_cast<int>(d.y1);
        const int x2 = static_cast<int>(d.x2), y2 = static_cast<int>(d.y2);
        const int bw = x2 - x1, bh = y2 - y1;
        if (bh < MIN_BOX_H || bh > MAX_BOX_H_FRAC * H || bw < MIN_BOX_W) continue;
        if (bw > MAX_BOX_ASPECT * bh)
            continue;  // a shadow or a sprawl of limbs, not someone standing
        const cv::Point foot(static_cast<int>((x1 + x2) / 2.0), y2);
        if (pitch_quad) {
            if (!point_in_quad(foot, *pitch_quad)) continue;
        } else {
            // Feet just outside the photo are judged by the nearest mask pixel.
            const int fx = std::clamp(foot.x, 0, W - 1), fy = std::clamp(foot.y, 0, H - 1);
            if (fx >= pitch_mask.cols || fy >= pitch_mask.rows || pitch_mask.at<uchar>(fy, fx) == 0)
                continue;
        }
        Player p{};
        p.foot = foot;
        p.bbox = Box{x1, y1, x2, y2};
        p.torso = Box{x1 + static_cast<int>(std::floor(0.25 * bw)),
                      y1 + static_cast<int>(std::floor(0.15 * bh)),
                      x2 - static_cast<int>(std::floor(0.25 * bw)),
                      y1 + static_cast<int>(std::floor(0.55 * bh))};
        p.conf = d.conf;
        players.push_back(std::move(p));
    }
    return players;
}

}  // namespace

bool same_person(const Player& kept, const Player& other) {
    if (!kept.bbox || !other.bbox) return false;
    const Box& a = *kept.bbox;
    const Box& b = *other.bbox;
    const double ha = a[3] - a[1], hb = b[3] - b[1];
    const double h_min = std::min(ha, hb), h_max = std::max(ha, hb);
    // Boxes of unlike heights are left to the foot de-duplication of the
    // caller, which knows the photo's scale.
    if (h_min <= 0 || h_max > SAME_PERSON_HEIGHT_RATIO * h_min) return false;
    // Feet a fraction of a body apart: two boxes on one pair of feet (a pose
    // box and a stretched upper-body rectangle rarely agree to the pixel).
    const double dx = std::abs(kept.foot.x - other.foot.x),
                 dy = std::abs(kept.foot.y - other.foot.y);
    if (dx <= SAME_PERSON_FOOT_DX * h_min && dy <= SAME_PERSON_FOOT_DY * h_max) return true;
    // One box holding the other's shirt, at a like height: a box cut at the
    // knees or stretched too far on someone already found. Two players side
    // by side stand more than half a box width apart.
    const Box& t = *(other.torso ? &*other.torso : &b);
    const double tcx = 0.5 * (t[0] + t[2]), tcy = 0.5 * (t[1] + t[3]);
    const double acx = 0.5 * (a[0] + a[2]), aw = a[2] - a[0];
    return tcy >= a[1] && tcy <= a[1] + 0.6 * ha &&
           std::abs(tcx - acx) <= SAME_PERSON_TORSO_DX * aw &&
           std::abs(0.5 * (b[1] + b[3]) - 0.5 * (a[1] + a[3])) <= SAME_PERSON_CENTRE_DY * h_max;
}

std::vector<Player> merge_same_person(const std::vector<Player>& players) {
    // A box that starts below the cut one and stands on the whole one's
    // feet is a second person: the "whole" box then holds two people, one
    // above the other, and the cut one is the upper person whole.
    const auto stacked = [&](const Box& whole, const Box& cut) {
        const double th = whole[3] - whole[1], tw = whole[2] - whole[0];
        return std::any_of(players.begin(), players.end(), [&](const Player& x) {
            if (!x.bbox) return false;
            const Box& b = *x.bbox;
            return b[1] >= cut[3] - STACKED_TOP_ABOVE_CUT * th &&
                   std::abs(b[3] - whole[3]) <= STACKED_FEET_DY * th &&
                   std::abs(0.5 * (b[0] + b[2]) - 0.5 * (whole[0] + whole[2])) <=
                       CUT_BOX_CENTRE_DX * tw;
        });
    };
    const auto whole_box = [&](const Box& a, const Box& b) -> const Box* {
        const Box* whole = whole_of_cut_pair(a, b);
        if (!whole || stacked(*whole, whole == &a ? b : a)) return nullptr;
        return whole;
    };
    std::vector<Player> kept;
    for (const auto& p : players) {
        if (std::any_of(kept.begin(), kept.end(),
                        [&](const Player& k) { return same_person(k, p); }))
            continue;
        const auto pair = std::find_if(kept.begin(), kept.end(), [&](const Player& k) {
            return k.bbox && p.bbox && whole_box(*k.bbox, *p.bbox);
        });
        if (pair == kept.end()) {
            kept.push_back(p);
            continue;
        }
        // Of a person boxed whole and cut short, the whole box stays (its
        // bottom is at the feet), at the stronger box's confidence.
        if (whole_box(*pair->bbox, *p.bbox) == &*p.bbox) {
            const auto conf = pair->conf;
            *pair = p;
            pair->conf = conf;
        }
    }
    return kept;
}

std::vector<Detection> run_detector_tile(PersonDetector& detector, const cv::Mat& img, double conf,
                                         bool fine, const cv::Mat& where) {
    if (where.empty()) return detector.predict(img, conf, fine);
    return detector.predict_where(img, where, conf, fine);
}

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
            const float iou = inter / (area_a + area_b - inter + 1e-6f);
            if (iou >= th) removed[j] = true;
        }
    }
    return kept;
}

bool point_in_quad(cv::Point2d pt, const Quad& quad) {
    if (quad.size() < 3) return false;
    const cv::Point2f p(static_cast<float>(pt.x), static_cast<float>(pt.y));
    return cv::pointPolygonTest(quad, p, false) >= 0;
}

std::vector<Player> detect_players(PersonDetector& model, const cv::Mat& img_bgr,
                                   const cv::Mat& pitch_mask, const std::optional<Quad>& pitch_quad,
                                   int fine_when_below, std::vector<Player>* faint,
                                   const cv::Mat& where) {
    if (img_bgr.empty()) return {};
    if (!pitch_quad && !pitch_mask.empty() && pitch_mask.type() != CV_8UC1)
        throw std::invalid_argument("pitch mask must be a single-channel 8-bit image");
    const int W = img_bgr.cols, H = img_bgr.rows;
    // One tiled pass over the whole photo. A second pass over 2 x 2 parts
    // saw people at the same working scale, doubled the time and mostly
    // added second boxes on people already found.
    std::vector<Detection> all =
        run_detector_tile(model, img_bgr, faint ? FAINT_CONF : DETECT_CONF, false, where);
    std::vector<Detection> weak;
    const auto is_weak = [](const Detection& d) { return d.conf < DETECT_CONF; };
    if (faint) {
        std::copy_if(all.begin(), all.end(), std::back_inserter(weak), is_weak);
        all.erase(std::remove_if(all.begin(), all.end(), is_weak), all.end());
    }

    auto players = merge_same_person(to_players(nms(all, NMS_IOU), pitch_mask, pitch_quad, W, H));
    if (static_cast<int>(players.size()) < fine_when_below) {
        const auto fine = run_detector_tile(model, img_bgr, DETECT_CONF, true, where);
        if (!fine.empty()) {
            const size_t before = players.size();
            all.insert(all.end(), fine.begin(), fine.end());
            players =
                merge_same_person(to_players(nms(all, NMS_IOU), pitch_mask, pitch_quad, W, H));
            diag::print("[detect] fine-pass escalation: {} → {} players", before, players.size());
        }
    }
    if (faint) {
        // A faint box that a stronger one overlaps, or that stands on someone
        // found, is that person again.
        faint->clear();
        all.insert(all.end(), weak.begin(), weak.end());
        std::vector<Detection> only_weak;
        for (const auto& d : nms(all, NMS_IOU))
            if (is_weak(d)) only_weak.push_back(d);
        for (auto& p : merge_same_person(to_players(only_weak, pitch_mask, pitch_quad, W, H)))
            if (std::none_of(players.begin(), players.end(),
                             [&](const Player& k) { return same_person(k, p); }))
                faint->push_back(std::move(p));
    }
    return players;
}

}  // namespace people
