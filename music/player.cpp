/*
 * Plays the Playlist's songs in two slots that take turns: each switch moves to the other slot,
 * sets the previous one to fade towards silence, and loads the next song with volume, loop points
 * and pitch taken from its script and the settings. UpdateSong runs once a frame; it counts loops
 * by watching the play position go backwards, runs the song's script, and decides when to switch.
 * FadeStep moves a slot's volume towards its target. BeginSeek and EndSeek stop and restart the
 * current sound around a seek. The player has one decoded sample buffer, and SongAnalysisSource
 * reads the analysis frames from it.
 */
#include "music/player.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "music/analysis.h"
#include "music/playlist.h"
#include "platform/sys.h"
#include "settings/script.h"
#include "settings/settings.h"

PlayerState Player;
// The image layers sit above the player; they hand in what a switch makes them do.
static void (*SwitchHook)() = nullptr;

// A later call replaces the earlier hook; nullptr turns it off again.
void SetSongSwitchHook(void (*hook)()) { SwitchHook = hook; }

// 2^(k/12) for k = -12..12, to 15 significant digits.
const double PitchRatio[25] = {
    0.5,                // -12
    0.529731547179648,  // -11
    0.561231024154686,  // -10
    0.594603557501361,  // -9
    0.629960524947437,  // -8
    0.667419927085017,  // -7
    0.707106781186548,  // -6
    0.749153538438341,  // -5
    0.793700525984100,  // -4
    0.840896415253715,  // -3
    0.890898718140339,  // -2
    0.943874312681693,  // -1
    1.0,                // 0
    1.05946309435930,   // +1
    1.12246204830937,   // +2
    1.18920711500272,   // +3
    1.25992104989487,   // +4
    1.33483985417003,   // +5
    1.41421356237310,   // +6
    1.49830707687668,   // +7
    1.58740105196820,   // +8
    1.68179283050743,   // +9
    1.78179743628068,   // +10
    1.88774862536339,   // +11
    2.0,                // +12
};

void ResetPlayerModule() { Player = PlayerState(); }

// Milliseconds from start to now on the clock that wraps from 2^31-1 to 0, so
// the Time rule still works after the clock has wrapped.
static int64_t ElapsedMs(int start, int now) {
  int64_t elapsed = (int64_t)now - start;
  // Example: start 2147483000 and now 500 give -2147482500, plus 2^31 gives 1148 ms.
  if (elapsed < 0) elapsed += (int64_t)1 << 31;
  return elapsed;
}

void UpdateSong(int step, int forced) {
  // A song decoded in the background that turned out broken part-way has
  // become shorter.
  if (Player.SampleBuffer > 0) Player.SampleCount = GetSampleBufferFrames(Player.SampleBuffer);
  MusicSlot* s = &Player.MusicSlots[Player.CurrentSlot];
  int p = GetSoundPosition(s->sound);
  // A play position that went backwards counts as one more loop, whether the song looped or was
  // sought backwards.
  if (p < s->lastPosition) ++s->loopCount;
  s->lastPosition = p;
  int loops = s->loopCount;

  int now = GetNowMs();

  if (loops == Player.RememberedLoopCount) {
    // Once playback reaches the script's pending position, the script runs on from IfResumeOffset;
    // a result below 1 clears the pending position.
    if (Settings.IfPosition <= p) {
      if (RunScript(Player.SongScriptPath, Settings.IfResumeOffset) < 1) {
        Settings.IfPosition = NoPendingPosition;
        Settings.IfResumeOffset = 0;
      }
    }
  } else {
    // Wrapped or sought backwards: every pass replays the script from the top.
    Settings.IfPosition = NoPendingPosition;
    Settings.IfResumeOffset = 0;
    RunScript(Player.SongScriptPath, 0);
  }

  // The first call always switches, so the first song starts.
  bool doSwitch = forced || !Player.FirstSwitchDone;
  // A Time above 3600 turns the time limit off. Otherwise the switch waits for a loop: with Time
  // 30, it comes at the first wrap after 30 s.
  if (Settings.Time <= 3600 && loops != Player.RememberedLoopCount &&
      ElapsedMs(Player.SongStartTime, now) >= (int64_t)Settings.Time * 1000)
    doSwitch = true;
  // A song stopped for seeking has not ended; an invalid sound (-1) counts as playing.
  if (Settings.LocalLoopStart < 0 && !Player.Seeking && IsSoundPlaying(s->sound) == 0)
    doSwitch = true;

  if (doSwitch) {
    // The clock is taken before SwitchSong, so the Time rule counts from the switch.
    Player.SongStartTime = now;
    SwitchSong(step);
  }
  // The current slot's count: 0 after a switch, as LoadSong leaves it.
  Player.RememberedLoopCount = Player.MusicSlots[Player.CurrentSlot].loopCount;
}

// Title from "music/<name>.<ext>": the folder prefix and the extension dropped.
static void TitleFromPath(const char* path, char* title) {
  std::memset(title, 0, 256);
  size_t length = std::strlen(path);
  // A path of 10 characters or fewer leaves the title empty; "music/song.mp3" (14) copies 4
  // characters, "song".
  if (length <= 6 + 4) return;
  std::memcpy(title, path + 6, length - 6 - 4);
}

