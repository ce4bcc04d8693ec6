/*
 * Reads a whole media file into VideoContents: libavformat opens it, the best video and audio
 * streams each get a decoder, and every packet is sent by its stream index through Feed. Feed
 * hands each decoded frame to TakePicture, which converts it to BGRA and rescales its timestamp,
 * or to TakeSound, which turns it into 16-bit stereo. After the last packet, each decoder is
 * flushed with a null packet. Reader owns every library object, so any early return frees what was
 * made so far; its single frame is shared by both decoders.
 */
#include "platform/video_reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace {

struct Reader {
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  SwsContext* scaler = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int videoIndex = -1, audioIndex = -1;
  // Each of these library free functions accepts a null pointer, so a Reader that is only partly
  // set up is freed the same way.
  ~Reader() {
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&format);
  }
};

AVCodecContext* OpenDecoder(AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return nullptr;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (!context) return nullptr;
  if (avcodec_parameters_to_context(context, stream->codecpar) < 0 ||
      avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return nullptr;
  }
  return context;
}

// Full scale maps to 32768, and the clamp keeps it in range: 1.0 gives 32767, -1.0 gives -32768,
// 0.5 gives 16384.
int16_t ToSample(float v) {
  float scaled = std::nearbyint(v * 32768.0f);
  return (int16_t)std::clamp(scaled, -32768.0f, 32767.0f);
}

void TakePicture(Reader& r, VideoContents* out, const std::vector<int>* keepOnly) {
  int index = (int)out->frames.size();
  // index counts the pictures in the order the decoder returns them. Without keepOnly, every
  // picture is kept.
  bool keep = !keepOnly || std::find(keepOnly->begin(), keepOnly->end(), index) != keepOnly->end();
  AVFrame* f = r.frame;
  AVRational base = r.format->streams[r.videoIndex]->time_base;
  int64_t pts = f->best_effort_timestamp;
  int64_t start = r.format->streams[r.videoIndex]->start_time;
  // Makes timestamps count from the stream's start. The rescale then turns them into frame units:
  // time base 1/90000 at 30000/1001 frames a second turns pts 3003 into 1.
  if (start != AV_NOPTS_VALUE && pts != AV_NOPTS_VALUE) pts -= start;
  out->framePts.push_back(pts == AV_NOPTS_VALUE
                              ? -1
                              : av_rescale_q(pts, base, AVRational{out->frameRateDen, out->frameRateNum}));
  // Left empty for a picture that is not kept, or when no scaler could be made. It is still
  // pushed, so frames stays parallel to framePts and to the indices in keepOnly.
  std::vector<uint32_t> pixels;
  if (keep) {
    // Decoded pictures carry their colour range; the default conversion
    // of the other direction is undone with the same coefficients.
    r.scaler = sws_getCachedContext(r.scaler, f->width, f->height, (AVPixelFormat)f->format, f->width,
                                    f->height, AV_PIX_FMT_BGRA,
                                    SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                                    nullptr);
    if (r.scaler) {
      pixels.resize((size_t)f->width * f->height);
      uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(pixels.data())};
      int stride[1] = {f->width * 4};
      sws_scale(r.scaler, f->data, f->linesize, 0, f->height, dst, stride);
    }
  }
  out->frames.push_back(std::move(pixels));
}

void TakeSound(Reader& r, VideoContents* out) {
  AVFrame* f = r.frame;
  int channels = f->ch_layout.nb_channels;
  for (int i = 0; i < f->nb_samples; ++i) {
    // Always writes two samples per frame. A mono source is copied into both, extra channels are
    // dropped, and any other sample format gives silence.
    for (int ch = 0; ch < 2; ++ch) {
      int from = std::min(ch, channels - 1);
      float v = 0.0f;
      if (f->format == AV_SAMPLE_FMT_FLTP)
        v = reinterpret_cast<const float*>(f->data[from])[i];
      else if (f->format == AV_SAMPLE_FMT_FLT)
        v = reinterpret_cast<const float*>(f->data[0])[i * channels + from];
      else if (f->format == AV_SAMPLE_FMT_S16P)
        v = reinterpret_cast<const int16_t*>(f->data[from])[i] / 32768.0f;
      else if (f->format == AV_SAMPLE_FMT_S16)
        v = reinterpret_cast<const int16_t*>(f->data[0])[i * channels + from] / 32768.0f;
      out->sound.push_back(ToSample(v));
    }
  }
}

// Sends one packet (nullptr: the end) and takes every frame it gives.
int Feed(Reader& r, AVCodecContext* codec, AVPacket* packet, VideoContents* out,
         const std::vector<int>* keep) {
  if (avcodec_send_packet(codec, packet) < 0) return -1;
  for (;;) {
    int got = avcodec_receive_frame(codec, r.frame);
    // EAGAIN means the decoder wants more input, and EOF follows a flush; neither is a failure.
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return 0;
    if (got < 0) return -1;
    if (codec == r.video)
      TakePicture(r, out, keep);
    else
      TakeSound(r, out);
    // The shared frame must be released before the next receive reuses it.
    av_frame_unref(r.frame);
  }
}

}  // namespace

int ReadVideoFile(const char* path, VideoContents* out, const std::vector<int>* keepFrames) {
  *out = VideoContents();
  Reader r;
  av_log_set_level(AV_LOG_ERROR);
  if (avformat_open_input(&r.format, path, nullptr, nullptr) < 0) return -1;
  if (avformat_find_stream_info(r.format, nullptr) < 0) return -1;
  // A missing stream gives a negative index. No packet carries that index, so that kind of packet
  // is never fed.
  r.videoIndex = av_find_best_stream(r.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  r.audioIndex = av_find_best_stream(r.format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (r.videoIndex >= 0) {
    AVStream* s = r.format->streams[r.videoIndex];
    r.video = OpenDecoder(s);
    if (!r.video) return -1;
    out->width = s->codecpar->width;
    out->height = s->codecpar->height;
    out->frameRateNum = s->avg_frame_rate.num;
    // An unknown average rate has denominator 0; 1 keeps the pair usable as a ratio.
    out->frameRateDen = s->avg_frame_rate.den ? s->avg_frame_rate.den : 1;
    out->videoCodec = avcodec_get_name(s->codecpar->codec_id);
  }
  if (r.audioIndex >= 0) {
    AVStream* s = r.format->streams[r.audioIndex];
    r.audio = OpenDecoder(s);
    if (!r.audio) return -1;
    out->sampleRateHz = s->codecpar->sample_rate;
    out->channels = s->codecpar->ch_layout.nb_channels;
    out->soundCodec = avcodec_get_name(s->codecpar->codec_id);
  }
  r.frame = av_frame_alloc();
  r.packet = av_packet_alloc();
  if (!r.frame || !r.packet) return -1;
  while (av_read_frame(r.format, r.packet) >= 0) {
    int result = 0;
    // Packets of any other stream are dropped unread.
    if (r.packet->stream_index == r.videoIndex)
      result = Feed(r, r.video, r.packet, out, keepFrames);
    else if (r.packet->stream_index == r.audioIndex)
      result = Feed(r, r.audio, r.packet, out, keepFrames);
    av_packet_unref(r.packet);
    if (result != 0) return -1;
  }
  // A null packet drains the frames the decoders still hold.
  if (r.video && Feed(r, r.video, nullptr, out, keepFrames) != 0) return -1;
  if (r.audio && Feed(r, r.audio, nullptr, out, keepFrames) != 0) return -1;
  return 0;
}
