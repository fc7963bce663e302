#pragma once
// The whole ZeloPlayer program, from the log's opening to the ordered
// shutdown after the event loop: the executable's main runs it once, and so
// do the tests that run the real program in their own process. It returns
// the event loop's exit status; the caller ends the process (a relaunch
// replaces the process image after it).
int RunZeloPlayer(int argc, char** argv);
