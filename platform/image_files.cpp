// Image files: BMP read and written here, PNG through libpng, JPEG through
// libjpeg. Every decoder checks the declared size against the limits before
// it takes any pixel memory, and every library error unwinds to a -1. A JPEG
// that is only drawn at a given size is decoded straight to the smallest of
// its scaled sizes that still covers it.
#include <png.h>
#include <setjmp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file.h"
#include "platform/image_codec.h"

// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace {

constexpr size_t PngChunkMax = 16u * 1024 * 1024;
// libjpeg's own memory besides the pixels: a progressive file holds all its
// coefficients at once (6 bytes a pixel without chroma subsampling), which
// for a large one is hundreds of megabytes, refused before they are taken.
constexpr long JpegMemoryMax = 64L * 1024 * 1024;
constexpr int JpegMaxScans = 100;

// What a decoder gives besides 0: a broken file, or one refused for its size
// (out->width and out->height then hold the size the file declares).
enum : int { Broken = -1, TooLarge = -2, TooMuchMemory = -3 };

// The size a file may declare.
int SizeOk(int64_t w, int64_t h) {
  return w > 0 && h > 0 && w <= MaxImageSide && h <= MaxImageSide && w * h <= MaxImagePixels;
}

// A size that may be decoded to: declared within the limits and, as decoded,
// within the pixels any decoder may take.
int DecodableSize(int64_t w, int64_t h) { return SizeOk(w, h) && w * h <= MaxDecodedPixels; }

int Refuse(DecodedImage* out, int64_t w, int64_t h, int why) {
  out->width = w > INT32_MAX ? INT32_MAX : (int)w;
  out->height = h > INT32_MAX ? INT32_MAX : (int)h;
  return why;
}

uint32_t* AllocPixels(int w, int h) { return (uint32_t*)std::malloc((size_t)w * h * 4); }

