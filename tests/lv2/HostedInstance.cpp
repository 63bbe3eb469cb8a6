/*
 * Plays the host for one plug-in instance, so that a test can send it atom messages and read what
 * it announces. The constructor builds the feature list, instantiates through lilv and connects
 * the ports to buffers this object owns. After that activate() has to come before run(), which
 * forges the input sequence, processes one block and parses the output sequence. The two write
 * methods append to the sequence that run() holds open, so they belong inside its callback. Saving
 * and restoring state reach the control port values through two static callbacks that get this
 * object as user data.
 */
#include "HostedInstance.h"

#include "AllocationCounter.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <cmath>

namespace
{
    // Far more than the plug-in's declared minimum, so a reply is never cut short.
    constexpr size_t atomBufferBytes = 65536;
} // namespace

// Either early return leaves instance null, which isValid() reports and the destructor accepts;
// the other methods expect a valid instance. Each atom buffer gets 65536 / 8 = 8192 words.
HostedInstance::HostedInstance (BundleWorld& worldIn, UridMap& uridsIn)
    : world (worldIn)
    , urids (uridsIn)
    , controlInput (atomBufferBytes / sizeof (uint64_t))
    , controlOutput (atomBufferBytes / sizeof (uint64_t))
{
    const auto* plugin = world.getPlugin();

    if (plugin == nullptr)
        return;

    // What every LV2 host offers, and what the plug-in requires.
    options.push_back ({ LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urids.map (LV2_ATOM__Int), &maxBlockLength });
    // The zero key and null value end the array. It has to be complete before options.data() is
    // taken below, because a later push_back could move the elements.
    options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });

    featureStore = { { LV2_URID__map, urids.getMapFeature() },
                     { LV2_URID__unmap, urids.getUnmapFeature() },
                     { LV2_OPTIONS__options, options.data() },
                     { LV2_BUF_SIZE__boundedBlockLength, nullptr } };

    // Taken by reference, since the addresses must be those of the elements in featureStore. That
    // vector may not grow afterwards; saveState() and restoreState() pass the same pointers again.
    for (const auto& feature : featureStore)
        features.push_back (&feature);

    features.push_back (nullptr);

    instance = lilv_plugin_instantiate (plugin, sampleRate, features.data());

    if (instance == nullptr)
        return;

    const auto numPorts = lilv_plugin_get_num_ports (plugin);
    std::vector<float> defaults (numPorts);
    // Fills one float per port, by port index, with NaN where the port declares no default.
    lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());

    const auto* audioPort = world.uri (LV2_CORE__AudioPort);
    const auto* controlPort = world.uri (LV2_CORE__ControlPort);
    const auto* atomPort = world.uri (LV2_ATOM__AtomPort);
    const auto* inputPort = world.uri (LV2_CORE__InputPort);

    audioBuffers.reserve (numPorts);

    for (uint32_t index = 0; index < numPorts; ++index)
    {
        const auto* port = lilv_plugin_get_port_by_index (plugin, index);

        if (lilv_port_is_a (plugin, port, audioPort))
        {
            audioBuffers.emplace_back (blockSize, 0.0f);
            lilv_instance_connect_port (instance, index, audioBuffers.back().data());
        }
        else if (lilv_port_is_a (plugin, port, controlPort))
        {
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
            // The port keeps the address of this float. Map nodes stay in place when further
            // symbols are added, so the address holds for the life of the instance.
            auto& value = controlPortValues[symbol];
            value = std::isnan (defaults[index]) ? 0.0f : defaults[index];
            lilv_instance_connect_port (instance, index, &value);
        }
        else if (lilv_port_is_a (plugin, port, atomPort))
        {
            // There is one buffer per direction, which fits a plug-in with one atom port each way.
            const auto isInput = lilv_port_is_a (plugin, port, inputPort);
            (isInput ? controlInputIndex : controlOutputIndex) = index;
            lilv_instance_connect_port (instance, index, (isInput ? controlInput : controlOutput).data());
        }
    }
}

HostedInstance::~HostedInstance()
{
    if (instance == nullptr)
        return;

    // An activated instance has to be deactivated before it is freed.
    if (active)
        lilv_instance_deactivate (instance);

    lilv_instance_free (instance);
}

void HostedInstance::activate()
{
    lilv_instance_activate (instance);
    active = true;
}

