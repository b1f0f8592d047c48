/*
 * Combines stacked 256x256 map tile layers into one image. Each layer's bytes are sniffed, decoded
 * to 8-bit RGBA and blended source-over with its own opacity onto a premultiplied float canvas.
 * The result is encoded as PNG, or as JPEG when asked and the bottom layer was drawn. A recognised
 * image this code will not decode makes the whole tile Elsewhere, while non-image bytes or a
 * failed fetch only leave that layer out. fetch_and_compose_batch spreads tiles over worker
 * threads, and each thread fetches with one http::Client.
 */
#include "tiles/tile_compose.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace oxd::tiles {
namespace {

constexpr int kSize = 256;
constexpr std::size_t kPixels = static_cast<std::size_t>(kSize) * kSize;

// Unsupported means a recognised image this code will not decode and hands the whole tile on;
// NotImage only drops that layer.
enum class Decoded { Ok, NotImage, Unsupported };

bool starts_with(const std::string& s, const char* prefix, std::size_t n) {
    return s.size() >= n && std::memcmp(s.data(), prefix, n) == 0;
}

// PNG of any colour type to 8-bit RGBA (straight alpha).
Decoded decode_png(const std::string& bytes, std::vector<unsigned char>& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return Decoded::NotImage;
    // Only 256-pixel square tiles are decoded; any other size counts as Unsupported rather than
    // broken.
    if (image.width != kSize || image.height != kSize) {
        png_image_free(&image);
        return Decoded::Unsupported;
    }
    image.format = PNG_FORMAT_RGBA;
    rgba.resize(kPixels * 4);
    // A row stride of 0 lets libpng derive it from the width, 256 × 4 bytes here.
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return Decoded::NotImage;
    }
    return Decoded::Ok;
}

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg expects error_exit not to return, so it jumps back to the setjmp in the decoder or
// encoder; emit_message is silenced.
void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void jpeg_quiet(j_common_ptr, int) {}

