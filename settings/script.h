// The script language of config.ini and the song scripts.
#pragma once

constexpr int KeywordSlots = 62;
extern char KeywordTable[KeywordSlots][32];  // slot number -> keyword, "" when unused

void FillKeywordTable();
// -1: the file cannot be opened or is larger than 16 MB (not run, with a line
// on stderr); 0: read to its end; 1: stopped at an "#IF" value line.
// A line with a bare LF in it (a file saved with LF line ends) and a keyword
// line that names no keyword each give one warning line on stderr, with the
// file and the line number, once per run of the program.
int RunScript(const char* path, int offset);
// Same, over a script held in memory (tests, fuzzing); name plays the part of the path.
int RunScriptMemory(const char* name, const char* data, int size, int offset);
// What "#LOADSCENERY" .. "#LOADFACE" call with layer 0..4 (VisualLayer order)
// and the value line; none (the default) makes them do nothing.
using LayerImageLoader = void (*)(int layer, const char* text);
void SetLayerImageLoader(LayerImageLoader loader);
// The warnings given so far are forgotten (tests).
void ResetScriptModule();
