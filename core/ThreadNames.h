#pragma once
// The one table of thread names. The kernel keeps 15 characters of a
// thread's name (what ps and /proc show); the table keeps the full name for
// the log and the overlays. Every thread of the program names itself here.
#include <sys/types.h>
#include <string>

// Names the calling thread: the kernel gets the first 15 characters, the
// table the whole name.
void SetCurrentThreadName(const std::string& name);
// The full name of the calling thread; "" when it never named itself.
std::string CurrentThreadName();
// The full name of a thread by its kernel id; "" when unknown.
std::string ThreadNameForId(pid_t tid);
// The kernel's limit of a thread name, without the terminating zero.
inline constexpr size_t kKernelThreadNameLength = 15;
