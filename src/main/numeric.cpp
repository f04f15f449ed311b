// clamp and linear_step are defined inline in numeric.h.
#include "main/numeric.h"
