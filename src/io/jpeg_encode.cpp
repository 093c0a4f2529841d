/*
 * Encodes pictures as JPEG, feeding 8-bit three-channel rows directly to libjpeg-turbo and leaving
 * other types to OpenCV. A libjpeg error jumps back into encode_bgr_rows, so callers of
 * encode_jpeg see false on either route.
 */
#include "io/jpeg_encode.hpp"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>

#ifndef JCS_EXTENSIONS
#error "libjpeg-turbo with its colour-space extensions is needed (BGR input)"
#endif

namespace io {

namespace {

// `pub` must stay the first member: libjpeg keeps a pointer to it, and jump_out casts that pointer
// back to the whole struct.
struct ErrorJump {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg's own error_exit ends the process, and a replacement must not return to the library.
[[noreturn]] void jump_out(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}

void no_message(j_common_ptr) {}

// Plain C state only between setjmp and a possible longjmp.
bool encode_bgr_rows(const cv::Mat& bgr, int quality, unsigned char** mem, unsigned long* size) {
    jpeg_compress_struct cinfo;
    ErrorJump err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = jump_out;
    err.pub.output_message = no_message;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    // With a null buffer and size 0 passed in, libjpeg allocates the memory itself with malloc,
    // hence the std::free in encode_jpeg.
    jpeg_mem_dest(&cinfo, mem, size);
    cinfo.image_width = static_cast<JDIMENSION>(bgr.cols);
    cinfo.image_height = static_cast<JDIMENSION>(bgr.rows);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    // The defaults depend on the input colour space, so that is set first; they also set a
    // quality, so the wanted one follows.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Asking for each row by index respects the row stride, so a cropped view of a larger
        // picture works too.
        JSAMPROW row =
            const_cast<JSAMPROW>(bgr.ptr<unsigned char>(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

bool encode_jpeg(const cv::Mat& image, int quality, std::vector<unsigned char>& out) {
    if (image.empty()) return false;
    if (image.type() != CV_8UC3) {
        try {
            return cv::imencode(".jpg", image, out, {cv::IMWRITE_JPEG_QUALITY, quality});
        } catch (const cv::Exception&) {
            return false;
        }
    }
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    const bool ok = encode_bgr_rows(image, quality, &mem, &size);
    if (ok) out.assign(mem, mem + size);
    std::free(mem);
    return ok && !out.empty();
}

}  // namespace io
