// Writers for small song files made on the spot (tests and benchmarks):
// WAV by hand (exact bytes), OGG through libvorbisenc, MP3 through LAME.
#pragma once
#include <lame/lame.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fixtures {

// Appends v least significant byte first, as RIFF expects. For example, v = 0x1234 with bytes 2
// gives 0x34 then 0x12, and any bits above 8 × bytes are dropped.
inline void PutLe(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back((char)((v >> (8 * i)) & 0xFF));
}

// A RIFF/WAVE file around raw sample bytes. formatTag 1 PCM, 3 IEEE float.
inline std::string WavBytes(int formatTag, int bits, int channels, int rate, const std::string& data) {
  std::string s = "RIFF";
  // The RIFF size counts everything after this field: 4 bytes of "WAVE", 24 bytes of fmt chunk
  // with its header, and 8 bytes of data header, so 36 plus the sample bytes.
  PutLe(s, (uint32_t)(36 + data.size()), 4);
  s += "WAVEfmt ";
  // The fmt chunk body is 16 bytes, written next in this order: tag, channels, rate, byte rate,
  // block align and bits.
  PutLe(s, 16, 4);
  PutLe(s, (uint32_t)formatTag, 2);
  PutLe(s, (uint32_t)channels, 2);
  PutLe(s, (uint32_t)rate, 4);
  // Byte rate and block align follow from the other fields. 16-bit stereo at 44,100 Hz gives
  // 176,400 bytes per second and 4 bytes per frame.
  PutLe(s, (uint32_t)(rate * channels * bits / 8), 4);
  PutLe(s, (uint32_t)(channels * bits / 8), 2);
  PutLe(s, (uint32_t)bits, 2);
  s += "data";
  PutLe(s, (uint32_t)data.size(), 4);
  return s + data;
}

inline std::string Pcm16Bytes(const std::vector<int16_t>& interleaved) {
  std::string d;
  // Casting to uint16_t keeps the two's complement bits, so -1 becomes the bytes FF FF.
  for (int16_t v : interleaved) PutLe(d, (uint16_t)v, 2);
  return d;
}

// Returns true only when every byte was written and the close succeeded. The file is closed even
// after a short write.
inline bool WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// A sine of the given frequency and amplitude (0..1) on every channel.
inline std::vector<float> Sine(int frames, int channels, int rate, double hz, double amplitude) {
  std::vector<float> out((size_t)frames * channels);
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      out[(size_t)i * channels + c] = (float)(amplitude * std::sin(2 * M_PI * hz * i / rate));
  return out;
}

inline bool WriteOgg(const std::string& path, int channels, int rate, const std::vector<float>& interleaved) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  vorbis_info vi;
  vorbis_info_init(&vi);
  // Variable bitrate at quality 0.4. If the encoder refuses the channel count or rate, the already
  // created file is closed and false is returned.
  if (vorbis_encode_init_vbr(&vi, channels, rate, 0.4f) != 0) {
    std::fclose(f);
    return false;
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 12345);
  ogg_packet h0, h1, h2;
  // The three Vorbis header packets go in first, and the flush below forces them onto their own
  // pages before any audio packet.
  vorbis_analysis_headerout(&vd, &vc, &h0, &h1, &h2);
  ogg_stream_packetin(&os, &h0);
  ogg_stream_packetin(&os, &h1);
  ogg_stream_packetin(&os, &h2);
  ogg_page og;
  while (ogg_stream_flush(&os, &og)) {
    std::fwrite(og.header, 1, og.header_len, f);
    std::fwrite(og.body, 1, og.body_len, f);
  }
  // Integer division drops any trailing partial frame.
  size_t frames = interleaved.size() / channels;
  size_t done = 0;
  bool ended = false, eos = false;
  while (!eos) {
    if (done < frames) {
      // Audio is fed at most 1,024 frames per pass. For example, 2,500 frames go in as 1,024,
      // 1,024 and 452, and the following pass signals the end.
      size_t n = frames - done < 1024 ? frames - done : 1024;
      float** buf = vorbis_analysis_buffer(&vd, (int)n);
      for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) buf[c][i] = interleaved[(done + i) * channels + c];
      vorbis_analysis_wrote(&vd, (int)n);
      done += n;
    } else if (!ended) {
      // Writing 0 frames marks the end of the stream, so the encoder finishes its remaining blocks
      // and later emits a page flagged as last.
      vorbis_analysis_wrote(&vd, 0);
      ended = true;
    }
    // Each complete block is analysed and handed to the bitrate manager, whose packets go into the
    // stream. Only full pages come out of pageout, so a pass may write nothing.
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og)) {
          std::fwrite(og.header, 1, og.header_len, f);
          std::fwrite(og.body, 1, og.body_len, f);
          if (ogg_page_eos(&og)) eos = true;
        }
      }
    }
    // If the end was signalled but no last page came out in this pass, flushing writes whatever is
    // still pending and the loop stops anyway.
    if (ended && !eos) {
      while (ogg_stream_flush(&os, &og)) {
        std::fwrite(og.header, 1, og.header_len, f);
        std::fwrite(og.body, 1, og.body_len, f);
      }
      eos = true;
    }
  }
  // Teardown runs in the reverse order of setup.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return std::fclose(f) == 0;
}