HostedInstance::Announcements HostedInstance::run (const std::function<void (LV2_Atom_Forge&)>& writeMessages)
{
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, urids.getMapFeature());
    // Writing starts at the front again, so the messages of the previous block are gone.
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (controlInput.data()), atomBufferBytes);

    LV2_Atom_Forge_Frame sequenceFrame;
    lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);

    if (writeMessages)
        writeMessages (forge);

    // Frames nest like a stack: whatever writeMessages opened must be popped by now.
    lv2_atom_forge_pop (&forge, &sequenceFrame);

    // An output sequence starts as an empty chunk that says how much room there is.
    auto* output = reinterpret_cast<LV2_Atom_Sequence*> (controlOutput.data());
    output->atom.type = urids.map (LV2_ATOM__Chunk);
    // The size leaves out the atom's own header: 65536 - 8 = 65528 bytes.
    output->atom.size = (uint32_t) (atomBufferBytes - sizeof (LV2_Atom));

    Announcements announcements;

    {
        // The counter covers the run call alone, so the allocations of the forging above and of
        // the result maps below stay out of it.
        const AllocationCounter allocations;
        lilv_instance_run (instance, blockSize);
        announcements.allocationsInRun = allocations.count();
    }

    // A plug-in that wrote no sequence has announced nothing; the allocation count is still
    // returned.
    if (output->atom.type != urids.map (LV2_ATOM__Sequence))
        return announcements;

    const auto objectType = urids.map (LV2_ATOM__Object);
    const auto patchSet = urids.map (LV2_PATCH__Set);

    LV2_ATOM_SEQUENCE_FOREACH (output, event)
    {
        if (event->body.type != objectType)
            continue;

        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);

        if (object->body.otype != patchSet)
            continue;

        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        // The list of keys ends with 0. A key the object lacks leaves its pointer null, hence the
        // checks before the casts.
        lv2_atom_object_get (object, urids.map (LV2_PATCH__property), &property, urids.map (LV2_PATCH__value), &value, 0);

        if (property == nullptr || property->type != urids.map (LV2_ATOM__URID)
            || value == nullptr || value->type != urids.map (LV2_ATOM__Float))
            continue;

        const auto uri = urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body);

        // emplace keeps the first value: ratio sent as 2.8 and then 3.0 stays 2.8 and is listed
        // once in duplicates.
        if (! announcements.values.emplace (uri, reinterpret_cast<const LV2_Atom_Float*> (value)->body).second)
            announcements.duplicates.push_back (uri);
    }

    return announcements;
}

// An empty URI leaves its key out of the message, so two empty ones make a request for all
// properties.
void HostedInstance::writePatchGet (LV2_Atom_Forge& forge, const std::string& propertyUri, const std::string& subjectUri)
{
    lv2_atom_forge_frame_time (&forge, 0);
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_object (&forge, &frame, 0, urids.map (LV2_PATCH__Get));

    if (! subjectUri.empty())
    {
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__subject));
        lv2_atom_forge_urid (&forge, urids.map (subjectUri));
    }

    if (! propertyUri.empty())
    {
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, urids.map (propertyUri));
    }

    lv2_atom_forge_pop (&forge, &frame);
}

void HostedInstance::writePatchSet (LV2_Atom_Forge& forge, const std::string& propertyUri, float value)
{
    lv2_atom_forge_frame_time (&forge, 0);
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_object (&forge, &frame, 0, urids.map (LV2_PATCH__Set));
    lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
    lv2_atom_forge_urid (&forge, urids.map (propertyUri));
    lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
    lv2_atom_forge_float (&forge, value);
    lv2_atom_forge_pop (&forge, &frame);
}

std::string HostedInstance::saveState()
{
    // lilv asks getPortValue for each control value and the plug-in for the rest of its state.
    auto* state = lilv_state_new_from_instance (world.getPlugin(), instance, urids.getMapFeature(), nullptr, nullptr, nullptr, nullptr, getPortValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());

    if (state == nullptr)
        return {};

    auto* text = lilv_state_to_string (world.getWorld(), urids.getMapFeature(), urids.getUnmapFeature(), state, "urn:brindlewave:saved-session", nullptr);
    // Copied before the C string is released; a failure at either step gives an empty string.
    std::string result = text != nullptr ? text : "";

    lilv_free (text);
    lilv_state_free (state);
    return result;
}

void HostedInstance::restoreState (const std::string& stateText)
{
    auto* state = lilv_state_new_from_string (world.getWorld(), urids.getMapFeature(), stateText.c_str());

    if (state == nullptr)
        return;

    // Text that does not parse never gets here and leaves the instance as it was.
    lilv_state_restore (state, instance, setPortValue, this, 0, features.data());
    lilv_state_free (state);
}

const void* HostedInstance::getPortValue (const char* symbol, void* self, uint32_t* size, uint32_t* type)
{
    auto& host = *static_cast<HostedInstance*> (self);
    const auto it = host.controlPortValues.find (symbol);

    if (it == host.controlPortValues.end())
        return nullptr;

    *size = sizeof (float);
    *type = host.urids.map (LV2_ATOM__Float);
    return &it->second;
}

void HostedInstance::setPortValue (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
{
    auto& host = *static_cast<HostedInstance*> (self);
    const auto it = host.controlPortValues.find (symbol);

    // Writes into the float the port is connected to, so the next run() sees it. Unknown symbols
    // and other types are ignored.
    if (it != host.controlPortValues.end() && size == sizeof (float) && type == host.urids.map (LV2_ATOM__Float))
        it->second = *static_cast<const float*> (value);
}
