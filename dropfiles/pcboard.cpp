// PLACEHOLDER-SCAFFOLD: replaced by the real reader and writer; raises error 5 until then.
#include "dropfiles/dropfiles.h"
#include "platform/errors.h"

namespace kestrel {
void ReadPcboardSys() { RaiseError(kIllegalFunctionCall); }
void ReadUsersSys() { RaiseError(kIllegalFunctionCall); }
void ReadPcboardDat() { RaiseError(kIllegalFunctionCall); }
void WritePcboardSys() { RaiseError(kIllegalFunctionCall); }
void WriteUsersSys() { RaiseError(kIllegalFunctionCall); }
}  // namespace kestrel
