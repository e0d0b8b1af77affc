#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "colour.h"
#include "commands.h"
#include "encoding_options.h"
#include "failure.h"
#include "jpeg_io.h"
#include "options.h"
#include "output_file.h"
#include "parallel.h"
#include "picture_file.h"
#include "picture_stream.h"
#include "progress.h"
#include "resample.h"
#include "resampling_kernel.h"
#include "resize_pipeline.h"
#include "target_size.h"

namespace wfhost {
namespace {

constexpr const char *kDefaultKernel = "Lanczos:3";

constexpr const char *kUsage = "resize IN OUT [--size SIZE | -W W | -H H | --scale S] [options]\n"
                               "       wfhost resize IN... -o DIR [--size SIZE | ...] [options]";

constexpr const char *kSummary =
    "Resamples PNG, JPEG, TIFF, WebP, HEIC and AVIF pictures with a plug-in\n"
    "kernel in two separable passes.\n"
    "\n"
    "Sizes: --size 50% scales; --size 800x600 fits the picture inside 800x600,\n"
    "keeping its aspect ratio; --size 800x or --size x600 sets one side and the\n"
    "other follows; --size 800x600! makes it exactly 800x600. -W or -H alone keeps\n"
    "the aspect ratio, -W and -H together set the size, --scale S scales.\n"
    "\n"
    "OUT is written in the format its extension says (.png; .jpg, .jpeg; .tif,\n"
    ".tiff; .webp; .heic; .avif) or --format asks, else in the input's format;\n"
    "\"-\" reads standard input or writes standard output. Gray, gray+alpha, RGB\n"
    "and RGBA at 8 or 16 bits stay so in PNG and TIFF; WebP holds 8-bit RGB or\n"
    "RGBA, HEIC and AVIF RGB or RGBA of 8 or more bits; JPEG holds 8-bit gray or\n"
    "RGB, transparent pixels flattened onto white. The picture is turned upright\n"
    "as its EXIF orientation says. A TIFF of several pages, an animated WebP or\n"
    "a HEIF of several pictures gives its first (or main) one, or the one --page\n"
    "names.\n"
    "\n"
    "Metadata is kept unless stripped: the colour profile, EXIF (orientation 1,\n"
    "the new size, no thumbnail), XMP, IPTC (JPEG only), text (PNG only) and the\n"
    "pixel density, which stays as it was.\n"
    "\n"
    "--shrink-on-load lets a JPEG be decoded at 1/2, 1/4 or 1/8 of its size in\n"
    "each direction, in libjpeg's inverse DCT, before the kernel: the smallest of\n"
    "these that still leaves at least twice the output size in both directions\n"
    "(none when even 1/2 would not). Much faster for thumbnails of large photos,\n"
    "at a small cost in quality; off by default. Other formats ignore it.\n"
    "\n"
    "With -o DIR every input is written into DIR (made if missing) under its own\n"
    "name, several at a time, each reported as it is done; a file that fails is\n"
    "reported and the others go on, and the exit status is then 1. With one\n"
    "input, -o names the output file unless it is a folder or ends in '/'.";

struct ResizeOptions {
    std::optional<std::string> kernel;
    std::optional<std::string> size;
    std::optional<long long> width;
    std::optional<long long> height;
    std::optional<double> scale;
    bool noEnlarge = false;
    bool linear = false;
    bool toSrgb = false;
    bool shrinkOnLoad = false;
    std::optional<std::string> output;
    std::optional<std::string> format;
    EncodingOptions encoding;
    std::optional<long long> page;
    bool strip = false;
    bool stripAll = false;
    bool stripGps = false;
    bool quiet = false;
    bool inPlace = false;
    CommonOptions common;
};

SizeRequest CheckedSize(const ResizeOptions &options) {
    if (!options.size && !options.width && !options.height && !options.scale) {
        throw UsageError("give the output size with --size, --width, --height or --scale");
    }
    if (options.size && (options.width || options.height || options.scale)) {
        throw UsageError("--size cannot be combined with --width, --height or --scale");
    }
    if (options.scale && (options.width || options.height)) {
        throw UsageError("--scale cannot be combined with --width or --height");
    }
    SizeRequest request;
    if (options.size) {
        request = ParseSize(*options.size);
    } else if (options.scale) {
        request.scale = *options.scale;
    } else {
        // Both sides: exactly that size. One: the other follows the aspect.
        request.kind =
            options.width && options.height ? SizeRequest::Kind::Exact : SizeRequest::Kind::Fit;
        if (options.width) {
            request.width = CheckedDimension(*options.width, "--width");
        }
        if (options.height) {
            request.height = CheckedDimension(*options.height, "--height");
        }
    }
    request.noEnlarge = options.noEnlarge;
    return request;
}

std::optional<FileFormat> NamedFormat(const std::optional<std::string> &formatName) {
    if (!formatName) {
        return std::nullopt;
    }
    const std::optional<FileFormat> format = FormatNamed(*formatName);
    if (!format) {
        throw UsageError("--format must be " + FormatNames() + ", not '" + *formatName + "'");
    }
    return format;
}

// Refuses an output whose name ends in an extension of a kind wfhost cannot
// write: writing PNG data to "scan.tif" would mislead every program that
// goes by the name.
void RefuseUnwritableExtension(const std::string &output) {
    const std::string name = std::filesystem::path(output).filename().string();
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
        throw UsageError("cannot write '" + name.substr(dot) + "' files: name the output " +
                         FormatExtensions() + ", or choose with --format");
    }
}

// The format to write `output` in: --format, else the one its extension
// names. None when neither says (standard output, a pipe, a name without
// an extension): the output then takes the input's format. An extension of
// another kind is refused.
std::optional<FileFormat> RequestedFormat(const std::string &output,
                                          const std::optional<std::string> &formatName) {
    const std::optional<FileFormat> requested = NamedFormat(formatName);
    const std::optional<FileFormat> byName = FormatOfExtension(output);
    if (requested) {
        if (byName && *byName != *requested) {
            throw UsageError("--format " + *formatName + " does not match the name '" + output +
                             "'");
        }
        return requested;
    }
    if (!byName) {
        RefuseUnwritableExtension(output);
    }
    return byName;
}

int CheckedPage(const std::optional<long long> &page) {
    if (!page) {
        return 0;
    }
    if (*page < 1 || *page > 65535) {
        throw UsageError("--page must be between 1 and 65535");
    }
    return static_cast<int>(*page);
}

// One picture to resize: where from, where to, and in which format (none:
// the input's own).
struct Job {
    std::string input;
    std::string output;
    std::optional<FileFormat> format;
};

// What every job of a run shares.
struct Settings {
    const ResamplingKernel *kernel = nullptr;
    SizeRequest size;
    ResampleOptions resample;
    EncodeSettings encoding; // all but the format, which each job chooses
    int page = 0;            // of a file of several; 0: the first, with a note
    KeptMetadata kept;
    bool toSrgb = false;
    bool shrinkOnLoad = false;
};

struct Done {
    int sourceWidth = 0;
    int sourceHeight = 0;
    int width = 0;
    int height = 0;
    std::vector<std::string> notes; // the reader's and the writer's, for the user
};

// "wfhost resize: IN: NOTE" for each note.
std::vector<std::string> NoteLines(const Job &job, const Done &done) {
    std::vector<std::string> lines;
    for (const std::string &note : done.notes) {
        lines.push_back("wfhost resize: " + job.input + ": " + note);
    }
    return lines;
}

// The picture as the resize sees it: its metadata without what the user
// strips, and the rows read counted on a progress line.
class SourceReader final : public ForwardingReader {
public:
    SourceReader(PictureReader &inner, const KeptMetadata &kept, ProgressLine &progress)
        : kept_(kept), progress_(progress) {
        forwardTo(inner);
        metadata_ = StrippedMetadata(metadata_, kept_);
    }
    void readRows(std::uint8_t *rows, int count) override {
        ForwardingReader::readRows(rows, count);
        rowsRead_ += count;
        if (rowsRead_ == format_.height) {
            // The metadata that followed the pixels has come in.
            metadata_ = StrippedMetadata(metadata_, kept_);
        }
        progress_.advance(count);
    }

private:
    KeptMetadata kept_;
    ProgressLine &progress_;
    int rowsRead_ = 0;
};

// Twice an output side, the least a picture shrunk on load keeps.
int TwiceOrAll(int side) {
    return side > std::numeric_limits<int>::max() / 2 ? std::numeric_limits<int>::max() : 2 * side;
}

// Streams the picture through the resize: decoding, both passes and
// encoding overlap, and neither picture is held whole. `rows`, when given,
// is the terminal that shows the rows read so far.
Done ResizeFile(const Job &job, const Settings &settings, std::FILE *rows = nullptr) {
    const PictureSource source = OpenPicture(job.input, settings.resample.memoryCap, settings.page);
    const PictureFormat full = source.reader->format();
    const auto [width, height] = TargetSize(settings.size, full.width, full.height);
    if (settings.shrinkOnLoad) {
        source.reader->shrinkOnLoad(TwiceOrAll(width), TwiceOrAll(height));
    }
    const PictureFormat &from = source.reader->format();
    ProgressLine progress(rows, "resize", from.height, "rows");
    SourceReader counted(*source.reader, settings.kept, progress);
    EncodeSettings encoding = settings.encoding;
    encoding.format = job.format.value_or(source.format);
    const PictureFormat to{width, height, from.channels, from.bitDepth};
    PictureMetadata metadata =
        ResizedMetadata(counted.metadata(), full.width, full.height, width, height);
    // --to-srgb converts the resized samples as they go to the encoder.
    std::unique_ptr<ColourConversion> toSrgb;
    if (settings.toSrgb && metadata.iccProfile) {
        toSrgb = ColourConversion::ToSrgb(metadata.iccProfile->data, to);
        metadata = SrgbMetadata(metadata);
    }
    OutputFile file(job.output);
    std::unique_ptr<PictureWriter> writer = OpenPictureWriter(file, to, metadata, encoding);
    if (toSrgb) {
        writer = std::make_unique<SrgbWriter>(std::move(writer), std::move(toSrgb));
    }
    ResizeStream(counted, *writer, *settings.kernel, settings.resample);
    file.commit();
    std::vector<std::string> notes = source.reader->notes();
    if (encoding.format == FileFormat::Jpeg) {
        for (const std::string &note : JpegMetadataLeftOut(metadata)) {
            notes.push_back(note + " of " + job.output);
        }
    }
    return {full.width, full.height, width, height, std::move(notes)};
}

// Whether -o names a folder for the outputs rather than the one output.
bool IsFolderTarget(const std::string &output, std::size_t inputs) {
    std::error_code error;
    return inputs > 1 || output.back() == '/' || std::filesystem::is_directory(output, error);
}

// The jobs of a batch: each input to a file of the same name in `folder`
// (with the extension of --format, when given), in the format that name
// says. Refuses, before any work, two inputs that would land on one output
// and, unless `inPlace`, an output that would replace its own input.
std::vector<Job> FolderJobs(const std::vector<std::string> &inputs,
                            const std::filesystem::path &folder,
                            const std::optional<FileFormat> &format, bool inPlace) {
    std::vector<Job> jobs;
    std::set<std::string> outputs;
    for (const std::string &input : inputs) {
        if (input == "-") {
            throw UsageError("standard input ('-') cannot be one of several inputs");
        }
        std::filesystem::path name = std::filesystem::path(input).filename();
        if (name.empty()) {
            throw UsageError("input '" + input + "' names a folder, not a file");
        }
        if (format) {
            name.replace_extension(FormatExtension(*format));
        }
        const std::string output = (folder / name).string();
        if (!outputs.insert(output).second) {
            throw UsageError("two inputs would both be written to '" + output +
                             "'; resize them into different folders");
        }
        if (!inPlace && IsSameFile(input, output)) {
            throw UsageError(
                "'" + output +
                "' would replace its own input; choose another -o, or give --in-place");
        }
        // The output's format is the one its name says, whatever the input
        // holds; a name without an extension keeps the input's, and one
        // with an extension wfhost cannot write fails on its own when its
        // turn comes, like any other bad file of the batch.
        jobs.push_back({input, output, format ? format : FormatOfExtension(output)});
    }
    return jobs;
}

// A failure of one file of a batch, naming the file unless it already does.
std::string FileFailure(const Job &job, const std::exception &error) {
    const std::string message = FailureMessage(error);
    const bool named = message.find("'" + job.input + "'") != std::string::npos ||
                       message.find("'" + job.output + "'") != std::string::npos;
    return "wfhost resize: " + (named ? message : job.input + ": " + message);
}

// Resizes every job, several files at once when there are several, each
// reported as it ends; a file that fails is reported and the rest go on.
// Files and the passes within each share one pool of threads, so however
// the work divides, no more threads run than were asked for.
int RunBatch(const std::vector<Job> &jobs, const Settings &settings, bool quiet) {
    ProgressLine progress(quiet ? nullptr : ProgressLine::TerminalOrNull(stderr), "resize",
                          static_cast<std::int64_t>(jobs.size()), "files");
    std::atomic<int> failed{0};
    const unsigned threads = settings.resample.threads;
    ParallelFor(static_cast<int>(jobs.size()), 1, threads, [&](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            const Job &job = jobs[static_cast<std::size_t>(i)];
            try {
                if (!job.format) {
                    RefuseUnwritableExtension(job.output);
                }
                const Done done = ResizeFile(job, settings);
                if (!quiet) {
                    for (const std::string &line : NoteLines(job, done)) {
                        progress.print(stderr, line);
                    }
                    progress.print(stdout, "wrote " + job.output + " (" +
                                               std::to_string(done.width) + "x" +
                                               std::to_string(done.height) + " from " +
                                               std::to_string(done.sourceWidth) + "x" +
                                               std::to_string(done.sourceHeight) + ")");
                }
            } catch (const std::exception &error) {
                ++failed;
                progress.print(stderr, FileFailure(job, error));
            }
            progress.advance();
        }
    });
    if (failed > 0) {
        std::fprintf(stderr, "wfhost resize: %d of %zu files failed\n", failed.load(), jobs.size());
        return 1;
    }
    return 0;
}

