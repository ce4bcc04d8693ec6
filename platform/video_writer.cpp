#include "platform/video_writer.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/yuv_convert.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kMaxSoundFrames = 8192;  // what waits for a whole AAC frame, with room
// Pictures handed over at once. The slower side sets the pace, but both
// vary from picture to picture (a song's switch, the encoder's threads
// taking turns): six let each side run on through the other's slow
// pictures, 5 % faster on two processors than three; more gain nothing.
constexpr int kSlots = 6;
// The sound between two pictures (about 735 frames at 60 pictures a second)
// travels with the next one; more than this goes in a slot of its own.
constexpr int kSlotSoundFrames = 4096;
// The caller converts the upper rows of each picture, the writer's thread the
// rest. 4:2:0 colour is filtered from the row below as well: the upper band
// reads this many rows more, and the lower band overwrites them.
constexpr int kBandMargin = 2;

// What goes from the caller to the writer's thread: the sound handed in
// since the picture before, then (hasPicture) a picture.
struct Slot {
  int hasPicture = 0;
  int64_t pts = 0;
  AVFrame* picture = nullptr;  // the upper band converted by the caller
  uint8_t* lower = nullptr;    // the lower band's 0xAARRGGBB rows, lowerPitch bytes apart
  int soundFrames = 0;
  int16_t sound[2 * kSlotSoundFrames] = {};
};

// The writer's thread and the slots between it and the caller. The caller
// fills slot `pushed % kSlots` once `pushed - done < kSlots`; the thread
// empties slot `done % kSlots`. Everything of the encoders and the file is
// the thread's while it runs.
struct Handover {
  std::thread thread;
  int running = 0;
  std::mutex lock;
  std::condition_variable filled, emptied;
  int64_t pushed = 0, done = 0;
  int closing = 0, abandoning = 0;
  int failed = 0;    // the thread's first failure (its text in workError)
  int finished = 0;  // the result of finishing the file
};

struct WriterState {
  int open = 0;
  VideoWriterConfig config;
  char finalPath[4096] = "";
  char tempPath[4096] = "";
  char error[4400] = "";
  // The encoding side's failure text: written only by whoever encodes,
  // taken into error by the caller once it has seen the failure.
  char workError[4400] = "";
  int broken = 0;  // a failure seen: every later call gives it
  int holding = 0;  // the caller has slot `pushed % kSlots` (waited for it to be free)
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  // The colour conversion: our own (ownConversion), or the library's in two
  // parts, rows 0 .. upperRows (the caller's) and split .. height (the
  // writer's thread's).
  int ownConversion = 0;
  SwsContext* upper = nullptr;
  SwsContext* lower = nullptr;
  int split = 0, upperRows = 0, lowerPitch = 0;
  Slot slots[kSlots];
  AVFrame* sound = nullptr;
  AVPacket* packet = nullptr;
  int64_t framesWritten = 0;
  int64_t soundWritten = 0;  // stereo frames handed in
  int64_t soundEncoded = 0;  // stereo frames given to the encoder (its pts)
  // Planar float samples waiting for a whole encoder frame.
  float pending[2][kMaxSoundFrames] = {};
  int pendingCount = 0;
};

Handover H;
WriterState W;

