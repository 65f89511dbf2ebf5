/*
 * Holds the run's one caller record and framework values, both resettable.
 */
#include "dropfiles/caller_record.h"

namespace kestrel {

CallerRecord caller;
FrameworkValues fw;

void ResetCallerRecord() {
  caller = CallerRecord{};
  fw = FrameworkValues{};
}

}  // namespace kestrel
