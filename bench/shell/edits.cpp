// Round trip of the photo edits through the headless transport, next to the
// time it takes just to JPEG-encode the diagram they send back.
//
//   build/bench/edits IMAGE [ROUNDS]
//
// Calibrates the photo with four landmarks (a hand-placed player first, so
// no detection runs), places a dozen players, then times move_player and
// add_player calls end to end and cv::imencode of the returned diagram.
// Last line: "edits: roundtrip_ms=… encode_ms=… ratio=…".
#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "io/base64.hpp"
#include "support/headless_client.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

cv::Mat decode_data_url(const std::string& url) {
    const auto bytes = io::decode_base64_lenient(std::string_view(url).substr(url.find(',') + 1));
    if (!bytes) return {};
    return cv::imdecode(std::vector<unsigned char>(bytes->begin(), bytes->end()), cv::IMREAD_COLOR);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: edits IMAGE [ROUNDS]\n";
        return 2;
    }
    const fs::path image = fs::absolute(argv[1]);
    const int rounds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 40;
    const fs::path exe = fs::path(argv[0]).parent_path().parent_path() / "apps" / "spotgrammer";

    // Measure the encoder warm, as the server runs it (see keep_freed_memory_resident).
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 256 << 20);

    test_support::TempDir dir;
    test_support::HeadlessClient client(exe, dir.path() / "home", dir.path() / "stderr.txt");
    const json st = client.call("load_image", {image.string()});
    if (st.contains("error")) {
        std::cerr << "edits: " << st["error"] << "\n";
        return 1;
    }
    const double w = st["image_width"], h = st["image_height"];
    client.call("add_player", {w * 0.5, h * 0.6, "green"});
    client.call("set_landmark", {"Far-left corner", w * 0.2, h * 0.3});
    client.call("set_landmark", {"Far-right corner", w * 0.8, h * 0.3});
    client.call("set_landmark", {"Near-right corner", w * 0.95, h * 0.9});
    client.call("set_landmark", {"Near-left corner", w * 0.05, h * 0.9});
    const json fit = client.call("compute_user_homography");
    std::cout << "calibrated: " << (fit.contains("ok") ? "yes" : fit.dump()) << "\n";
    for (int i = 0; i < 12; ++i)
        client.call("add_player",
                    {w * (0.1 + 0.07 * i), h * (0.4 + 0.04 * (i % 5)), i % 2 ? "blue" : "green"});

    std::vector<double> move_ms, add_ms, encode_ms;
    cv::Mat diagram;
    for (int i = 0; i < rounds; ++i) {
        auto t0 = Clock::now();
        const json m = client.call("move_player", {i % 13, w * 0.5 + i, h * 0.5 + i});
        move_ms.push_back(ms_since(t0));
        t0 = Clock::now();
        const json a = client.call("add_player", {w * 0.3 + i, h * 0.7, i % 2 ? "blue" : "green"});
        add_ms.push_back(ms_since(t0));
        // Keep the player count steady.
        client.call("delete_player", {a["player"]["id"]});

        diagram = decode_data_url(m["spotgram_b64"].get<std::string>());
        if (diagram.empty()) {
            std::cerr << "edits: could not decode the returned diagram\n";
            return 1;
        }
        std::vector<uchar> buf;
        t0 = Clock::now();
        cv::imencode(".jpg", diagram, buf, {cv::IMWRITE_JPEG_QUALITY, 85});
        encode_ms.push_back(ms_since(t0));
    }
    client.finish();

    std::vector<double> all = move_ms;
    all.insert(all.end(), add_ms.begin(), add_ms.end());
    const double rt = median(all), enc = median(encode_ms);
    std::cout << fmt::format("diagram: {}x{} px, {} rounds\n", diagram.cols, diagram.rows, rounds);
    std::cout << fmt::format("move_player median {:.2f} ms, add_player median {:.2f} ms\n",
                             median(move_ms), median(add_ms));
    std::cout << fmt::format("edits: roundtrip_ms={:.2f} encode_ms={:.2f} ratio={:.2f}\n", rt, enc,
                             rt / enc);
    return 0;
}