void SwitchSong(int step) {
  char path[256] = {};
  // Toggles between slots 0 and 1.
  Player.CurrentSlot = 1 - Player.CurrentSlot;
  MusicSlot* next = &Player.MusicSlots[Player.CurrentSlot];
  MusicSlot* previous = &Player.MusicSlots[1 - Player.CurrentSlot];

  if (Player.FirstSwitchDone) {
    // An empty Playlist keeps the index: the load below then finds no song.
    int count = Media.Playlist.count;
    if (count > 0) {
      // Wraps in both directions: with 5 songs, index 0 and step -1 give 4; step -7 gives -2, then
      // 3.
      int64_t index = ((int64_t)count + Media.SongIndex + step) % count;
      if (index < 0) index += count;
      Media.SongIndex = (int)index;
    }
  } else {
    // The first switch plays the SongIndex chosen by BuildPlaylist without stepping.
    Player.FirstSwitchDone = true;
  }

  // The song's settings go back to their defaults before its script runs, so the script can
  // override them.
  ResetSongSettings();
  Player.SongFrameCount = 0;
  Player.Seeking = false;
  BeginSongAnalysis();

  ReadEntry(&Media.Playlist, Media.SongIndex, path);
  path[255] = 0;

  TitleFromPath(path, Settings.Title);
  std::memset(Settings.Artist, 0, sizeof Settings.Artist);

  std::memset(Player.SongScriptPath, 0, sizeof Player.SongScriptPath);
  size_t length = std::strlen(path);
  // The last three characters become "ini": "music/a.mp3" gives "music/a.ini"; a shorter path
  // leaves the script path empty.
  if (length >= 3) {
    std::memcpy(Player.SongScriptPath, path, length - 3);
    std::memcpy(Player.SongScriptPath + length - 3, "ini", 3);
  }
  RunScript(Player.SongScriptPath, 0);

  // The outgoing slot fades to -1 through FadeStep.
  previous->targetVolume = -1;
  previous->fadeSteps = 50;

  // The platform volume tops out at 255; clamping also keeps a wild script
  // factor from overflowing the conversion.
  double volume = Settings.LocalVolume * 255.0 * Settings.Volume / 100.0;
  // NaN and anything at or below -1 become -1. Example: LocalVolume 1, Volume 80 give 204.
  if (!(volume > -1.0)) volume = -1.0;
  if (volume > 255.0) volume = 255.0;
  LoadSong(next, path, (int)std::trunc(volume), Settings.LocalLoopStart, Settings.LocalLoopEnd);
  // LoadSong has just recorded the sound's own frequency, which the pitch scales.
  SetSoundFrequency(next->sound, PitchedFrequency(next));

  if (SwitchHook) SwitchHook();
}

static bool EndsWithLowerWav(const char* path) {
  size_t length = std::strlen(path);
  // The match is case-sensitive, so "WAV" is streamed.
  return length >= 3 && std::strcmp(path + length - 3, "wav") == 0;
}

void LoadSong(MusicSlot* slot, const char* path, int volume, int loopStart, int loopEnd) {
  SetCreateSoundDataType(EndsWithLowerWav(path) ? SoundDataFromFile : SoundDataStreamed);

  StopSound(slot->sound);
  DeleteSound(slot->sound);
  // Both slots share this one buffer; a load replaces it.
  DeleteSampleBuffer(Player.SampleBuffer);
  std::memset(slot->name, 0, sizeof slot->name);

  // An empty path (no song at that index) fails like a missing file, without
  // asking the file system.
  Player.SampleBuffer = path[0] != 0 ? DecodeSoundFile(path) : -1;
  Player.SampleCount = GetSampleBufferFrames(Player.SampleBuffer);
  RestartWaveCounter();

  slot->sound = MakeSoundFromBuffer(Player.SampleBuffer, 3);
  slot->lastPosition = 0;
  slot->loopCount = 0;
  slot->currentVolume = 0;
  // The slot starts silent and FadeStep brings it up to this volume.
  slot->targetVolume = volume;

  SetSoundVolume(slot->sound, 0);
  ResetSoundFrequency(slot->sound);

  if (loopStart >= 0) SetSoundLoopStart(slot->sound, loopStart);
  // Negative values leave the loop points unset; an end is set only past the start.
  if (loopEnd >= 0 && loopEnd > loopStart) SetSoundLoopEnd(slot->sound, loopEnd);

  if (loopStart >= 0) {
    PlaySound(slot->sound, PlayLoopBack, 1);
    // PlayOnce records the mode, so EndSeek resumes the same way.
    Player.PlayOnce = false;
  } else {
    PlaySound(slot->sound, PlayOnceBack, 1);
    Player.PlayOnce = true;
  }

  slot->frequency = GetSoundFrequency(slot->sound);
  // The name is cut at 255 characters; the memset above keeps it terminated.
  std::strncpy(slot->name, path, sizeof slot->name - 1);
}

