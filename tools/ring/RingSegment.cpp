#include "ring/RingSegment.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <utility>

#include "ring/RingLayout.h"

namespace ravelto::ring {

namespace {

// The driver runs as another user and must be able to write its head, so the
// segment is shared read-write with everybody (mode 0666).
constexpr mode_t kSegmentMode = 0666;

int openOrCreate(const char* name) {
    int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, kSegmentMode);
    if (fd >= 0) {
        // The process umask would narrow the mode given at creation; the peer
        // needs the full mode, so it is set explicitly on the segment we created.
        (void)fchmod(fd, kSegmentMode);
        return fd;
    }
    if (errno != EEXIST)
        return -1;
    return shm_open(name, O_RDWR | O_CREAT, kSegmentMode);
}

}  // namespace

const char* segmentStepName(SegmentStep step) {
    switch (step) {
        case SegmentStep::ShmOpen:
            return "shm_open";
        case SegmentStep::Fstat:
            return "fstat";
        case SegmentStep::Ftruncate:
            return "ftruncate";
        case SegmentStep::Mmap:
            return "mmap";
        case SegmentStep::None:
            break;
    }
    return "none";
}

MappedSegment::MappedSegment(MappedSegment&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), failedStep_(other.failedStep_), error_(other.error_) {}

MappedSegment& MappedSegment::operator=(MappedSegment&& other) noexcept {
    if (this != &other) {
        unmap();
        base_ = std::exchange(other.base_, nullptr);
        failedStep_ = other.failedStep_;
        error_ = other.error_;
    }
    return *this;
}

MappedSegment::~MappedSegment() { unmap(); }

void MappedSegment::unmap() {
    if (base_ != nullptr) {
        munmap(base_, kSegmentBytes);
        base_ = nullptr;
    }
}

MappedSegment MappedSegment::open(const char* name) {
    MappedSegment segment;
    auto fail = [&segment](SegmentStep step, int fd) {
        segment.failedStep_ = step;
        segment.error_ = errno;
        if (fd >= 0)
            close(fd);
        return std::move(segment);
    };

    const int fd = openOrCreate(name);
    if (fd < 0)
        return fail(SegmentStep::ShmOpen, -1);

    struct stat st {};
    if (fstat(fd, &st) != 0)
        return fail(SegmentStep::Fstat, fd);
    // A larger segment is used as it is; only a smaller one is grown.
    if (st.st_size < static_cast<off_t>(kSegmentBytes) && ftruncate(fd, static_cast<off_t>(kSegmentBytes)) != 0) {
        return fail(SegmentStep::Ftruncate, fd);
    }

    void* base = mmap(nullptr, kSegmentBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED)
        return fail(SegmentStep::Mmap, fd);
    close(fd);
    segment.base_ = static_cast<std::uint8_t*>(base);
    return segment;
}

}  // namespace ravelto::ring