// ---- BMP ----------------------------------------------------------------------
uint32_t Le16(const unsigned char* p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
uint32_t Le32(const unsigned char* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

struct Channel {
  uint32_t mask;
  int shift;
  int bits;
};

Channel MakeChannel(uint32_t mask) {
  Channel c{mask, 0, 0};
  if (!mask) return c;
  while (!((mask >> c.shift) & 1)) ++c.shift;
  while (c.shift + c.bits < 32 && ((mask >> (c.shift + c.bits)) & 1)) ++c.bits;
  return c;
}

uint32_t Extract(const Channel& c, uint32_t px, uint32_t absent) {
  if (!c.mask) return absent;
  uint32_t v = (px & c.mask) >> c.shift;
  if (c.bits >= 8) return v >> (c.bits - 8);
  uint32_t max = (1u << c.bits) - 1;
  return (v * 255 + max / 2) / max;
}

int DecodeBmp(FILE* f, DecodedImage* out) {
  unsigned char fh[14], ih[124];
  if (std::fread(fh, 1, 14, f) != 14 || fh[0] != 'B' || fh[1] != 'M') return -1;
  uint32_t dataOffset = Le32(fh + 10);
  if (std::fread(ih, 1, 4, f) != 4) return -1;
  uint32_t headerSize = Le32(ih);
  if (headerSize != 12 && (headerSize < 40 || headerSize > 124)) return -1;
  if (std::fread(ih + 4, 1, headerSize - 4, f) != headerSize - 4) return -1;

  int64_t width, height;
  int bpp, compression = 0, paletteEntrySize = 4;
  uint32_t colorsUsed = 0;
  if (headerSize == 12) {
    width = Le16(ih + 4);
    height = (int16_t)Le16(ih + 6);
    bpp = (int)Le16(ih + 10);
    paletteEntrySize = 3;
  } else {
    width = (int32_t)Le32(ih + 4);
    height = (int32_t)Le32(ih + 8);
    bpp = (int)Le16(ih + 14);
    compression = (int)Le32(ih + 16);
    colorsUsed = Le32(ih + 32);
  }
  bool topDown = height < 0;
  if (topDown) height = -height;
  if (width <= 0 || height <= 0) return Broken;
  if (!DecodableSize(width, height)) return Refuse(out, width, height, TooLarge);
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return -1;

  uint32_t masks[4] = {0, 0, 0, 0};  // r, g, b, a
  if (compression == 3 || compression == 6) {  // BI_BITFIELDS, BI_ALPHABITFIELDS
    if (bpp != 16 && bpp != 32) return -1;
    if (headerSize >= 52) {
      for (int i = 0; i < 3; ++i) masks[i] = Le32(ih + 40 + 4 * i);
      if (headerSize >= 56) masks[3] = Le32(ih + 52);
    } else {
      unsigned char m[16];
      size_t n = compression == 6 ? 16 : 12;
      if (std::fread(m, 1, n, f) != n) return -1;
      for (size_t i = 0; i < n / 4; ++i) masks[i] = Le32(m + 4 * i);
    }
  } else if (compression == 0) {
    if (bpp == 16) {
      masks[0] = 0x7C00;
      masks[1] = 0x03E0;
      masks[2] = 0x001F;
    } else if (bpp == 32) {
      masks[0] = 0xFF0000;
      masks[1] = 0xFF00;
      masks[2] = 0xFF;
    }
  } else {
    return -1;  // run-length and embedded formats are not read
  }

  uint32_t palette[256];
  for (uint32_t& p : palette) p = 0xFF000000u;
  if (bpp <= 8) {
    uint32_t count = colorsUsed ? colorsUsed : (1u << bpp);
    if (count > (1u << bpp)) count = 1u << bpp;
    for (uint32_t i = 0; i < count; ++i) {
      unsigned char e[4];
      if (std::fread(e, 1, (size_t)paletteEntrySize, f) != (size_t)paletteEntrySize) return -1;
      palette[i] = 0xFF000000u | ((uint32_t)e[2] << 16) | ((uint32_t)e[1] << 8) | e[0];
    }
  }

  int w = (int)width, h = (int)height;
  size_t stride = (((size_t)w * bpp + 31) / 32) * 4;
  if (std::fseek(f, (long)dataOffset, SEEK_SET) != 0) return -1;
  unsigned char* row = (unsigned char*)std::malloc(stride);
  uint32_t* px = AllocPixels(w, h);
  if (!row || !px) {
    std::free(row);
    std::free(px);
    return -1;
  }
  Channel ch[4] = {MakeChannel(masks[0]), MakeChannel(masks[1]), MakeChannel(masks[2]),
                   MakeChannel(masks[3])};
  bool anyAlpha = false, allOpaque = true;
  for (int r = 0; r < h; ++r) {
    if (std::fread(row, 1, stride, f) != stride) {
      std::free(row);
      std::free(px);
      return -1;
    }
    uint32_t* dst = px + (size_t)(topDown ? r : h - 1 - r) * w;
    for (int x = 0; x < w; ++x) {
      uint32_t v;
      switch (bpp) {
        case 1: v = palette[(row[x >> 3] >> (7 - (x & 7))) & 1]; break;
        case 4: v = palette[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15]; break;
        case 8: v = palette[row[x]]; break;
        case 24:
          v = 0xFF000000u | ((uint32_t)row[x * 3 + 2] << 16) | ((uint32_t)row[x * 3 + 1] << 8) |
              row[x * 3];
          break;
        default: {
          uint32_t raw = bpp == 16 ? Le16(row + x * 2) : Le32(row + x * 4);
          uint32_t a = Extract(ch[3], raw, 255);
          if (ch[3].mask) {
            anyAlpha = anyAlpha || a != 0;
            allOpaque = allOpaque && a == 255;
          }
          v = (a << 24) | (Extract(ch[0], raw, 0) << 16) | (Extract(ch[1], raw, 0) << 8) |
              Extract(ch[2], raw, 0);
        }
      }
      dst[x] = v;
    }
  }
  std::free(row);
  // Many writers leave an alpha mask over bytes that are all zero: opaque.
  out->hasAlpha = ch[3].mask && anyAlpha && !allOpaque;
  if (!out->hasAlpha)
    for (size_t i = 0; i < (size_t)w * h; ++i) px[i] |= 0xFF000000u;
  out->pixels = px;
  out->width = w;
  out->height = h;
  return 0;
}

// ---- PNG ----------------------------------------------------------------------
void PngError(png_structp png, png_const_charp) { longjmp(png_jmpbuf(png), Broken); }
void PngWarning(png_structp, png_const_charp) {}

// The part of the decode that may jump out; out->pixels is freed by the caller.
void ReadPngBody(png_structp png, png_infop info, DecodedImage* out) {
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  if (!DecodableSize(w, h)) {
    Refuse(out, w, h, TooLarge);
    longjmp(png_jmpbuf(png), TooLarge);
  }
  int depth = png_get_bit_depth(png, info), type = png_get_color_type(png, info);
  bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  out->hasAlpha = (type & PNG_COLOR_MASK_ALPHA) || trns;
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (trns) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_scale_16(png);
  if (!(type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  png_set_bgr(png);
  if (!out->hasAlpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != (size_t)w * 4) png_error(png, "unexpected layout");
  out->pixels = AllocPixels((int)w, (int)h);
  if (!out->pixels) png_error(png, "out of memory");
  out->width = (int)w;
  out->height = (int)h;
  for (int p = 0; p < passes; ++p)
    for (png_uint_32 y = 0; y < h; ++y)
      png_read_row(png, (png_bytep)(out->pixels + (size_t)y * w), nullptr);
  png_read_end(png, nullptr);
}

int DecodePng(FILE* f, DecodedImage* out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!png) return -1;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return -1;
  }
  if (int why = setjmp(png_jmpbuf(png))) {
    std::free(out->pixels);
    out->pixels = nullptr;
    png_destroy_read_struct(&png, &info, nullptr);
    return why == TooLarge ? TooLarge : Broken;
  }
  // The size is checked by ReadPngBody right after the header, before any row
  // memory is taken, so that a refusal can say what the file declares.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(png, PngChunkMax);
  png_set_chunk_cache_max(png, 1000);
  // Only the pixels are wanted: every ancillary chunk but tRNS (text, colour
  // profiles, ...) is passed over without being stored. libpng only warns
  // about a declared length beyond the chunk limit, and would otherwise
  // allocate and clear that much before reading it.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_init_io(png, f);
  ReadPngBody(png, info, out);
  png_destroy_read_struct(&png, &info, nullptr);
  return 0;
}

// ---- JPEG ---------------------------------------------------------------------

// The file through a buffer larger than libjpeg's own 4 KB: its Huffman decoder
// takes its fast path only while a few kilobytes of data lie ahead in the
// buffer, so with 4 KB it mostly took the slow one.
constexpr size_t JpegReadSize = 256 * 1024;

struct JpegFileSource {
  jpeg_source_mgr pub;
  FILE* file;
  JOCTET* buffer;
};

void JpegSourceInit(j_decompress_ptr) {}
void JpegSourceTerm(j_decompress_ptr) {}

boolean JpegSourceFill(j_decompress_ptr cinfo) {
  JpegFileSource* src = (JpegFileSource*)cinfo->src;
  size_t got = std::fread(src->buffer, 1, JpegReadSize, src->file);
  if (got == 0) {
    // As libjpeg's own source: a warning (a file cut short, refused by
    // JpegEmitMessage), then an end marker.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    got = 2;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = got;
  return TRUE;
}

void JpegSourceSkip(j_decompress_ptr cinfo, long count) {
  jpeg_source_mgr* src = cinfo->src;
  if (count <= 0) return;
  while (count > (long)src->bytes_in_buffer) {
    count -= (long)src->bytes_in_buffer;
    src->fill_input_buffer(cinfo);
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= (size_t)count;
}

void JpegFileSrc(j_decompress_ptr cinfo, FILE* file) {
  JpegFileSource* src = (JpegFileSource*)(*cinfo->mem->alloc_small)((j_common_ptr)cinfo, JPOOL_PERMANENT,
                                                                       sizeof(JpegFileSource));
  src->buffer = (JOCTET*)(*cinfo->mem->alloc_large)((j_common_ptr)cinfo, JPOOL_PERMANENT, JpegReadSize);
  src->file = file;
  src->pub.init_source = JpegSourceInit;
  src->pub.fill_input_buffer = JpegSourceFill;
  src->pub.skip_input_data = JpegSourceSkip;
  src->pub.resync_to_restart = jpeg_resync_to_restart;
  src->pub.term_source = JpegSourceTerm;
  src->pub.bytes_in_buffer = 0;
  src->pub.next_input_byte = nullptr;
  cinfo->src = &src->pub;
}
struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void JpegErrorExit(j_common_ptr c) {
  int code = c->err->msg_code;
  int why = code == JERR_IMAGE_TOO_BIG                                     ? TooLarge
            : code == JERR_NO_BACKING_STORE || code == JERR_OUT_OF_MEMORY ? TooMuchMemory
                                                                           : Broken;
  longjmp(((JpegError*)c->err)->jump, why);
}
void JpegOutputMessage(j_common_ptr) {}
// A file cut short is refused, and at once: the decoder would otherwise go on
// to the last row with made-up data, seconds for a file that declares a huge
// size in a few bytes.
void JpegEmitMessage(j_common_ptr c, int level) {
  if (level < 0 && c->err->msg_code == JWRN_JPEG_EOF) longjmp(((JpegError*)c->err)->jump, Broken);
}
// A progressive file may hold any number of scans; a hostile one holds
// thousands of tiny ones to burn time.
void JpegProgress(j_common_ptr c) {
  if (!c->is_decompressor) return;
  if (((j_decompress_ptr)c)->input_scan_number > JpegMaxScans) {
    c->err->msg_code = JERR_NOTIMPL;
    c->err->error_exit(c);
  }
}

// The smallest scale M/8 (M = 1..8) whose output still covers fitW x fitH;
// the image's own size when it is no larger than that, or when no fit is asked.
void ChooseJpegScale(j_decompress_ptr cinfo, int fitW, int fitH) {
  cinfo->scale_num = 8;
  cinfo->scale_denom = 8;
  if (fitW <= 0 || fitH <= 0) return;
  for (unsigned m = 1; m < 8; ++m) {
    cinfo->scale_num = m;
    jpeg_calc_output_dimensions(cinfo);
    if ((int64_t)cinfo->output_width >= fitW && (int64_t)cinfo->output_height >= fitH) return;
  }
  cinfo->scale_num = 8;
}

void ReadJpegBody(j_decompress_ptr cinfo, DecodedImage* out, unsigned char** row, int fitW, int fitH) {
  jpeg_read_header(cinfo, TRUE);
  out->width = (int)cinfo->image_width;  // the size told if it is refused
  out->height = (int)cinfo->image_height;
  if (!SizeOk(cinfo->image_width, cinfo->image_height)) ERREXIT(cinfo, JERR_IMAGE_TOO_BIG);
  J_COLOR_SPACE space = cinfo->jpeg_color_space;
  if (space == JCS_GRAYSCALE)
    cinfo->out_color_space = JCS_GRAYSCALE;
  else if (space == JCS_CMYK || space == JCS_YCCK)
    cinfo->out_color_space = JCS_CMYK;
  else
    cinfo->out_color_space = JCS_EXT_BGRX;
  ChooseJpegScale(cinfo, fitW, fitH);
  jpeg_calc_output_dimensions(cinfo);
  // Before jpeg_start_decompress, which takes libjpeg's own memory and, for
  // a progressive file, reads all of it.
  if (!DecodableSize(cinfo->output_width, cinfo->output_height)) ERREXIT(cinfo, JERR_IMAGE_TOO_BIG);
  jpeg_start_decompress(cinfo);
  int w = (int)cinfo->output_width, h = (int)cinfo->output_height;
  if (!DecodableSize(w, h)) ERREXIT(cinfo, JERR_IMAGE_TOO_BIG);
  int comps = cinfo->output_components;
  out->pixels = AllocPixels(w, h);
  *row = (unsigned char*)std::malloc((size_t)w * 4);
  if (!out->pixels || !*row) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  out->width = w;
  out->height = h;
  // Adobe writes CMYK inverted.
  bool inverted = cinfo->saw_Adobe_marker;
  while (cinfo->output_scanline < cinfo->output_height) {
    uint32_t* dst = out->pixels + (size_t)cinfo->output_scanline * w;
    JSAMPROW target = comps == 4 && cinfo->out_color_space == JCS_EXT_BGRX ? (JSAMPROW)dst : *row;
    if (jpeg_read_scanlines(cinfo, &target, 1) != 1) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    const unsigned char* s = *row;
    if (cinfo->out_color_space == JCS_EXT_BGRX) {
      for (int x = 0; x < w; ++x) dst[x] |= 0xFF000000u;
    } else if (comps == 1) {
      for (int x = 0; x < w; ++x) dst[x] = 0xFF000000u | (uint32_t)s[x] * 0x010101u;
    } else {
      for (int x = 0; x < w; ++x) {
        uint32_t c = s[x * 4], m = s[x * 4 + 1], y = s[x * 4 + 2], k = s[x * 4 + 3];
        if (!inverted) {
          c = 255 - c;
          m = 255 - m;
          y = 255 - y;
          k = 255 - k;
        }
        dst[x] = 0xFF000000u | ((c * k + 127) / 255) << 16 | ((m * k + 127) / 255) << 8 |
                 (y * k + 127) / 255;
      }
    }
  }
  jpeg_finish_decompress(cinfo);
  out->hasAlpha = 0;
}

int DecodeJpeg(FILE* f, DecodedImage* out, int fitW, int fitH) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  jpeg_progress_mgr progress;
  unsigned char* row = nullptr;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  err.pub.output_message = JpegOutputMessage;
  err.pub.emit_message = JpegEmitMessage;
  if (int why = setjmp(err.jump)) {
    std::free(out->pixels);
    out->pixels = nullptr;
    std::free(row);
    jpeg_destroy_decompress(&cinfo);
    return why;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = JpegMemoryMax;
  progress.progress_monitor = JpegProgress;
  cinfo.progress = &progress;
  JpegFileSrc(&cinfo, f);
  ReadJpegBody(&cinfo, out, &row, fitW, fitH);
  std::free(row);
  row = nullptr;
  jpeg_destroy_decompress(&cinfo);
  return 0;
}

// ---- writers ------------------------------------------------------------------
int WriteBmp(FILE* f, const uint32_t* px, int w, int h, int stride) {
  size_t rowBytes = ((size_t)w * 3 + 3) & ~(size_t)3;
  uint64_t dataSize = (uint64_t)rowBytes * h;
  if (dataSize + 54 > 0xFFFFFFFFu) return -1;
  unsigned char hdr[54] = {0};
  auto put16 = [&](int at, uint32_t v) {
    hdr[at] = (unsigned char)v;
    hdr[at + 1] = (unsigned char)(v >> 8);
  };
  auto put32 = [&](int at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  hdr[0] = 'B';
  hdr[1] = 'M';
  put32(2, (uint32_t)(dataSize + 54));
  put32(10, 54);
  put32(14, 40);
  put32(18, (uint32_t)w);
  put32(22, (uint32_t)h);  // bottom-up
  put16(26, 1);
  put16(28, 24);
  put32(34, (uint32_t)dataSize);
  put32(38, 2835);  // 72 dpi
  put32(42, 2835);
  if (std::fwrite(hdr, 1, 54, f) != 54) return -1;
  unsigned char* row = (unsigned char*)std::calloc(rowBytes, 1);
  if (!row) return -1;
  int rc = 0;
  for (int y = h - 1; y >= 0 && rc == 0; --y) {
    const uint32_t* s = px + (size_t)y * stride;
    for (int x = 0; x < w; ++x) {
      row[x * 3] = (unsigned char)s[x];
      row[x * 3 + 1] = (unsigned char)(s[x] >> 8);
      row[x * 3 + 2] = (unsigned char)(s[x] >> 16);
    }
    if (std::fwrite(row, 1, rowBytes, f) != rowBytes) rc = -1;
  }
  std::free(row);
  return rc;
}

void WritePngBody(png_structp png, png_infop info, const uint32_t* px, int w, int h, int stride,
                  int keepAlpha, int level) {
  png_set_IHDR(png, info, (png_uint_32)w, (png_uint_32)h, 8,
               keepAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, level < 0 ? 0 : level > 9 ? 9 : level);
  png_write_info(png, info);
  png_set_bgr(png);
  if (!keepAlpha) png_set_filler(png, 0, PNG_FILLER_AFTER);  // drops the fourth byte
  for (int y = 0; y < h; ++y) png_write_row(png, (png_const_bytep)(px + (size_t)y * stride));
  png_write_end(png, nullptr);
}

int WritePng(FILE* f, const uint32_t* px, int w, int h, int stride, int keepAlpha, int level) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!png) return -1;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return -1;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return -1;
  }
  png_init_io(png, f);
  WritePngBody(png, info, px, w, h, stride, keepAlpha, level);
  png_destroy_write_struct(&png, &info);
  return 0;
}

void WriteJpegBody(j_compress_ptr cinfo, const uint32_t* px, int w, int h, int stride,
                   int quality) {
  cinfo->image_width = (JDIMENSION)w;
  cinfo->image_height = (JDIMENSION)h;
  cinfo->input_components = 4;
  cinfo->in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, quality < 0 ? 0 : quality > 100 ? 100 : quality, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  while (cinfo->next_scanline < cinfo->image_height) {
    JSAMPROW row = (JSAMPROW)(px + (size_t)cinfo->next_scanline * stride);
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
}

int WriteJpeg(FILE* f, const uint32_t* px, int w, int h, int stride, int quality) {
  if (w > 65500 || h > 65500) return -1;
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegErrorExit;
  err.pub.output_message = JpegOutputMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return -1;
  }
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  WriteJpegBody(&cinfo, px, w, h, stride, quality);
  jpeg_destroy_compress(&cinfo);
  return 0;
}

void SayRefused(const char* path, const DecodedImage& told, int why) {
  if (why == TooLarge)
    std::fprintf(stderr,
                 "vj-vorel: '%s' is too large to load (%d x %d pixels; an image may decode to at most "
                 "%lld megapixels); skipped\n",
                 path, told.width, told.height, (long long)(MaxDecodedPixels >> 20));
  else if (why == TooMuchMemory)
    std::fprintf(stderr, "vj-vorel: '%s' (%d x %d pixels) needs more than %ld MB to decode; skipped\n", path,
                 told.width, told.height, JpegMemoryMax >> 20);
}

}  // namespace

int DecodeImageFile(const char* path, DecodedImage* out, int fitWidth, int fitHeight) {
  if (!path || !out) return -1;
  *out = DecodedImage{nullptr, 0, 0, 0};
  int fd = OpenInputFile(path, nullptr);
  if (fd < 0) return -1;
  FILE* f = fdopen(fd, "rb");
  if (!f) {
    close(fd);
    return -1;
  }
  unsigned char sig[8] = {0};
  size_t got = std::fread(sig, 1, 8, f);
  int rc = -1;
  if (std::fseek(f, 0, SEEK_SET) == 0) {
    static const unsigned char pngSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (got >= 2 && sig[0] == 'B' && sig[1] == 'M')
      rc = DecodeBmp(f, out);
    else if (got == 8 && std::memcmp(sig, pngSig, 8) == 0)
      rc = DecodePng(f, out);
    else if (got >= 3 && sig[0] == 0xFF && sig[1] == 0xD8 && sig[2] == 0xFF)
      rc = DecodeJpeg(f, out, fitWidth, fitHeight);
  }
  std::fclose(f);
  if (rc != 0) {
    SayRefused(path, *out, rc);
    std::free(out->pixels);
    *out = DecodedImage{nullptr, 0, 0, 0};
    return -1;
  }
  return 0;
}

int EncodeImageFile(const char* path, const uint32_t* pixels, int width, int height, int stride,
                    int keepAlpha, ImageFileFormat format, int param) {
  if (!path || !pixels || width <= 0 || height <= 0 || stride < width) return -1;
  FILE* f = std::fopen(path, "wb");
  if (!f) return -1;
  int rc;
  switch (format) {
    case FormatJpeg: rc = WriteJpeg(f, pixels, width, height, stride, param); break;
    case FormatPng: rc = WritePng(f, pixels, width, height, stride, keepAlpha, param); break;
    default: rc = WriteBmp(f, pixels, width, height, stride); break;
  }
  if (std::fclose(f) != 0) rc = -1;
  if (rc != 0) std::remove(path);
  return rc;
}
