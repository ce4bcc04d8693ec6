// Shared test helpers: a virtual platform and module resets.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/control_queue.h"

// Resets every module's static state and starts the virtual platform.
void StartVirtualPlatform();
void StopVirtualPlatform();

// RunProgram on the virtual back end (the platform is started by it; the
// modules keep their state), in the working folder, with hook called at the
// top of every frame. Its result and what it wrote on stderr.
struct ProgramRun {
  int result;
  std::string said;
};
ProgramRun RunVirtualProgram(void (*hook)(int frame, void* user), void* user);

// A MIDI message as a controller's port queues it.
ControlMessage MidiMessage(const std::vector<unsigned char>& bytes, int64_t arrivalUs = 0);

// Playlist entries as the folder scan would store them.
void SetPlaylist(const std::vector<std::string>& paths);

// A fresh empty folder under the system temp dir, removed by the destructor.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  std::string File(const std::string& name) const { return path + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const;
};

// A file's bytes ("" when it cannot be read); the names in a folder, sorted.
std::string FileBytes(const std::string& path);
std::vector<std::string> FolderEntries(const std::string& dir);

// This process's open files and threads, from /proc (-1 when unreadable).
int OpenFiles();
int Threads();

// Changes the working directory for the lifetime of the object.
struct ChangeDir {
  std::string previous;
  explicit ChangeDir(const std::string& to);
  ~ChangeDir();
};
