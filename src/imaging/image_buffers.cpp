#include "imaging/image_buffers.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace imaging::detail {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Below this a buffer lives on the heap: a mapping per small block would
// cost more than it saves.
constexpr size_t kMapAtLeast = size_t{4} << 20;
// OpenCV's "step not given" marker for caller-supplied data.
constexpr size_t kAutoStep = 0x7fffffff;

// Mapping length for a block: whole huge pages plus one of slack, so the
// block can start on a huge-page boundary.
size_t mapping_length(size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
}

class ImageAllocator final : public cv::MatAllocator {
  public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data0, size_t* step,
                           cv::AccessFlag, cv::UMatUsageFlags) const override {
        size_t total = CV_ELEM_SIZE(type);
        for (int i = dims - 1; i >= 0; --i) {
            if (step) {
                if (data0 && step[i] != kAutoStep) {
                    CV_Assert(total <= step[i]);
                    total = step[i];
                } else {
                    step[i] = total;
                }
            }
            total *= static_cast<size_t>(sizes[i]);
        }
        auto* u = new cv::UMatData(this);
        u->size = total;
        if (data0) {
            u->data = u->origdata = static_cast<uchar*>(data0);
            u->flags |= cv::UMatData::USER_ALLOCATED;
            return u;
        }
        uchar* raw = nullptr;
        uchar* data = nullptr;
        if (total >= kMapAtLeast) {
            void* m = ::mmap(nullptr, mapping_length(total), PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (m != MAP_FAILED) {
                raw = static_cast<uchar*>(m);
                // The first huge-page boundary strictly after the mapping's
                // start, so a mapped block never has data == origdata.
                data = raw + (kHugePage - reinterpret_cast<std::uintptr_t>(raw) % kHugePage);
#ifdef MADV_HUGEPAGE
                // Only advice: without huge pages the block is still ordinary memory.
                ::madvise(data, (total + kHugePage - 1) / kHugePage * kHugePage, MADV_HUGEPAGE);
#endif
            }
        }
        if (!raw) {
            // Small blocks, or no mapping to be had: the heap (origdata ==
            // data tells deallocate which it was).
            raw = data = static_cast<uchar*>(cv::fastMalloc(total));
        }
        u->origdata = raw;
        u->data = data;
        return u;
    }

    bool allocate(cv::UMatData* u, cv::AccessFlag, cv::UMatUsageFlags) const override {
        return u != nullptr;
    }

    void deallocate(cv::UMatData* u) const override {
        if (!u) return;
        CV_Assert(u->urefcount == 0 && u->refcount == 0);
        if (!(u->flags & cv::UMatData::USER_ALLOCATED) && u->origdata) {
            if (u->origdata != u->data)
                ::munmap(u->origdata, mapping_length(u->size));
            else
                cv::fastFree(u->origdata);
            u->origdata = nullptr;
        }
        delete u;
    }
};

}  // namespace

cv::MatAllocator* image_allocator() {
    // Never destroyed: Mats built on it may outlive static destruction.
    static ImageAllocator* const allocator = new ImageAllocator;
    return allocator;
}

cv::Mat image_buffer(cv::Size size, int type) {
    cv::Mat m;
    m.allocator = image_allocator();
    m.create(size, type);
    return m;
}

cv::Mat image_buffer_slot() {
    cv::Mat m;
    m.allocator = image_allocator();
    return m;
}

}  // namespace imaging::detail
