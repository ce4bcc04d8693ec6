/*
 * Keeps the identities of this run's events file and frame log in one shared state, and checks a
 * proposed output name against them, the show's own inputs and --overwrite before anything is
 * written. NoteEventsFile and NoteFrameLog must run before a check for it to see those files.
 */
#include "app/outputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "visuals/resources.h"

OutputsState Outputs;

void ResetOutputsModule() { Outputs = OutputsState(); }

void NoteEventsFile(const char* path) {
  FileId id;
  // Only a regular file is recorded; any other kind leaves events unchanged.
  if (ExamineName(path, &id) == NameIsFile) Outputs.events = id;
}

void NoteFrameLog(const FileId& id) { Outputs.frameLog = id; }

namespace {

// What the show reads, from its folder (the working folder).
bool ShowReads(const FileId& id) {
  // Relative names, so the answer holds only while the show folder is the working folder.
  const char* places[] = {"config.ini", "music", "image", SystemFolder()};
  for (const char* place : places)
    if (HoldsFile(place, id)) return true;
  return false;
}

int Refuse(char* why, int whySize, const char* text) {
  std::snprintf(why, (size_t)whySize, "%s", text);
  return -1;
}

}  // namespace

int CheckOutputName(const char* path, int overwrite, int kinds, char* why, int whySize) {
  FileId id;
  int kind = ExamineName(path, &id);
  if (kind < 0) {
    std::snprintf(why, (size_t)whySize, "cannot look at it: %s", std::strerror(errno));
    return -1;
  }
  if (kind == NameIsFolder) return Refuse(why, whySize, "it is a folder");
  if (kind == NameIsOther && kinds != DevicesAndPipesToo)
    return Refuse(why, whySize, "it is not a regular file (a device, a pipe, a socket or a link to nothing)");
  // New names, and devices or pipes where allowed, return their kind unchecked; only existing
  // regular files meet the tests below.
  if (kind != NameIsFile) return kind;
  if (id == Outputs.events) return Refuse(why, whySize, "it is the events file of this run, which is never replaced");
  if (id == Outputs.frameLog) return Refuse(why, whySize, "it is the frame log of this run");
  if (ShowReads(id)) return Refuse(why, whySize, "it is a file the show reads, which is never replaced");
  // Comes last, so --overwrite never lifts the refusals above.
  if (!overwrite) return Refuse(why, whySize, "the file exists; give --overwrite to replace it");
  return kind;
}