Decoded decode_jpeg(const std::string& bytes, std::vector<unsigned char>& rgba) {
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = jpeg_fail;
    error.mgr.emit_message = jpeg_quiet;
    std::vector<unsigned char> row(kSize * 3);
    Decoded result = Decoded::NotImage;
    // Any libjpeg error after this point lands here, and the layer counts as NotImage.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return result;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // Colour spaces other than grayscale, YCbCr and RGB give Unsupported; all three accepted ones,
    // grayscale included, come out as RGB.
    if (info.image_width != kSize || info.image_height != kSize ||
        (info.jpeg_color_space != JCS_GRAYSCALE && info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_RGB)) {
        jpeg_destroy_decompress(&info);
        return Decoded::Unsupported;
    }
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    rgba.resize(kPixels * 4);
    while (info.output_scanline < info.output_height) {
        unsigned char* rows[] = {row.data()};
        // The row index is read first because jpeg_read_scanlines advances output_scanline.
        const auto y = info.output_scanline;
        jpeg_read_scanlines(&info, rows, 1);
        unsigned char* out = rgba.data() + static_cast<std::size_t>(y) * kSize * 4;
        for (int x = 0; x < kSize; ++x) {
            out[4 * x] = row[3 * x];
            out[4 * x + 1] = row[3 * x + 1];
            out[4 * x + 2] = row[3 * x + 2];
            out[4 * x + 3] = 255;
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return Decoded::Ok;
}

Decoded decode(const std::string& bytes, std::vector<unsigned char>& rgba) {
    // The leading bytes pick the decoder; the other signatures checked here are answered as
    // Unsupported, anything else as NotImage.
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n", 8)) return decode_png(bytes, rgba);
    if (starts_with(bytes, "\xFF\xD8\xFF", 3)) return decode_jpeg(bytes, rgba);
    if (starts_with(bytes, "GIF8", 4) || starts_with(bytes, "RIFF", 4) ||
        (bytes.size() >= 12 && bytes.compare(4, 4, "ftyp") == 0)) {
        return Decoded::Unsupported;
    }
    return Decoded::NotImage;
}

// Clamps to [0, 1] and rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
unsigned char to_byte(float v) { return static_cast<unsigned char>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); }

void append_png(png_structp png, png_bytep data, png_size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// Fast compression: a tile is written once and read from memory many
// times, and the colours are what counts; a fully covered tile is stored
// without its alpha channel, a quarter less to compress.
std::string encode_png(const std::vector<float>& premultiplied) {
    // Sized for four channels and reused per thread; an opaque tile packs three bytes per pixel
    // into its front.
    thread_local std::vector<unsigned char> px(kPixels * 4);
    bool opaque = true;
    // Opaque only when every alpha rounds to 255, that is alpha from about 0.998 up; a single
    // lower pixel keeps the alpha channel.
    for (std::size_t i = 0; i < kPixels && opaque; ++i) opaque = to_byte(premultiplied[4 * i + 3]) == 255;
    const int channels = opaque ? 3 : 4;
    for (std::size_t i = 0; i < kPixels; ++i) {
        const float* p = &premultiplied[4 * i];
        unsigned char* o = &px[channels * i];
        const float a = p[3];
        if (opaque) {
            for (int c = 0; c < 3; ++c) o[c] = to_byte(p[c]);
            continue;
        }
        // Dividing by alpha recovers straight colour: premultiplied 0.25 at alpha 0.5 becomes 0.5,
        // written as 128; fully transparent pixels are black.
        for (int c = 0; c < 3; ++c) o[c] = a > 0 ? to_byte(p[c] / a) : 0;
        o[3] = to_byte(a);
    }
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    // An empty result marks failure, and compose_tile then reports Kind::Nothing.
    if (!png) return {};
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, append_png, nullptr);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(png, info, kSize, kSize, 8, opaque ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int y = 0; y < kSize; ++y) png_write_row(png, &px[static_cast<std::size_t>(y) * kSize * channels]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A JPEG has no alpha: what is not covered is black, as a canvas encodes it.
std::string encode_jpeg(const std::vector<float>& premultiplied) {
    jpeg_compress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.mgr);
    error.mgr.error_exit = jpeg_fail;
    error.mgr.emit_message = jpeg_quiet;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<unsigned char> row(kSize * 3);
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return {};
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = kSize;
    info.image_height = kSize;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        const float* p = &premultiplied[static_cast<std::size_t>(info.next_scanline) * kSize * 4];
        for (int x = 0; x < kSize; ++x) {
            // Premultiplied colour is the colour already blended over black, so it is written
            // without dividing by alpha.
            for (int c = 0; c < 3; ++c) row[3 * x + c] = to_byte(p[4 * x + c]);
        }
        unsigned char* rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // jpeg_mem_dest allocated the buffer, so it is copied out and then released with free.
    std::string out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

}  // namespace

ComposedTile compose_tile(const std::vector<std::optional<std::string>>& layers, const std::vector<double>& opacities,
                          bool jpeg) {
    ComposedTile tile;
    // The canvas is reused per thread and never cleared, because the first layer drawn ignores
    // what it holds.
    thread_local std::vector<float> canvas(kPixels * 4);  // premultiplied
    thread_local std::vector<unsigned char> rgba;
    static const auto unit = [] {
        std::array<float, 256> u{};
        for (int v = 0; v < 256; ++v) u[v] = v / 255.0f;
        return u;
    }();
    int drawn = 0;
    bool base_drawn = false;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        if (!layers[i]) continue;
        const auto decoded = decode(*layers[i], rgba);
        if (decoded == Decoded::Unsupported) {
            tile.kind = ComposedTile::Kind::Elsewhere;
            return tile;
        }
        if (decoded != Decoded::Ok) continue;
        // Missing opacities count as 1, and every opacity is clamped to [0, 1].
        const float opacity = static_cast<float>(std::clamp(i < opacities.size() ? opacities[i] : 1.0, 0.0, 1.0));
        // The first layer drawn lies on a transparent canvas: nothing below to keep.
        const float below = drawn ? 1.0f : 0.0f;
        const unsigned char* s = rgba.data();
        float* d = canvas.data();
        // Source-over in premultiplied form: at opacity 0.5, an opaque red pixel over a canvas red
        // of 0.2 gives 0.5 + 0.2 × 0.5 = 0.6.
        for (std::size_t p = 0; p < 4 * kPixels; p += 4) {
            const float a = unit[s[p + 3]] * opacity;
            const float keep = (1.0f - a) * below;
            d[p] = unit[s[p]] * a + d[p] * keep;
            d[p + 1] = unit[s[p + 1]] * a + d[p + 1] * keep;
            d[p + 2] = unit[s[p + 2]] * a + d[p + 2] * keep;
            d[p + 3] = a + d[p + 3] * keep;
        }
        ++drawn;
        if (i == 0) base_drawn = true;
    }
    if (!drawn) return tile;
    // JPEG only when asked and layer 0 was drawn, so a tile without its base layer keeps its
    // transparency as PNG.
    tile.bytes = jpeg && base_drawn ? encode_jpeg(canvas) : encode_png(canvas);
    tile.kind = tile.bytes.empty() ? ComposedTile::Kind::Nothing : ComposedTile::Kind::Image;
    return tile;
}

std::vector<ComposedTile> fetch_and_compose_batch(const std::vector<std::string>& urls,
                                                  const std::vector<double>& opacities, bool jpeg, int workers,
                                                  const TileFetchOptions& options) {
    const std::size_t layer_count = opacities.size();
    // URLs are tile-major with layer_count per tile: 3 layers and 7 URLs make 2 tiles and the last
    // URL is ignored; with no opacities there are no tiles.
    const std::size_t count = layer_count ? urls.size() / layer_count : 0;
    std::vector<ComposedTile> out(count);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        http::Client client;  // keeps its connection from tile to tile
        std::vector<std::optional<std::string>> layers(layer_count);
        // Each index comes from the shared atomic counter, so each tile is composed by one worker
        // and each out[t] has a single writer.
        for (std::size_t t = next++; t < count; t = next++) {
            for (std::size_t l = 0; l < layer_count; ++l) {
                layers[l].reset();
                try {
                    layers[l] = fetch_tile_bytes(urls[t * layer_count + l], options, &client);
                } catch (const std::exception&) {
                    // A failed layer is only left out of this tile.
                }
            }
            out[t] = compose_tile(layers, opacities, jpeg);
        }
    };
    run_workers(count, workers, work);
    return out;
}

}  // namespace oxd::tiles
