// Writes the seed inputs of the fuzz targets, a folder per target: tiny images
// of every kind the image loader reads, short songs of every kind the song
// decoders read, and script files that walk the line reader's edges.
// vj-make-fuzz-seeds DIR   (the committed seeds live in fuzz/corpus)
#include <png.h>
#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/sound_fixtures.h"
#include "tools/common/jpeg_file.h"

namespace {

using fixtures::PutLe;
using fixtures::WriteFile;

// Cleared by any failed write. Writing goes on after a failure so the other seeds still appear,
// and main turns a cleared flag into exit status 1.
bool ok = true;

// A failed write is reported and recorded in ok, but it does not stop the run.
void Save(const std::string& path, const std::string& bytes) {
  if (!WriteFile(path, bytes)) {
    std::fprintf(stderr, "vj-make-fuzz-seeds: cannot write %s\n", path.c_str());
    ok = false;
  }
}

// ---- images ---------------------------------------------------------------------

// A BMP with a 40-byte (or larger, zero-padded) header, or the 12-byte OS/2 one.
std::string Bmp(int w, int h, int bpp, int compression, int headerSize,
                const std::vector<uint32_t>& palette, const std::vector<uint32_t>& masks,
                const std::string& rows) {
  // The info header begins with its own size, which tells a reader which layout follows.
  std::string info;
  PutLe(info, (uint32_t)headerSize, 4);
  // The 12-byte OS/2 core header has 16-bit width and height and no compression, size or
  // palette-count fields.
  if (headerSize == 12) {
    PutLe(info, (uint32_t)w, 2);
    PutLe(info, (uint32_t)h, 2);
    PutLe(info, 1, 2);
    PutLe(info, (uint32_t)bpp, 2);
  } else {
    // The height goes in as a signed value cast to 32 bits, so topdown24's height of -2 marks a
    // top-down image. The two 2835 fields are pixels per metre, and the colour count equals the
    // palette length.
    PutLe(info, (uint32_t)w, 4);
    PutLe(info, (uint32_t)h, 4);
    PutLe(info, 1, 2);
    PutLe(info, (uint32_t)bpp, 2);
    PutLe(info, (uint32_t)compression, 4);
    PutLe(info, (uint32_t)rows.size(), 4);
    PutLe(info, 2835, 4);
    PutLe(info, 2835, 4);
    PutLe(info, (uint32_t)palette.size(), 4);
    PutLe(info, 0, 4);
  }
  std::string extra;
  // A header longer than 40 bytes (108 for argb32-v4) holds the four masks itself and is
  // zero-padded to its size: 40 + 16 = 56 bytes, padded to 108. A 40-byte header instead has its
  // masks placed after it.
  if (headerSize > 40) {
    for (size_t i = 0; i < 4; ++i) PutLe(info, i < masks.size() ? masks[i] : 0, 4);
    info.resize((size_t)headerSize, '\0');
  } else {
    for (uint32_t m : masks) PutLe(extra, m, 4);
  }
  // OS/2 palette entries are 3 bytes and others are 4. Little-endian writing puts 0x102030 on disk
  // as 30 20 10, blue first.
  for (uint32_t c : palette) PutLe(extra, c, headerSize == 12 ? 3 : 4);
  std::string file = "BM";
  // Pixel data starts after the 14-byte file header, the info header, the masks and the palette.
  // For mono.bmp that is 14 + 40 + 8 = 62, and the file is 62 + 12 = 74 bytes.
  uint32_t offset = 14 + (uint32_t)info.size() + (uint32_t)extra.size();
  PutLe(file, offset + (uint32_t)rows.size(), 4);
  PutLe(file, 0, 4);
  PutLe(file, offset, 4);
  return file + info + extra + rows;
}

// Rows of bytes following a simple pattern, each padded to four bytes.
std::string Rows(int w, int h, int bpp) {
  std::string rows;
  // Bits per row are rounded up to whole bytes, then to a multiple of four. A width of 9 at 1 bpp
  // gives 2 bytes and a stride of 4, and 3 pixels at 24 bpp give 9 bytes and a stride of 12.
  // Padding bytes are zero.
  int rowBytes = (w * bpp + 7) / 8;
  int stride = (rowBytes + 3) / 4 * 4;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < stride; ++x) rows.push_back(x < rowBytes ? (char)(x * 37 + y * 91 + 5) : 0);
  return rows;
}

