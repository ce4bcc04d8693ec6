// Decoders for whole songs: libsndfile (WAV and friends), libvorbisfile (OGG)
// and libmpg123 (MP3). Each fills a growing frame buffer that is shrunk to
// its exact size at the end, so a song costs its 16-bit size and little more.
#include "platform/sound_decode.h"

#include "platform/file.h"

#include <mpg123.h>
#include <sndfile.h>
#include <vorbis/vorbisfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Frames being decoded: capacity grows by half again each time, never past
// the cap, so an hour-long song reallocates a few dozen times at most (and
// large reallocations are page remaps, not copies).
struct FrameSink {
  int16_t* data = nullptr;
  int64_t capacity = 0;
  int64_t frames = 0;
  int rateHz = 0;
  int mono = 0;
  int overflow = 0;  // more than kMaxSoundFrames: the whole file is refused

  ~FrameSink() { std::free(data); }

  // Room for `more` frames after the current ones; 0 ok.
  int Reserve(int64_t more) {
    int64_t need = frames + more;
    if (need > kMaxSoundFrames) {
      overflow = 1;
      return -1;
    }
    if (need <= capacity) return 0;
    int64_t grown = capacity + capacity / 2;
    if (grown < need) grown = need;
    if (grown < 4096) grown = 4096;
    if (grown > kMaxSoundFrames) grown = kMaxSoundFrames;
    void* moved = std::realloc(data, (size_t)grown * 4);
    if (!moved) return -1;
    data = (int16_t*)moved;
    capacity = grown;
    return 0;
  }

  // Capacity from the decoder's own idea of the length; a wrong hint only
  // costs a reallocation.
  void Hint(int64_t hintFrames) {
    if (hintFrames <= 0) return;
    if (hintFrames > kMaxSoundFrames) hintFrames = kMaxSoundFrames;
    if (hintFrames > capacity) {
      void* moved = std::realloc(data, (size_t)hintFrames * 4);
      if (moved) {
        data = (int16_t*)moved;
        capacity = hintFrames;
      }
    }
  }

  void Put(int left, int right) {
    data[frames * 2] = (int16_t)left;
    data[frames * 2 + 1] = (int16_t)right;
    ++frames;
  }

  // A mono song that turns out to hold stereo further on becomes stereo: the
  // mono frames so far go to both channels.
  void Widen() {
    if (!mono) return;
    for (int64_t i = 0; i < frames; ++i) data[i * 2 + 1] = data[i * 2];
    mono = 0;
  }

  int Finish(DecodedSound* out) {
    if (overflow || frames <= 0) return -1;
    if (rateHz < kMinSoundRateHz || rateHz > kMaxSoundRateHz) return -1;
    if (frames < capacity) {
      void* shrunk = std::realloc(data, (size_t)frames * 4);
      if (shrunk) data = (int16_t*)shrunk;
    }
    out->samples = data;
    out->frames = (int)frames;
    out->rateHz = rateHz;
    out->mono = mono;
    data = nullptr;
    return 0;
  }
};

int16_t Clamp16(int64_t v) {
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return (int16_t)v;
}

// A full-scale 32-bit value to 16 bits, rounded.
int16_t From32(int32_t v) { return Clamp16(((int64_t)v + 0x8000) >> 16); }

// 8-bit material centred and widened so that its full scale is ours:
// -128 -> -32768, 0 -> 0, +127 -> +32767 (a plain shift would stop at 32512).
int16_t From8(int32_t v) {
  int s8 = v >> 24;
  int s = s8 * 256;
  if (s8 > 0) s += s8 * 255 / 127;
  return (int16_t)s;
}

// Full scale is -1..1; beyond it the sample is held at the rail, and NaN
// (which no comparison lets through to the cast) is silence.
int16_t FromFloat(float v) {
  if (std::isnan(v)) return 0;
  float scaled = v * 32767.0f;
  scaled += scaled >= 0 ? 0.5f : -0.5f;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return (int16_t)scaled;
}

// ---- libsndfile -----------------------------------------------------------------

