// The parts of reading a PNG that the reader does itself rather than leave
// to libpng, so that a hostile file stays within the memory cap:
//   - ChunkLengthGuard follows the chunk structure of the bytes libpng
//     reads and stops a chunk whose length claims more than the whole file
//     before libpng allocates room for it (image data, which libpng reads
//     in pieces, is left to end as a file cut short does);
//   - AncillaryChunks takes the text chunks (tEXt, zTXt, iTXt), the colour
//     tags kept byte for byte (gAMA, cHRM, sRGB, cICP) and the chunks that
//     may repeat without bound (sPLT) from libpng's unknown-chunk callback:
//     text is inflated under a budget drawn from the cap and dropped beyond
//     it, and an entry that no PNG writer may write (an empty keyword) is
//     dropped, each kind of drop told once in a note.
#ifndef WFHOST_PNG_CHUNKS_H
#define WFHOST_PNG_CHUNKS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture_metadata.h"

namespace wfhost {

class ChunkLengthGuard {
public:
    // `fileBytes` is the size of the whole file, signature included; 0 when
    // it is not known, which turns the guard off.
    explicit ChunkLengthGuard(std::uint64_t fileBytes) : fileBytes_(fileBytes) {}

    // Follows `size` more bytes read after the signature. False when they
    // complete the header of a chunk other than image data whose data alone
    // would be larger than the file.
    bool follow(const std::uint8_t *data, std::size_t size);

private:
    std::uint64_t fileBytes_;
    std::uint8_t header_[8] = {};
    std::size_t headerHave_ = 0;
    std::uint64_t rest_ = 0; // data and CRC of the current chunk still to come
};

class AncillaryChunks {
public:
    // The names of the chunks that libpng must hand to take() rather than
    // handle itself, as png_set_keep_unknown_chunks wants them:
    // "tEXt\0zTXt\0...".
    static const std::uint8_t kNames[];
    static const int kNameCount;

    // Text is kept up to a total drawn from `memoryCap`.
    explicit AncillaryChunks(std::uint64_t memoryCap);

    // Takes a chunk that libpng passes as unknown: its four-letter name and
    // data. Colour tags count only before the image data.
    void take(const std::uint8_t name[4], const std::uint8_t *data, std::size_t size,
              bool afterImageData);

    // The text entries taken since the last call, in file order.
    std::vector<TextEntry> takeText();
    // The colour tags taken; the last of each kind wins.
    void fillColour(PictureMetadata &metadata) const;
    // One sentence for each kind of chunk that was dropped.
    std::vector<std::string> notes() const;

    // The text the reader keeps at most, for a memory cap.
    static std::uint64_t TextBudget(std::uint64_t memoryCap);

private:
    void takeText(const std::uint8_t name[4], const std::uint8_t *data, std::size_t size);
    bool charge(std::uint64_t bytes);

    PictureMetadata colour_;
    std::vector<TextEntry> text_;
    std::uint64_t budget_;
    std::uint64_t kept_ = 0;
    int overBudget_ = 0;
    int badKeyword_ = 0;
    int corrupt_ = 0;
};

} // namespace wfhost

#endif
