/*
 * Scores overlapping squares of a picture for edges, fine texture and text-like contrast and
 * returns the best-scoring regions. Reduced turns pixels into a luminance Plane, Cells gathers
 * additive Sums for each cell, Candidates totals 4 x 4 cells at each offset and hands them to
 * Score, and SquareAt maps a cell back to pixels. ChooseDetailCrops runs this once over the whole
 * picture for three kinds; BestSquare runs it inside one region for one kind. Nothing is kept
 * between calls, and the helpers index without bounds checks, so regions must lie inside the
 * picture.
 */
#include "detail_crops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace wfhost {
namespace {

// CellFor divides by this and the candidate loops span it, so a change alters both the cell size
// and the number of cells behind each share.
constexpr int kCellsPerSide = 4;
constexpr double kMinBimodality = 0.7;
constexpr double kMinTextContrast = 0.12;
constexpr double kMaxTextCoherence = 0.5;
constexpr double kStrongStep = 0.25;
// Steps per counted value, where one value can add two (left and above): 100 values of which 4
// step both ways just reach 0.08.
constexpr double kMinTextSteps = 0.08;
constexpr double kMinShareOfStrongest = 1.0 / 50.0;

// Luminance in 0..1 over blocks of `step` x `step` pixels, transparent
// pixels seen on white as the page shows them.
struct Plane {
    int width = 0;
    int height = 0;
    std::vector<float> values;
    double at(int x, int y) const {
        // Row by row; x and y must already be inside the plane.
        return static_cast<double>(
            values[static_cast<std::size_t>(y) * static_cast<unsigned>(width) +
                   static_cast<unsigned>(x)]);
    }
};

// `pixel` counts whole pixels, not samples. With 2 or 4 channels the last one is alpha.
double Luminance(const Image &image, std::size_t pixel) {
    const double max = image.bitDepth == 16 ? 65535.0 : 255.0;
    const auto channels = static_cast<std::size_t>(image.channels);
    const auto v = [&](std::size_t c) { return image.sample(pixel * channels + c) / max; };
    const bool alpha = image.channels == 2 || image.channels == 4;
    // The weights sum to 1, so an RGB grey gives the same value as a one-channel grey.
    const double y = image.channels >= 3 ? 0.2126 * v(0) + 0.7152 * v(1) + 0.0722 * v(2) : v(0);
    if (!alpha) {
        return y;
    }
    const double a = v(channels - 1);
    // White shows through by 1 - a: y 0.2 at a 0.5 gives 0.1 + 0.5 = 0.6, and a fully transparent
    // pixel gives 1 whatever its colour.
    return y * a + (1.0 - a);
}

Plane Reduced(const Image &image, const Region &within, int step) {
    Plane plane;
    // A remainder narrower than a block is dropped: 103 pixels at step 4 give 25 blocks, and the
    // last 3 columns are not read.
    plane.width = std::max(1, within.width / step);
    plane.height = std::max(1, within.height / step);
    plane.values.assign(static_cast<std::size_t>(plane.width) * static_cast<unsigned>(plane.height),
                        0.0F);
    // Assumes full blocks. ChooseDetailCrops limits the step to the square's size and BestSquare
    // uses 1, so no block is left partly filled.
    const double share = 1.0 / (static_cast<double>(step) * step);
    for (int y = 0; y < plane.height * step && y < within.height; ++y) {
        for (int x = 0; x < plane.width * step && x < within.width; ++x) {
            const std::size_t pixel =
                static_cast<std::size_t>(within.y + y) * static_cast<unsigned>(image.width) +
                static_cast<unsigned>(within.x + x);
            plane.values[static_cast<std::size_t>(y / step) * static_cast<unsigned>(plane.width) +
                         static_cast<unsigned>(x / step)] +=
                static_cast<float>(Luminance(image, pixel) * share);
        }
    }
    return plane;
}

// Sums over one cell, or a square of cells.
struct Sums {
    // All fields are plain sums, so a square is the total of its cells and the pixels are visited
    // once, however many squares overlap them.
    double count = 0, xx = 0, yy = 0, xy = 0, fine = 0;
    double steps = 0;               // strong steps to the left and upper neighbours
    std::array<double, 4> powers{}; // of the luminance, 1st to 4th