CommandLine ResizeCommandLine(ResizeOptions &options) {
    std::vector<Option> table = {
        {"kernel", 'k', "NAME[:P]",
         std::string("kernel and optional parameter (default ") + kDefaultKernel + ")",
         &options.kernel},
        {"size", 0, "SIZE", "output size: N%, WxH, Wx, xH or WxH! (see above)", &options.size},
        {"width", 'W', "W", "output width in pixels", &options.width},
        {"height", 'H', "H", "output height in pixels", &options.height},
        {"scale", 's', "S", "scale factor for both axes, e.g. 0.5", PositiveNumber{&options.scale}},
        {"no-enlarge", 0, "", "never make a picture larger than it is", &options.noEnlarge},
        {"linear", 0, "",
         "filter in linear light (decoded through the picture's own tone curve, encoded after)",
         &options.linear},
        {"to-srgb", 0, "", "convert a picture with an ICC profile to sRGB, tagged so",
         &options.toSrgb},
        {"shrink-on-load", 0, "",
         "decode a JPEG at 1/2, 1/4 or 1/8 size first when that leaves twice the output "
         "(see above)",
         &options.shrinkOnLoad},
        {"output", 'o', "DIR", "write every input into DIR (see above)", &options.output},
        {"format", 0, "FORMAT",
         FormatNames() + ", whatever OUT is named (default: by its extension)", &options.format}};
    for (Option &option : options.encoding.options()) {
        table.push_back(std::move(option));
    }
    const std::vector<Option> rest = {
        {"page", 0, "N", "read page N of a file of several (default: the first, with a note)",
         &options.page},
        {"strip", 0, "", "leave out EXIF, XMP, IPTC and text; keep the colour profile",
         &options.strip},
        {"strip-all", 0, "", "leave out the colour profile too (colours are then taken as sRGB)",
         &options.stripAll},
        {"strip-gps", 0, "", "leave out only the location (EXIF GPS, XMP coordinates)",
         &options.stripGps},
        {"in-place", 0, "", "let an output replace its own input (the same file by any name)",
         &options.inPlace},
        {"quiet", 0, "", "report nothing but errors", &options.quiet},
        options.common.memoryOption(),
        options.common.threadsOption(),
        options.common.pluginOption()};
    table.insert(table.end(), rest.begin(), rest.end());
    return CommandLine("resize", kUsage, kSummary, std::move(table));
}

