#include "music/song.h"

// Five rows of 32 steps: a lone opening note, three rows of upper-case
// phrases, and a lower-case closing row that ends on a rest.
const char melody[] =
    "q..............................."
    "EEHGHJHGAAHGHJHGCCJHJLJHEHGHJHGD"
    "EELJJJHHEEJHHHGGCCJHHHGGEEDEEEGG"
    "E.EGJHGEA.AHJLHGC.CJLJHGEHGHJLHG"
    "E.xxx.x.xv.vt.v.s.vvv.v.vt.ts.t.";

const char bass_line[] = "qqxqqxqxmmtmmtmtoovoovovllsllsls";

std::int32_t melody_length = 0;
std::int32_t bass_length = 0;
