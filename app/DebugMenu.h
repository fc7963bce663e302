#pragma once
// The application's menu bar as the core log's main-menu hook: the log adds
// its Debug menu there (only with "-x").
class QMenuBar;

// Registers bar as the main menu (nullptr: there is no main menu yet, so the
// log adds nothing). The bar is watched: once it is gone, there is none again.
void InstallDebugMenuHook(QMenuBar* bar);
