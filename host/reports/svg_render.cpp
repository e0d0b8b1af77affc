/*
 * Parses SVG text with librsvg, draws it on a cairo surface and copies the pixels into an Image.
 * Render() goes through fixed steps: parse, size check, allocation, drawing, flush, conversion to
 * straight RGBA, and a repack to RGB when no pixel is transparent. The library objects are held by
 * unique_ptr, so a throw at any step releases them. LinkedSvgRender() hands the functions out as a
 * table, the only way into this code.
 */
#include "svg_render.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include <cairo.h>
#include <librsvg/rsvg.h>

#include "error.h"

namespace wfhost {
namespace {

struct HandleDeleter {
    void operator()(RsvgHandle *handle) const { g_object_unref(handle); }
};
struct SurfaceDeleter {
    void operator()(cairo_surface_t *surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
    void operator()(cairo_t *context) const { cairo_destroy(context); }
};

// librsvg's message, which the caller must not free, and the error freed.
std::string Taken(GError *error) {
    // Copied first, because g_error_free() frees the message along with the error.
    const std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) {
        g_error_free(error);
    }
    return message;
}

// Cairo's premultiplied native-endian ARGB pixel to straight RGBA.
void Unpremultiply(std::uint32_t argb, std::uint8_t *rgba) {
    const std::uint32_t alpha = argb >> 24;
    for (int c = 0; c < 3; ++c) {
        const std::uint32_t value = (argb >> (16 - 8 * c)) & 0xFF;
        // Adding alpha / 2 rounds to nearest: value 64 at alpha 128 gives (16320 + 64) / 128 =
        // 128. Alpha 0 has no colour to recover and would divide by zero.
        rgba[c] = static_cast<std::uint8_t>(alpha == 0 ? 0 : (value * 255 + alpha / 2) / alpha);
    }
    rgba[3] = static_cast<std::uint8_t>(alpha);
}

Image Render(std::string_view svg) {
    GError *error = nullptr;
    const std::unique_ptr<RsvgHandle, HandleDeleter> handle(rsvg_handle_new_from_data(
        reinterpret_cast<const guint8 *>(svg.data()), svg.size(), &error));
    if (!handle) {
        throw Error("cannot read the SVG drawing (" + Taken(error) + ")");
    }
    gdouble width = 0;
    gdouble height = 0;
    // Written as a negated conjunction so that a NaN size is refused too. The bounds keep the
    // casts to int below in range and the picture at least one pixel each way.
    if (rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height) == FALSE ||
        !(width >= 1 && height >= 1 && width <= kMaxImageDimension &&
          height <= kMaxImageDimension)) {
        throw Error("the SVG drawing has no size in pixels");
    }
    Image image;
    image.width = static_cast<int>(std::floor(width));
    image.height = static_cast<int>(std::floor(height));
    image.channels = 4;
    image.allocate();
    const std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height));
    const std::unique_ptr<cairo_t, ContextDeleter> context(cairo_create(surface.get()));
    // A failed surface yields a context in an error state, not a null one, so this check covers
    // both.
    if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS) {
        throw Error("cannot draw a " + std::to_string(image.width) + "x" +
                    std::to_string(image.height) + " picture (" +
                    cairo_status_to_string(cairo_status(context.get())) + ")");
    }
    // The unrounded size keeps the drawing at its own scale: one 640.5 wide is cut at 640, not
    // squeezed.
    const RsvgRectangle viewport{0, 0, width, height};
    if (rsvg_handle_render_document(handle.get(), context.get(), &viewport, &error) == FALSE) {
        throw Error("cannot draw the SVG drawing (" + Taken(error) + ")");
    }
    // Cairo requires pending drawing to be flushed before the pixels are read directly.
    cairo_surface_flush(surface.get());
    const unsigned char *pixels = cairo_image_surface_get_data(surface.get());
    // Bytes from one row to the next, which cairo chooses, so rows are addressed by it and not by
    // 4 * width.
    const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get()));
    auto &samples = image.samples<std::uint8_t>();
    bool opaque = true;
    for (std::size_t y = 0; y < static_cast<std::size_t>(image.height); ++y) {
        for (std::size_t x = 0; x < static_cast<std::size_t>(image.width); ++x) {
            std::uint32_t argb = 0;
            std::memcpy(&argb, pixels + y * stride + 4 * x, 4);
            Unpremultiply(argb,
                          samples.data() + 4 * (y * static_cast<std::size_t>(image.width) + x));
            opaque = opaque && (argb >> 24) == 0xFF;
        }
    }
    if (opaque) {
        // A drawing that covers its canvas needs no alpha channel.
        Image rgb = image;
        rgb.channels = 3;
        rgb.allocate();
        auto &out = rgb.samples<std::uint8_t>();
        // Three of every four bytes are kept: pixel 2 moves from bytes 8 to 10 to bytes 6 to 8.
        for (std::size_t i = 0, j = 0; i < samples.size(); i += 4, j += 3) {
            std::memcpy(out.data() + j, samples.data() + i, 3);
        }
        return rgb;
    }
    return image;
}

std::string Version() {
    // These are variables in the library, so the text names the librsvg in use at run time.
    return "librsvg " + std::to_string(rsvg_major_version) + "." +
           std::to_string(rsvg_minor_version) + "." + std::to_string(rsvg_micro_version);
}

} // namespace

const SvgRenderFunctions &LinkedSvgRender() {
    static const SvgRenderFunctions functions{Version, Render};
    return functions;
}

} // namespace wfhost
