// PNG image data made in independent bands, so that several threads can
// compress one picture: each band of rows is filtered and deflated on its
// own, primed with the 32 KiB of filtered data that precede it, and ends on
// a byte boundary; the pieces, written in order between a zlib header and
// the combined Adler-32 of all of them, form the one zlib stream that PNG
// requires. Decoders see an ordinary file.
#ifndef WFHOST_PNG_BANDS_H
#define WFHOST_PNG_BANDS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "picture_stream.h"

namespace wfhost {

struct DeflatedBand {
    std::vector<std::uint8_t> data; // raw deflate, ending byte-aligned
    std::uint32_t adler = 1;        // Adler-32 of the band's filtered bytes
    std::uint64_t length = 0;       // filtered bytes in the band
};

// Filters and deflates `band` of a picture of `format` (samples in the
// machine's byte order) at zlib `level`, 0 (stored) to 9 (smallest); rows
// are filtered adaptively except when stored. `previous` is the band above it, null for the
// first; the last band of the picture ends the deflate stream.
DeflatedBand DeflatePngBand(const PictureFormat &format, int level, const RowBand &band,
                            const RowBand *previous);

// What DeflatePngBand takes for a band of `rows` rows of `format`: while it
// runs (the row filter's rows, the filtered band, deflate's state and
// output) and in the DeflatedBand it returns.
EncodingBytes DeflatePngBandBytes(const PictureFormat &format, int rows);

// The two bytes that open the zlib stream for `level`.
std::vector<std::uint8_t> ZlibHeader(int level);

// Adler-32 of two pieces joined, from the Adler-32 of each.
std::uint32_t CombineAdler(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength);

} // namespace wfhost

#endif