void WriteBmps(const std::string& dir) {
  const std::vector<uint32_t> two = {0x000000, 0xFFFFFF};
  const std::vector<uint32_t> four = {0x102030, 0xF0E0D0, 0x00FF00, 0xFF0000};
  std::vector<uint32_t> grey;
  for (uint32_t i = 0; i < 16; ++i) grey.push_back(i * 0x111111);
  // Together these cover 1, 4, 8, 16, 24 and 32 bits per pixel. Compression 0 is plain, 3 is
  // bitfields and 6 is alpha bitfields.
  Save(dir + "/mono.bmp", Bmp(9, 3, 1, 0, 40, two, {}, Rows(9, 3, 1)));
  Save(dir + "/pal4.bmp", Bmp(5, 2, 4, 0, 40, four, {}, Rows(5, 2, 4)));
  Save(dir + "/pal8.bmp", Bmp(3, 3, 8, 0, 40, grey, {}, Rows(3, 3, 8)));
  Save(dir + "/rgb24.bmp", Bmp(3, 2, 24, 0, 40, {}, {}, Rows(3, 2, 24)));
  Save(dir + "/topdown24.bmp", Bmp(2, -2, 24, 0, 40, {}, {}, Rows(2, 2, 24)));
  Save(dir + "/rgb555.bmp", Bmp(3, 2, 16, 0, 40, {}, {}, Rows(3, 2, 16)));
  Save(dir + "/rgb565.bmp", Bmp(3, 2, 16, 3, 40, {}, {0xF800, 0x07E0, 0x001F}, Rows(3, 2, 16)));
  Save(dir + "/xrgb32.bmp", Bmp(2, 2, 32, 0, 40, {}, {}, Rows(2, 2, 32)));
  Save(dir + "/argb32-v4.bmp",
       Bmp(2, 2, 32, 3, 108, {}, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, Rows(2, 2, 32)));
  Save(dir + "/argb16-alphabitfields.bmp",
       Bmp(2, 2, 16, 6, 40, {}, {0x0F00, 0x00F0, 0x000F, 0xF000}, Rows(2, 2, 16)));
  Save(dir + "/os2-pal8.bmp", Bmp(2, 2, 8, 0, 12, four, {}, Rows(2, 2, 8)));
}

// On a libpng error control jumps back to the setjmp, which frees the write structures and closes
// the file before returning false.
bool WritePng(const std::string& path, int w, int h, int depth, int type, int interlace,
              const std::vector<png_color>& palette = {}, const std::vector<png_byte>& trns = {},
              bool text = false) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, depth, type, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), (int)palette.size());
  if (!trns.empty()) png_set_tRNS(png, info, trns.data(), (int)trns.size(), nullptr);
  png_text comment{};
  if (text) {
    comment.compression = PNG_TEXT_COMPRESSION_NONE;
    comment.key = (png_charp) "Comment";
    comment.text = (png_charp) "seed";
    png_set_text(png, info, &comment, 1);
  }
  png_write_info(png, info);
  // Palette and grey images have one channel per pixel. Row bytes round the bits up, so grey1 at 5
  // × 1 × 1 bit needs 1 byte and greyalpha16 at 2 × 2 × 16 bits needs 8.
  int channels = type == PNG_COLOR_TYPE_RGB ? 3 : type == PNG_COLOR_TYPE_RGB_ALPHA ? 4
               : type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
  size_t rowBytes = ((size_t)w * channels * depth + 7) / 8;
  std::vector<png_byte> row(rowBytes);
  // With Adam7 libpng reports seven passes and otherwise one. Every pass gets every full row, and
  // libpng takes the pixels each pass needs.
  int passes = png_set_interlace_handling(png);
  for (int p = 0; p < passes; ++p)
    for (int y = 0; y < h; ++y) {
      for (size_t x = 0; x < rowBytes; ++x) row[x] = (png_byte)(x * 53 + y * 29 + 7);
      png_write_row(png, row.data());
    }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

void WritePngs(const std::string& dir) {
  const std::vector<png_color> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
  // The set spans bit depths 1, 2, 8 and 16, the grey, grey-alpha, RGB, RGBA and palette colour
  // types, one interlaced image and one image with a text chunk.
  ok &= WritePng(dir + "/grey1.png", 5, 3, 1, PNG_COLOR_TYPE_GRAY, 0);
  ok &= WritePng(dir + "/grey8.png", 3, 3, 8, PNG_COLOR_TYPE_GRAY, 0);
  ok &= WritePng(dir + "/greyalpha16.png", 2, 2, 16, PNG_COLOR_TYPE_GRAY_ALPHA, 0);
  ok &= WritePng(dir + "/rgb8-text.png", 3, 2, 8, PNG_COLOR_TYPE_RGB, 0, {}, {}, true);
  ok &= WritePng(dir + "/rgb16.png", 2, 2, 16, PNG_COLOR_TYPE_RGB, 0);
  ok &= WritePng(dir + "/rgba8-interlaced.png", 5, 5, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7);
  // The four palette entries fit in 2 bits. tRNS gives the first entry alpha 0 and the second 128,
  // and the rest stay opaque.
  ok &= WritePng(dir + "/palette2-trns.png", 4, 2, 2, PNG_COLOR_TYPE_PALETTE, 0, palette, {0, 128});
}

