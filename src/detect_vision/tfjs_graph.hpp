// Loads a TensorFlow.js graph model (model.json + weight file) into an
// OpenCV DNN network, building only the part of the graph that computes the
// wanted outputs, so the model's own post-processing (top-k, gathers) is
// never built.
#pragma once

#include <filesystem>
#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

namespace detect_vision {

struct TfjsNet {
    cv::dnn::Net net;
    // OpenCV layer names answering the wanted graph outputs, in their order.
    std::vector<std::string> output_layers;
};

// Builds the network computing `outputs` (graph node names) of the model at
// `json_path`. The net takes one NCHW float blob; the graph's own input
// normalisation is part of it. Throws std::runtime_error on a file it cannot
// read or an operation it does not know.
TfjsNet load_tfjs_graph(const std::filesystem::path& json_path,
                        const std::vector<std::string>& outputs);

// Runs the net on `input` (NCHW float) and returns the outputs, NCHW.
std::vector<cv::Mat> run_tfjs_net(TfjsNet& model, const cv::Mat& input);

}  // namespace detect_vision
