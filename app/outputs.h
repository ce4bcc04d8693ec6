// The files a run writes on request, the video of --render and the frame
// log, and what may stand under their names: a new name, or an existing
// regular file with --overwrite, or (the frame log only) a device or a pipe
// that something reads. A file the run reads is never replaced: the events
// file, the frame log, config.ini, and anything below music/, image/ or the
// system folder in use; files are compared by identity, not by name.
#pragma once
#include "platform/file.h"

struct OutputsState {
  FileId events;    // --input, once read
  FileId frameLog;  // --frame-log, once open
};

extern OutputsState Outputs;

void ResetOutputsModule();
void NoteEventsFile(const char* path);
void NoteFrameLog(const FileId& id);

enum OutputKinds : int { RegularFilesOnly = 0, DevicesAndPipesToo = 1 };

// What stands under path (a NameKind) when the run may write there; -1 with
// the reason in why (one line, after the name) when it may not. The show
// folder is the working folder.
int CheckOutputName(const char* path, int overwrite, int kinds, char* why, int whySize);