bool WriteJpeg(const std::string& path, J_COLOR_SPACE space, int components, int size,
               bool progressive, int quality) {
  JpegFileForm form;
  form.space = space;
  form.components = components;
  form.quality = quality;
  form.progressive = progressive;
  // Images are square. Each row holds size × components samples filled from a pattern of position
  // and row.
  return WriteJpegFile(path, size, size, form, [&](int y, JSAMPLE* row) {
    for (size_t i = 0; i < (size_t)size * components; ++i) row[i] = (JSAMPLE)(i * 11 + (size_t)y * 17);
  });
}

void WriteJpegs(const std::string& dir) {
  // Covers RGB, greyscale, progressive and four-component CMYK images.
  ok &= WriteJpeg(dir + "/rgb.jpg", JCS_RGB, 3, 8, false, 50);
  ok &= WriteJpeg(dir + "/grey.jpg", JCS_GRAYSCALE, 1, 8, false, 50);
  ok &= WriteJpeg(dir + "/progressive.jpg", JCS_RGB, 3, 16, true, 30);
  ok &= WriteJpeg(dir + "/cmyk.jpg", JCS_CMYK, 4, 8, false, 30);
}

// ---- songs ----------------------------------------------------------------------

std::string Samples(int frames, int channels, int bits, bool floating) {
  // The sine is 440 Hz at an 8000 Hz rate with amplitude 0.8. Each interleaved value is written as
  // little-endian bytes in the requested form.
  std::vector<float> wave = fixtures::Sine(frames, channels, 8000, 440.0, 0.8);
  std::string data;
  for (float v : wave) {
    if (floating && bits == 32) {
      uint32_t u;
      std::memcpy(&u, &v, 4);
      PutLe(data, u, 4);
    } else if (floating) {
      double d = v;
      uint64_t u;
      std::memcpy(&u, &d, 8);
      PutLe(data, (uint32_t)u, 4);
      PutLe(data, (uint32_t)(u >> 32), 4);
    } else if (bits == 8) {
      // 8-bit samples are unsigned around 128, so ±0.8 maps to 128 ± 101.
      PutLe(data, (uint32_t)(128 + (int)(v * 127)), 1);
    } else {
      // The sample is scaled to the full 32-bit range, then its top bits are kept. For 16 bits,
      // 0.5 becomes 1073741823 >> 16 = 16383, written as 2 bytes.
      int64_t full = (int64_t)(v * 2147483647.0);
      PutLe(data, (uint32_t)(full >> (32 - bits)), bits / 8);
    }
  }
  return data;
}

bool WriteWithSndfile(const std::string& path, int format, int channels) {
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  std::vector<float> wave = fixtures::Sine(48, channels, 8000, 440.0, 0.5);
  // The file is closed even when the write fell short, and both must succeed for true.
  bool wrote = sf_writef_float(f, wave.data(), 48) == 48;
  return sf_close(f) == 0 && wrote;
}

