/*
 * Handles a picture's colour description in two ways. LinearisingCurve picks the function that
 * turns coded samples into linear light, from coding points, an ICC profile or a gamma value, and
 * refuses what one curve cannot describe. ColourConversion changes the samples themselves, through
 * an lcms2 transform or, for CMYK without a profile, a plain formula. SrgbWriter wraps another
 * writer: it converts each band in encodeBand, hands the converted rows on in writeBand, and gives
 * the inner writer metadata rewritten to say sRGB.
 */
#include "colour.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include <lcms2.h>

#include "error.h"
#include "photo_metadata.h"

namespace wfhost {
namespace {

// Coding points' transfer characteristics (ITU-T H.273).
constexpr std::uint8_t kBt709Transfer = 1;
constexpr std::uint8_t kGamma22Transfer = 4;
constexpr std::uint8_t kGamma28Transfer = 5;
constexpr std::uint8_t kBt601Transfer = 6;
constexpr std::uint8_t kLinearTransfer = 8;
constexpr std::uint8_t kSrgbTransfer = 13;
constexpr std::uint8_t kBt2020Transfer = 14;
constexpr std::uint8_t kBt2020TwelveBitTransfer = 15;

// Points at which two curves are compared.
constexpr int kCurveSamples = 4096;
// About three steps of a 16-bit sample (5e-5 * 65535 = 3.3), so a profile whose sRGB curve is a
// rounded table still counts as sRGB.
constexpr double kSrgbTolerance = 5e-5;
// Far below one 16-bit step (1.5e-5): channels pass as equal only when their curves differ by no
// more than float noise.
constexpr double kSameCurveTolerance = 1e-6;

// lcms2's sRGB curve parameters: Y = ((aX + b)^g for X >= d, else cX.
constexpr double kSrgbParameters[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};

// BT.709's camera curve, inverted: the same for BT.601 and BT.2020.
double Bt709(double encoded) {
    // The straight part and the power part meet near 0.018: 0.081 / 4.5 = 0.018, and (0.18 /
    // 1.099)^(1 / 0.45) is about 0.018 too.
    return encoded < 0.081 ? encoded / 4.5 : std::pow((encoded + 0.099) / 1.099, 1.0 / 0.45);
}

TransferCurve Other(std::function<double(double)> toLinear) {
    return {TransferCurve::Kind::Other, std::move(toLinear)};
}

TransferCurve Power(double exponent) {
    return Other([exponent](double encoded) { return std::pow(encoded, exponent); });
}

// Maps a transfer code to its curve; a default-made TransferCurve stands for sRGB here and in the
// functions below. A code without a case throws, since guessing a curve would give wrong light
// values without a sign of it.
TransferCurve CodingPointCurve(const CodingPoints &points) {
    switch (points.transfer) {
    case kLinearTransfer:
        return {TransferCurve::Kind::Linear, {}};
    case kSrgbTransfer:
        return {};
    case kGamma22Transfer:
        return Power(2.2);
    case kGamma28Transfer:
        return Power(2.8);
    case kBt709Transfer:
    case kBt601Transfer:
    case kBt2020Transfer:
    case kBt2020TwelveBitTransfer:
        return Other(Bt709);
    default:
        throw Error("--linear cannot linearise samples coded with transfer characteristic " +
                    std::to_string(points.transfer) + " (cICP); leave it out");
    }
}

// Silences lcms2: what goes wrong shows in what a call returns.
void Silent(cmsContext, cmsUInt32Number, const char *) {}

// An lcms2 context of its own, with its messages silenced, and what is made
// in it.
struct Lcms {
    cmsContext context = nullptr;
    Lcms() {
        context = cmsCreateContext(nullptr, nullptr);
        if (context == nullptr) {
            throw std::bad_alloc();
        }
        cmsSetLogErrorHandlerTHR(context, Silent);
    }
    ~Lcms() { cmsDeleteContext(context); }
    Lcms(const Lcms &) = delete;
    Lcms &operator=(const Lcms &) = delete;
};

// Closes its handle, which may be null when lcms2 could not open or make the profile. Declare it
// after the Lcms it was opened in: locals are destroyed in reverse, and a profile must close
// before its context goes.
struct Profile {
    cmsHPROFILE handle = nullptr;
    explicit Profile(cmsHPROFILE h) : handle(h) {}
    ~Profile() {
        if (handle != nullptr) {
            cmsCloseProfile(handle);
        }
    }
    Profile(const Profile &) = delete;
    Profile &operator=(const Profile &) = delete;
};

// Empty data and data too long for lcms2's 32-bit size give a null handle, just as unreadable data
// does, so callers have one failure to test for.
Profile Opened(const Lcms &lcms, const std::vector<std::uint8_t> &bytes) {
    return Profile(bytes.empty() || bytes.size() > UINT32_MAX
                       ? nullptr
                       : cmsOpenProfileFromMemTHR(lcms.context, bytes.data(),
                                                  static_cast<cmsUInt32Number>(bytes.size())));
}

// Compares at 4097 evenly spaced points, both ends included. The curve is judged by its values, so
// a table and a formula that agree within the tolerance are treated alike.
bool IsSrgbCurve(const std::function<double(double)> &curve) {
    for (int i = 0; i <= kCurveSamples; ++i) {
        const double x = i / static_cast<double>(kCurveSamples);
        if (std::fabs(curve(x) - SrgbToLinear(x)) > kSrgbTolerance) {
            return false;
        }
    }
    return true;
}

// A tone curve copied out of a profile, with the context it lives in.
struct OwnedCurve {
    // The destructor's body frees the curve before this member is destroyed, so the context
    // outlives what was allocated in it.
    Lcms lcms;
    cmsToneCurve *curve = nullptr;
    OwnedCurve() = default;
    ~OwnedCurve() {
        if (curve != nullptr) {
            cmsFreeToneCurve(curve);
        }
    }
    OwnedCurve(const OwnedCurve &) = delete;
    OwnedCurve &operator=(const OwnedCurve &) = delete;
};

// The one tone curve of a profile's channels, as a function that owns a
// copy of it.
TransferCurve ProfileCurve(const std::vector<std::uint8_t> &bytes) {
    // Shared because std::function must be copyable: each copy of the returned curve keeps the
    // tone curve and its context alive. It also stands before the profile, so that on a throw the
    // profile closes while its context still exists.
    auto owned = std::make_shared<OwnedCurve>();
    const Profile profile = Opened(owned->lcms, bytes);
    const std::string refused = "--linear cannot linearise with this picture's ICC profile: ";
    if (profile.handle == nullptr) {
        throw Error(refused + "lcms2 cannot read it");
    }
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile.handle);
    std::vector<cmsTagSignature> tags;
    if (space == cmsSigRgbData) {
        tags = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    } else if (space == cmsSigGrayData) {
        tags = {cmsSigGrayTRCTag};
    } else {
        throw Error(refused + "it is not a gray or RGB profile");
    }
    std::vector<const cmsToneCurve *> curves;
    for (const cmsTagSignature tag : tags) {
        // The curve returned belongs to the profile and is not to be freed here; it is good only
        // while the profile is open.
        const auto *curve = static_cast<const cmsToneCurve *>(cmsReadTag(profile.handle, tag));
        if (curve == nullptr) {
            throw Error(refused + "it describes colours by tables, with no tone curves");
        }
        curves.push_back(curve);
    }
    // Starting from 0 makes a negative first value count as falling. Equal neighbours pass, so
    // flat stretches, as at a clipped black, are accepted.
    float previous = 0.0F;
    for (int i = 0; i <= kCurveSamples; ++i) {
        const auto x = static_cast<float>(i / static_cast<double>(kCurveSamples));
        const float y = cmsEvalToneCurveFloat(curves[0], x);
        // For gray this compares the one curve with itself. A NaN gets past this test, since
        // comparisons with NaN are false, and is caught by isfinite below.
        for (const cmsToneCurve *other : curves) {
            if (std::fabs(static_cast<double>(cmsEvalToneCurveFloat(other, x) - y)) >
                kSameCurveTolerance) {
                throw Error(refused + "its channels have different tone curves");
            }
        }
        if (!std::isfinite(y) || y < previous) {
            throw Error(refused + "its tone curve falls");
        }
        previous = y;
    }
    // The profile closes when this function returns and takes its curves with it, so the result
    // needs a copy.
    owned->curve = cmsDupToneCurve(curves[0]);
    if (owned->curve == nullptr) {
        throw std::bad_alloc();
    }
    std::function<double(double)> curve = [owned](double encoded) {
        return static_cast<double>(
            cmsEvalToneCurveFloat(owned->curve, static_cast<float>(encoded)));
    };
    // Reporting sRGB by its kind lets the lcms2 copy go: nothing holds `owned` once this returns.
    if (IsSrgbCurve(curve)) {
        return {};
    }
    return Other(std::move(curve));
}

// Makes the sRGB profile for RGB, or a gray one with the same curve and white point, so that gray
// samples need not become RGB. The caller closes the handle; null means that lcms2 failed.
cmsHPROFILE MadeSrgb(cmsContext context, bool gray) {
    if (!gray) {
        return cmsCreate_sRGBProfileTHR(context);
    }
    // Type 4 is lcms2's five-parameter curve with a linear toe, the form that kSrgbParameters
    // fills.
    cmsToneCurve *curve = cmsBuildParametricToneCurve(context, 4, kSrgbParameters);
    if (curve == nullptr) {
        return nullptr;
    }
    cmsCIExyY white{};
    cmsWhitePointFromTemp(&white, 6504);
    cmsHPROFILE profile = cmsCreateGrayProfileTHR(context, &white, curve);
    // The gray profile holds its own copy of the curve, so this one is freed whether or not the
    // profile was made.
    cmsFreeToneCurve(curve);
    return profile;
}

} // namespace