int FailInto(char* into, size_t size, int code, const char* what, int averror) {
  if (averror != 0) {
    char why[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(averror, why, sizeof why);
    std::snprintf(into, size, "%s: %s", what, why);
  } else {
    std::snprintf(into, size, "%s", what);
  }
  return code;
}

// A failure of the caller's side.
int Fail(int code, const char* what, int averror = 0) { return FailInto(W.error, sizeof W.error, code, what, averror); }
// A failure of the encoding side (the writer's thread, or the caller's when
// there is none).
int FailWork(int code, const char* what, int averror = 0) {
  return FailInto(W.workError, sizeof W.workError, code, what, averror);
}

// A failure of the encoding side, seen by the caller: from now on every call gives it.
int TakeWorkFailure(int code) {
  W.broken = code;
  std::snprintf(W.error, sizeof W.error, "%s", W.workError);
  return code;
}

void FreeAll() {
  if (W.format) {
    if (W.format->pb) avio_closep(&W.format->pb);
    avformat_free_context(W.format);
    W.format = nullptr;
  }
  avcodec_free_context(&W.video);
  avcodec_free_context(&W.audio);
  sws_freeContext(W.upper);
  sws_freeContext(W.lower);
  W.upper = W.lower = nullptr;
  for (Slot& slot : W.slots) {
    av_frame_free(&slot.picture);
    av_freep(&slot.lower);
  }
  av_frame_free(&W.sound);
  av_packet_free(&W.packet);
  W.videoStream = W.audioStream = nullptr;
  W.open = 0;
}

// Takes every packet the encoder has ready into the file.
int Drain(AVCodecContext* codec, AVStream* stream) {
  for (;;) {
    int got = avcodec_receive_packet(codec, W.packet);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return VideoOk;
    if (got < 0) return FailWork(VideoEncodeFailed, "the encoder failed", got);
    av_packet_rescale_ts(W.packet, codec->time_base, stream->time_base);
    W.packet->stream_index = stream->index;
    int wrote = av_interleaved_write_frame(W.format, W.packet);
    if (wrote < 0) return FailWork(VideoCannotWrite, "cannot write the file", wrote);
  }
}

int Encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
  int sent = avcodec_send_frame(codec, frame);
  if (sent < 0) return FailWork(VideoEncodeFailed, "the encoder refused a frame", sent);
  return Drain(codec, stream);
}

// The waiting sound as one encoder frame of count samples.
int EncodePendingSound(int count) {
  int made = av_frame_make_writable(W.sound);
  if (made < 0) return FailWork(VideoEncodeFailed, "no sound frame", made);
  W.sound->nb_samples = count;
  for (int ch = 0; ch < 2; ++ch)
    std::memcpy(W.sound->data[ch], W.pending[ch], sizeof(float) * (size_t)count);
  W.sound->pts = W.soundEncoded;
  W.soundEncoded += count;
  int rest = W.pendingCount - count;
  for (int ch = 0; ch < 2; ++ch)
    std::memmove(W.pending[ch], W.pending[ch] + count, sizeof(float) * (size_t)rest);
  W.pendingCount = rest;
  return Encode(W.audio, W.audioStream, W.sound);
}

// The rows the caller converts itself, even (4:2:0 colour rows are pairs).
// With the library's conversion half, which on two processors leaves the
// caller (composing, converting, copying) and the thread (converting,
// encoding) about as busy; our own is quick enough to be done whole by the
// caller, which spares copying the rest.
int BandSplit(int height) { return W.ownConversion ? height : height / 4 * 2; }

