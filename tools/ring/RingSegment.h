// Opening, sizing and mapping a ring segment, the same way in every tool.
#pragma once

#include <cstdint>

namespace ravelto::ring {

// The step that failed, so that each tool can log it with its own prefix.
enum class SegmentStep { None, ShmOpen, Fstat, Ftruncate, Mmap };

// Lower-case name of a failed step as the tools print it ("shm_open", ...).
const char* segmentStepName(SegmentStep step);

// A mapped segment of exactly kSegmentBytes; unmapped on destruction.
// The segment itself is never unlinked: it belongs to the driver's world.
class MappedSegment {
public:
    MappedSegment() = default;
    MappedSegment(const MappedSegment&) = delete;
    MappedSegment& operator=(const MappedSegment&) = delete;
    MappedSegment(MappedSegment&& other) noexcept;
    MappedSegment& operator=(MappedSegment&& other) noexcept;
    ~MappedSegment();

    // Opens (creating when needed), grows a smaller segment to kSegmentBytes
    // and maps it. On failure returns an unmapped segment with failedStep()
    // and error() set.
    static MappedSegment open(const char* name);

    bool mapped() const { return base_ != nullptr; }
    std::uint8_t* base() const { return base_; }
    SegmentStep failedStep() const { return failedStep_; }
    int error() const { return error_; }

    void unmap();

private:
    std::uint8_t* base_ = nullptr;
    SegmentStep failedStep_ = SegmentStep::None;
    int error_ = 0;
};

}  // namespace ravelto::ring
