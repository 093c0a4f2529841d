// The OpenCV network built from the TensorFlow.js person models must give
// the head outputs TensorFlow.js itself gives (reference values made by
// scripts/make-detector-fixture on a fixed synthetic input).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "detect_vision/tfjs_graph.hpp"
#include "io/resources.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// Same formula as scripts/detector-fixture.js; NCHW, RGB order.
cv::Mat synthetic_input(int h, int w) {
    // For example c = 1, y = 2, x = 3 gives 21 + 26 + 50 + 6 * 3 = 115. The stored references
    // belong to exactly these values, so changing the formula calls for a new fixture.
    int sz[4] = {1, 3, h, w};
    cv::Mat m(4, sz, CV_32F);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                m.ptr<float>(0, c, y)[x] =
                    static_cast<float>((x * 7 + y * 13 + c * 50 + ((x * y) % 31) * 3) % 256);
    return m;
}

fs::path models_dir() {
    return io::bundle_base() / "models";
}

}  // namespace

TEST(TfjsLoader, HeadsMatchTensorFlowJs) {
    const fs::path fixtures = fs::path(SPOTGRAM_SOURCE_DIR) / "tests" / "fixtures";
    std::ifstream jf(fixtures / "detector_heads.json");
    ASSERT_TRUE(jf) << "missing fixture";
    const auto index = nlohmann::json::parse(jf);
    std::ifstream bf(fixtures / "detector_heads.bin", std::ios::binary);
    std::stringstream ss;
    ss << bf.rdbuf();
    const std::string raw = ss.str();
    // The file is read as bare 4-byte floats in the machine's own byte order. All cases share this
    // array, each starting at its own offset.
    std::vector<float> ref(raw.size() / 4);
    std::memcpy(ref.data(), raw.data(), ref.size() * 4);

    ASSERT_EQ(index["cases"].size(), 3u);
    for (const auto& c : index["cases"]) {
        const std::string model = c["model"];
        SCOPED_TRACE(model);
        const fs::path json = models_dir() / (model + ".json");
        ASSERT_TRUE(fs::exists(json)) << "person models are not installed: run scripts/setup";
        auto net = detect_vision::load_tfjs_graph(json, c["heads"].get<std::vector<std::string>>());
        const auto outs =
            detect_vision::run_tfjs_net(net, synthetic_input(c["height"], c["width"]));
        ASSERT_EQ(outs.size(), c["heads"].size());
        const int step = c["step"];
        // k runs on from head to head without a reset, so the outputs must come in the order in
        // which the head names were requested.
        size_t k = c["offset"].get<size_t>();
        double worst = 0, scale = 0;
        for (size_t h = 0; h < outs.size(); ++h) {
            const cv::Mat& o = outs[h];
            ASSERT_EQ(o.size[1], c["channels"][h].get<int>());
            // The references hold all channels of one position together, while the output keeps
            // each channel as a plane; ch must therefore stay the innermost loop. With a step of
            // 4, a 24 x 40 head would be compared at 6 x 10 positions.
            for (int y = 0; y < o.size[2]; y += step)
                for (int x = 0; x < o.size[3]; x += step)
                    for (int ch = 0; ch < o.size[1]; ++ch, ++k) {
                        const double got = o.ptr<float>(0, ch, y)[x];
                        // Relative above magnitude 1: the box heads reach hundreds.
                        const double err = std::abs(got - ref.at(k)) /
                                           std::max(1.0, std::abs(static_cast<double>(ref[k])));
                        // An error of 0.1 on a reference of 200 counts as 0.0005 and passes; on a
                        // reference of 0.01 the divisor stays 1 and it fails.
                        worst = std::max(worst, err);
                        scale = std::max(scale, std::abs(static_cast<double>(ref[k])));
                    }
        }
        // Ending anywhere else means that the output sizes or the step do not fit the stored
        // values.
        EXPECT_EQ(k, c["offset"].get<size_t>() + c["count"].get<size_t>());
        // TensorFlow.js and OpenCV sum in different orders.
        EXPECT_LT(worst, 1e-3) << "largest reference magnitude " << scale;
        EXPECT_GT(scale, 0.1);  // the fixture holds real activations
        std::printf("%s: worst error %.3g, largest magnitude %.3g\n", model.c_str(), worst, scale);
    }
}

// Several images in one forward pass give what each gives alone (the
// squeeze-excite scaling must stay per image), at a size other than the one
// the graph was exported for.
TEST(TfjsLoader, BatchEqualsSingleRuns) {
    const fs::path json = models_dir() / "centernet.json";
    ASSERT_TRUE(fs::exists(json)) << "person models are not installed: run scripts/setup";
    auto net = detect_vision::load_tfjs_graph(json, {"tower_0/keypoints", "tower_0/wh"});
    const cv::Mat a = synthetic_input(96, 160);
    cv::Mat b = 255.0f - a;
    int sz[4] = {2, 3, 96, 160};
    cv::Mat batch(4, sz, CV_32F);
    // The first index of the batch picks the image, so each copy fills one block of 3 * 96 * 160 =
    // 46080 floats.
    std::memcpy(batch.ptr<float>(0), a.ptr<float>(), a.total() * 4);
    std::memcpy(batch.ptr<float>(1), b.ptr<float>(), b.total() * 4);
    const auto both = detect_vision::run_tfjs_net(net, batch);
    const auto one_a = detect_vision::run_tfjs_net(net, a);
    // The same net goes from a batch of two to single images. The earlier outputs are read only
    // after this run, so they must not share memory that a later run overwrites.
    const auto one_b = detect_vision::run_tfjs_net(net, b);
    ASSERT_EQ(both[0].size[0], 2);
    // The heads are a quarter of the input on each side: 96 / 4 = 24 and 160 / 4 = 40.
    ASSERT_EQ(both[0].size[2], 24);
    ASSERT_EQ(both[0].size[3], 40);
    for (int h = 0; h < 2; ++h) {
        // n is one image's share of a head; in the batched output the values for b start at n,
        // right after those for a.
        const size_t n = one_a[h].total();
        const float* pb = both[h].ptr<float>();
        double diff_a = 0, diff_b = 0, diff_ab = 0;
        for (size_t i = 0; i < n; ++i) {
            diff_a = std::max(diff_a, std::abs(double(pb[i]) - one_a[h].ptr<float>()[i]));
            diff_b = std::max(diff_b, std::abs(double(pb[n + i]) - one_b[h].ptr<float>()[i]));
            diff_ab = std::max(
                diff_ab, std::abs(double(one_a[h].ptr<float>()[i]) - one_b[h].ptr<float>()[i]));
        }
        EXPECT_LT(diff_a, 1e-4);
        EXPECT_LT(diff_b, 1e-4);
        EXPECT_GT(diff_ab, 1e-2);  // the two images really differ
    }
}
