#include "framework/sysop_controls.h"

#include <iterator>

namespace kestrel {
namespace {

// The sysop's keys by KeyCode. Empty until the console controls are built.
const SysopKey kSysopKeys[] = {
    {0, nullptr},
};

}  // namespace

const SysopKey* FindSysopKey(uint16_t code) {
  for (const SysopKey& key : kSysopKeys)
    if (key.action != nullptr && key.code == code) return &key;
  return nullptr;
}

}  // namespace kestrel
