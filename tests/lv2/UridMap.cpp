/*
 * Numbers URIs from 1 in the order they are first mapped and looks them up again by position. The
 * C callbacks find the object through its address.
 */
#include "UridMap.h"

UridMap::UridMap()
{
    mapFeature.handle = this;
    mapFeature.map = [] (LV2_URID_Map_Handle handle, const char* uri)
    { return static_cast<UridMap*> (handle)->map (uri); };

    unmapFeature.handle = this;
    unmapFeature.unmap = [] (LV2_URID_Unmap_Handle handle, LV2_URID urid)
    {
        const auto* self = static_cast<UridMap*> (handle);
        return urid >= 1 && urid <= self->urisByUrid.size() ? self->urisByUrid[urid - 1].c_str() : nullptr;
    };
}

LV2_URID UridMap::map (const std::string& uri)
{
    // A known URI keeps its number; the first new one gets 0 + 1 = 1.
    const auto [it, inserted] = uridsByUri.emplace (uri, (LV2_URID) urisByUrid.size() + 1);

    if (inserted)
        urisByUrid.push_back (uri);

    return it->second;
}

std::string UridMap::unmap (LV2_URID urid) const
{
    return urid >= 1 && urid <= urisByUrid.size() ? urisByUrid[urid - 1] : std::string();
}
