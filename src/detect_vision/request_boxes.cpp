/*
 * Turns the normalised, bottom-left-origin answers of a person-request back end into pixel boxes
 * whose origin is the top-left corner. The batch function drops empty images, calls the back end
 * once for the rest and sends each result through to_boxes, which picks the pose or the rectangle
 * conversion. The single-image function is a batch of one. Answers are matched to images by
 * position alone, so a back end must keep the order it was given.
 */
#include "detect_vision/request_boxes.hpp"

#include <algorithm>
#include <limits>

namespace detect_vision {

std::optional<Detection> pose_to_bbox(const JointMap& joints, double tile_w, double tile_h) {
    struct Confident {
        bool foot, knee;
        double x, y, c;
    };
    std::vector<Confident> pts;
    for (const auto& [name, p] : joints) {
        // Written as a negated >= so that a NaN confidence is dropped too.
        if (!(p.confidence >= JOINT_CONF_MIN)) continue;
        pts.push_back({name.find("foot_joint") != std::string::npos,
                       name.find("leg_joint") != std::string::npos, p.x * tile_w,
                       (1.0 - p.y) * tile_h, p.confidence});
    }
    if (pts.size() < 5) return std::nullopt;

    // Ankles set the bottom edge; knees only when no ankle is confident.
    std::vector<const Confident*> feet;
    for (const auto& p : pts)
        if (p.foot) feet.push_back(&p);
    if (feet.empty())
        for (const auto& p : pts)
            if (p.knee) feet.push_back(&p);
    if (feet.empty()) return std::nullopt;

    // Mean height weighted by confidence: ankles at y 100 (0.9) and y 110 (0.3) give 123 / 1.2 =
    // 102.5, with box confidence 0.6. The sum cannot be zero, as each joint kept has at least
    // JOINT_CONF_MIN.
    double sum_cy = 0, sum_c = 0;
    for (const auto* f : feet) {
        sum_cy += f->c * f->y;
        sum_c += f->c;
    }
    const double foot_y = sum_cy / sum_c;
    const double foot_conf = sum_c / static_cast<double>(feet.size());

    double x1 = std::numeric_limits<double>::infinity(), y1 = x1;
    double x2 = -x1, y2 = -x1;
    for (const auto& p : pts) {
        x1 = std::min(x1, p.x);
        x2 = std::max(x2, p.x);
        y1 = std::min(y1, p.y);
        y2 = std::max(y2, p.y);
    }
    const double w = x2 - x1;
    x1 -= 0.15 * w;
    x2 += 0.15 * w;
    // Must come before y2 is replaced: the headroom is a tenth of the joints' own vertical extent,
    // not of the final box.
    y1 -= 0.1 * (y2 - y1);  // joints stop at the eyes; leave room for the head
    y2 = foot_y;
    const double centre = (x1 + x2) / 2.0;
    // Keeps the box at least one pixel wide when all joints share one x.
    const double half = std::max(x2 - x1, 1.0) / 2.0;
    return Detection{centre - half, y1, centre + half, y2, foot_conf};
}

Detection rect_to_box(const RectObservation& r, double width, double height) {
    const double x1 = r.ox * width;
    // The top edge is oy + bh measured from the bottom, so it is flipped: oy 0.2 and bh 0.5 in a
    // height of 100 give y from 30 to 80.
    const double y1 = (1.0 - r.oy - r.bh) * height;
    return Detection{x1, y1, x1 + r.bw * width, y1 + r.bh * height, r.confidence};
}

namespace {

BoxLists to_boxes(const RequestResults& res, double width, double height) {
    BoxLists out;
    if (!res.ok) return out;
    for (const auto& obs : res.poses)
        if (auto box = pose_to_bbox(obs, width, height)) out.first.push_back(*box);
    for (const auto& r : res.rects) out.second.push_back(rect_to_box(r, width, height));
    return out;
}

}  // namespace

std::vector<BoxLists> run_both_on_bgr_batch(PersonRequestBackend& backend,
                                            const std::vector<cv::Mat>& images,
                                            bool upper_body_only) {
    std::vector<BoxLists> out(images.size());
    std::vector<cv::Mat> inputs;
    // Position in the caller's list of each image handed over; skipped images keep their empty
    // lists in out.
    std::vector<size_t> index;
    inputs.reserve(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        if (images[i].empty()) continue;
        // Tiles and photo parts arrive as views into a larger image; the
        // back end gets contiguous pixels.
        inputs.push_back(images[i].isContinuous() ? images[i] : images[i].clone());
        index.push_back(i);
    }
    if (inputs.empty()) return out;
    const auto results = backend.perform(inputs, upper_body_only);
    // A back end that answers fewer images than it was given failed on the rest.
    const size_t n = std::min(results.size(), inputs.size());
    for (size_t k = 0; k < n; ++k)
        out[index[k]] = to_boxes(results[k], inputs[k].cols, inputs[k].rows);
    return out;
}

BoxLists run_both_on_bgr(PersonRequestBackend& backend, const cv::Mat& img_bgr,
                         bool upper_body_only) {
    return std::move(run_both_on_bgr_batch(backend, {img_bgr}, upper_body_only).front());
}

}  // namespace detect_vision
