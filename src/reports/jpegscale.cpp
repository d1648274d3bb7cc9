#include "reports/jpegscale.h"

#include <QLibrary>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>
#include <optional>
#include <type_traits>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

namespace tz::reports::jpegscale {

namespace {

// libjpeg reports a fatal error through a call that must not return; it jumps back here. Only
// trivially destructible objects live between the jump's start and its end.
struct ErrorTrap {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
};

[[noreturn]] void leave(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorTrap *>(info->err)->jump, 1); }
// Warnings about damaged data are what the image reader ignores too: the picture still comes.
void quiet(j_common_ptr) {}

// libjpeg is loaded at the first photograph scaled, not at start-up: most runs make no album.
// Without it every photograph goes the general way.
struct Jpeg {
    decltype(&jpeg_std_error) stdError = nullptr;
    decltype(&jpeg_CreateDecompress) createDecompress = nullptr;
    decltype(&jpeg_CreateCompress) createCompress = nullptr;
    decltype(&jpeg_destroy_decompress) destroyDecompress = nullptr;
    decltype(&jpeg_destroy_compress) destroyCompress = nullptr;
    decltype(&jpeg_mem_src) memSrc = nullptr;
    decltype(&jpeg_read_header) readHeader = nullptr;
    decltype(&jpeg_start_decompress) startDecompress = nullptr;
    decltype(&jpeg_read_raw_data) readRawData = nullptr;
    decltype(&jpeg_finish_decompress) finishDecompress = nullptr;
    decltype(&jpeg_set_defaults) setDefaults = nullptr;
    decltype(&jpeg_set_quality) setQuality = nullptr;
    decltype(&jpeg_start_compress) startCompress = nullptr;
    decltype(&jpeg_write_raw_data) writeRawData = nullptr;
    decltype(&jpeg_finish_compress) finishCompress = nullptr;
};

const Jpeg *jpegLibrary() {
    static const std::optional<Jpeg> loaded = []() -> std::optional<Jpeg> {
        // The library of the headers' interface version, the one Qt's image plugin loads too.
        QLibrary library(QStringLiteral("jpeg"), JPEG_LIB_VERSION);
        if (!library.load())
            return std::nullopt;
        Jpeg j;
        bool found = true;
        const auto take = [&](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library.resolve(name));
            found = found && function;
        };
        take(j.stdError, "jpeg_std_error");
        take(j.createDecompress, "jpeg_CreateDecompress");
        take(j.createCompress, "jpeg_CreateCompress");
        take(j.destroyDecompress, "jpeg_destroy_decompress");
        take(j.destroyCompress, "jpeg_destroy_compress");
        take(j.memSrc, "jpeg_mem_src");
        take(j.readHeader, "jpeg_read_header");
        take(j.startDecompress, "jpeg_start_decompress");
        take(j.readRawData, "jpeg_read_raw_data");
        take(j.finishDecompress, "jpeg_finish_decompress");
        take(j.setDefaults, "jpeg_set_defaults");
        take(j.setQuality, "jpeg_set_quality");
        take(j.startCompress, "jpeg_start_compress");
        take(j.writeRawData, "jpeg_write_raw_data");
        take(j.finishCompress, "jpeg_finish_compress");
        return found ? std::optional(j) : std::nullopt;
    }();
    return loaded ? &*loaded : nullptr;
}

constexpr int kMaxComponents = 3;
constexpr int kMaxRowsPerCall = 32;

int roundUp(int n, int step) { return (n + step - 1) / step * step; }

