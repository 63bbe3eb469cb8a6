#pragma once

/** The two builds draw a few details differently: the Audio Unit variant is the one a
    macOS host shows, the VST3 variant is used for every other format. */
enum class FormatVariant
{
    vst3,
    audioUnit
};