// Each decoder reads the freshly opened descriptor it is given; the caller closes it.
int DecodeWithSndfile(int fd, DecodedSound* out) {
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_FALSE);
  if (!file) return -1;
  FrameSink sink;
  int channels = info.channels;
  if (channels < 1 || channels > 64 || info.frames < 0 || info.frames > kMaxSoundFrames) {
    sf_close(file);
    return -1;
  }
  int sub = info.format & SF_FORMAT_SUBMASK;
  int eightBit = sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_S8;
  // Floating-point data is read as floats: libsndfile hands it to the
  // integer reader unscaled.
  int floating = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
  sink.rateHz = info.samplerate;
  sink.mono = channels == 1;
  sink.Hint(info.frames);
  enum { kChunk = 4096 };
  void* chunk = std::malloc(4 * (size_t)kChunk * (size_t)channels);
  if (!chunk) {
    sf_close(file);
    return -1;
  }
  for (;;) {
    sf_count_t got = floating ? sf_readf_float(file, (float*)chunk, kChunk) : sf_readf_int(file, (int32_t*)chunk, kChunk);
    if (got <= 0) break;
    if (sink.Reserve(got) != 0) break;
    for (sf_count_t i = 0; i < got; ++i) {
      int left, right;
      if (floating) {
        const float* f = (const float*)chunk + i * channels;
        left = FromFloat(f[0]);
        right = channels == 1 ? 0 : FromFloat(f[1]);
      } else {
        const int32_t* f = (const int32_t*)chunk + i * channels;
        left = eightBit ? From8(f[0]) : From32(f[0]);
        right = channels == 1 ? 0 : (eightBit ? From8(f[1]) : From32(f[1]));
      }
      sink.Put(left, right);
    }
  }
  std::free(chunk);
  sf_close(file);
  return sink.Finish(out);
}

// ---- libvorbisfile ------------------------------------------------------------

// libvorbisfile over a stream of its own on a copy of the descriptor, which
// ov_clear closes; 0 ok, and on failure nothing is left open.
int OpenVorbis(int fd, OggVorbis_File* vf) {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return -1;
  FILE* f = fdopen(copy, "rb");
  if (!f) {
    close(copy);
    return -1;
  }
  if (std::fseek(f, 0, SEEK_SET) != 0 || ov_open(f, vf, nullptr, 0) != 0) {
    std::fclose(f);
    return -1;
  }
  return 0;
}

int DecodeWithVorbis(int fd, DecodedSound* out) {
  OggVorbis_File vf;
  if (OpenVorbis(fd, &vf) != 0) return -1;
  vorbis_info* info = ov_info(&vf, -1);
  if (!info || info->channels < 1) {
    ov_clear(&vf);
    return -1;
  }
  FrameSink sink;
  // A chained stream may change its rate from one link to the next; the
  // first link's rate stands for the whole song.
  sink.rateHz = (int)info->rate;
  sink.mono = info->channels == 1;
  sink.Hint(ov_pcm_total(&vf, -1));
  int holes = 0;
  for (;;) {
    float** pcm = nullptr;
    int link = 0;
    long got = ov_read_float(&vf, &pcm, 4096, &link);
    if (got == OV_HOLE) {
      // A gap in the data (a lost page): carry on with what follows.
      if (++holes > 100000) break;
      continue;
    }
    if (got <= 0) break;
    vorbis_info* now = ov_info(&vf, link);
    int channels = now ? now->channels : 1;
    if (channels < 1) break;
    // Vorbis orders 3, 5 and 6 channels as left, centre, right, ...
    int rightChannel = channels == 1 ? -1 : (channels == 3 || channels == 5 || channels == 6) ? 2 : 1;
    if (sink.Reserve(got) != 0) break;
    for (long i = 0; i < got; ++i) {
      int left = FromFloat(pcm[0][i]);
      int right = rightChannel < 0 ? 0 : FromFloat(pcm[rightChannel][i]);
      sink.Put(left, right);
    }
  }
  ov_clear(&vf);
  return sink.Finish(out);
}

}  // namespace

// The file under libmpg123 through our own buffer: its length scan then
// reads a few dozen large pieces instead of two small reads per frame
// (0.5 ms instead of 30 ms for a four-minute song). A file cut short meanwhile
// reads as ending there. The descriptor is the caller's.
struct Mp3File {
  int fd = -1;
  int64_t pos = 0;
  int64_t bufStart = 0;
  int bufLen = 0;
  unsigned char buf[1 << 16];
};

