// Application entry, frame loop and pacing.
#pragma once
#include "platform/gfx.h"

enum AppPhaseValue : int { Starting = 0, Running = 1, Closing = 2 };

extern int AppPhase;
extern int QuitRequested;
extern int ClosingFrames;
extern int LogoFrames;
extern ImageHandle LogoImage;
extern int SongFrameCount;
extern int PaceSlot, PaceSecondStart, PaceLastTime;
extern int FrameDurations[60];
extern int PaceSchedule[60];
extern double AverageFrameTime;

// The whole program: start-up, the frame loop, the end. 0 after a normal end,
// -1 when the platform cannot be initialised.
int RunProgram();
// One frame of the loop; 0 to go on, 1 when the loop ends.
int RunFrame();
void PaceFrame();
void ResetAppModule();
