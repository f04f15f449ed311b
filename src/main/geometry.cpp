// SPDX-License-Identifier: MIT
#include "main/geometry.h"

std::int32_t ticks = 0;
