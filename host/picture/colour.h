// Colour management through lcms2: the tone curve that takes a picture's
// samples to linear light (for filtering in linear light), conversions of
// samples to sRGB (a CMYK JPEG as it is read, any picture with an ICC
// profile for --to-srgb), and the sRGB profile that says what such samples
// are.
#ifndef WFHOST_COLOUR_H
#define WFHOST_COLOUR_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "picture_metadata.h"
#include "picture_stream.h"

namespace wfhost {

// sRGB's transfer functions on 0..1.
double SrgbToLinear(double encoded);
double LinearToSrgb(double linear);

// How a picture's samples encode light: already linear, the sRGB curve, or
// another curve (from an ICC profile, a gamma, coding points) as a function
// from encoded 0..1 to linear 0..1, non-decreasing.
struct TransferCurve {
    enum class Kind { Linear, Srgb, Other };
    Kind kind = Kind::Srgb;
    std::function<double(double)> toLinear; // for Other
};

// The curve that the picture's colour description gives, by the order in
// which PNG ranks its tags: coding points, then an ICC profile, then an sRGB
// tag, then a gamma; untagged samples are sRGB. A curve within 5e-5 of
// sRGB's everywhere counts as sRGB, so a picture tagged with an sRGB profile
// is filtered as an untagged one is. Throws Error, saying why, for a
// description whose curve this cannot take: a profile that describes
// colours by tables alone or gives its channels different curves, HDR
// coding points (PQ, HLG).
TransferCurve LinearisingCurve(const PictureMetadata &metadata);

// lcms2's sRGB profile (for gray samples, a gray profile with sRGB's tone
// curve and white), for formats that declare sRGB by a profile; the same
// bytes from every call.
std::vector<std::uint8_t> SrgbProfile(bool gray);

// A conversion of rows of samples to sRGB. Safe to use from several threads
// at once.
class ColourConversion {
public:
    // From 8-bit CMYK (four samples a pixel; `inverted` for Adobe's, where
    // 255 is no ink) to 8-bit RGB: through `profile` when given, else by the
    // generic formula R = (1 - C)(1 - K), G = (1 - M)(1 - K),
    // B = (1 - Y)(1 - K). Throws Error when the profile is not a CMYK one
    // lcms2 can use.
    static std::unique_ptr<ColourConversion> FromCmyk(const std::vector<std::uint8_t> *profile,
                                                      bool inverted);
    // From samples of `format` (gray or RGB, alpha kept as it is, 8 or 16
    // bits) described by `profile` to the same format in sRGB. Throws Error
    // when lcms2 cannot use the profile for such samples.
    static std::unique_ptr<ColourConversion> ToSrgb(const std::vector<std::uint8_t> &profile,
                                                    const PictureFormat &format);

    ~ColourConversion();
    ColourConversion(const ColourConversion &) = delete;
    ColourConversion &operator=(const ColourConversion &) = delete;

    // Converts `pixels` pixels from `in` to `out` (which may not overlap).
    void convert(const std::uint8_t *in, std::uint8_t *out, std::size_t pixels) const;

private:
    struct State;
    explicit ColourConversion(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The metadata of a picture converted to sRGB: declared sRGB (perceptual
// intent), with no profile, gamma, chromaticities or coding points.
PictureMetadata SrgbMetadata(const PictureMetadata &metadata);

// A writer that converts every band to sRGB before `inner` encodes it, for
// --to-srgb; `inner` was opened with SrgbMetadata().
class SrgbWriter final : public PictureWriter {
public:
    SrgbWriter(std::unique_ptr<PictureWriter> inner, std::unique_ptr<ColourConversion> conversion);
    ~SrgbWriter() override;

    std::unique_ptr<EncodedBand> encodeBand(const RowBand &band,
                                            const RowBand *previous) const override;
    EncodingBytes encodingBytes(int rows) const override;
    void writeBand(const RowBand &band, std::unique_ptr<EncodedBand> encoded) override;
    void finish(const PictureMetadata &metadata) override;

private:
    std::vector<std::uint8_t> converted(const RowBand &band) const;

    std::unique_ptr<PictureWriter> inner_;
    std::unique_ptr<ColourConversion> conversion_;
};

} // namespace wfhost

#endif