// No exception may pass through libjpeg's frames: a failed allocation is reported instead.
bool grow(std::vector<JOCTET> &v, std::size_t size) {
    try {
        v.resize(size);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// The encoder writes into a buffer the worker keeps from one photograph to the next.
struct BufferDestination {
    jpeg_destination_mgr manager{};
    std::vector<JOCTET> *buffer = nullptr;
    std::size_t written = 0;
};

thread_local std::vector<JOCTET> t_encoded;

void startBuffer(j_compress_ptr info) {
    auto *dest = reinterpret_cast<BufferDestination *>(info->dest);
    if (!grow(*dest->buffer, std::max<std::size_t>(dest->buffer->capacity(), 1 << 20)))
        ERREXIT(info, JERR_OUT_OF_MEMORY);
    dest->manager.next_output_byte = dest->buffer->data();
    dest->manager.free_in_buffer = dest->buffer->size();
}

boolean growBuffer(j_compress_ptr info) {
    auto *dest = reinterpret_cast<BufferDestination *>(info->dest);
    const std::size_t used = dest->buffer->size();
    if (!grow(*dest->buffer, used * 2))
        ERREXIT(info, JERR_OUT_OF_MEMORY);
    dest->manager.next_output_byte = dest->buffer->data() + used;
    dest->manager.free_in_buffer = dest->buffer->size() - used;
    return TRUE;
}

void endBuffer(j_compress_ptr info) {
    auto *dest = reinterpret_cast<BufferDestination *>(info->dest);
    dest->written = dest->buffer->size() - dest->manager.free_in_buffer;
}

// A component's samples, with room below and to the right for both libjpeg's block padding.
struct Plane {
    int width = 0; // the samples that belong to the picture
    int height = 0;
    int stride = 0;
    int rows = 0;
    std::vector<JOCTET> *samples = nullptr;

    JSAMPROW row(int y) const { return samples->data() + std::size_t(y) * std::size_t(stride); }

    // False when the memory is not there.
    bool allocate(int w, int h, int minStride, int minRows) {
        width = w;
        height = h;
        stride = std::max(minStride, w);
        rows = std::max(minRows, h);
        return grow(*samples, std::size_t(stride) * std::size_t(rows));
    }

    // The picture's last column and row repeated into the padding, as the encoder does for
    // scanlines it is given: the blocks at the edges then compress as before.
    void extendEdges() const {
        for (int y = 0; y < height; ++y)
            std::fill(row(y) + width, row(y) + stride, row(y)[width - 1]);
        for (int y = height; y < rows; ++y)
            std::copy(row(height - 1), row(height - 1) + stride, row(y));
    }
};

// Each worker decodes into the same memory from one photograph to the next: fresh pages for every
// photograph would be faulted in and zeroed each time.
thread_local std::vector<JOCTET> t_decoded[kMaxComponents];
thread_local std::vector<JOCTET> t_turned[kMaxComponents];
thread_local std::vector<JOCTET> t_halved[kMaxComponents];

// The plane turned clockwise by quarter turns (1 to 3) into `to`, with the padding the encoder
// needs. A quarter turn goes tile by tile: a column of the source is a row of the result, and a
// whole column at a time would miss the cache on every sample.
bool turn(const Plane &from, Plane &to, int quarterTurns) {
    const bool sideways = quarterTurns % 2 == 1;
    const int w = sideways ? from.height : from.width;
    const int h = sideways ? from.width : from.height;
    if (!to.allocate(w, h, roundUp(w, 16) + 1, roundUp(h, 16) + 1))
        return false;
    if (quarterTurns == 2) {
        for (int y = 0; y < h; ++y) {
            const JSAMPLE *in = from.row(from.height - 1 - y);
            std::reverse_copy(in, in + w, to.row(y));
        }
    } else {
        // Result (x, y) is source (y, height - 1 - x) for a quarter turn, (width - 1 - y, x) for
        // three quarters.
        const std::ptrdiff_t stride = from.stride;
        constexpr int kTile = 32;
        for (int ty = 0; ty < h; ty += kTile)
            for (int tx = 0; tx < w; tx += kTile) {
                const int yEnd = std::min(h, ty + kTile), xEnd = std::min(w, tx + kTile);
                for (int y = ty; y < yEnd; ++y) {
                    JSAMPLE *out = to.row(y);
                    const JSAMPLE *in =
                        quarterTurns == 1 ? from.row(from.height - 1 - tx) + y : from.row(tx) + (from.width - 1 - y);
                    const std::ptrdiff_t step = quarterTurns == 1 ? -stride : stride;
                    for (int x = tx; x < xEnd; ++x, in += step)
                        out[x] = *in;
                }
            }
    }
    to.extendEdges();
    return true;
}

// The encoder's 2x2 chroma from a plane at full resolution, averaged as the encoder's own
// downsampling does (its rounding alternates between columns).
void halve(const Plane &from, Plane &to) {
    for (int y = 0; y < to.height; ++y) {
        const JSAMPLE *a = from.row(std::min(2 * y, from.rows - 1));
        const JSAMPLE *b = from.row(std::min(2 * y + 1, from.rows - 1));
        JSAMPLE *out = to.row(y);
        for (int x = 0; x < to.width; ++x) {
            const int bias = 1 + (x & 1);
            out[x] = JSAMPLE((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + bias) >> 2);
        }
    }
}

// halve() of the plane turned clockwise by quarter turns (1 to 3), in one pass: each colour
// sample is read once, where turning the whole plane first wrote and read it once more. Tile by
// tile, for the same reason as turn().
template <int Turns> void halveTurnedBy(const Plane &from, Plane &to) {
    const bool sideways = Turns % 2 == 1;
    const int w = sideways ? from.height : from.width; // of the turned plane
    const int h = sideways ? from.width : from.height;
    const auto at = [&](int x, int y) -> int {
        x = std::min(x, w - 1);
        y = std::min(y, h - 1);
        if constexpr (Turns == 1)
            return from.row(from.height - 1 - x)[y];
        else if constexpr (Turns == 2)
            return from.row(from.height - 1 - y)[from.width - 1 - x];
        else
            return from.row(x)[from.width - 1 - y];
    };
    constexpr int kTile = 32;
    for (int ty = 0; ty < to.height; ty += kTile)
        for (int tx = 0; tx < to.width; tx += kTile)
            for (int y = ty; y < std::min(to.height, ty + kTile); ++y) {
                JSAMPLE *out = to.row(y);
                for (int x = tx; x < std::min(to.width, tx + kTile); ++x) {
                    const int bias = 1 + (x & 1);
                    out[x] = JSAMPLE((at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                                      at(2 * x + 1, 2 * y + 1) + bias) >>
                                     2);
                }
            }
}

void halveTurned(const Plane &from, Plane &to, int quarterTurns) {
    if (quarterTurns == 1)
        halveTurnedBy<1>(from, to);
    else if (quarterTurns == 2)
        halveTurnedBy<2>(from, to);
    else
        halveTurnedBy<3>(from, to);
}

bool supportedLayout(const jpeg_decompress_struct &d) {
    if (d.jpeg_color_space == JCS_GRAYSCALE && d.num_components == 1)
        return true;
    if (d.jpeg_color_space != JCS_YCbCr || d.num_components != 3)
        return false;
    const jpeg_component_info *c = d.comp_info;
    return c[0].h_samp_factor == 2 && c[0].v_samp_factor == 2 && c[1].h_samp_factor == 1 && c[1].v_samp_factor == 1 &&
           c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1;
}

} // namespace

QSize reducedSize(const QSize &size, int divisor) {
    return QSize((size.width() + divisor - 1) / divisor, (size.height() + divisor - 1) / divisor);
}

std::optional<QByteArray> reduce(const QByteArray &jpeg, int divisor, int quality, int clockwiseTurns) {
    const Jpeg *lib = jpegLibrary();
    if (!lib || (divisor != 1 && divisor != 2 && divisor != 4 && divisor != 8) || clockwiseTurns < 0 ||
        clockwiseTurns > 3)
        return std::nullopt;
    ErrorTrap trap;
    jpeg_decompress_struct d{};
    jpeg_compress_struct c{};
    BufferDestination destination;
    destination.buffer = &t_encoded;
    destination.manager.init_destination = startBuffer;
    destination.manager.empty_output_buffer = growBuffer;
    destination.manager.term_destination = endBuffer;
    Plane decoded[kMaxComponents];
    Plane turned[kMaxComponents];
    Plane halved[kMaxComponents];
    for (int ci = 0; ci < kMaxComponents; ++ci) {
        decoded[ci].samples = &t_decoded[ci];
        turned[ci].samples = &t_turned[ci];
        halved[ci].samples = &t_halved[ci];
    }
    d.err = lib->stdError(&trap.manager);
    c.err = &trap.manager;
    trap.manager.error_exit = leave;
    trap.manager.output_message = quiet;
    if (setjmp(trap.jump)) {
        lib->destroyCompress(&c);
        lib->destroyDecompress(&d);
        return std::nullopt;
    }
    lib->createDecompress(&d, JPEG_LIB_VERSION, sizeof d);
    lib->createCompress(&c, JPEG_LIB_VERSION, sizeof c);
    lib->memSrc(&d, reinterpret_cast<const unsigned char *>(jpeg.constData()), static_cast<unsigned long>(jpeg.size()));
    lib->readHeader(&d, TRUE);
    if (!supportedLayout(d)) {
        lib->destroyCompress(&c);
        lib->destroyDecompress(&d);
        return std::nullopt;
    }
    d.raw_data_out = TRUE;
    d.scale_num = 8 / divisor;
    d.scale_denom = 8;
    d.dct_method = JDCT_ISLOW;
    lib->startDecompress(&d);

    const int components = d.num_components;
    const int width = int(d.output_width);
    const int height = int(d.output_height);
    const bool colour = components == 3;
    // The encoder takes max_v_samp_factor * 8 rows of the brightness plane per call, and 8 of
    // each colour plane.
    const int encodeRows = colour ? 16 : 8;
    const int encodedRows = roundUp(height, encodeRows);
    const int unit = d.max_v_samp_factor * d.min_DCT_scaled_size; // brightness rows per decode call
    const int decodeCalls = int(d.total_iMCU_rows);

    // libjpeg decodes the colour planes of a reduced picture at the brightness plane's size
    // (a larger inverse DCT in place of upsampling); only at full size are they half as wide.
    bool chromaFull = false;
    for (int ci = 0; ci < components; ++ci) {
        const jpeg_component_info &comp = d.comp_info[ci];
        const int scaled = comp.DCT_scaled_size;
        const int w = int(comp.downsampled_width);
        const int h = int(comp.downsampled_height);
        const int callRows = comp.v_samp_factor * scaled;
        if (callRows > kMaxRowsPerCall)
            longjmp(trap.jump, 1);
        if (ci > 0)
            chromaFull = w == width;
        const int encodeStride = roundUp(ci == 0 || chromaFull ? width : w, ci == 0 ? 16 : 8);
        const int encodeMinRows = ci == 0 || chromaFull ? encodedRows : encodedRows / 2;
        if (!decoded[ci].allocate(w, h, std::max(int(comp.width_in_blocks) * scaled, encodeStride + 1),
                                  std::max(decodeCalls * callRows, encodeMinRows + 1)))
            longjmp(trap.jump, 1);
    }

    JSAMPROW rowPointers[kMaxComponents][kMaxRowsPerCall];
    JSAMPARRAY planes[kMaxComponents];
    for (int call = 0; d.output_scanline < d.output_height; ++call) {
        for (int ci = 0; ci < components; ++ci) {
            const jpeg_component_info &comp = d.comp_info[ci];
            const int callRows = comp.v_samp_factor * comp.DCT_scaled_size;
            for (int r = 0; r < callRows; ++r)
                rowPointers[ci][r] = decoded[ci].row(std::min(call * callRows + r, decoded[ci].rows - 1));
            planes[ci] = rowPointers[ci];
        }
        if (lib->readRawData(&d, planes, JDIMENSION(unit)) == 0)
            longjmp(trap.jump, 1); // suspended: never with a source in memory
    }
    lib->finishDecompress(&d);

    // Colour planes at half the brightness plane's size are turned only at full size: turning them
    // halved would move every colour sample of a picture with an odd side by a pixel.
    if (clockwiseTurns != 0 && !chromaFull && colour)
        longjmp(trap.jump, 1);
    const bool sideways = clockwiseTurns % 2 == 1;
    const int outWidth = sideways ? height : width;
    const int outHeight = sideways ? width : height;
    const int outRows = roundUp(outHeight, encodeRows);
    const Plane *source[kMaxComponents];
    for (int ci = 0; ci < components; ++ci) {
        decoded[ci].extendEdges();
        source[ci] = &decoded[ci];
        const bool halving = ci > 0 && chromaFull;
        if (clockwiseTurns != 0 && !halving) {
            if (!turn(decoded[ci], turned[ci], clockwiseTurns))
                longjmp(trap.jump, 1);
            source[ci] = &turned[ci];
        }
        if (halving) {
            if (!halved[ci].allocate((outWidth + 1) / 2, (outHeight + 1) / 2, roundUp((outWidth + 1) / 2, 8),
                                     outRows / 2))
                longjmp(trap.jump, 1);
            if (clockwiseTurns != 0)
                halveTurned(decoded[ci], halved[ci], clockwiseTurns);
            else
                halve(decoded[ci], halved[ci]);
            halved[ci].extendEdges();
            source[ci] = &halved[ci];
        }
    }

    c.dest = &destination.manager;
    c.image_width = JDIMENSION(outWidth);
    c.image_height = JDIMENSION(outHeight);
    c.input_components = components;
    c.in_color_space = colour ? JCS_YCbCr : JCS_GRAYSCALE;
    lib->setDefaults(&c);
    lib->setQuality(&c, quality, TRUE);
    c.raw_data_in = TRUE;
    c.dct_method = JDCT_ISLOW;
    lib->startCompress(&c, TRUE);
    for (int call = 0; c.next_scanline < c.image_height; ++call) {
        for (int ci = 0; ci < components; ++ci) {
            const int callRows = c.comp_info[ci].v_samp_factor * DCTSIZE;
            for (int r = 0; r < callRows; ++r)
                rowPointers[ci][r] = source[ci]->row(std::min(call * callRows + r, source[ci]->rows - 1));
            planes[ci] = rowPointers[ci];
        }
        lib->writeRawData(&c, planes, JDIMENSION(encodeRows));
    }
    lib->finishCompress(&c);
    lib->destroyCompress(&c);
    lib->destroyDecompress(&d);
    return QByteArray(reinterpret_cast<const char *>(t_encoded.data()), qsizetype(destination.written));
}

} // namespace tz::reports::jpegscale
