#include "detect_vision/person_models.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <numeric>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "detect_vision/tfjs_graph.hpp"
#include "io/resources.hpp"

namespace detect_vision {
namespace fs = std::filesystem;

const char* const kJointNames[17] = {
    "nose_joint",          "left_eye_joint",        "right_eye_joint",        "left_ear_joint",
    "right_ear_joint",     "left_shoulder_1_joint", "right_shoulder_1_joint", "left_forearm_joint",
    "right_forearm_joint", "left_hand_joint",       "right_hand_joint",       "left_upLeg_joint",
    "right_upLeg_joint",   "left_leg_joint",        "right_leg_joint",        "left_foot_joint",
    "right_foot_joint"};

namespace {

const char* const kModelFiles[] = {"movenet-multipose.json", "movenet-multipose.bin",
                                   "centernet.json", "centernet.bin"};

const std::vector<std::string>& movenet_heads() {
    static const std::vector<std::string> heads = [] {
        std::vector<std::string> h;
        for (const char* n :
             {"center_0/conv2d_4", "box_scale_0/conv2d_5", "box_offset_0/conv2d_6",
              "kpt_heatmap_0/conv2d_7", "kpt_regress_0/conv2d_8", "kpt_offset_0/conv2d_9"})
            h.push_back(std::string("StatefulPartitionedCall/") + n + "/BiasAdd");
        return h;
    }();
    return heads;
}

const std::vector<std::string>& lightning_heads() {
    static const std::vector<std::string> heads = [] {
        std::vector<std::string> h;
        for (const char* n : {"center_0/conv2d_4", "kpt_heatmap_0/conv2d_5",
                              "kpt_regress_0/conv2d_6", "kpt_offset_0/conv2d_7"})
            h.push_back(std::string("StatefulPartitionedCall/") + n + "/BiasAdd");
        return h;
    }();
    return heads;
}

const std::vector<std::string>& centernet_heads() {
    static const std::vector<std::string> heads = {"tower_0/keypoints", "tower_0/wh"};
    return heads;
}

// A loaded network, used by one thread at a time, and its input blob (kept,
// so equal working sizes reuse its memory).
struct SharedNet {
    std::mutex mutex;
    TfjsNet net;
    cv::Mat input;
};

// Networks stay loaded for the life of the process: building one takes
// longer than running it.
std::shared_ptr<SharedNet> cached_net(const fs::path& json, const std::vector<std::string>& heads) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<SharedNet>> cache;
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = cache[json.string()];
    if (!slot) {
        auto net = std::make_shared<SharedNet>();
        net->net = load_tfjs_graph(json, heads);
        slot = net;
    }
    return slot;
}

inline float sigmoid(float v) {
    return 1.0f / (1.0f + std::exp(-v));
}

// One request image at a network's working size.
struct Working {
    double scale = 1;  // working pixels per image pixel
    int w = 0, h = 0;  // padded working size (multiples of 32)
};

Working working_size(const cv::Mat& img, double scale, int min_side, int max_side) {
    const int longer = std::max(img.cols, img.rows);
    double s = scale > 0 ? scale : 1.0;
    double side = longer * s;
    if (side < min_side) side = min_side;
    if (side > max_side) side = max_side;
    s = side / longer;
    Working out;
    out.scale = s;
    auto pad32 = [](double v) {
        return std::max(32, static_cast<int>(std::ceil(v / 32.0 - 1e-9)) * 32);
    };
    out.w = pad32(img.cols * s);
    out.h = pad32(img.rows * s);
    return out;
}

// The working size of each image of a batch.
std::vector<Working> working_sizes(const std::vector<cv::Mat>& imgs, double scale, int min_side,
                                   int max_side) {
    std::vector<Working> out;
    out.reserve(imgs.size());
    for (const auto& im : imgs) out.push_back(working_size(im, scale, min_side, max_side));
    return out;
}

// The image scaled into the top-left corner of a zero canvas, RGB, written
// as one NCHW float plane set at `dst`.
void fill_blob(const cv::Mat& img_bgr, const Working& wk, float* dst) {
    const int sw =
        std::min(wk.w, std::max(1, static_cast<int>(std::lround(img_bgr.cols * wk.scale))));
    const int sh =
        std::min(wk.h, std::max(1, static_cast<int>(std::lround(img_bgr.rows * wk.scale))));
    cv::Mat scaled;
    if (sw == img_bgr.cols && sh == img_bgr.rows)
        scaled = img_bgr;
    else
        cv::resize(img_bgr, scaled, cv::Size(sw, sh), 0, 0,
                   wk.scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    const size_t plane = static_cast<size_t>(wk.w) * wk.h;
    std::fill(dst, dst + 3 * plane, 0.0f);
    for (int y = 0; y < sh; ++y) {
        const cv::Vec3b* row = scaled.ptr<cv::Vec3b>(y);
        float* r = dst + static_cast<size_t>(y) * wk.w;
        float* g = r + plane;
        float* b = g + plane;
        for (int x = 0; x < sw; ++x) {
            r[x] = row[x][2];
            g[x] = row[x][1];
            b[x] = row[x][0];
        }
    }
}

// Runs `net` on one image at its working size (a 1 x 3 x h x w blob); the
// caller holds net.mutex. The outputs may live in the network's memory: use
// them before the next pass.
std::vector<cv::Mat> run_one(SharedNet& net, const cv::Mat& img, const Working& wk) {
    const int sz[4] = {1, 3, wk.h, wk.w};
    net.input.create(4, sz, CV_32F);
    fill_blob(img, wk, net.input.ptr<float>());
    return run_tfjs_net(net.net, net.input);
}

// Runs `net` over the images one at a time; calls `take(image index,
// outputs)` per image. Batching the tiles of a photo into one pass made the
// network hold every tile's activations at once (gigabytes for 16 tiles of a
// 3072 x 1728 photo), allocated anew, and faulted in page by page, whenever
// the batch shape changed: the first photo of a new size took twice as long
// as the next. One image a pass needs a sixteenth of that memory, reused from
// tile to tile, and is no slower on the CPU.
template <typename Take>
void run_each(SharedNet& net, const std::vector<cv::Mat>& images, const std::vector<Working>& wk,
              Take take) {
    std::lock_guard<std::mutex> lock(net.mutex);
    for (size_t i = 0; i < images.size(); ++i) take(i, run_one(net, images[i], wk[i]));
}

class OpenCvPersonBackend : public PersonRequestBackend {
  public:
    explicit OpenCvPersonBackend(BackendOptions o) : opt_(std::move(o)) {
        if (opt_.models_dir.empty()) opt_.models_dir = installed_models_dir();
        if (!person_models_installed(opt_.models_dir))
            throw std::runtime_error("the person models are not installed (expected in " +
                                     opt_.models_dir.string() +
                                     "); run scripts/setup to install them");
        if (opt_.pose_from_crops)
            pose_ = cached_net(opt_.models_dir / "movenet-lightning.json", lightning_heads());
        else
            pose_ = cached_net(opt_.models_dir / "movenet-multipose.json", movenet_heads());
        rect_ = cached_net(opt_.models_dir / "centernet.json", centernet_heads());
    }

    std::string models_description() const override {
        return opt_.pose_from_crops ? "CenterNet + MoveNet Lightning" : "MoveNet + CenterNet";
    }

    // The rectangles are the top half of whole-person boxes: doubling them
    // puts the foot where the box network saw it. The ratio of median pose
    // and rectangle heights mixes near and far people and put rectangle
    // feet 15% of a body too low (median foot error 0.149 of the box height
    // against 0.056 doubled, on eight broadcast frames).
    std::optional<double> full_height_factor() const override {
        return opt_.rect_full_height_factor;
    }

    std::vector<RequestResults> perform(const std::vector<cv::Mat>& images,
                                        bool upper_body_only) override {
        std::vector<RequestResults> out(images.size());
        std::vector<cv::Mat> valid(images.size());
        for (size_t i = 0; i < images.size(); ++i) {
            const cv::Mat& im = images[i];
            if (im.empty() || im.depth() != CV_8U || im.channels() != 3) {
                out[i].ok = false;
                continue;
            }
            valid[i] = im;
        }
        std::vector<cv::Mat> imgs;
        std::vector<size_t> index;
        for (size_t i = 0; i < images.size(); ++i)
            if (!valid[i].empty()) {
                imgs.push_back(valid[i]);
                index.push_back(i);
            }
        if (imgs.empty()) return out;

        if (opt_.pose_from_crops) {
            std::vector<std::vector<BoxCandidate>> found(imgs.size());
            run_rects(imgs, index, out, upper_body_only, &found);
            if (opt_.run_pose) run_crop_poses(imgs, index, found, out);
            return out;
        }
        auto poses = [&] {
            if (opt_.run_pose) run_poses(imgs, index, out);
        };
        auto rects = [&] { run_rects(imgs, index, out, upper_body_only); };
        if (opt_.parallel) {
            auto f = std::async(std::launch::async, rects);
            poses();
            f.get();
        } else {
            poses();
            rects();
        }
        return out;
    }

  private:
    void run_poses(const std::vector<cv::Mat>& imgs, const std::vector<size_t>& index,
                   std::vector<RequestResults>& out) {
        std::vector<Working> wk =
            working_sizes(imgs, opt_.pose_scale, opt_.min_side, opt_.max_side);
        run_each(*pose_, imgs, wk, [&](size_t i, const std::vector<cv::Mat>& heads) {
            const double W = imgs[i].cols, H = imgs[i].rows;
            for (const auto& c :
                 decode_movenet(heads, 0, wk[i].w, wk[i].h, opt_.max_people, opt_.pose_min_score)) {
                if (opt_.pose_needs_ankle && std::max(c.kc[15], c.kc[16]) < 0.25) continue;
                JointMap joints;
                for (int k = 0; k < 17; ++k) {
                    const double px = c.kx[k] / wk[i].scale, py = c.ky[k] / wk[i].scale;
                    joints[kJointNames[k]] = JointPoint{px / W, 1.0 - py / H, c.kc[k]};
                }
                out[index[i]].poses.push_back(std::move(joints));
            }
        });
    }

    // Poses from the single-person model on a square crop around each found
    // person, one crop a pass (so the input shape never changes).
    void run_crop_poses(const std::vector<cv::Mat>& imgs, const std::vector<size_t>& index,
                        const std::vector<std::vector<BoxCandidate>>& found,
                        std::vector<RequestResults>& out) {
        constexpr int kSide = 192;
        struct Crop {
            size_t img;
            double x0, y0, side;
        };
        std::vector<Crop> crops;
        for (size_t i = 0; i < imgs.size(); ++i)
            for (const auto& b : found[i]) {
                if (b.score < opt_.crop_min_score) continue;
                const double cx = (b.x1 + b.x2) / 2, cy = (b.y1 + b.y2) / 2;
                const double side = 1.25 * std::max(b.x2 - b.x1, b.y2 - b.y1);
                crops.push_back({i, cx - side / 2, cy - side / 2, side});
            }
        if (crops.empty()) return;
        Working wk;
        wk.w = wk.h = kSide;
        std::lock_guard<std::mutex> lock(pose_->mutex);
        for (const auto& c : crops) {
            // Affine map of the crop square onto the network input; outside
            // the image is black.
            const double s = kSide / c.side;
            cv::Matx23d m(s, 0, -c.x0 * s, 0, s, -c.y0 * s);
            cv::Mat patch;
            cv::warpAffine(imgs[c.img], patch, m, cv::Size(kSide, kSide), cv::INTER_LINEAR,
                           cv::BORDER_CONSTANT);
            const PoseCandidate p = decode_single_pose(run_one(*pose_, patch, wk), 0, kSide);
            if (p.score < opt_.pose_min_score) continue;
            if (opt_.pose_needs_ankle && std::max(p.kc[15], p.kc[16]) < 0.25) continue;
            const double W = imgs[c.img].cols, H = imgs[c.img].rows, f = c.side / kSide;
            JointMap joints;
            for (int j = 0; j < 17; ++j) {
                const double px = c.x0 + p.kx[j] * f, py = c.y0 + p.ky[j] * f;
                joints[kJointNames[j]] = JointPoint{px / W, 1.0 - py / H, p.kc[j]};
            }
            out[index[c.img]].poses.push_back(std::move(joints));
        }
    }

    void run_rects(const std::vector<cv::Mat>& imgs, const std::vector<size_t>& index,
                   std::vector<RequestResults>& out, bool upper_body_only,
                   std::vector<std::vector<BoxCandidate>>* found = nullptr) {
        std::vector<Working> wk =
            working_sizes(imgs, opt_.rect_scale, opt_.min_side, opt_.max_side);
        run_each(*rect_, imgs, wk, [&](size_t i, const std::vector<cv::Mat>& heads) {
            const double W = imgs[i].cols, H = imgs[i].rows;
            for (const auto& b : decode_centernet(heads[0], heads[1], 0, opt_.rect_min_score)) {
                const double x1 = b.x1 / wk[i].scale, x2 = b.x2 / wk[i].scale;
                const double y1 = b.y1 / wk[i].scale;
                double y2 = b.y2 / wk[i].scale;
                double score = b.score;
                const double m = opt_.edge_margin;
                if (x1 <= m || y1 <= m || x2 >= W - m || y2 >= H - m) score *= opt_.edge_factor;
                if (found) (*found)[i].push_back({x1, y1, x2, y2, score});
                // The model boxes whole people; the upper body is the top
                // share of that box.
                if (upper_body_only) y2 = y1 + UPPER_BODY_SHARE * (y2 - y1);
                RectObservation r;
                r.ox = x1 / W;
                r.bw = (x2 - x1) / W;
                r.oy = 1.0 - y2 / H;
                r.bh = (y2 - y1) / H;
                r.confidence = score;
                out[index[i]].rects.push_back(r);
            }
        });
    }

    BackendOptions opt_;
    std::shared_ptr<SharedNet> pose_, rect_;
};

// The keypoint heads of one batch item: heat maps, regressed positions
// relative to a person's centre cell, and sub-cell offsets.
struct KeypointHeads {
    const cv::Mat& heat;
    const cv::Mat& regress;
    const cv::Mat& offset;
    int n;
    float at(const cv::Mat& m, int c, int y, int x) const { return m.ptr<float>(n, c, y)[x]; }
};

struct CellRange {
    int y0, y1, x0, x1;  // inclusive
};

// Places the 17 keypoints of the person centred at cell (cy, cx): for each,
// the cell of `range` with the largest weight(heat, y, x, ry, rx) around its
// regressed position (ry, rx) (first cell wins ties; `start` gives the cell
// kept when none qualifies), refined by the offset head and scaled to
// pixels. Returns the summed confidence of the keypoints above 0.127 and
// their count.
struct ConfidentKeypoints {
    double sum = 0;
    int counted = 0;
};

template <typename Start, typename Weight>
ConfidentKeypoints decode_keypoints(const KeypointHeads& h, int cy, int cx, CellRange range,
                                    double stride_y, double stride_x, Start start, Weight weight,
                                    PoseCandidate& c) {
    ConfidentKeypoints out;
    for (int k = 0; k < 17; ++k) {
        const double ry = cy + h.at(h.regress, 2 * k, cy, cx),
                     rx = cx + h.at(h.regress, 2 * k + 1, cy, cx);
        double best = -1;
        auto [by, bx] = start(ry, rx);
        for (int y = range.y0; y <= range.y1; ++y)
            for (int x = range.x0; x <= range.x1; ++x) {
                const double wgt = weight(h.at(h.heat, k, y, x), y, x, ry, rx);
                if (wgt > best) {
                    best = wgt;
                    by = y;
                    bx = x;
                }
            }
        const double score = sigmoid(h.at(h.heat, k, by, bx));
        c.ky[k] = (by + h.at(h.offset, 2 * k, by, bx)) * stride_y;
        c.kx[k] = (bx + h.at(h.offset, 2 * k + 1, by, bx)) * stride_x;
        c.kc[k] = score;
        if (score > 0.127) {
            out.sum += score;
            ++out.counted;
        }
    }
    return out;
}

}  // namespace

fs::path installed_models_dir() {
    return io::bundle_base() / "models";
}

bool person_models_installed(const fs::path& dir) {
    std::error_code ec;
    for (const char* f : kModelFiles)
        if (!fs::is_regular_file(dir / f, ec) || fs::file_size(dir / f, ec) == 0) return false;
    return true;
}

std::vector<PoseCandidate> decode_movenet(const std::vector<cv::Mat>& heads, int n, int w, int h,
                                          int max_people, double min_score) {
    const cv::Mat& center = heads.at(0);
    const cv::Mat& box_scale = heads.at(1);
    const cv::Mat& box_offset = heads.at(2);
    const cv::Mat& heat = heads.at(3);
    const cv::Mat& regress = heads.at(4);
    const cv::Mat& offset = heads.at(5);
    const int gh = center.size[2], gw = center.size[3];
    const double stride_x = static_cast<double>(w) / gw, stride_y = static_cast<double>(h) / gh;
    auto at = [n](const cv::Mat& m, int c, int y, int x) { return m.ptr<float>(n, c, y)[x]; };

    // Centre peaks: a cell equal to the maximum of its 5 x 5 neighbourhood.
    std::vector<std::pair<float, int>> peaks;
    for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw; ++x) {
            const float v = at(center, 0, y, x);
            bool peak = true;
            for (int dy = -2; dy <= 2 && peak; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const int yy = y + dy, xx = x + dx;
                    if (yy < 0 || yy >= gh || xx < 0 || xx >= gw) continue;
                    if (at(center, 0, yy, xx) > v) {
                        peak = false;
                        break;
                    }
                }
            if (peak) peaks.emplace_back(sigmoid(v), y * gw + x);
        }
    std::sort(peaks.begin(), peaks.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    if (static_cast<int>(peaks.size()) > max_people) peaks.resize(max_people);

    std::vector<PoseCandidate> out;
    for (const auto& [cscore, cell] : peaks) {
        const int cy = cell / gw, cx = cell % gw;
        // The person's box (grid units) around its offset centre.
        const double bh = std::max(1.0f, at(box_scale, 0, cy, cx));
        const double bw = std::max(1.0f, at(box_scale, 1, cy, cx));
        const double bcy = cy + at(box_offset, 0, cy, cx), bcx = cx + at(box_offset, 1, cy, cx);
        const int y0 = std::max(0, static_cast<int>(std::floor(bcy - bh / 2)));
        const int y1 = std::min(gh - 1, static_cast<int>(std::ceil(bcy + bh / 2)));
        const int x0 = std::max(0, static_cast<int>(std::floor(bcx - bw / 2)));
        const int x1 = std::min(gw - 1, static_cast<int>(std::ceil(bcx + bw / 2)));
        const double spread = 0.3 * std::min(bh, bw);
        KeypointHeads kh{heat, regress, offset, n};
        PoseCandidate c;
        const ConfidentKeypoints kp = decode_keypoints(
            kh, cy, cx, {y0, y1, x0, x1}, stride_y, stride_x,
            [&](double ry, double rx) {
                return std::pair{std::clamp(static_cast<int>(std::lround(ry)), 0, gh - 1),
                                 std::clamp(static_cast<int>(std::lround(rx)), 0, gw - 1)};
            },
            [&](float heat_v, int y, int x, double ry, double rx) {
                const double d2 = (y - ry) * (y - ry) + (x - rx) * (x - rx);
                return sigmoid(heat_v) * std::exp(-d2 / spread);
            },
            c);
        c.score = kp.counted ? cscore * kp.sum / kp.counted : 0.0;
        if (c.score >= min_score) out.push_back(c);
    }
    return out;
}

PoseCandidate decode_single_pose(const std::vector<cv::Mat>& heads, int n, int side) {
    const cv::Mat& center = heads.at(0);
    const cv::Mat& heat = heads.at(1);
    const cv::Mat& regress = heads.at(2);
    const cv::Mat& offset = heads.at(3);
    const int g = center.size[2];
    const double stride = static_cast<double>(side) / g;
    auto at = [n](const cv::Mat& m, int c, int y, int x) { return m.ptr<float>(n, c, y)[x]; };
    // The crop is centred on the person: the centre cell is the most
    // confident one, weighed by its closeness to the middle.
    int cy = g / 2, cx = g / 2;
    double best = -1;
    for (int y = 0; y < g; ++y)
        for (int x = 0; x < g; ++x) {
            const double d = std::hypot(y - (g - 1) / 2.0, x - (g - 1) / 2.0);
            const double v = sigmoid(at(center, 0, y, x)) / (d + 1.8);
            if (v > best) {
                best = v;
                cy = y;
                cx = x;
            }
        }
    KeypointHeads kh{heat, regress, offset, n};
    PoseCandidate c;
    const ConfidentKeypoints kp = decode_keypoints(
        kh, cy, cx, {0, g - 1, 0, g - 1}, stride, stride,
        [&](double, double) {
            return std::pair{cy, cx};
        },
        [](float heat_v, int y, int x, double ry, double rx) {
            return sigmoid(heat_v) / (std::hypot(y - ry, x - rx) + 1.8);
        },
        c);
    c.score = kp.counted ? kp.sum / kp.counted : 0.0;
    return c;
}

std::vector<BoxCandidate> decode_centernet(const cv::Mat& heat, const cv::Mat& wh, int n,
                                           double min_score) {
    const int gh = heat.size[2], gw = heat.size[3];
    auto at = [n](const cv::Mat& m, int c, int y, int x) { return m.ptr<float>(n, c, y)[x]; };
    std::vector<BoxCandidate> out;
    for (int y = 0; y < gh; ++y)
        for (int x = 0; x < gw; ++x) {
            const float v = at(heat, 0, y, x);
            if (v < min_score) continue;
            bool peak = true;
            for (int dy = -1; dy <= 1 && peak; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int yy = y + dy, xx = x + dx;
                    if (yy < 0 || yy >= gh || xx < 0 || xx >= gw || (dy == 0 && dx == 0)) continue;
                    if (at(heat, 0, yy, xx) > v) {
                        peak = false;
                        break;
                    }
                }
            if (!peak) continue;
            out.push_back({4.0 * x - at(wh, 0, y, x), 4.0 * y - at(wh, 1, y, x),
                           4.0 * x + at(wh, 2, y, x), 4.0 * y + at(wh, 3, y, x), v});
        }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.score > b.score; });
    return out;
}

std::shared_ptr<PersonRequestBackend> make_backend(const BackendOptions& options) {
    return std::make_shared<OpenCvPersonBackend>(options);
}

std::shared_ptr<PersonRequestBackend> make_default_backend() {
    return make_backend(BackendOptions{});
}

}  // namespace detect_vision