namespace {

mpg123_ssize_t Mp3FileRead(void* handle, void* out, size_t count) {
  Mp3File* f = (Mp3File*)handle;
  size_t done = 0;
  while (done < count) {
    if (f->pos < f->bufStart || f->pos >= f->bufStart + f->bufLen) {
      ssize_t got = pread(f->fd, f->buf, sizeof f->buf, (off_t)f->pos);
      if (got < 0) return done > 0 ? (mpg123_ssize_t)done : -1;
      f->bufStart = f->pos;
      f->bufLen = (int)got;
      if (got == 0) break;
    }
    int64_t at = f->pos - f->bufStart;
    size_t n = (size_t)(f->bufLen - at);
    if (n > count - done) n = count - done;
    std::memcpy((unsigned char*)out + done, f->buf + at, n);
    done += n;
    f->pos += (int64_t)n;
  }
  return (mpg123_ssize_t)done;
}

off_t Mp3FileSeek(void* handle, off_t offset, int whence) {
  Mp3File* f = (Mp3File*)handle;
  int64_t base = f->pos;
  if (whence == SEEK_SET) base = 0;
  if (whence == SEEK_END) {
    struct stat st;
    if (fstat(f->fd, &st) != 0) return -1;
    base = st.st_size;
  }
  int64_t to = base + offset;
  if (to < 0) return -1;
  f->pos = to;
  return (off_t)to;
}

int Mpg123Ready() {
  static int state = 0;  // 0 untried, 1 ready, -1 failed
  if (state == 0) state = mpg123_init() == MPG123_OK ? 1 : -1;
  return state == 1;
}

// A decoder on the file through that buffer, giving 16-bit samples at any
// rate it knows, gapless: encoder delay and padding are cut, so the length
// is exact. 0 ok; on failure nothing is left open.
int OpenMpg123File(int fd, mpg123_handle** outHandle, Mp3File** outFile) {
  *outHandle = nullptr;
  *outFile = nullptr;
  if (!Mpg123Ready()) return -1;
  int err = 0;
  mpg123_handle* mh = mpg123_new(nullptr, &err);
  if (!mh) return -1;
  mpg123_param(mh, MPG123_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
  mpg123_param(mh, MPG123_RESYNC_LIMIT, 65536, 0.0);
  mpg123_format_none(mh);
  const long* rates = nullptr;
  size_t rateCount = 0;
  mpg123_rates(&rates, &rateCount);
  for (size_t i = 0; i < rateCount; ++i)
    mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  Mp3File* file = new Mp3File();
  file->fd = fd;
  if (mpg123_replace_reader_handle(mh, Mp3FileRead, Mp3FileSeek, nullptr) != MPG123_OK ||
      mpg123_open_handle(mh, file) != MPG123_OK) {
    mpg123_delete(mh);
    delete file;
    return -1;
  }
  *outHandle = mh;
  *outFile = file;
  return 0;
}

void CloseMpg123File(mpg123_handle* mh, Mp3File* file) {
  if (mh) {
    mpg123_close(mh);
    mpg123_delete(mh);
  }
  delete file;
}

// ---- libmpg123 ----------------------------------------------------------------

int DecodeWithMpg123(int fd, DecodedSound* out) {
  mpg123_handle* mh = nullptr;
  Mp3File* file = nullptr;
  if (OpenMpg123File(fd, &mh, &file) != 0) return -1;
  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_getformat(mh, &rate, &channels, &encoding) != MPG123_OK || channels < 1) {
    CloseMpg123File(mh, file);
    return -1;
  }
  FrameSink sink;
  sink.rateHz = (int)rate;
  sink.mono = channels == 1;
  // A stereo start is scanned as the background loader scans it, and the song
  // is cut at the scanned length as there, so both give the same song even
  // where a damaged file decodes to more than its frame headers promise. A
  // mono start may turn stereo, so it keeps the decoder's estimate as a hint.
  int64_t cap = -1;
  if (channels > 1 && mpg123_scan(mh) == MPG123_OK && mpg123_length(mh) > 0) cap = mpg123_length(mh);
  if (cap > kMaxSoundFrames) {  // refused at once, as the loader refuses it
    CloseMpg123File(mh, file);
    return -1;
  }
  sink.Hint(cap > 0 ? cap : mpg123_length(mh));
  int16_t chunk[8192];
  for (;;) {
    size_t done = 0;
    int rc = mpg123_read(mh, (unsigned char*)chunk, sizeof chunk, &done);
    if (rc == MPG123_NEW_FORMAT) {
      long r = 0;
      int c = 0, e = 0;
      if (mpg123_getformat(mh, &r, &c, &e) == MPG123_OK && c >= 1) channels = c;
      // Frames of another channel count (files joined end to end): each
      // stretch keeps its own, mono ones then heard on both sides.
      if (channels > 1) sink.Widen();
    }
    int frames = (int)(done / 2 / (size_t)channels);
    if (cap >= 0 && frames > cap - sink.frames) frames = (int)(cap - sink.frames);
    if (frames > 0) {
      if (sink.Reserve(frames) != 0) break;
      for (int i = 0; i < frames; ++i) {
        if (channels == 1)
          sink.Put(chunk[i], sink.mono ? 0 : chunk[i]);
        else
          sink.Put(chunk[i * 2], chunk[i * 2 + 1]);
      }
    }
    if (rc == MPG123_DONE || sink.frames == cap) break;
    // A decoding error after good frames ends the song there, like a
    // truncated file; with no good frames Finish refuses it.
    if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) break;
  }
  CloseMpg123File(mh, file);
  return sink.Finish(out);
}

