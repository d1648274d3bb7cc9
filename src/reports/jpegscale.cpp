#include "reports/jpegscale.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>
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
thread_local std::vector<JOCTET> t_halved[kMaxComponents];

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

std::optional<QByteArray> reduce(const QByteArray &jpeg, int divisor, int quality) {
    if (divisor != 1 && divisor != 2 && divisor != 4 && divisor != 8)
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
    Plane halved[kMaxComponents];
    for (int ci = 0; ci < kMaxComponents; ++ci) {
        decoded[ci].samples = &t_decoded[ci];
        halved[ci].samples = &t_halved[ci];
    }
    d.err = jpeg_std_error(&trap.manager);
    c.err = &trap.manager;
    trap.manager.error_exit = leave;
    trap.manager.output_message = quiet;
    if (setjmp(trap.jump)) {
        jpeg_destroy_compress(&c);
        jpeg_destroy_decompress(&d);
        return std::nullopt;
    }
    jpeg_create_decompress(&d);
    jpeg_create_compress(&c);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char *>(jpeg.constData()),
                 static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    if (!supportedLayout(d)) {
        jpeg_destroy_compress(&c);
        jpeg_destroy_decompress(&d);
        return std::nullopt;
    }
    d.raw_data_out = TRUE;
    d.scale_num = 8 / divisor;
    d.scale_denom = 8;
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);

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
        if (jpeg_read_raw_data(&d, planes, JDIMENSION(unit)) == 0)
            longjmp(trap.jump, 1); // suspended: never with a source in memory
    }
    jpeg_finish_decompress(&d);

    const Plane *source[kMaxComponents];
    for (int ci = 0; ci < components; ++ci) {
        decoded[ci].extendEdges();
        source[ci] = &decoded[ci];
        if (ci > 0 && chromaFull) {
            if (!halved[ci].allocate((width + 1) / 2, (height + 1) / 2, roundUp((width + 1) / 2, 8), encodedRows / 2))
                longjmp(trap.jump, 1);
            halve(decoded[ci], halved[ci]);
            halved[ci].extendEdges();
            source[ci] = &halved[ci];
        }
    }

    c.dest = &destination.manager;
    c.image_width = JDIMENSION(width);
    c.image_height = JDIMENSION(height);
    c.input_components = components;
    c.in_color_space = colour ? JCS_YCbCr : JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.raw_data_in = TRUE;
    c.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&c, TRUE);
    for (int call = 0; c.next_scanline < c.image_height; ++call) {
        for (int ci = 0; ci < components; ++ci) {
            const int callRows = c.comp_info[ci].v_samp_factor * DCTSIZE;
            for (int r = 0; r < callRows; ++r)
                rowPointers[ci][r] = source[ci]->row(std::min(call * callRows + r, source[ci]->rows - 1));
            planes[ci] = rowPointers[ci];
        }
        jpeg_write_raw_data(&c, planes, JDIMENSION(encodeRows));
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    jpeg_destroy_decompress(&d);
    return QByteArray(reinterpret_cast<const char *>(t_encoded.data()), qsizetype(destination.written));
}

} // namespace tz::reports::jpegscale
