#include "platform/video_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

constexpr int kMaxSoundFrames = 8192;  // what waits for a whole AAC frame, with room

struct WriterState {
  int open = 0;
  VideoWriterConfig config;
  char finalPath[4096] = "";
  char tempPath[4096] = "";
  char error[4400] = "";
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  SwsContext* scaler = nullptr;
  AVFrame* picture = nullptr;
  AVFrame* sound = nullptr;
  AVPacket* packet = nullptr;
  int64_t framesWritten = 0;
  int64_t soundWritten = 0;  // stereo frames handed in
  int64_t soundEncoded = 0;  // stereo frames given to the encoder (its pts)
  // Planar float samples waiting for a whole encoder frame.
  float pending[2][kMaxSoundFrames] = {};
  int pendingCount = 0;
};

WriterState W;

int Fail(int code, const char* what, int averror = 0) {
  if (averror != 0) {
    char why[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(averror, why, sizeof why);
    std::snprintf(W.error, sizeof W.error, "%s: %s", what, why);
  } else {
    std::snprintf(W.error, sizeof W.error, "%s", what);
  }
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
  sws_freeContext(W.scaler);
  W.scaler = nullptr;
  av_frame_free(&W.picture);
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
    if (got < 0) return Fail(VideoEncodeFailed, "the encoder failed", got);
    av_packet_rescale_ts(W.packet, codec->time_base, stream->time_base);
    W.packet->stream_index = stream->index;
    int wrote = av_interleaved_write_frame(W.format, W.packet);
    if (wrote < 0) return Fail(VideoCannotWrite, "cannot write the file", wrote);
  }
}

int Encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
  int sent = avcodec_send_frame(codec, frame);
  if (sent < 0) return Fail(VideoEncodeFailed, "the encoder refused a frame", sent);
  return Drain(codec, stream);
}

// The waiting sound as one encoder frame of count samples.
int EncodePendingSound(int count) {
  int made = av_frame_make_writable(W.sound);
  if (made < 0) return Fail(VideoEncodeFailed, "no sound frame", made);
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
  W.video->thread_count = c.encoderThreads;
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

  W.picture = av_frame_alloc();
  if (!W.picture) return Fail(VideoEncodeFailed, "no memory for a picture");
  W.picture->format = W.video->pix_fmt;
  W.picture->width = c.width;
  W.picture->height = c.height;
  if (av_frame_get_buffer(W.picture, 0) < 0) return Fail(VideoEncodeFailed, "no memory for a picture");
  // Our pixels are 0xAARRGGBB words: B, G, R, A in memory.
  int flags = lossless ? SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT : SWS_FAST_BILINEAR;
  W.scaler = sws_getContext(c.width, c.height, AV_PIX_FMT_BGRA, c.width, c.height,
                            W.video->pix_fmt, flags, nullptr, nullptr, nullptr);
  if (!W.scaler) return Fail(VideoEncodeFailed, "cannot convert the picture's colours");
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
  return VideoOk;
}

int WriteVideoFrame(const uint32_t* argb, int pitchPixels) {
  if (!W.open) return Fail(VideoNotOpen, "no video file open");
  int made = av_frame_make_writable(W.picture);
  if (made < 0) return Fail(VideoEncodeFailed, "no picture to write into", made);
  const uint8_t* source[1] = {reinterpret_cast<const uint8_t*>(argb)};
  int stride[1] = {pitchPixels * 4};
  sws_scale(W.scaler, source, stride, 0, W.config.height, W.picture->data, W.picture->linesize);
  W.picture->pts = W.framesWritten++;
  return Encode(W.video, W.videoStream, W.picture);
}

int WriteVideoSound(const int16_t* interleavedStereo, int frames) {
  if (!W.open) return Fail(VideoNotOpen, "no video file open");
  int size = W.audio->frame_size;
  for (int i = 0; i < frames; ++i) {
    W.pending[0][W.pendingCount] = (float)interleavedStereo[2 * i] / 32768.0f;
    W.pending[1][W.pendingCount] = (float)interleavedStereo[2 * i + 1] / 32768.0f;
    ++W.pendingCount;
    if (W.pendingCount == size) {
      int result = EncodePendingSound(size);
      if (result != VideoOk) return result;
    }
  }
  W.soundWritten += frames;
  return VideoOk;
}

int CloseVideoWriter() {
  if (!W.open) return Fail(VideoNotOpen, "no video file open");
  int result = VideoOk;
  if (W.pendingCount > 0) result = EncodePendingSound(W.pendingCount);
  if (result == VideoOk) result = Encode(W.video, W.videoStream, nullptr);
  if (result == VideoOk) result = Encode(W.audio, W.audioStream, nullptr);
  if (result == VideoOk) {
    int trailer = av_write_trailer(W.format);
    if (trailer < 0) result = Fail(VideoCannotWrite, "cannot finish the file", trailer);
  }
  if (result == VideoOk && W.format->pb) {
    int closed = avio_closep(&W.format->pb);
    if (closed < 0) result = Fail(VideoCannotWrite, "cannot finish the file", closed);
  }
  FreeAll();
  if (result == VideoOk) result = GiveFinalName();
  if (result != VideoOk) unlink(W.tempPath);
  W.tempPath[0] = '\0';
  return result;
}

void AbandonVideoWriter() {
  if (W.open) FreeAll();
  if (W.tempPath[0]) unlink(W.tempPath);
  W.tempPath[0] = '\0';
}

int IsVideoWriterOpen() { return W.open; }
const char* VideoWriterError() { return W.error; }
int VideoFramesWritten() { return (int)W.framesWritten; }
int64_t VideoSoundFramesWritten() { return W.soundWritten; }