// CBR MP3 with the LAME info frame, which carries the encoder delay and
// padding a gapless decoder cuts (or, with infoFrame false, without one).
inline bool WriteMp3(const std::string& path, int channels, int rate, const std::vector<float>& interleaved,
                     bool infoFrame = true) {
  lame_global_flags* lame = lame_init();
  if (!lame) return false;
  lame_set_num_channels(lame, channels);
  lame_set_in_samplerate(lame, rate);
  lame_set_out_samplerate(lame, rate);
  lame_set_mode(lame, channels == 1 ? MONO : JOINT_STEREO);
  // 128 kbps constant bitrate, with quality 5 as the encoder's speed against care setting.
  lame_set_brate(lame, 128);
  lame_set_quality(lame, 5);
  lame_set_bWriteVbrTag(lame, infoFrame ? 1 : 0);
  // The settings above take effect only through lame_init_params, so they must all come before it.
  // A failure releases the encoder.
  if (lame_init_params(lame) < 0) {
    lame_close(lame);
    return false;
  }
  size_t frames = interleaved.size() / channels;
  std::vector<short> left(frames), right(frames);
  for (size_t i = 0; i < frames; ++i) {
    left[i] = (short)std::lround(interleaved[i * channels] * 32767.0f);
    // Index channels - 1 is the last channel, so for mono both arrays hold the one channel.
    right[i] = (short)std::lround(interleaved[i * channels + (channels - 1)] * 32767.0f);
  }
  // Room for LAME's worst case of 1.25 bytes per frame plus 7,200, with a further 16,384 bytes for
  // what the flush adds.
  std::vector<unsigned char> out(frames * 5 / 4 + 7200 + 16384);
  int used = lame_encode_buffer(lame, left.data(), right.data(), (int)frames, out.data(), (int)out.size());
  if (used < 0) {
    lame_close(lame);
    return false;
  }
  // The flush writes the encoder's remaining frames after the bytes already produced, into the
  // space still left.
  int tail = lame_encode_flush(lame, out.data() + used, (int)out.size() - used);
  if (tail < 0) {
    lame_close(lame);
    return false;
  }
  out.resize((size_t)used + tail);
  unsigned char tag[4096];
  size_t tagSize = lame_get_lametag_frame(lame, tag, sizeof tag);
  // With the tag on, the stream begins with a frame reserved for it. The finished info frame is
  // copied over that start, but only when it fits in the output.
  if (infoFrame && tagSize > 0 && tagSize <= out.size()) std::memcpy(out.data(), tag, tagSize);
  lame_close(lame);
  return WriteFile(path, std::string((const char*)out.data(), out.size()));
}

}  // namespace fixtures
