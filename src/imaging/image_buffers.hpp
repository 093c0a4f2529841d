// Whole-image working buffers. On the machines we run on, faulting in fresh
// 4 KiB pages costs more than the per-pixel work done on them (about 100 ms
// for one 12-megapixel colour plane), so image-sized buffers are mapped in
// huge pages where the kernel offers them.
#pragma once

#include <opencv2/core.hpp>

namespace imaging::detail {

// Allocator for image-sized Mats: blocks of a few megabytes and more come
// from anonymous mappings advised for transparent huge pages, smaller ones
// from OpenCV's usual heap. A Mat keeps its allocator, so results built on
// it can be handed out and freed like any other Mat.
cv::MatAllocator* image_allocator();

// An uninitialised buffer of the given size and type from image_allocator().
cv::Mat image_buffer(cv::Size size, int type);

// An empty Mat whose later create() (by an OpenCV function writing into it)
// takes its memory from image_allocator().
cv::Mat image_buffer_slot();

}  // namespace imaging::detail
