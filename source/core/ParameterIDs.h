#pragma once

/** The string IDs of the plug-in's parameters. Saved states and host automation address
    the parameters by these, so they never change. */
namespace ParameterIDs
{
    inline constexpr const char* compression = "tMOT";
    inline constexpr const char* ratio = "ratio";
    inline constexpr const char* attack = "attack";
    inline constexpr const char* release = "release";
    inline constexpr const char* gating = "floor";
    inline constexpr const char* compressionMix = "compmix";
    inline constexpr const char* bypass = "bypass";

    /** All seven, in the order the host lists them. */
    inline constexpr const char* all[] = { compression, ratio, attack, release, gating, compressionMix, bypass };
} // namespace ParameterIDs
