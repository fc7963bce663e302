/*
 * Does the start-up steps inside one std::call_once, so a caller racing the first returns only
 * after the whole submaster table is set.
 */
#include "console/ConsoleLibrary.h"

#include <mutex>

#include "console/ConsoleEffect.h"
#include "console/SubmasterTable.h"
#include "console/VEventUtil.h"
#include "console/VLog.h"
#include "core/ConsoleLogSink.h"

void InitConsoleLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    SetConsoleLogSink(&VLog);
    for (SubmasterState& entry : gSubmasterTable) InitConsoleEffect(entry);
    InstallParamNameLookups();  // core's parameter-name lookups read our table
  });
}
