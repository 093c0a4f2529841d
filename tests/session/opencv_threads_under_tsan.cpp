// Under ThreadSanitizer, OpenCV's parallel loops run on the calling thread:
// its worker pool (TBB) is not instrumented, so TSan cannot see the pool
// hand work over and back, and reports races between one loop and the next
// that are not there. The session's own threads run as they always do.
#if defined(__SANITIZE_THREAD__)
#include <opencv2/core/utility.hpp>

namespace {
const bool kSerialOpenCv = (cv::setNumThreads(1), true);
}  // namespace
#endif