// Whether our conversion gives the library's bytes here: a noisy picture
// with the extreme colours, a few rows high, both ways. It is built for the
// library's arithmetic in this mode, which a future version could change.
int OwnConversionMatches(int width) {
  const int rows = 8;
  std::vector<uint32_t> px((size_t)width * rows);
  uint32_t n = 12345;
  for (size_t i = 0; i < px.size(); ++i) {
    n = n * 1664525u + 1013904223u;
    px[i] = (i / (size_t)width) % 4 == 3 ? ((n >> 8) & 1 ? 0xFFFFFFFFu : 0xFF000000u) ^ (n & 0x00FF00FFu) : n;
  }
  std::vector<uint8_t> mine((size_t)width * rows * 3 / 2), theirs(mine.size());
  auto planesOf = [&](std::vector<uint8_t>& bytes, uint8_t* planes[3]) {
    planes[0] = bytes.data();
    planes[1] = planes[0] + (size_t)width * rows;
    planes[2] = planes[1] + (size_t)width * rows / 4;
  };
  uint8_t* minePlanes[3];
  uint8_t* theirPlanes[3];
  planesOf(mine, minePlanes);
  planesOf(theirs, theirPlanes);
  const int lines[3] = {width, width / 2, width / 2};
  SwsContext* sws = sws_getContext(width, rows, AV_PIX_FMT_BGRA, width, rows, AV_PIX_FMT_YUV420P,
                                   SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
  if (!sws) return 0;
  const uint8_t* source[1] = {reinterpret_cast<const uint8_t*>(px.data())};
  int stride[1] = {width * 4};
  sws_scale(sws, source, stride, 0, rows, theirPlanes, lines);
  sws_freeContext(sws);
  ConvertToYuv420(px.data(), width, width, rows, 0, rows, minePlanes, lines);
  return mine == theirs;
}

int OpenVideoCodec(const VideoWriterConfig& c) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!codec) return Fail(VideoNoEncoder, "no H.264 encoder in the codec libraries");
  W.video = avcodec_alloc_context3(codec);
  if (!W.video) return Fail(VideoEncodeFailed, "no memory for the video encoder");
  bool lossless = c.quality <= 0;
  W.video->width = c.width;
  W.video->height = c.height;
  W.video->time_base = AVRational{1, c.framesPerSecond};
  W.video->framerate = AVRational{c.framesPerSecond, 1};
  W.video->pix_fmt = lossless ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
  W.video->gop_size = c.framesPerSecond * 2;
  W.video->thread_count = VideoEncoderThreads(c.encoderThreads);
  W.video->color_range = AVCOL_RANGE_MPEG;
  W.video->colorspace = AVCOL_SPC_SMPTE170M;
  W.video->color_primaries = AVCOL_PRI_SMPTE170M;
  W.video->color_trc = AVCOL_TRC_SMPTE170M;
  if (W.format->oformat->flags & AVFMT_GLOBALHEADER) W.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* options = nullptr;
  if (std::strcmp(codec->name, "libx264") == 0) {
    // The fastest preset keeps a render several times faster than real time
    // on one core; the rate factor keeps the picture clean all the same.
    av_dict_set(&options, "preset", "ultrafast", 0);
    if (lossless) {
      av_dict_set(&options, "qp", "0", 0);
    } else {
      char crf[16];
      std::snprintf(crf, sizeof crf, "%d", c.quality > 51 ? 51 : c.quality);
      av_dict_set(&options, "crf", crf, 0);
    }
  } else {
    W.video->bit_rate = lossless ? 40000000 : 6000000;
  }
  int opened = avcodec_open2(W.video, codec, &options);
  av_dict_free(&options);
  if (opened < 0) return Fail(VideoEncodeFailed, "cannot start the H.264 encoder", opened);
  W.videoStream = avformat_new_stream(W.format, nullptr);
  if (!W.videoStream) return Fail(VideoEncodeFailed, "no memory for the video stream");
  W.videoStream->time_base = W.video->time_base;
  W.videoStream->avg_frame_rate = W.video->framerate;
  int copied = avcodec_parameters_from_context(W.videoStream->codecpar, W.video);
  if (copied < 0) return Fail(VideoEncodeFailed, "cannot describe the video stream", copied);

  W.ownConversion = !lossless && !c.libraryConversion && YuvConversionFits(c.width, c.height) &&
                    YuvWideVectors() && OwnConversionMatches(c.width);
  // The caller's band: the whole picture without the writer's thread.
  W.split = c.background ? BandSplit(c.height) : c.height;
  W.upperRows = std::min(W.split + kBandMargin, c.height);
  W.lowerPitch = (c.width * 4 + 63) & ~63;
  for (Slot& slot : W.slots) {
    slot = Slot();
    slot.picture = av_frame_alloc();
    if (!slot.picture) return Fail(VideoEncodeFailed, "no memory for a picture");
    slot.picture->format = W.video->pix_fmt;
    slot.picture->width = c.width;
    slot.picture->height = c.height;
    if (av_frame_get_buffer(slot.picture, 0) < 0) return Fail(VideoEncodeFailed, "no memory for a picture");
    if (W.split < c.height) {
      slot.lower = static_cast<uint8_t*>(av_malloc((size_t)W.lowerPitch * (size_t)(c.height - W.split)));
      if (!slot.lower) return Fail(VideoEncodeFailed, "no memory for a picture");
    }
  }
  if (W.ownConversion) return VideoOk;
  // Our pixels are 0xAARRGGBB words: B, G, R, A in memory. Each band is
  // converted as a picture of its own height: without scaling the filters
  // are the same, and only the upper band's last colour row needs the rows
  // below it (kBandMargin).
  int flags = lossless ? SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT : SWS_FAST_BILINEAR;
  W.upper = sws_getContext(c.width, W.upperRows, AV_PIX_FMT_BGRA, c.width, W.upperRows, W.video->pix_fmt, flags,
                           nullptr, nullptr, nullptr);
  if (!W.upper) return Fail(VideoEncodeFailed, "cannot convert the picture's colours");
  if (W.split < c.height) {
    int rows = c.height - W.split;
    W.lower = sws_getContext(c.width, rows, AV_PIX_FMT_BGRA, c.width, rows, W.video->pix_fmt, flags, nullptr,
                             nullptr, nullptr);
    if (!W.lower) return Fail(VideoEncodeFailed, "cannot convert the picture's colours");
  }
  return VideoOk;
}

