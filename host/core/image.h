// An in-memory picture as PNG hands it over: interleaved samples, 1 to 4
// channels (gray, gray+alpha, RGB, RGBA), 8 or 16 bits per sample.
#ifndef WFHOST_IMAGE_H
#define WFHOST_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace wfhost {

// Leaves new elements uninitialised: a sample buffer is always filled
// completely by whoever allocates it, and zeroing tens of megabytes first
// would cost a whole extra pass over memory.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U> &) noexcept {}
    template <typename U>
    void construct(U *place) noexcept {
        ::new (static_cast<void *>(place)) U;
    }
    template <typename U, typename... Args>
    void construct(U *place, Args &&...args) {
        ::new (static_cast<void *>(place)) U(std::forward<Args>(args)...);
    }
};

template <typename T>
using SampleBuffer = std::vector<T, UninitialisedAllocator<T>>;

struct Image {
    int width = 0;
    int height = 0;
    int channels = 0;
    int bitDepth = 8;
    // Colour samples already multiplied by alpha. libpng's simplified API
    // hands 16-bit pictures with alpha over this way (and takes them back the
    // same way; the writers convert a straight one first); 8-bit ones are
    // always straight.
    bool premultiplied = false;
    SampleBuffer<std::uint8_t> samples8;   // used when bitDepth == 8
    SampleBuffer<std::uint16_t> samples16; // used when bitDepth == 16

    bool hasAlpha() const { return channels == 2 || channels == 4; }
    std::size_t sampleCount() const {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
               static_cast<std::size_t>(channels);
    }
    std::uint64_t byteSize() const {
        return static_cast<std::uint64_t>(sampleCount()) * static_cast<unsigned>(bitDepth / 8);
    }
    // Allocates storage for the current size and format; the caller writes
    // every sample.
    void allocate() {
        if (bitDepth == 16) {
            samples16.resize(sampleCount());
        } else {
            samples8.resize(sampleCount());
        }
    }
    unsigned maxValue() const { return bitDepth == 16 ? 65535U : 255U; }
    unsigned sample(std::size_t index) const {
        return bitDepth == 16 ? samples16[index] : samples8[index];
    }
    void setSample(std::size_t index, unsigned value) {
        if (bitDepth == 16) {
            samples16[index] = static_cast<std::uint16_t>(value);
        } else {
            samples8[index] = static_cast<std::uint8_t>(value);
        }
    }
};

// Bytes that an image of this shape occupies, computed without overflow for
// any dimensions up to kMaxImageDimension.
inline std::uint64_t ImageBytes(std::uint64_t width, std::uint64_t height, int channels,
                                int bitDepth) {
    return width * height * static_cast<unsigned>(channels) * static_cast<unsigned>(bitDepth / 8);
}

// Largest width or height the host reads or makes.
inline constexpr int kMaxImageDimension = 1000000;

} // namespace wfhost

#endif