// ---- choosing ---------------------------------------------------------------------

int LooksLikeMpegFrame(const unsigned char* b) {
  if (b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return 0;
  int version = (b[1] >> 3) & 3;
  int layer = (b[1] >> 1) & 3;
  int bitrate = b[2] >> 4;
  int rate = (b[2] >> 2) & 3;
  return version != 1 && layer != 0 && bitrate != 15 && rate != 3;
}

// Which decoder reads the file, by its first bytes; -1 for none of ours.
enum : int { NoDecoder = -1, UseSndfile = 0, UseVorbis = 1, UseMpg123 = 2 };
int DecoderFor(int fd) {
  unsigned char head[12];
  std::memset(head, 0, sizeof head);
  ssize_t read = pread(fd, head, sizeof head, 0);
  if (read < 4) return NoDecoder;
  size_t got = (size_t)read;
  if (std::memcmp(head, "OggS", 4) == 0) return UseVorbis;
  if (std::memcmp(head, "ID3", 3) == 0 || LooksLikeMpegFrame(head)) return UseMpg123;
  // The containers libsndfile reads (WAV, RF64, big-endian RIFX, AIFF,
  // FLAC). Text or junk under a song's name is refused here, before any
  // library guesses at it.
  int riff = (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RIFX", 4) == 0 ||
              std::memcmp(head, "RF64", 4) == 0) && got >= 12 && std::memcmp(head + 8, "WAVE", 4) == 0;
  int aiff = std::memcmp(head, "FORM", 4) == 0 && got >= 12 &&
             (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
  int flac = std::memcmp(head, "fLaC", 4) == 0;
  if (!riff && !aiff && !flac) return NoDecoder;
  return UseSndfile;
}

}  // namespace

int DecodeWholeFile(const char* path, DecodedSound* out) {
  if (!path || !out || !path[0]) return -1;
  *out = DecodedSound();
  int fd = OpenInputFile(path, nullptr);
  if (fd < 0) return -1;
  int rc = -1;
  switch (DecoderFor(fd)) {
    case UseVorbis: rc = DecodeWithVorbis(fd, out); break;
    case UseMpg123: rc = DecodeWithMpg123(fd, out); break;
    case UseSndfile: rc = DecodeWithSndfile(fd, out); break;
    default: break;
  }
  close(fd);
  return rc;
}

// ---- streams ---------------------------------------------------------------------

struct SoundStream {
  int fd = -1;
  int decoder = NoDecoder;
  int channels = 0;
  int64_t left = 0;  // frames still to give: never more than the length announced
  // libsndfile
  SNDFILE* sf = nullptr;
  int eightBit = 0, floating = 0;
  void* chunk = nullptr;
  // libvorbisfile
  OggVorbis_File vf;
  int vfOpen = 0;
  // libmpg123
  mpg123_handle* mh = nullptr;
  Mp3File* mp3 = nullptr;
  int16_t pending[8192 * 2];  // a chunk's frames, stereo
  int pendingAt = 0, pendingCount = 0;
  int ended = 0;
};

namespace {

constexpr int kStreamChunk = 4096;

int OpenSndfileStream(SoundStream* s, int* frames, int* rateHz, int* mono) {
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  s->sf = sf_open_fd(s->fd, SFM_READ, &info, SF_FALSE);
  if (!s->sf) return StreamUnusable;
  if (info.channels < 1 || info.channels > 64 || info.frames < 0 || info.frames > kMaxSoundFrames ||
      info.frames == 0 || info.samplerate < kMinSoundRateHz || info.samplerate > kMaxSoundRateHz)
    return StreamUnusable;
  if (!info.seekable) return StreamNeedsWholeDecode;
  int sub = info.format & SF_FORMAT_SUBMASK;
  s->eightBit = sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_S8;
  s->floating = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
  s->channels = info.channels;
  s->chunk = std::malloc(4 * (size_t)kStreamChunk * (size_t)info.channels);
  if (!s->chunk) return StreamUnusable;
  *frames = (int)info.frames;
  *rateHz = info.samplerate;
  *mono = info.channels == 1;
  return StreamOpened;
}

int ReadSndfileStream(SoundStream* s, int16_t* dest, int maxFrames) {
  int want = maxFrames < kStreamChunk ? maxFrames : kStreamChunk;
  sf_count_t got = s->floating ? sf_readf_float(s->sf, (float*)s->chunk, want)
                               : sf_readf_int(s->sf, (int32_t*)s->chunk, want);
  if (got <= 0) return 0;
  int channels = s->channels;
  for (sf_count_t i = 0; i < got; ++i) {
    int l, r;
    if (s->floating) {
      const float* f = (const float*)s->chunk + i * channels;
      l = FromFloat(f[0]);
      r = channels == 1 ? 0 : FromFloat(f[1]);
    } else {
      const int32_t* f = (const int32_t*)s->chunk + i * channels;
      l = s->eightBit ? From8(f[0]) : From32(f[0]);
      r = channels == 1 ? 0 : (s->eightBit ? From8(f[1]) : From32(f[1]));
    }
    dest[i * 2] = (int16_t)l;
    dest[i * 2 + 1] = (int16_t)r;
  }
  return (int)got;
}

int OpenVorbisStream(SoundStream* s, int* frames, int* rateHz, int* mono) {
  if (OpenVorbis(s->fd, &s->vf) != 0) return StreamUnusable;
  s->vfOpen = 1;
  vorbis_info* info = ov_info(&s->vf, -1);
  if (!info || info->channels < 1) return StreamUnusable;
  ogg_int64_t total = ov_pcm_total(&s->vf, -1);
  if (total > kMaxSoundFrames || info->rate < kMinSoundRateHz || info->rate > kMaxSoundRateHz)
    return StreamUnusable;
  if (total <= 0) return StreamNeedsWholeDecode;
  *frames = (int)total;
  *rateHz = (int)info->rate;
  *mono = info->channels == 1;
  return StreamOpened;
}

int ReadVorbisStream(SoundStream* s, int16_t* dest, int maxFrames) {
  int want = maxFrames < kStreamChunk ? maxFrames : kStreamChunk;
  for (int holes = 0; holes <= 100000; ++holes) {
    float** pcm = nullptr;
    int link = 0;
    long got = ov_read_float(&s->vf, &pcm, want, &link);
    if (got == OV_HOLE) continue;  // a lost page: carry on with what follows
    if (got <= 0) return 0;
    vorbis_info* now = ov_info(&s->vf, link);
    int channels = now ? now->channels : 1;
    if (channels < 1) return 0;
    int rightChannel = channels == 1 ? -1 : (channels == 3 || channels == 5 || channels == 6) ? 2 : 1;
    for (long i = 0; i < got; ++i) {
      dest[i * 2] = FromFloat(pcm[0][i]);
      dest[i * 2 + 1] = rightChannel < 0 ? 0 : FromFloat(pcm[rightChannel][i]);
    }
    return (int)got;
  }
  return 0;
}

int OpenMpg123Stream(SoundStream* s, int* frames, int* rateHz, int* mono) {
  if (OpenMpg123File(s->fd, &s->mh, &s->mp3) != 0) return StreamUnusable;
  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_getformat(s->mh, &rate, &channels, &encoding) != MPG123_OK || channels < 1)
    return StreamUnusable;
  if (rate < kMinSoundRateHz || rate > kMaxSoundRateHz) return StreamUnusable;
  // A mono start may turn stereo further on, which rewrites what came before.
  if (channels == 1) return StreamNeedsWholeDecode;
  // The scan reads every frame header, so the length is exact, gapless cut included.
  if (mpg123_scan(s->mh) != MPG123_OK) return StreamNeedsWholeDecode;
  off_t length = mpg123_length(s->mh);
  if (length <= 0) return StreamNeedsWholeDecode;
  if (length > kMaxSoundFrames) return StreamUnusable;
  s->channels = channels;
  *frames = (int)length;
  *rateHz = (int)rate;
  *mono = 0;
  return StreamOpened;
}

// Whole chunks as the whole decode reads them (a partial frame never comes
// out), handed on from a store of converted frames.
int ReadMpg123Stream(SoundStream* s, int16_t* dest, int maxFrames) {
  while (s->pendingAt >= s->pendingCount) {
    if (s->ended) return 0;
    int16_t chunk[8192];
    size_t done = 0;
    int rc = mpg123_read(s->mh, (unsigned char*)chunk, sizeof chunk, &done);
    if (rc == MPG123_NEW_FORMAT) {
      long r = 0;
      int c = 0, e = 0;
      if (mpg123_getformat(s->mh, &r, &c, &e) == MPG123_OK && c >= 1) s->channels = c;
    }
    int channels = s->channels;
    int frames = (int)(done / 2 / (size_t)channels);
    // The song started stereo: a mono stretch is heard on both sides.
    for (int i = 0; i < frames; ++i) {
      s->pending[i * 2] = channels == 1 ? chunk[i] : chunk[i * 2];
      s->pending[i * 2 + 1] = channels == 1 ? chunk[i] : chunk[i * 2 + 1];
    }
    s->pendingAt = 0;
    s->pendingCount = frames;
    // A decoding error ends the song there, like a truncated file.
    if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) s->ended = 1;
  }
  int n = s->pendingCount - s->pendingAt;
  if (n > maxFrames) n = maxFrames;
  std::memcpy(dest, s->pending + (size_t)s->pendingAt * 2, (size_t)n * 4);
  s->pendingAt += n;
  return n;
}

}  // namespace

