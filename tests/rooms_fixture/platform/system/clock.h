#pragma once
// A system header that reaches up into the console: the guard must refuse it.
#include "platform/console/console.h"
