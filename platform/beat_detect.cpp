#include "platform/beat_detect.h"

#include <aubio/aubio.h>

struct BeatDetector {
  aubio_tempo_t* tempo = nullptr;
  fvec_t* in = nullptr;
  fvec_t* out = nullptr;
  unsigned last = 0;  // aubio's last beat so far: a new value is a new beat
};

BeatDetector* OpenBeatDetector(int rateHz) {
  if (rateHz <= 0) return nullptr;
  BeatDetector* d = new BeatDetector;
  d->tempo = new_aubio_tempo("default", BeatWindowFrames, BeatHopFrames, (uint_t)rateHz);
  d->in = new_fvec(BeatHopFrames);
  d->out = new_fvec(2);
  if (!d->tempo || !d->in || !d->out) {
    CloseBeatDetector(d);
    return nullptr;
  }
  return d;
}

void CloseBeatDetector(BeatDetector* d) {
  if (!d) return;
  if (d->tempo) del_aubio_tempo(d->tempo);
  if (d->in) del_fvec(d->in);
  if (d->out) del_fvec(d->out);
  delete d;
}

int DetectBeat(BeatDetector* d, const float* hop, double* beatFrame) {
  if (!d) return 0;
  for (int i = 0; i < BeatHopFrames; ++i) d->in->data[i] = hop[i];
  aubio_tempo_do(d->tempo, d->in, d->out);
  // Its beat flag is the beat's fraction of the hop, which is 0 for a beat on
  // the hop's first frame; the last beat's position changes with every beat.
  unsigned last = aubio_tempo_get_last(d->tempo);
  if (last == d->last) return 0;
  d->last = last;
  if (beatFrame) *beatFrame = (double)last;
  return 1;
}

double DetectedBpm(BeatDetector* d) { return d ? aubio_tempo_get_bpm(d->tempo) : 0.0; }
