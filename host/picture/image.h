// An in-memory picture: interleaved samples, 1 to 4 channels (gray,
// gray+alpha, RGB, RGBA), 8 or 16 bits per sample.
#ifndef WFHOST_IMAGE_H
#define WFHOST_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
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

    std::size_t sampleCount() const {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
               static_cast<std::size_t>(channels);
    }
    std::uint64_t byteSize() const {
        return static_cast<std::uint64_t>(sampleCount()) * static_cast<unsigned>(bitDepth / 8);
    }

    // Allocates storage for the current size and format; the caller writes
    // every sample.
    void allocate();

    // The samples as the type of their depth, std::uint8_t or std::uint16_t,
    // interleaved row by row. The buffer of the other type is empty.
    template <typename T>
    SampleBuffer<T> &samples();
    template <typename T>
    const SampleBuffer<T> &samples() const;

    // The same storage for code that takes the depth separately (libpng).
    void *data();
    const void *data() const;

    unsigned sample(std::size_t index) const;
    void setSample(std::size_t index, unsigned value);

private:
    // Calls `use` with the buffer of the picture's depth: the one place that
    // chooses between them.
    template <typename Self, typename F>
    static decltype(auto) WithSamples(Self &self, F use) {
        return self.bitDepth == 16 ? use(self.samples16_) : use(self.samples8_);
    }

    SampleBuffer<std::uint8_t> samples8_;
    SampleBuffer<std::uint16_t> samples16_;
};

inline void Image::allocate() {
    WithSamples(*this, [&](auto &buffer) { buffer.resize(sampleCount()); });
}

template <typename T>
SampleBuffer<T> &Image::samples() {
    static_assert(std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t>);
    if constexpr (std::is_same_v<T, std::uint16_t>) {
        return samples16_;
    } else {
        return samples8_;
    }
}

template <typename T>
const SampleBuffer<T> &Image::samples() const {
    return const_cast<Image *>(this)->samples<T>();
}

inline void *Image::data() {
    return WithSamples(*this, [](auto &buffer) { return static_cast<void *>(buffer.data()); });
}

inline const void *Image::data() const {
    return WithSamples(*this,
                       [](const auto &buffer) { return static_cast<const void *>(buffer.data()); });
}

inline unsigned Image::sample(std::size_t index) const {
    return WithSamples(*this,
                       [&](const auto &buffer) { return static_cast<unsigned>(buffer[index]); });
}

inline void Image::setSample(std::size_t index, unsigned value) {
    WithSamples(*this, [&](auto &buffer) {
        using T = typename std::decay_t<decltype(buffer)>::value_type;
        buffer[index] = static_cast<T>(value);
    });
}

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
