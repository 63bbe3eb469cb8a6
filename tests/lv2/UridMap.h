#pragma once

#include <lv2/urid/urid.h>

#include <deque>
#include <map>
#include <string>

/** Hands out URIDs as a host does: the plug-in, lilv and the tests share one map. */
class UridMap
{
public:
    UridMap();

    LV2_URID map (const std::string& uri);
    std::string unmap (LV2_URID urid) const;

    LV2_URID_Map* getMapFeature() { return &mapFeature; }
    LV2_URID_Unmap* getUnmapFeature() { return &unmapFeature; }

private:
    std::map<std::string, LV2_URID> uridsByUri;
    std::deque<std::string> urisByUrid; // a deque: unmapped strings must stay where they are
    LV2_URID_Map mapFeature;
    LV2_URID_Unmap unmapFeature;
};
