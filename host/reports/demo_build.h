// What the demo shows, worked out before anything is written: every kernel
// at a set of its parameter values, measured; the pictures, each with the
// crops where detail shows the differences; the results of every kernel on
// every crop, reduced and enlarged; and the guide by use drawn from the
// figures and from those results.
#ifndef WFHOST_DEMO_BUILD_H
#define WFHOST_DEMO_BUILD_H

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis.h"
#include "detail_crops.h"
#include "image.h"
#include "image_region.h"
#include "resample.h"
#include "resampling_kernel.h"

namespace wfhost {

// Results are enlarged this many times: a whole factor, where a kernel can
// be compared with nearest-neighbour enlargement.
inline constexpr int kDemoEnlargement = 4;

// One catalogue entry at one parameter value, measured.
struct DemoVariant {
    std::unique_ptr<ResamplingKernel> kernel;
    KernelAnalysis analysis;
    std::size_t entry = 0; // index of its catalogue entry in DemoKernels::entries
    bool isDefault = false;
    bool rendered = false; // its pictures are on the page
    std::string stem;      // "Lanczos-3", "Bicubic-m4": in file names
};

struct DemoEntry {
    std::string name;
    std::optional<std::string> label;  // the parameter label in UTF-8
    std::vector<std::size_t> variants; // indices into DemoKernels::variants, by parameter
    std::size_t defaultVariant = 0;
};

struct DemoKernels {
    std::vector<DemoVariant> variants;
    std::vector<DemoEntry> entries;
};

// Every parameter value of every entry, measured. Throws Error for an entry
// whose state cannot be made or measured.
DemoKernels MeasureKernels(const Catalogue &catalogue);

// The parameter values whose pictures the page shows: all of them up to 13,
// else 12 spread geometrically from the lowest to the highest, and the
// default.
std::vector<int> SampledValues(int min, int max, int defaultValue);

struct DemoCrop {
    std::string id;    // "edges": in file names and addresses
    std::string title; // "Edges"
    std::string note;  // HTML: why it was chosen, what to look for
    DetailKind kind = DetailKind::Edges;
    Region reduced;  // in the reduced picture
    Region source;   // the source pixels that region comes from
    Region enlarged; // the source square that is enlarged
};

struct DemoPicture {
    std::string title;  // "photo.jpg", or "the test picture"
    std::string folder; // its files' folder beside the page
    Image source;       // 8 bits a sample
    int reducedWidth = 0;
    int reducedHeight = 0;
    std::vector<DemoCrop> crops;
    bool builtIn = false;
    // Per variant: the largest difference, in levels of 255, between its
    // enlargements of the crops and nearest-neighbour enlargement.
    std::vector<int> nearestDifference;
};

// The built-in test picture with its four designed crops.
DemoPicture TestPictureForDemo();

// A picture of the user's: reduced to the size of a picture on a web page
// (800 pixels on its longer side, or 3/8 of it when that is smaller), its
// crops chosen by ChooseDetailCrops. Samples become 8 bits. Throws Error
// for a picture smaller than 16 x 16.
DemoPicture UserPictureForDemo(std::string title, std::string folder, Image source);

// File names beside the page.
std::string WholeFile(const DemoPicture &picture, const DemoVariant &variant);
std::string ReducedFile(const DemoPicture &picture, const DemoCrop &crop,
                        const DemoVariant &variant);
std::string EnlargedFile(const DemoPicture &picture, const DemoCrop &crop,
                         const DemoVariant &variant);
std::string SourceFile(const DemoPicture &picture, const DemoCrop &crop);
std::string SourceSquareFile(const DemoPicture &picture, const DemoCrop &crop);

using PictureSink = std::function<void(const std::string &name, const Image &image)>;

// Every rendered variant's pictures of `picture` handed to `sink` as they
// are made, the whole picture reduced with `whole` alone, then the source
// crops; fills picture.nearestDifference.
void RenderPicture(DemoPicture &picture, const DemoKernels &kernels, std::size_t whole,
                   const ResampleOptions &options, const PictureSink &sink);

// One recommendation: a kernel for a use, why, and where it shows.
struct GuideEntry {
    std::string use;                 // "Downscaling photos"
    std::size_t pick = 0;            // variant
    std::optional<std::size_t> foil; // the variant it is shown against; none: the source
    std::string rule;                // HTML: how it was chosen
    std::string evidence;            // HTML: its figures, or its result on the pictures
    std::size_t picture = 0;
    std::size_t crop = 0;
    bool enlarged = false;
};

// Picks for each use from the measured variants, marking every pick and
// foil to be rendered. Needs no pictures.
std::vector<GuideEntry> PlanGuide(DemoKernels &kernels);

// Fills in where each entry shows (the crop of the fitting kind) and, for
// nearest-neighbour, the pick from the pictures' results.
void PlaceGuide(std::vector<GuideEntry> &guide, const DemoKernels &kernels,
                const std::vector<DemoPicture> &pictures);

// "Lanczos 半径 (radius) 3" in HTML, the name in bold.
std::string VariantCaption(const DemoVariant &variant, const DemoKernels &kernels);
// "Lanczos:3".
std::string VariantLabel(const DemoVariant &variant);

} // namespace wfhost

#endif