void FadeStep(MusicSlot* slot) {
  if (slot->fadeSteps <= 0) return;
  if (slot->targetVolume > slot->currentVolume) {
    // Each step covers 1/fadeSteps of the remaining distance, at least 1, and fadeSteps is never
    // counted down. From 0 towards 200 in 50 steps, the first step is +4, and the steps shrink as
    // the target nears.
    int d = (slot->targetVolume - slot->currentVolume) / slot->fadeSteps;
    slot->currentVolume += d != 0 ? d : 1;
  } else if (slot->targetVolume < slot->currentVolume) {
    int d = (slot->currentVolume - slot->targetVolume) / slot->fadeSteps;
    slot->currentVolume -= d != 0 ? d : 1;
  } else {
    return;
  }
  SetSoundVolume(slot->sound, slot->currentVolume);
}

int PitchedFrequency(const MusicSlot* slot) {
  int pitch = Settings.Pitch;
  if (pitch < -12) pitch = -12;
  if (pitch > 12) pitch = 12;
  // Pitch is clamped to ±12 and the result rounded half up. Example: 44100 at -1 gives 41624.85,
  // then 41625; at +12 it gives 88200.
  double f = std::trunc(slot->frequency * PitchRatio[pitch + 12] + 0.5);
  if (f <= 100.0) return 100;
  if (f >= 100000.0) return 100000;
  return (int)f;
}

void SetCurrentFade(int volume, int steps) {
  Player.MusicSlots[Player.CurrentSlot].targetVolume = volume;
  Player.MusicSlots[Player.CurrentSlot].fadeSteps = steps;
}

// Integer arithmetic: Volume 80 gives 204.
void FadeToKnobVolume() { SetCurrentFade(Settings.Volume * 255 / 100, 2); }

void RetuneSlots() {
  // The fading slot is retuned too.
  for (MusicSlot& slot : Player.MusicSlots) SetSoundFrequency(slot.sound, PitchedFrequency(&slot));
}

void BeginSeek() {
  // Seeking keeps UpdateSong from taking the stopped sound for a finished song.
  Player.Seeking = true;
  StopSound(Player.MusicSlots[Player.CurrentSlot].sound);
}

void SeekToFraction(double x) {
  double f = x > 0.0 ? x : 0.0;  // NaN lands on 0
  if (f > 1.0) f = 1.0;
  SoundHandle sound = Player.MusicSlots[Player.CurrentSlot].sound;
  int length = GetSoundLengthFrames(sound);
  // A negative length (no sound) leaves the position unchanged. Example: length 1000000 and x 0.25
  // give 250000.
  if (length < 0) return;
  SetSoundPosition(sound, (int)std::trunc(f * length));
}

void EndSeek() {
  Player.Seeking = false;
  PlaySound(Player.MusicSlots[Player.CurrentSlot].sound, Player.PlayOnce ? PlayOnceBack : PlayLoopBack, 0);
}

void PublishSongClock() {
  SoundHandle sound = Player.MusicSlots[Player.CurrentSlot].sound;
  Player.SongPosition = GetSoundPosition(sound);
  Player.SongLength = GetSoundLengthFrames(sound);
  // Whole seconds: the integer division drops the milliseconds.
  Player.SongSecondsTotal = GetSoundLengthMs(sound) / 1000;
  Player.SongSecondsPlayed = GetSoundTimeMs(sound) / 1000;
}

void ReleaseSlot(MusicSlot* slot) {
  StopSound(slot->sound);
  DeleteSound(slot->sound);
  // Handles go to -1, so later calls see no sound and no buffer.
  slot->sound = -1;
  DeleteSampleBuffer(Player.SampleBuffer);
  Player.SampleBuffer = -1;
}

void FadeOutSlots(int steps) {
  for (MusicSlot& slot : Player.MusicSlots) {
    slot.targetVolume = -1;
    slot.fadeSteps = steps;
  }
}

void CountSongFrame() { ++Player.SongFrameCount; }

void RestartSongFrameCount() { Player.SongFrameCount = 0; }

static int ReadSongFrame(int position, int* left, int* right) {
  // Reads the shared decoded buffer, not the sound's stream.
  return ReadSampleFrame(Player.SampleBuffer, position, left, right);
}

static int ReadSongFrames(int position, int count, int* interleaved) {
  int16_t block[2 * SourceBlockFrames];
  // At most one block per call; the result is the number of frames actually read.
  if (count > SourceBlockFrames) count = SourceBlockFrames;
  const int got = ReadSampleFrames(Player.SampleBuffer, position, count, block);
  for (int i = 0; i < 2 * got; ++i) interleaved[i] = block[i];
  return got;
}

AnalysisSource SongAnalysisSource() {
  const MusicSlot& slot = Player.MusicSlots[Player.CurrentSlot];
  AnalysisSource source;
  source.position = GetSoundPosition(slot.sound);
  // Unlike live capture, the song has an end, and the beat is counted from the sound's own
  // position.
  source.count = Player.SampleCount;
  source.read = ReadSongFrame;
  source.readFrames = ReadSongFrames;
  source.beatPosition = source.position;
  source.rateHz = slot.frequency;
  return source;
}
