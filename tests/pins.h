// Hashes (see hash.h) of whole tables and frames, checked against an
// independent transcription of the formulas in another language with
// single-precision rounding after every step.
#pragma once

#include <cstdint>

inline constexpr std::uint64_t TEXTURE_HASH = 12015236894715447842ull;
inline constexpr std::uint64_t LENS_TABLE_HASH = 18022906068459197455ull;
inline constexpr std::uint64_t SCREEN_TO_POLAR_HASH = 6532081995386576505ull;
inline constexpr std::uint64_t POLAR_TO_SCREEN_HASH = 5109615451229360109ull;

struct FramePin {
    std::int32_t ticks;
    std::int32_t offset;         // lens_offset(ticks)
    std::uint64_t lens_hash;     // the screen after render_lens
    std::uint64_t frame_hash;    // the screen after apply_angular_blur
    std::uint64_t palette_hash;  // compute_palette(ticks), 768 bytes r, g, b
};

inline constexpr FramePin FRAME_PINS[] = {
    {0, 1000, 14481582723655933789ull, 3898442317103700296ull, 15273923594510595457ull},
    {1000, 23779, 9692348282158052626ull, 8061926316275000297ull, 5941864524222243683ull},
    {17453, 255571, 13439651286811868024ull, 11455780254674529302ull, 12477702196508670236ull},
    {40000, -113805, 11331044401472263180ull, 10228403231593036125ull, 9151849193441870062ull},
    {-1000, -21789, 6126489623626124769ull, 7087954943577607576ull, 746516708135557460ull},
    {-2147483647 - 1, -98134, 8178223925767996493ull, 919173141091569583ull, 11708629900487164713ull},
    {2147483647, 97962, 10422571428146182359ull, 6676335155849251388ull, 16896345487750055973ull},
    {123456789, 165830, 13925794282096676532ull, 12927931381745530771ull, 1833240514901113697ull},
};
