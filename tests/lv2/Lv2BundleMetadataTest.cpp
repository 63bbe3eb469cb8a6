// What an LV2 host reads from the bundle's description before it runs the plug-in: the
// class it files the plug-in under, the maintainer, the description, the presets it lists,
// and the URI and port symbols that saved sessions refer to.

#include "BundleWorld.h"

#include <gtest/gtest.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace
{
    constexpr const char* doapDescription = "http://usefulinc.com/ns/doap#description";
    constexpr const char* rdfsLabel = "http://www.w3.org/2000/01/rdf-schema#label";

    class Lv2BundleMetadata : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_NE (world.getPlugin(), nullptr) << BRINDLEWAVE_LV2_URI << " not found in " << BRINDLEWAVE_LV2_BUNDLE_FOLDER;
        }

        std::string nodeText (LilvNode* node)
        {
            std::string text = node != nullptr ? lilv_node_as_string (node) : "";
            lilv_node_free (node);
            return text;
        }

        BundleWorld world;
    };
} // namespace

//==============================================================================
TEST_F (Lv2BundleMetadata, IsFiledAsACompressor)
{
    const auto* pluginClass = lilv_plugin_get_class (world.getPlugin());
    ASSERT_NE (pluginClass, nullptr);
    EXPECT_STREQ (lilv_node_as_uri (lilv_plugin_class_get_uri (pluginClass)), LV2_CORE__CompressorPlugin);
}

TEST_F (Lv2BundleMetadata, NamesItsMaintainerWithAMailAddress)
{
    EXPECT_EQ (nodeText (lilv_plugin_get_author_name (world.getPlugin())), "Quillmoor Sonics");

    // Without the scheme a host resolves the address as a file next to the bundle.
    const auto email = nodeText (lilv_plugin_get_author_email (world.getPlugin()));
    EXPECT_EQ (email.rfind ("mailto:", 0), 0u) << email;
    EXPECT_NE (email.find ('@'), std::string::npos) << email;
}

TEST_F (Lv2BundleMetadata, DescribesWhatItDoesBeyondItsName)
{
    const auto name = nodeText (lilv_plugin_get_name (world.getPlugin()));
    EXPECT_EQ (name, "Brindlewave");

    const auto descriptions = world.pluginValues (doapDescription);
    ASSERT_EQ (descriptions.size(), 1u);
    EXPECT_NE (descriptions.front(), name);
    EXPECT_NE (descriptions.front().find ("compressor"), std::string::npos) << descriptions.front();
}

TEST_F (Lv2BundleMetadata, ListsNoNamelessPreset)
{
    // Hosts show a preset by its label; one without a label is a blank entry in their menus.
    std::vector<std::string> nameless;
    auto* presets = lilv_plugin_get_related (world.getPlugin(), world.uri (LV2_PRESETS__Preset));

    LILV_FOREACH (nodes, i, presets)
    {
        const auto* preset = lilv_nodes_get (presets, i);
        lilv_world_load_resource (world.getWorld(), preset);

        const auto labels = world.objects (preset, rdfsLabel);

        if (labels.empty() || std::any_of (labels.begin(), labels.end(), [] (const auto& label)
                                           { return label.empty(); }))
            nameless.push_back (lilv_node_as_uri (preset));
    }

    lilv_nodes_free (presets);

    EXPECT_TRUE (nameless.empty()) << "nameless preset: " << nameless.front();
}

TEST_F (Lv2BundleMetadata, KeepsThePortSymbolsThatSessionsReferTo)
{
    const char* const symbols[] = { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2", "in", "out", "latency", "freeWheeling", "enabled" };
    const auto* plugin = world.getPlugin();

    ASSERT_EQ (lilv_plugin_get_num_ports (plugin), std::size (symbols));

    for (uint32_t index = 0; index < std::size (symbols); ++index)
        EXPECT_STREQ (lilv_node_as_string (lilv_port_get_symbol (plugin, lilv_plugin_get_port_by_index (plugin, index))), symbols[index])
            << "port " << index;
}
