// The counting base lives with the COM layer, which the type library shares.
#pragma once

#include "platform/com/ref_counted.h"
