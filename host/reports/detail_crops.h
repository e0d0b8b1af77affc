// Where a picture shows what resampling kernels do differently: squares of
// strong edges (halos and softness show there), of fine texture (aliasing
// and lost detail) and of text-like contrast (two tones with sharp strokes:
// halos and uneven strokes). Found from the picture's luminance alone:
//
//   - the picture is averaged over blocks of `step` pixels (a coarser view
//     for a picture that will be reduced a lot), then cut into cells, and
//     every square of 4 x 4 cells is a candidate;
//   - edges: the gradient's energy times the square of its coherence, how
//     much the gradients in the square share one direction (1 for a
//     straight edge, near 0 for detail in every direction), from the
//     structure tensor;
//   - fine texture: the energy of the difference from a 3 x 3 average
//     (detail at the finest scale) times the square of one less the
//     coherence, times the share of the square's cells that hold at least
//     a quarter of its mean (texture fills its square);
//   - text-like contrast: the gradient's energy times the fourth power of
//     the bimodality coefficient (skewness² + 1) / kurtosis of the
//     luminance (1 for a square of two tones, 1/3 for a Gaussian spread)
//     times one less the coherence; a square counts only with a coefficient
//     of at least 0.7, a standard deviation of at least 0.12 of full scale,
//     a coherence of at most 0.5 (strokes in several directions, not one
//     edge between two tones) and a step of a quarter of full scale to the
//     neighbour left or above at 8 pixels in 100 (many strokes, not one
//     shape); a square more than a quarter of whose cells lie in such
//     squares scoring at least a quarter of the best is neither edge nor
//     texture;
//   - text-like contrast is taken first, then edges, then texture, each the
//     best of its kind that overlaps an earlier choice by at most a quarter
//     of its area and scores at least 1/50 of the picture's strongest
//     detail; a picture with no detail at all gets its middle.
#ifndef WFHOST_DETAIL_CROPS_H
#define WFHOST_DETAIL_CROPS_H

#include <vector>

#include "image.h"
#include "image_region.h"

namespace wfhost {

enum class DetailKind { TextLike, Edges, Texture, Middle };

struct DetailCrop {
    DetailKind kind = DetailKind::Middle;
    Region region; // a square of the size asked for, inside the picture
};

// Up to three squares of `size` pixels (at most the picture's smaller
// side), at most one of each kind, measured on blocks of `step` pixels.
std::vector<DetailCrop> ChooseDetailCrops(const Image &picture, int size, int step);

// The square of `size` pixels inside `within` that is the best of `kind`,
// measured pixel by pixel.
Region BestSquare(const Image &picture, const Region &within, int size, DetailKind kind);

} // namespace wfhost

#endif