    void add(const Sums &other) {
        count += other.count;
        xx += other.xx;
        yy += other.yy;
        xy += other.xy;
        fine += other.fine;
        steps += other.steps;
        for (std::size_t i = 0; i < powers.size(); ++i) {
            powers[i] += other.powers[i];
        }
    }
};

struct Scores {
    double edges = 0.0;
    double texture = 0.0;
    std::optional<double> textLike; // only for a square that qualifies
};

Scores Score(const Sums &s) {
    Scores scores;
    // A plane under 3 values wide or high has nothing counted; the zero scores avoid dividing by
    // 0.
    if (s.count == 0.0) {
        return scores;
    }
    const double energy = (s.xx + s.yy) / s.count;
    const double trace = s.xx + s.yy;
    // The difference of the structure tensor's eigenvalues over their sum: xx 4, yy 0, xy 0 gives
    // 1, while xx 2, yy 2, xy 0 gives 0. A flat square has trace 0 and is given 0 rather than 0/0.
    const double coherence =
        trace > 0.0 ? std::sqrt((s.xx - s.yy) * (s.xx - s.yy) + 4.0 * s.xy * s.xy) / trace : 0.0;
    scores.edges = energy * coherence * coherence;
    scores.texture = s.fine / s.count * (1.0 - coherence) * (1.0 - coherence);
    const double mean = s.powers[0] / s.count;
    // Central moments worked out from the raw power sums. Half the values at 0 and half at 1 give
    // mean 0.5, m2 0.25, m3 0 and m4 0.0625, so the kurtosis is 1 and the bimodality 1.
    const double m2 = s.powers[1] / s.count - mean * mean;
    // Also keeps the divisions by powers of m2 below away from 0 on flat squares.
    if (m2 > kMinTextContrast * kMinTextContrast) {
        const double m3 =
            s.powers[2] / s.count - 3.0 * mean * s.powers[1] / s.count + 2.0 * mean * mean * mean;
        const double m4 = s.powers[3] / s.count - 4.0 * mean * s.powers[2] / s.count +
                          6.0 * mean * mean * s.powers[1] / s.count -
                          3.0 * mean * mean * mean * mean;
        const double skew = m3 / std::pow(m2, 1.5);
        const double kurtosis = m4 / (m2 * m2);
        const double bimodality = kurtosis > 0.0 ? (skew * skew + 1.0) / kurtosis : 0.0;
        if (bimodality >= kMinBimodality && coherence <= kMaxTextCoherence &&
            s.steps / s.count >= kMinTextSteps) {
            // The fourth power favours clean two-tone squares: one at the 0.7 limit keeps only
            // about 0.24 of its energy.
            scores.textLike = energy * std::pow(bimodality, 4.0) * (1.0 - coherence);
        }
    }
    return scores;
}

// The plane cut into cells of `cell` values, each with its sums.
struct CellGrid {
    int columns = 0;
    int rows = 0;
    int cell = 1;
    std::vector<Sums> cells;

    // The caller keeps cx and cy at least kCellsPerSide from the far ends, as the loops in
    // Candidates do.
    Sums square(int cx, int cy) const {
        Sums total;
        for (int y = cy; y < cy + kCellsPerSide; ++y) {
            for (int x = cx; x < cx + kCellsPerSide; ++x) {
                total.add(cells[static_cast<std::size_t>(y) * static_cast<unsigned>(columns) +
                                static_cast<unsigned>(x)]);
            }
        }
        return total;
    }
};

CellGrid Cells(const Plane &plane, int cell) {
    CellGrid grid;
    grid.cell = cell;
    // What is left over joins the last column: a plane 103 wide with cells of 25 has 4 columns,
    // and x = 101 is held to column 3.
    grid.columns = std::max(1, plane.width / cell);
    grid.rows = std::max(1, plane.height / cell);
    grid.cells.resize(static_cast<std::size_t>(grid.columns) * static_cast<unsigned>(grid.rows));
    // The outermost values are skipped because the differences and the 3 x 3 average read
    // neighbours on all sides; border cells therefore hold smaller counts.
    for (int y = 1; y + 1 < plane.height; ++y) {
        for (int x = 1; x + 1 < plane.width; ++x) {
            const int cx = std::min(x / cell, grid.columns - 1);
            const int cy = std::min(y / cell, grid.rows - 1);
            Sums &s =
                grid.cells[static_cast<std::size_t>(cy) * static_cast<unsigned>(grid.columns) +
                           static_cast<unsigned>(cx)];
            const double v = plane.at(x, y);
            const double gx = 0.5 * (plane.at(x + 1, y) - plane.at(x - 1, y));
            const double gy = 0.5 * (plane.at(x, y + 1) - plane.at(x, y - 1));
            double around = 0.0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    around += plane.at(x + dx, y + dy);
                }
            }
            // The average includes the value itself: a lone 1 among zeros leaves 1 - 1/9, about
            // 0.89, while an even slope leaves 0.
            const double fine = v - around / 9.0;
            s.steps += (std::fabs(v - plane.at(x - 1, y)) > kStrongStep ? 1.0 : 0.0) +
                       (std::fabs(v - plane.at(x, y - 1)) > kStrongStep ? 1.0 : 0.0);
            s.count += 1.0;
            s.xx += gx * gx;
            s.yy += gy * gy;
            s.xy += gx * gy;
            s.fine += fine * fine;
            s.powers[0] += v;
            s.powers[1] += v * v;
            s.powers[2] += v * v * v;
            s.powers[3] += v * v * v * v;
        }
    }
    return grid;
}