double SrgbToLinear(double encoded) {
    // For example, 0.5 becomes (0.555 / 1.055)^2.4, about 0.214.
    return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

// The inverse of SrgbToLinear; its threshold is the other's seen from the linear side: 0.0031308 *
// 12.92 = 0.04045.
double LinearToSrgb(double linear) {
    return linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

// The order of the tests is the order of precedence: coding points beat an ICC profile, which
// beats an sRGB intent, which beats a gamma. A source that is present but unusable throws and does
// not fall through to the next.
TransferCurve LinearisingCurve(const PictureMetadata &metadata) {
    if (metadata.codingPoints) {
        return CodingPointCurve(*metadata.codingPoints);
    }
    if (metadata.iccProfile) {
        return ProfileCurve(metadata.iccProfile->data);
    }
    // A picture that says nothing of its colours is taken as sRGB. Past this line a gamma is
    // present: 45455, for instance, gives an exponent of about 2.2.
    if (metadata.srgbIntent || !metadata.gamma) {
        return {};
    }
    if (HasLinearSamples(metadata)) {
        return {TransferCurve::Kind::Linear, {}};
    }
    // gAMA holds the exponent that encoded the samples, times 100000.
    return Power(100000.0 / *metadata.gamma);
}

std::vector<std::uint8_t> SrgbProfile(bool gray) {
    const Lcms lcms;
    const Profile profile(MadeSrgb(lcms.context, gray));
    cmsUInt32Number size = 0;
    // With a null buffer lcms2 only reports the size needed; the second call below writes the
    // bytes.
    if (profile.handle == nullptr || !cmsSaveProfileToMem(profile.handle, nullptr, &size)) {
        throw InternalError("lcms2 made no sRGB profile");
    }
    std::vector<std::uint8_t> bytes(size);
    // The date below fills bytes 24 to 35, so anything shorter than 36 bytes would be overrun.
    if (!cmsSaveProfileToMem(profile.handle, bytes.data(), &size) || size < 36) {
        throw InternalError("lcms2 wrote no sRGB profile");
    }
    // The same bytes every time, so that the same picture makes the same
    // file: the header's creation time (12 bytes at 24), which lcms2 sets to
    // now, set to 2024-01-01 00:00:00. The profile ID, which would cover
    // it, is left unset, as the header allows.
    constexpr std::uint8_t kCreated[12] = {0x07, 0xE8, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    std::copy(std::begin(kCreated), std::end(kCreated), bytes.begin() + 24);
    return bytes;
}

struct ColourConversion::State {
    // Declared first and so destroyed last, after the destructor's body has deleted the transform
    // made in this context.
    Lcms lcms;
    cmsHTRANSFORM transform = nullptr;
    bool cmykInverted = false; // the generic CMYK formula, when there is no transform
    ~State() {
        if (transform != nullptr) {
            cmsDeleteTransform(transform);
        }
    }
};

ColourConversion::ColourConversion(std::unique_ptr<State> state) : state_(std::move(state)) {}

ColourConversion::~ColourConversion() = default;

namespace {

// Every conversion: relative colorimetric with black point compensation
// (what image editors do by default), one transform shared by the threads,
// which then must not cache their last colour, and alpha carried over.
constexpr cmsUInt32Number kIntent = INTENT_RELATIVE_COLORIMETRIC;
constexpr cmsUInt32Number kFlags =
    cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA;

// Gives lcms2's name for the sample layout. With 2 or 4 channels the last is alpha, an extra
// channel outside the colour conversion. Samples of 16 bits are in the machine's own byte order,
// and a depth other than 16 is taken as 8.
cmsUInt32Number LcmsFormat(const PictureFormat &format) {
    const bool wide = format.bitDepth == 16;
    switch (format.channels) {
    case 1:
        return wide ? TYPE_GRAY_16 : TYPE_GRAY_8;
    case 2:
        return wide ? TYPE_GRAYA_16 : TYPE_GRAYA_8;
    case 3:
        return wide ? TYPE_RGB_16 : TYPE_RGB_8;
    case 4:
        return wide ? TYPE_RGBA_16 : TYPE_RGBA_8;
    default:
        throw InternalError("no colour conversion for " + std::to_string(format.channels) +
                            " channels");
    }
}

} // namespace

// Makes a conversion from 4-byte CMYK pixels to 3-byte RGB. A null profile leaves the transform
// null, which is what sends convert to the generic formula; a profile that is given but unusable
// throws instead.
std::unique_ptr<ColourConversion>
ColourConversion::FromCmyk(const std::vector<std::uint8_t> *profile, bool inverted) {
    auto state = std::make_unique<State>();
    state->cmykInverted = inverted;
    if (profile != nullptr) {
        const Profile from = Opened(state->lcms, *profile);
        if (from.handle == nullptr || cmsGetColorSpace(from.handle) != cmsSigCmykData) {
            throw Error("its ICC profile is not a CMYK profile that lcms2 can read");
        }
        const Profile to(MadeSrgb(state->lcms.context, false));
        // Inverted ink is handled by the input format here, so convert consults cmykInverted only
        // without a transform. The finished transform no longer needs the two profiles, which
        // close at the end of this block.
        state->transform = cmsCreateTransformTHR(state->lcms.context, from.handle,
                                                 inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8,
                                                 to.handle, TYPE_RGB_8, kIntent, kFlags);
        if (state->transform == nullptr) {
            throw Error("lcms2 cannot convert from its CMYK profile");
        }
    }
    return std::unique_ptr<ColourConversion>(new ColourConversion(std::move(state)));
}

std::unique_ptr<ColourConversion> ColourConversion::ToSrgb(const std::vector<std::uint8_t> &profile,
                                                           const PictureFormat &format) {
    auto state = std::make_unique<State>();
    const Profile from = Opened(state->lcms, profile);
    // One or two channels mean gray, without or with alpha. The profile must be of the same kind,
    // as the transform reads the samples in its colour space.
    const bool gray = format.channels <= 2;
    if (from.handle == nullptr) {
        throw Error("lcms2 cannot read its ICC profile");
    }
    if (cmsGetColorSpace(from.handle) != (gray ? cmsSigGrayData : cmsSigRgbData)) {
        throw Error(std::string("its ICC profile is not for ") + (gray ? "gray" : "RGB") +
                    " samples");
    }
    const Profile to(MadeSrgb(state->lcms.context, gray));
    // One format serves for input and output, so depth, channel count and alpha stay as they were
    // and a converted row takes as many bytes as its source. SrgbWriter depends on this.
    const cmsUInt32Number samples = LcmsFormat(format);
    state->transform = cmsCreateTransformTHR(state->lcms.context, from.handle, samples, to.handle,
                                             samples, kIntent, kFlags);
    if (state->transform == nullptr) {
        throw Error("lcms2 cannot convert from its ICC profile to sRGB");
    }
    return std::unique_ptr<ColourConversion>(new ColourConversion(std::move(state)));
}

// Converts `pixels` tightly packed pixels; several rows may go in one call as long as there is no
// padding between them.
void ColourConversion::convert(const std::uint8_t *in, std::uint8_t *out,
                               std::size_t pixels) const {
    if (state_->transform != nullptr) {
        // lcms2 counts pixels in 32 bits: a long row goes in pieces.
        constexpr std::size_t kPiece = 1 << 20;
        const cmsUInt32Number inBytes = cmsGetTransformInputFormat(state_->transform);
        const cmsUInt32Number outBytes = cmsGetTransformOutputFormat(state_->transform);
        // Extra channels count towards the stride: 16-bit RGBA is 2 * (3 + 1) = 8 bytes a pixel.
        const std::size_t inPixel = T_BYTES(inBytes) * (T_CHANNELS(inBytes) + T_EXTRA(inBytes));
        const std::size_t outPixel = T_BYTES(outBytes) * (T_CHANNELS(outBytes) + T_EXTRA(outBytes));
        // 2,500,000 pixels go as two pieces of 1,048,576 and one of 402,848.
        for (std::size_t done = 0; done < pixels; done += kPiece) {
            const std::size_t count = std::min(kPiece, pixels - done);
            cmsDoTransform(state_->transform, in + done * inPixel, out + done * outPixel,
                           static_cast<cmsUInt32Number>(count));
        }
        return;
    }
    // (1 - C)(1 - K) in units of 255, rounded; Adobe stores 255 - C.
    const auto clear = [&](std::uint8_t ink) {
        // Gives the share of light the ink lets through, 0 to 255; inverted samples hold that
        // already.
        return static_cast<unsigned>(state_->cmykInverted ? ink : 255 - ink);
    };
    for (std::size_t i = 0; i < pixels; ++i, in += 4, out += 3) {
        const unsigned k = clear(in[3]);
        for (int c = 0; c < 3; ++c) {
            // Adding 127 before dividing rounds to nearest. With C = 100 and K = 55, not inverted,
            // (155 * 200 + 127) / 255 = 122, where the exact value is 121.57.
            out[c] = static_cast<std::uint8_t>((clear(in[c]) * k + 127) / 255);
        }
    }
}

// Describes samples already converted to sRGB. The older descriptions must go, not just be joined
// by an intent: LinearisingCurve, for one, would still follow leftover coding points or a leftover
// profile first.
PictureMetadata SrgbMetadata(const PictureMetadata &metadata) {
    PictureMetadata srgb = metadata;
    srgb.iccProfile.reset();
    srgb.gamma.reset();
    srgb.chromaticities.reset();
    srgb.codingPoints.reset();
    srgb.srgbIntent = RenderingIntent::Perceptual;
    srgb.exif = SrgbExif(srgb.exif);
    return srgb;
}

namespace {

// A band converted to sRGB, and what the inner writer made of it.
struct ConvertedBand final : EncodedBand {
    // Kept from encodeBand until writeBand, where the inner writer is given the same pixels it
    // encoded.
    std::vector<std::uint8_t> rows;
    std::unique_ptr<EncodedBand> inner;
};

} // namespace

// The base class is initialised before the members, so `inner` is asked for its format before it
// is moved from. The conversion must keep that format's layout, as one from ToSrgb does, because
// converted rows are sized by it.
SrgbWriter::SrgbWriter(std::unique_ptr<PictureWriter> inner,
                       std::unique_ptr<ColourConversion> conversion)
    : PictureWriter(inner->format()), inner_(std::move(inner)), conversion_(std::move(conversion)) {
}

SrgbWriter::~SrgbWriter() = default;

std::vector<std::uint8_t> SrgbWriter::converted(const RowBand &band) const {
    std::vector<std::uint8_t> rows(format_.rowBytes() * static_cast<std::size_t>(band.count));
    conversion_->convert(band.rows, rows.data(),
                         static_cast<std::size_t>(format_.width) *
                             static_cast<std::size_t>(band.count));
    return rows;
}

// Converts the band, then has the inner writer encode it. Nothing is remembered between calls: the
// band above is converted again from its source, so a band's encoding does not wait for that of
// another.
std::unique_ptr<EncodedBand> SrgbWriter::encodeBand(const RowBand &band,
                                                    const RowBand *previous) const {
    auto result = std::make_unique<ConvertedBand>();
    result->rows = converted(band);
    const RowBand mine{band.first, band.count, result->rows.data()};
    if (previous == nullptr) {
        result->inner = inner_->encodeBand(mine, nullptr);
    } else {
        // The band above as the inner writer saw it, made again.
        const std::vector<std::uint8_t> above = converted(*previous);
        // `above` is gone when this block ends, so the inner writer may read the previous band
        // only during the call.
        const RowBand theirs{previous->first, previous->count, above.data()};
        result->inner = inner_->encodeBand(mine, &theirs);
    }
    return result;
}

EncodingBytes SrgbWriter::encodingBytes(int rows) const {
    // The converted band goes with its encoding to writeBand; the band above
    // is converted again while the band is encoded.
    const std::uint64_t band = format_.rowBytes() * static_cast<std::uint64_t>(rows);
    // Adds one band's bytes to each figure: 64 rows of 3,000 bytes add 192,000 to both working and
    // kept. The band above is counted as having `rows` rows too.
    EncodingBytes bytes = inner_->encodingBytes(rows);
    bytes.working += band;
    bytes.kept += band;
    return bytes;
}

void SrgbWriter::writeBand(const RowBand &band, std::unique_ptr<EncodedBand> encoded) {
    // Null when the encoding is missing or was not made by this class's encodeBand; the inner
    // writer could not use either.
    auto *mine = dynamic_cast<ConvertedBand *>(encoded.get());
    if (mine == nullptr) {
        throw InternalError("a band reached the sRGB writer unconverted");
    }
    // The caller's band supplies just the position and count; its pixels are still unconverted.
    // The converted rows last until `encoded` is destroyed, after the inner writer has returned.
    inner_->writeBand({band.first, band.count, mine->rows.data()}, std::move(mine->inner));
}

void SrgbWriter::finish(const PictureMetadata &metadata) {
    // The metadata is rewritten here for the inner writer alone; the caller's copy still describes
    // the source.
    inner_->finish(SrgbMetadata(metadata));
}

} // namespace wfhost
