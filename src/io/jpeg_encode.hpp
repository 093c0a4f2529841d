// JPEG bytes of a BGR picture, straight from the BGR rows.
#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace io {

// Encodes an 8-bit picture as baseline JPEG at `quality` into `out`, with the
// bytes cv::imencode(".jpg", ...) gives for the same quality; three-channel
// pictures go to the encoder as BGR rows, without the copy into RGB order
// that the OpenCV encoder makes. False when nothing could be encoded.
bool encode_jpeg(const cv::Mat& image, int quality, std::vector<unsigned char>& out);

}  // namespace io
