#pragma once

#include "engine/SimdPath.h"

/** Limits the kernels that engines and meters prepared meanwhile take to a path, for as long
    as it lives; the ceiling before it comes back afterwards. */
struct SimdPathCeiling
{
    explicit SimdPathCeiling (SimdPath path)
        : previous (SimdPaths::getCeiling())
    {
        SimdPaths::setCeiling (path);
    }

    ~SimdPathCeiling() { SimdPaths::setCeiling (previous); }

    SimdPathCeiling (const SimdPathCeiling&) = delete;
    SimdPathCeiling& operator= (const SimdPathCeiling&) = delete;

    const SimdPath previous;
};
