#pragma once
// Start-up of the console library. The application calls it right after its
// log exists (and every test main that logs): it makes VLog the sink of
// core's console log front-ends and gives the 33 submaster entries their
// start values, numbering them 0 to 32. Runs once per process; later calls
// do nothing.
void InitConsoleLibrary();