// The settings every job shares, from the options checked so far.
Settings ChosenSettings(const ResizeOptions &options, const SizeRequest &size) {
    Settings settings;
    settings.size = size;
    settings.encoding = options.encoding.settings();
    settings.page = CheckedPage(options.page);
    settings.kept.described = !options.strip && !options.stripAll;
    settings.kept.profile = !options.stripAll;
    settings.kept.location = !options.stripGps;
    settings.toSrgb = options.toSrgb;
    settings.shrinkOnLoad = options.shrinkOnLoad;
    settings.resample.linear = options.linear;
    settings.resample.threads = options.common.threadCount();
    settings.resample.memoryCap = options.common.memoryCap();
    return settings;
}

// What a run does: one picture, or a batch into a folder.
struct Plan {
    std::vector<Job> jobs;
    std::optional<std::filesystem::path> folder; // set for a batch
};

// One picture to one output, which may be the input itself (by any of its
// names) only with --in-place, and then only as a file that is replaced
// when the new one is whole: written straight into, through standard
// output, it would be destroyed while it is read.
Job SingleJob(const std::string &input, const std::string &output, const ResizeOptions &options) {
    if (IsSameFile(input, output) && (!options.inPlace || output == "-")) {
        throw UsageError(output == "-" ? std::string("standard output is the input file itself")
                                       : "'" + output +
                                             "' is the input file itself; give --in-place to "
                                             "replace it");
    }
    return {input, output, RequestedFormat(output, options.format)};
}

