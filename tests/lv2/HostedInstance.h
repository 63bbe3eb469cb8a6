#pragma once

#include "BundleWorld.h"
#include "UridMap.h"

#include <lv2/atom/forge.h>
#include <lv2/options/options.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

/** One instance of the plug-in as an LV2 host runs it: instantiated through lilv with the
    features a host gives, every port connected, atom messages on the control ports, and
    state saved and restored through the state interface. */
class HostedInstance
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr uint32_t blockSize = 256;

    HostedInstance (BundleWorld& world, UridMap& urids);
    ~HostedInstance();

    bool isValid() const { return instance != nullptr; }

    void activate();

    /** The values that the plug-in announced with patch:Set during one run, by property URI;
        a property announced twice counts as an error (see duplicates). */
    struct Announcements
    {
        std::map<std::string, float> values;
        std::vector<std::string> duplicates;

        /** Heap allocations the plug-in made on this thread inside run(). */
        size_t allocationsInRun = 0;
    };

    /** Runs one block of silence; writeMessages puts messages on the control input port. */
    Announcements run (const std::function<void (LV2_Atom_Forge&)>& writeMessages = {});

    // The messages a host sends on the control input port.
    void writePatchGet (LV2_Atom_Forge& forge, const std::string& propertyUri = {}, const std::string& subjectUri = {});
    void writePatchSet (LV2_Atom_Forge& forge, const std::string& propertyUri, float value);

    /** The plug-in's state as a host stores it in a session: saved through the state
        interface and written out as text. */
    std::string saveState();

    /** Reads a state written by saveState() and restores it through the state interface. */
    void restoreState (const std::string& stateText);

private:
    static const void* getPortValue (const char* symbol, void* self, uint32_t* size, uint32_t* type);
    static void setPortValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type);

    BundleWorld& world;
    UridMap& urids;

    int32_t maxBlockLength = (int32_t) blockSize;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureStore;
    std::vector<const LV2_Feature*> features;

    LilvInstance* instance = nullptr;
    bool active = false;

    std::vector<std::vector<float>> audioBuffers;
    std::map<std::string, float> controlPortValues;
    std::vector<uint64_t> controlInput, controlOutput; // 64-bit words keep the atoms aligned
    uint32_t controlInputIndex = 0, controlOutputIndex = 0;

    HostedInstance (const HostedInstance&) = delete;
    HostedInstance& operator= (const HostedInstance&) = delete;
};
