#include "settings/script.h"

char KeywordTable[KeywordSlots][32];
void FillKeywordTable() {}
int RunScript(const char*, int) { return -1; }
int RunScriptMemory(const char*, const char*, int, int) { return -1; }
void LoadLayerImageByName(int, const char*) {}