Plan PlannedJobs(const std::vector<std::string> &inputs, const ResizeOptions &options,
                 const std::optional<FileFormat> &format) {
    if (!options.output) {
        return {{SingleJob(inputs[0], inputs[1], options)}, {}};
    }
    if (!IsFolderTarget(*options.output, inputs.size())) {
        return {{SingleJob(inputs[0], *options.output, options)}, {}};
    }
    return {FolderJobs(inputs, *options.output, format, options.inPlace), *options.output};
}

// The format an input holds, by its first bytes; none when it cannot be
// told before it is read (standard input) or read at all (it will fail on
// its own).
std::optional<FileFormat> InputFormat(const std::string &input) {
    if (input == "-") {
        return std::nullopt;
    }
    std::uint8_t start[16] = {};
    std::FILE *file = std::fopen(input.c_str(), "rb");
    if (file == nullptr) {
        return std::nullopt;
    }
    const std::size_t got = std::fread(start, 1, sizeof start, file);
    std::fclose(file);
    return FormatOfSignature(start, got);
}

// Refuses an encoding option that none of the outputs would feel.
void RefuseUnusedEncodingOptions(const Plan &plan, const EncodingOptions &encoding) {
    std::set<FileFormat> outputs;
    bool unknown = false;
    for (const Job &job : plan.jobs) {
        if (job.format) {
            outputs.insert(*job.format);
        } else if (job.input == "-") {
            unknown = true; // in the input's format, not known until it is read
        } else if (const std::optional<FileFormat> input = InputFormat(job.input)) {
            outputs.insert(*input);
        }
    }
    encoding.refuseUnused(outputs, unknown);
}

} // namespace

