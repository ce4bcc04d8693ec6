// JPEG files written straight through libjpeg, a row at a time, in the forms
// our own writer never makes: grey, CMYK, progressive, chosen scans, full
// chroma; and large ones without their whole picture in memory.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// jpeglib.h needs FILE declared first.
#include <jpeglib.h>

struct JpegFileForm {
  J_COLOR_SPACE space = JCS_RGB;   // of the samples given; the file keeps it
  int components = 3;
  int quality = 90;
  bool progressive = false;        // libjpeg's own progression unless scans are given
  std::vector<jpeg_scan_info> scans;
  bool fullChroma = false;         // no chroma subsampling (4:4:4)
};

// fill(y, row) writes the samples of row y (width x components). true when written.
inline bool WriteJpegFile(const std::string& path, int width, int height, const JpegFileForm& form,
                          const std::function<void(int y, JSAMPLE* row)>& fill) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = (JDIMENSION)width;
  c.image_height = (JDIMENSION)height;
  c.input_components = form.components;
  c.in_color_space = form.space;
  jpeg_set_defaults(&c);
  if (form.space != JCS_RGB) jpeg_set_colorspace(&c, form.space);
  jpeg_set_quality(&c, form.quality, TRUE);
  if (form.fullChroma)
    for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  if (!form.scans.empty()) {
    c.scan_info = form.scans.data();
    c.num_scans = (int)form.scans.size();
  } else if (form.progressive) {
    jpeg_simple_progression(&c);
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row((size_t)width * form.components);
  while (c.next_scanline < c.image_height) {
    fill((int)c.next_scanline, row.data());
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(f) == 0;
}