int OpenAudioCodec(const VideoWriterConfig& c) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) return Fail(VideoNoEncoder, "no AAC encoder in the codec libraries");
  W.audio = avcodec_alloc_context3(codec);
  if (!W.audio) return Fail(VideoEncodeFailed, "no memory for the sound encoder");
  W.audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
  W.audio->sample_rate = c.sampleRateHz;
  W.audio->time_base = AVRational{1, c.sampleRateHz};
  av_channel_layout_default(&W.audio->ch_layout, 2);
  W.audio->bit_rate = 192000;
  W.audio->thread_count = 1;
  if (W.format->oformat->flags & AVFMT_GLOBALHEADER) W.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // The fast coder: at this bit rate it sounds the same and costs less.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "aac_coder", "fast", 0);
  int opened = avcodec_open2(W.audio, codec, &options);
  av_dict_free(&options);
  if (opened < 0) return Fail(VideoEncodeFailed, "cannot start the AAC encoder", opened);
  if (W.audio->frame_size <= 0 || W.audio->frame_size > kMaxSoundFrames / 2)
    return Fail(VideoEncodeFailed, "the AAC encoder wants frames of an unusable size");
  W.audioStream = avformat_new_stream(W.format, nullptr);
  if (!W.audioStream) return Fail(VideoEncodeFailed, "no memory for the sound stream");
  W.audioStream->time_base = W.audio->time_base;
  int copied = avcodec_parameters_from_context(W.audioStream->codecpar, W.audio);
  if (copied < 0) return Fail(VideoEncodeFailed, "cannot describe the sound stream", copied);
  W.sound = av_frame_alloc();
  if (!W.sound) return Fail(VideoEncodeFailed, "no memory for sound");
  W.sound->format = AV_SAMPLE_FMT_FLTP;
  W.sound->sample_rate = c.sampleRateHz;
  W.sound->nb_samples = W.audio->frame_size;
  if (av_channel_layout_copy(&W.sound->ch_layout, &W.audio->ch_layout) < 0 ||
      av_frame_get_buffer(W.sound, 0) < 0)
    return Fail(VideoEncodeFailed, "no memory for sound");
  return VideoOk;
}

// The finished file under its name. Without replaceExisting a name taken
// meanwhile is kept; with it, only a regular file is replaced.
int GiveFinalName() {
  int named = -1;
  if (W.config.replaceExisting) {
    struct stat st;
    if (stat(W.finalPath, &st) == 0 && !S_ISREG(st.st_mode))
      errno = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
    else
      named = std::rename(W.tempPath, W.finalPath);
  } else {
    named = renameat2(AT_FDCWD, W.tempPath, AT_FDCWD, W.finalPath, RENAME_NOREPLACE);
    if (named != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without that rename: a new link cannot replace either.
      named = link(W.tempPath, W.finalPath);
      if (named == 0) unlink(W.tempPath);
    }
  }
  if (named == 0) return VideoOk;
  char what[4200];
  std::snprintf(what, sizeof what, "cannot name the file '%s': %s", W.finalPath, std::strerror(errno));
  return Fail(VideoCannotWrite, what);
}

