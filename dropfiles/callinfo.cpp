// PLACEHOLDER-SCAFFOLD: replaced by the real reader and writer; raises error 5 until then.
#include "dropfiles/dropfiles.h"
#include "platform/errors.h"

namespace kestrel {
void ReadCallinfoBbs() { RaiseError(kIllegalFunctionCall); }
void WriteCallinfoBbs() { RaiseError(kIllegalFunctionCall); }
}  // namespace kestrel