int OpenSoundStream(const char* path, SoundStream** out, int* frames, int* rateHz, int* mono) {
  if (!path || !path[0] || !out || !frames || !rateHz || !mono) return StreamUnusable;
  *out = nullptr;
  SoundStream* s = new SoundStream();
  s->fd = OpenInputFile(path, nullptr);
  s->decoder = s->fd >= 0 ? DecoderFor(s->fd) : NoDecoder;
  int rc = StreamUnusable;
  if (s->decoder == UseSndfile) rc = OpenSndfileStream(s, frames, rateHz, mono);
  if (s->decoder == UseVorbis) rc = OpenVorbisStream(s, frames, rateHz, mono);
  if (s->decoder == UseMpg123) rc = OpenMpg123Stream(s, frames, rateHz, mono);
  if (rc != StreamOpened) {
    CloseSoundStream(s);
    return rc;
  }
  s->left = *frames;
  *out = s;
  return StreamOpened;
}

int ReadSoundStream(SoundStream* s, int16_t* dest, int maxFrames) {
  if (!s || !dest || maxFrames <= 0 || s->left <= 0) return 0;
  if (maxFrames > s->left) maxFrames = (int)s->left;
  int got = 0;
  if (s->decoder == UseSndfile) got = ReadSndfileStream(s, dest, maxFrames);
  if (s->decoder == UseVorbis) got = ReadVorbisStream(s, dest, maxFrames);
  if (s->decoder == UseMpg123) got = ReadMpg123Stream(s, dest, maxFrames);
  s->left -= got;
  return got;
}

void CloseSoundStream(SoundStream* s) {
  if (!s) return;
  if (s->sf) sf_close(s->sf);
  std::free(s->chunk);
  if (s->vfOpen) ov_clear(&s->vf);
  CloseMpg123File(s->mh, s->mp3);
  if (s->fd >= 0) close(s->fd);
  delete s;
}