int RunResize(const Arguments &args) {
    ResizeOptions options;
    CommandLine line = ResizeCommandLine(options);
    if (!line.parse(args)) {
        return 0;
    }
    if (options.output) {
        line.expectPositionals(1, SIZE_MAX, "input file names");
        if (options.output->empty()) {
            throw UsageError("-o needs a folder name");
        }
    } else {
        line.expectPositionals(2, 2, "input and output file names");
    }
    const SizeRequest size = CheckedSize(options);
    const KernelChoice choice = ParseKernelChoice(options.kernel.value_or(kDefaultKernel));
    const std::optional<FileFormat> format = NamedFormat(options.format);
    Settings settings = ChosenSettings(options, size);
    const Plan plan = PlannedJobs(line.positionals(), options, format);
    RefuseUnusedEncodingOptions(plan, options.encoding);

    const PluginLibrary library = options.common.openPlugin();
    const Catalogue catalogue = OfferedEntries(library);
    const ResamplingKernel kernel(catalogue, choice);
    settings.kernel = &kernel;
    if (!plan.folder) {
        const Job &job = plan.jobs.front();
        const Done done = ResizeFile(
            job, settings, options.quiet ? nullptr : ProgressLine::TerminalOrNull(stderr));
        if (!options.quiet) {
            for (const std::string &note : NoteLines(job, done)) {
                std::fprintf(stderr, "%s\n", note.c_str());
            }
        }
        return 0;
    }
    const OutputFolder made(*plan.folder);
    return RunBatch(plan.jobs, settings, options.quiet);
}

} // namespace wfhost