void WriteSongs(const std::string& dir) {
  // The first WavBytes argument is the format tag, 1 for PCM and 3 for IEEE float. The set varies
  // rate, bit depth and channel count up to six.
  Save(dir + "/pcm16-stereo.wav", fixtures::WavBytes(1, 16, 2, 8000, Samples(40, 2, 16, false)));
  Save(dir + "/pcm16-mono.wav", fixtures::WavBytes(1, 16, 1, 11025, Samples(40, 1, 16, false)));
  Save(dir + "/pcm8-mono.wav", fixtures::WavBytes(1, 8, 1, 8000, Samples(40, 1, 8, false)));
  Save(dir + "/pcm24-stereo.wav", fixtures::WavBytes(1, 24, 2, 48000, Samples(30, 2, 24, false)));
  Save(dir + "/pcm32-mono.wav", fixtures::WavBytes(1, 32, 1, 8000, Samples(30, 1, 32, false)));
  Save(dir + "/float32-stereo.wav", fixtures::WavBytes(3, 32, 2, 8000, Samples(30, 2, 32, true)));
  Save(dir + "/float64-mono.wav", fixtures::WavBytes(3, 64, 1, 8000, Samples(20, 1, 64, true)));
  Save(dir + "/pcm16-6ch.wav", fixtures::WavBytes(1, 16, 6, 8000, Samples(10, 6, 16, false)));
  // libsndfile writes the AIFF, FLAC, µ-law and IMA ADPCM forms.
  ok &= WriteWithSndfile(dir + "/pcm16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2);
  ok &= WriteWithSndfile(dir + "/pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1);
  ok &= WriteWithSndfile(dir + "/ulaw.wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1);
  ok &= WriteWithSndfile(dir + "/adpcm.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1);
  ok &= fixtures::WriteOgg(dir + "/mono.ogg", 1, 8000, fixtures::Sine(400, 1, 8000, 440.0, 0.5));
  ok &= fixtures::WriteOgg(dir + "/stereo.ogg", 2, 8000, fixtures::Sine(400, 2, 8000, 300.0, 0.5));
  ok &= fixtures::WriteMp3(dir + "/mono.mp3", 1, 8000, fixtures::Sine(1200, 1, 8000, 440.0, 0.5));
  ok &= fixtures::WriteMp3(dir + "/stereo.mp3", 2, 16000, fixtures::Sine(1200, 2, 16000, 300.0, 0.5));
}

// ---- scripts --------------------------------------------------------------------

std::string Repeat(const std::string& piece, int times) {
  std::string s;
  for (int i = 0; i < times; ++i) s += piece;
  return s;
}

void WriteScripts(const std::string& dir) {
  // These byte strings make lines whose multibyte characters cross length limits.
  const std::string kanji = "\x8A\xBF";             // cp932, two bytes
  const std::string utf3 = "\xE6\xBC\xA2";          // UTF-8, three bytes
  const std::string utf4 = "\xF0\x9F\x8E\xB5";      // UTF-8, four bytes
  // Mixes CRLF, bare LF and bare CR line ends with an empty line.
  Save(dir + "/plain.ini", "#Title song\r\n#Red 50\r\n\r\nbare\nlf\r\nlone\rcr\r\n");
  // The second line is 281 bytes. The two-byte pairs start at odd offsets, so one pair spans bytes
  // 255 and 256. The last line has no line end.
  Save(dir + "/cp932.ini", "#Title " + kanji + kanji + "\r\n" + "x" + Repeat(kanji, 140) + "\r\nend");
  // A UTF-8 byte order mark, then a line of 270 bytes.
  Save(dir + "/utf8-bom.ini", "\xEF\xBB\xBF#Title " + utf3 + "\r\n" + Repeat(utf3, 90) + "\r\n");
  // The 4-byte characters start at offsets 3 + 4k on the first line and 1 + 4k on the second, so
  // the second line has one spanning bytes 255 and 256.
  Save(dir + "/utf8-4byte.ini", "abc" + Repeat(utf4, 70) + "\r\n" + "a" + Repeat(utf4, 70));
  // Lines of 255, 256 and 600 bytes, the last without a line end.
  Save(dir + "/exact255.ini", Repeat("x", 255) + "\r\n" + Repeat("y", 256) + "\r\n" + Repeat("z", 600));
  // The explicit length keeps the bytes after the embedded NUL, which conversion from a bare
  // literal would drop.
  Save(dir + "/nul.ini", std::string("#Red 10\0hidden\r\nskipped\r\n#Green 5\r\n", 37));
  // Lone lead bytes and a cut-short three-byte sequence sit right before line ends.
  Save(dir + "/stray.ini", "a\x81\r\n\xE6\xBC\r\n\x81\n\r\n\xFF\xFE\r\n");
  // A pattern for the fuzz target: repeated past the reader's buffer.
  Save(dir + "/pattern.ini", "\xFE" "#Red 1\r\n" + kanji + "\r\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vj-make-fuzz-seeds DIR\n");
    return 2;
  }
  const std::string root = argv[1];
  const std::string image = root + "/image", sound = root + "/sound", lines = root + "/linereader";
  // root comes first in the list, so it exists before its three subfolders are made.
  for (const std::string& dir : {root, image, sound, lines})
    if (!FolderExists(dir.c_str()) && MakeFolder(dir.c_str()) != 0) {
      std::fprintf(stderr, "vj-make-fuzz-seeds: cannot make %s\n", dir.c_str());
      return 1;
    }
  // Each writer runs even if an earlier one failed. Failures show only in the exit status.
  WriteBmps(image);
  WritePngs(image);
  WriteJpegs(image);
  WriteSongs(sound);
  WriteScripts(lines);
  return ok ? 0 : 1;
}
