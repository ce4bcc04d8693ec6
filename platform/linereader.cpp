#include "platform/file.h"

TextFileHandle OpenTextFile(const char*) { return 0; }
void CloseTextFile(TextFileHandle) {}
int SeekTextFile(TextFileHandle, int64_t) { return -1; }
int IsTextFileAtEnd(TextFileHandle) { return 1; }
int64_t TellTextFile(TextFileHandle) { return 0; }
int ReadTextLine(TextFileHandle, char*) { return -1; }
TextFileHandle OpenTextMemory(const char*, int64_t) { return 0; }