// The sound of a slot, then its picture, into the encoders.
int EncodeSlot(Slot& slot) {
  int size = W.audio->frame_size;
  for (int i = 0; i < slot.soundFrames; ++i) {
    W.pending[0][W.pendingCount] = (float)slot.sound[2 * i] / 32768.0f;
    W.pending[1][W.pendingCount] = (float)slot.sound[2 * i + 1] / 32768.0f;
    ++W.pendingCount;
    if (W.pendingCount == size) {
      int result = EncodePendingSound(size);
      if (result != VideoOk) return result;
    }
  }
  if (!slot.hasPicture) return VideoOk;
  if (W.lower) {
    const uint8_t* source[1] = {slot.lower};
    int stride[1] = {W.lowerPitch};
    uint8_t* planes[4] = {};
    int shift = slot.picture->format == AV_PIX_FMT_YUV420P ? 1 : 0;
    for (int p = 0; p < 3; ++p)
      planes[p] = slot.picture->data[p] + (size_t)(p == 0 ? W.split : W.split >> shift) * (size_t)slot.picture->linesize[p];
    sws_scale(W.lower, source, stride, 0, W.config.height - W.split, planes, slot.picture->linesize);
  }
  slot.picture->pts = slot.pts;
  return Encode(W.video, W.videoStream, slot.picture);
}

// The rest of the sound, both encoders flushed, the file finished and closed.
int FinishFile() {
  int result = VideoOk;
  if (W.pendingCount > 0) result = EncodePendingSound(W.pendingCount);
  if (result == VideoOk) result = Encode(W.video, W.videoStream, nullptr);
  if (result == VideoOk) result = Encode(W.audio, W.audioStream, nullptr);
  if (result == VideoOk) {
    int trailer = av_write_trailer(W.format);
    if (trailer < 0) result = FailWork(VideoCannotWrite, "cannot finish the file", trailer);
  }
  if (result == VideoOk && W.format->pb) {
    int closed = avio_closep(&W.format->pb);
    if (closed < 0) result = FailWork(VideoCannotWrite, "cannot finish the file", closed);
  }
  return result;
}

// The writer's thread: empties the slots in order; after a failure it only
// empties them, so that the caller never waits for ever; at the close it
// finishes the file.
void WriterMain() {
  int failed = VideoOk;
  for (;;) {
    Slot* slot = nullptr;
    {
      std::unique_lock<std::mutex> hold(H.lock);
      H.filled.wait(hold, [] { return H.done < H.pushed || H.closing || H.abandoning; });
      if (H.abandoning) return;
      if (H.done == H.pushed) break;  // closing, and all is encoded
      slot = &W.slots[H.done % kSlots];
    }
    if (failed == VideoOk) failed = EncodeSlot(*slot);
    slot->hasPicture = 0;
    slot->soundFrames = 0;
    {
      std::lock_guard<std::mutex> hold(H.lock);
      if (failed != VideoOk) H.failed = failed;
      ++H.done;
    }
    H.emptied.notify_one();
  }
  int finished = failed == VideoOk ? FinishFile() : failed;
  std::lock_guard<std::mutex> hold(H.lock);
  H.finished = finished;
}

// Waits for the slot the caller fills next to be free. VideoOk, or the
// failure of the encoding side.
int TakeSlot() {
  if (W.broken) return W.broken;
  if (!H.running) {  // without the thread every slot is encoded when passed
    W.holding = 1;
    return VideoOk;
  }
  int failed;
  {
    std::unique_lock<std::mutex> hold(H.lock);
    H.emptied.wait(hold, [] { return H.pushed - H.done < kSlots || H.failed; });
    failed = H.failed;
  }
  if (failed) return TakeWorkFailure(failed);
  W.holding = 1;
  return VideoOk;
}

