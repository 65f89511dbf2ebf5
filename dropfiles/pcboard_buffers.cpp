/*
 * Defines the one set of record buffers the PCBoard code shares, and empties it on reset.
 */
#include "dropfiles/pcboard_buffers.h"

#include "dropfiles/dropfiles.h"

namespace kestrel {

PcboardBuffers pcboard_buffers;

void ResetPcboardBuffers() { pcboard_buffers = PcboardBuffers{}; }

}  // namespace kestrel
