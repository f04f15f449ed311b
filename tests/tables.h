// SPDX-License-Identifier: MIT
// Builds the start-up tables once for every test of the process.
#pragma once

#include "effects/blur.h"
#include "effects/lens.h"
#include "effects/texture.h"
#include "main/core.h"

inline bool tables_ready()
{
    static const bool built = start_core() == nullptr;
    return built;
}