// Hands the filled slot on: to the thread, or encoded here without it.
int PassSlot() {
  W.holding = 0;
  if (!H.running) {
    Slot& slot = W.slots[H.pushed % kSlots];
    int result = EncodeSlot(slot);
    slot.hasPicture = 0;
    slot.soundFrames = 0;
    return result == VideoOk ? VideoOk : TakeWorkFailure(result);
  }
  {
    std::lock_guard<std::mutex> hold(H.lock);
    ++H.pushed;
  }
  H.filled.notify_one();
  return VideoOk;
}

// The thread, with the ending signals kept for the caller's thread (where
// the frame loop looks for them).
void StartThread() {
  H.pushed = H.done = 0;
  H.closing = H.abandoning = H.failed = H.finished = 0;
  sigset_t ending, previous;
  sigemptyset(&ending);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, number);
  pthread_sigmask(SIG_BLOCK, &ending, &previous);
  H.thread = std::thread(WriterMain);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  H.running = 1;
}

void StopThread() {
  if (!H.running) return;
  {
    std::lock_guard<std::mutex> hold(H.lock);
    H.abandoning = 1;
  }
  H.filled.notify_one();
  H.thread.join();
  H.running = 0;
}

}  // namespace

int OpenVideoWriter(const char* path, const VideoWriterConfig& config) {
  AbandonVideoWriter();
  W = WriterState();
  W.config = config;
  if (!path || !*path || std::strlen(path) >= sizeof W.finalPath)
    return Fail(VideoCannotWrite, "no usable file name");
  if (config.width <= 0 || config.height <= 0 || (config.width | config.height) & 1 ||
      config.framesPerSecond <= 0 || config.sampleRateHz <= 0)
    return Fail(VideoEncodeFailed, "unusable picture size or rates");
  // Kept absolute: the program may change its working folder before the end.
  char folder[4096] = "";
  if (path[0] != '/' && !getcwd(folder, sizeof folder)) return Fail(VideoCannotWrite, "no working folder");
  int length = std::snprintf(W.finalPath, sizeof W.finalPath, "%s%s%s", folder, folder[0] ? "/" : "", path);
  if (length < 0 || length >= (int)sizeof W.finalPath) return Fail(VideoCannotWrite, "the file name is too long");
  path = W.finalPath;
  // Made beside the final name, so that the rename at the end stays on one
  // disk; a short name of its own, as the final name may be as long as a
  // name can be.
  const char* slash = std::strrchr(path, '/');
  int folderLength = (int)(slash - path);
  length = std::snprintf(W.tempPath, sizeof W.tempPath, "%.*s/.vj-vorel-XXXXXX", folderLength, path);
  if (length < 0 || length >= (int)sizeof W.tempPath) return Fail(VideoCannotWrite, "the file name is too long");
  int fd = mkstemp(W.tempPath);
  if (fd < 0) {
    W.tempPath[0] = '\0';
    char what[4200];
    std::snprintf(what, sizeof what, "cannot write beside '%s': %s", path, std::strerror(errno));
    return Fail(VideoCannotWrite, what);
  }
  // mkstemp makes the file for its owner only; a video is an ordinary file.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);

  av_log_set_level(AV_LOG_ERROR);
  int made = avformat_alloc_output_context2(&W.format, nullptr, "mp4", W.tempPath);
  int result = VideoOk;
  if (made < 0 || !W.format) result = Fail(VideoNoEncoder, "no MP4 support in the codec libraries", made);
  if (result == VideoOk) result = OpenVideoCodec(config);
  if (result == VideoOk) result = OpenAudioCodec(config);
  if (result == VideoOk) {
    W.packet = av_packet_alloc();
    if (!W.packet) result = Fail(VideoEncodeFailed, "no memory for packets");
  }
  if (result == VideoOk) {
    int io = avio_open(&W.format->pb, W.tempPath, AVIO_FLAG_WRITE);
    if (io < 0) result = Fail(VideoCannotWrite, "cannot write the file", io);
  }
  if (result == VideoOk) {
    int header = avformat_write_header(W.format, nullptr);
    if (header < 0) result = Fail(VideoCannotWrite, "cannot write the file's header", header);
  }
  if (result != VideoOk) {
    FreeAll();
    unlink(W.tempPath);
    W.tempPath[0] = '\0';
    return result;
  }
  W.open = 1;
  if (config.background) StartThread();
  return VideoOk;
}

