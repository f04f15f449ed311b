// SPDX-License-Identifier: MIT
#include "music/song.h"

#include <cstring>

// Five rows of 32 steps: a lone opening note, three rows of upper-case
// phrases, and a lower-case closing row that ends on a rest.
const char melody[] =
    "q..............................."
    "EEHGHJHGAAHGHJHGCCJHJLJHEHGHJHGD"
    "EELJJJHHEEJHHHGGCCJHHHGGEEDEEEGG"
    "E.EGJHGEA.AHJLHGC.CJLJHGEHGHJLHG"
    "E.xxx.x.xv.vt.v.s.vvv.v.vt.ts.t.";

const char bass_line[] = "qqxqqxqxmmtmmtmtoovoovovllsllsls";

// Measured while the program starts, before main and so before any caller
// or the audio thread can read them; nothing writes them afterwards.
const std::int32_t melody_length = static_cast<std::int32_t>(std::strlen(melody));
const std::int32_t bass_length = static_cast<std::int32_t>(std::strlen(bass_line));