// cx and cy are the top left cell of the square, in cells rather than pixels.
struct Candidate {
    int cx = 0;
    int cy = 0;
    Scores scores;
};

// The share of a square's cells whose fine detail is at least a quarter of
// the square's mean: texture fills its square, where detail along one edge
// of a flat square does not.
double FilledShare(const CellGrid &grid, int cx, int cy, const Sums &square) {
    // Without this, a square with no fine detail would count as full, since each cell's 0 is at
    // least a quarter of a mean of 0.
    if (square.fine <= 0.0) {
        return 0.0;
    }
    // With fine detail 1 in each of 4 cells and 0 in the other 12, the mean is 0.25 and the bar
    // 0.0625, so the share is 4/16 = 0.25.
    const double mean = square.fine / (kCellsPerSide * kCellsPerSide);
    int filled = 0;
    for (int y = cy; y < cy + kCellsPerSide; ++y) {
        for (int x = cx; x < cx + kCellsPerSide; ++x) {
            filled += grid.cells[static_cast<std::size_t>(y) * static_cast<unsigned>(grid.columns) +
                                 static_cast<unsigned>(x)]
                                  .fine >= mean / 4.0
                          ? 1
                          : 0;
        }
    }
    return static_cast<double>(filled) / (kCellsPerSide * kCellsPerSide);
}

// Squares advance by one cell and overlap: a grid of 10 x 6 cells gives 7 x 3 = 21. A grid under 4
// cells on either side gives none.
std::vector<Candidate> Candidates(const CellGrid &grid) {
    std::vector<Candidate> candidates;
    for (int cy = 0; cy + kCellsPerSide <= grid.rows; ++cy) {
        for (int cx = 0; cx + kCellsPerSide <= grid.columns; ++cx) {
            const Sums square = grid.square(cx, cy);
            Candidate candidate{cx, cy, Score(square)};
            // Applied here because Score sees the total alone and cannot tell how the detail is
            // spread over the cells.
            candidate.scores.texture *= FilledShare(grid, cx, cy, square);
            candidates.push_back(candidate);
        }
    }
    return candidates;
}

std::optional<double> ScoreOf(const Scores &scores, DetailKind kind) {
    switch (kind) {
    case DetailKind::TextLike:
        return scores.textLike;
    case DetailKind::Edges:
        return scores.edges;
    case DetailKind::Texture:
        return scores.texture;
    case DetailKind::Middle:
        break;
    }
    return std::nullopt;
}

// The square of `size` pixels of the picture whose top left corner the
// cell (cx, cy) of `within` holds, kept inside the picture.
Region SquareAt(const Image &picture, const Region &within, const CellGrid &grid, int step, int cx,
                int cy, int size) {
    // From cells to plane values to pixels: cell 3 of 5 values at step 2 starts 30 pixels into
    // `within`.
    const int x = within.x + cx * grid.cell * step;
    const int y = within.y + cy * grid.cell * step;
    // Cell sizes are rounded down, so 4 cells can cover less than `size` and a square at the far
    // edge would stick out. The clamp needs `size` to be no larger than the picture.
    return {std::clamp(x, 0, picture.width - size), std::clamp(y, 0, picture.height - size), size,
            size};
}

int Overlap(const Region &a, const Region &b) {
    // Zero or negative when the squares touch or lie apart; both sides must be positive, or two
    // negatives would multiply to a false overlap.
    const int w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const int h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

// The cell size (in plane values) that makes 4 x 4 cells cover `size`
// pixels measured on blocks of `step`.
int CellFor(int size, int step) {
    // For size 240 at step 2, 120 values make cells of 30.
    return std::max(1, size / step / kCellsPerSide);
}

} // namespace