int WriteVideoFrame(const uint32_t* argb, int pitchPixels) {
  if (!W.open) return Fail(VideoNotOpen, "no video file open");
  int result = TakeSlot();
  if (result != VideoOk) return result;
  Slot& slot = W.slots[H.pushed % kSlots];
  int made = av_frame_make_writable(slot.picture);
  if (made < 0) return Fail(VideoEncodeFailed, "no picture to write into", made);
  if (W.ownConversion) {
    ConvertToYuv420(argb, pitchPixels, W.config.width, W.config.height, 0, W.split, slot.picture->data,
                    slot.picture->linesize);
  } else {
    const uint8_t* source[1] = {reinterpret_cast<const uint8_t*>(argb)};
    int stride[1] = {pitchPixels * 4};
    sws_scale(W.upper, source, stride, 0, W.upperRows, slot.picture->data, slot.picture->linesize);
  }
  size_t rowBytes = (size_t)W.config.width * 4;
  for (int y = W.split; y < W.config.height; ++y)
    std::memcpy(slot.lower + (size_t)(y - W.split) * (size_t)W.lowerPitch, argb + (size_t)y * (size_t)pitchPixels,
                rowBytes);
  slot.hasPicture = 1;
  slot.pts = W.framesWritten++;
  return PassSlot();
}

int WriteVideoSound(const int16_t* interleavedStereo, int frames) {
  if (!W.open) return Fail(VideoNotOpen, "no video file open");
  for (int given = 0; given < frames;) {
    int result = TakeSlot();
    if (result != VideoOk) return result;
    Slot& slot = W.slots[H.pushed % kSlots];
    int count = std::min(frames - given, kSlotSoundFrames - slot.soundFrames);
    std::memcpy(slot.sound + 2 * slot.soundFrames, interleavedStereo + 2 * given, sizeof(int16_t) * 2 * (size_t)count);
    slot.soundFrames += count;
    given += count;
    W.soundWritten += count;
    if (slot.soundFrames == kSlotSoundFrames) {
      result = PassSlot();
      if (result != VideoOk) return result;
    }
  }
  return VideoOk;
}

int CloseVideoWriter() {
  if (!W.open) return Fail(VideoNotOpen, "no video file open");
  int result = W.broken;
  // The sound since the last picture.
  // (A slot the caller does not hold may be the one the thread is encoding.)
  if (result == VideoOk && W.holding && W.slots[H.pushed % kSlots].soundFrames > 0) result = PassSlot();
  if (H.running) {
    {
      std::lock_guard<std::mutex> hold(H.lock);
      H.closing = 1;
    }
    H.filled.notify_one();
    H.thread.join();
    H.running = 0;
    if (result == VideoOk && H.failed) result = TakeWorkFailure(H.failed);
    if (result == VideoOk && H.finished != VideoOk) result = TakeWorkFailure(H.finished);
  } else if (result == VideoOk) {
    result = FinishFile();
    if (result != VideoOk) result = TakeWorkFailure(result);
  }
  FreeAll();
  if (result == VideoOk) result = GiveFinalName();
  if (result != VideoOk) unlink(W.tempPath);
  W.tempPath[0] = '\0';
  return result;
}

void AbandonVideoWriter() {
  StopThread();
  if (W.open) FreeAll();
  if (W.tempPath[0]) unlink(W.tempPath);
  W.tempPath[0] = '\0';
}

int VideoEncoderThreads(int requested) {
  if (requested > 0) return requested;
  cpu_set_t usable;
  int processors = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
  // The count the encoder itself would choose, named so that it can be printed and repeated.
  const int threads = processors * 3 / 2;
  return threads < 1 ? 1 : (threads > 64 ? 64 : threads);
}

int IsVideoWriterOpen() { return W.open; }
const char* VideoWriterError() { return W.error; }
int VideoFramesWritten() { return (int)W.framesWritten; }
int64_t VideoSoundFramesWritten() { return W.soundWritten; }
