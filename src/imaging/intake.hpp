// Photo intake and pitch segmentation: the photo (read, oriented, capped),
// the analysis image and the grass mask clipped at the far touchline.
#pragma once

#include <cstdint>
#include <filesystem>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

namespace imaging {

// Photos larger than these are refused before they are decoded or read:
// pixels as the file's header declares them, bytes as the file system says.
// Cap, in pixels, on the longer side of every photo that is loaded.
inline constexpr int MAX_IMAGE_DIM = 4000;
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 100'000'000;
inline constexpr std::uint64_t MAX_IMAGE_FILE_BYTES = std::uint64_t(512) << 20;
// Photos narrower than this on either side, once capped, are refused: no
// pitch, player or landmark fits in a strip of pixels.
inline constexpr int MIN_IMAGE_SIDE = 16;

// Decodes a photo (OpenCV first, libheif for HEIC), upright, 8-bit BGR. With
// `max_dim`, a longer side above it is scaled down to it (INTER_AREA, sizes
// rounded half to even). Nothing when the file cannot be read or decoded, or
// the image is too large or too narrow; `refusal` (if given) then says why.
std::optional<cv::Mat> read_image(const std::filesystem::path& path,
                                  std::optional<int> max_dim = std::nullopt,
                                  std::string* refusal = nullptr);

// CLAHE on L, then a saturation lift (vibrance when > 1, else sat_boost).
cv::Mat enhance_image(const cv::Mat& img_bgr, double clahe_clip = 2.0, double sat_boost = 1.15,
                      double vibrance = 1.5);

// The largest connected grass region (255) of the photo.
cv::Mat grass_mask(const cv::Mat& img_bgr);

// White line paint inside the pitch mask.
cv::Mat white_line_mask(const cv::Mat& img_bgr, const cv::Mat& pitch_mask);

// Probabilistic Hough segments (x1, y1, x2, y2) of a mask; possibly empty.
std::vector<cv::Vec4i> hough_segments(const cv::Mat& mask);

// Direction of a segment in degrees, in [0, 180); horizontal 0, vertical 90.
double seg_angle(const cv::Vec4i& seg);

// The mask with every row above the far touchline zeroed, or unchanged.
cv::Mat clip_mask_by_far_touchline(const cv::Mat& img_bgr, const cv::Mat& pitch_mask);

// grass_mask followed by clip_mask_by_far_touchline on the same analysis
// image, converting it to HSV once; the result equals the two calls.
cv::Mat clipped_pitch_mask(const cv::Mat& analysis_bgr);

}  // namespace imaging