std::vector<DetailCrop> ChooseDetailCrops(const Image &picture, int size, int step) {
    size = std::min({size, picture.width, picture.height});
    // Leaves at least 2 values along each cell where the size allows: size 240 limits the step to
    // 30, which gives cells of 2. Below size 16 the step is 1.
    step = std::clamp(step, 1, std::max(1, size / (2 * kCellsPerSide)));
    const Region whole{0, 0, picture.width, picture.height};
    const CellGrid grid = Cells(Reduced(picture, whole, step), CellFor(size, step));
    const std::vector<Candidate> candidates = Candidates(grid);
    // One floor for all kinds: a weak best of its kind is dropped when another kind is far
    // stronger.
    double strongest = 0.0;
    for (const Candidate &c : candidates) {
        strongest = std::max(
            {strongest, c.scores.edges, c.scores.texture, c.scores.textLike.value_or(0.0)});
    }
    // Cells inside squares of text (those scoring at least a quarter of the
    // best): a square made mostly of them is text even where it is not all
    // text, and so neither edge nor texture.
    double bestText = 0.0;
    for (const Candidate &c : candidates) {
        bestText = std::max(bestText, c.scores.textLike.value_or(0.0));
    }
    std::vector<char> text(grid.cells.size(), 0);
    for (const Candidate &c : candidates) {
        if (c.scores.textLike && *c.scores.textLike >= bestText / 4.0) {
            for (int y = c.cy; y < c.cy + kCellsPerSide; ++y) {
                for (int x = c.cx; x < c.cx + kCellsPerSide; ++x) {
                    text[static_cast<std::size_t>(y) * static_cast<unsigned>(grid.columns) +
                         static_cast<unsigned>(x)] = 1;
                }
            }
        }
    }
    const auto mostlyText = [&](const Candidate &c) {
        int cells = 0;
        for (int y = c.cy; y < c.cy + kCellsPerSide; ++y) {
            for (int x = c.cx; x < c.cx + kCellsPerSide; ++x) {
                cells += text[static_cast<std::size_t>(y) * static_cast<unsigned>(grid.columns) +
                              static_cast<unsigned>(x)];
            }
        }
        // More than a quarter of 16 cells, so 5 or more.
        return 4 * cells > kCellsPerSide * kCellsPerSide;
    };
    std::vector<DetailCrop> chosen;
    // The order matters, because each choice limits where the later kinds may lie.
    for (const DetailKind kind : {DetailKind::TextLike, DetailKind::Edges, DetailKind::Texture}) {
        std::optional<DetailCrop> best;
        // The comparison below is strict, so a picture without detail, with a floor of 0, chooses
        // nothing and falls through to the middle. Equal scores keep the earlier square in row
        // order.
        double bestScore = strongest * kMinShareOfStrongest;
        for (const Candidate &c : candidates) {
            const std::optional<double> score = kind != DetailKind::TextLike && mostlyText(c)
                                                    ? std::nullopt
                                                    : ScoreOf(c.scores, kind);
            const Region region = SquareAt(picture, whole, grid, step, c.cx, c.cy, size);
            const bool apart = std::all_of(chosen.begin(), chosen.end(), [&](const DetailCrop &d) {
                // For squares of 100 pixels a shared area of up to 2500 is allowed.
                return 4 * Overlap(d.region, region) <= size * size;
            });
            if (score && *score > bestScore && apart) {
                bestScore = *score;
                best = DetailCrop{kind, region};
            }
        }
        if (best) {
            chosen.push_back(*best);
        }
    }
    if (chosen.empty()) {
        chosen.push_back({DetailKind::Middle,
                          {(picture.width - size) / 2, (picture.height - size) / 2, size, size}});
    }
    return chosen;
}

Region BestSquare(const Image &picture, const Region &within, int size, DetailKind kind) {
    size = std::min({size, within.width, within.height});
    const CellGrid grid = Cells(Reduced(picture, within, 1), CellFor(size, 1));
    // The centre of `within` stands when no square scores above 0 or the region is too small for a
    // candidate.
    Region best{within.x + (within.width - size) / 2, within.y + (within.height - size) / 2, size,
                size};
    double bestScore = 0.0;
    for (const Candidate &c : Candidates(grid)) {
        // A square that does not qualify as text competes with its edge score instead, so a
        // request for text still finds detail where no square qualifies.
        const double score =
            ScoreOf(c.scores, kind).value_or(kind == DetailKind::TextLike ? c.scores.edges : 0.0);
        if (score > bestScore) {
            bestScore = score;
            const Region square = SquareAt(picture, within, grid, 1, c.cx, c.cy, size);
            // SquareAt keeps the square inside the picture; this keeps it inside `within`.
            best = {std::clamp(square.x, within.x, within.x + within.width - size),
                    std::clamp(square.y, within.y, within.y + within.height - size), size, size};
        }
    }
    return best;
}

} // namespace wfhost
