/*
 * Loads the LV2 bundle into a lilv world and answers queries about its data as plain strings. The
 * constructor loads the bundles and looks up the plug-in, which stays null if its URI is not
 * found. Queries then go through one lookup by subject and predicate.
 */
#include "BundleWorld.h"

BundleWorld::BundleWorld()
    : world (lilv_world_new())
{
    // The LV2 core bundles give lilv the plug-in classes; the bundle's folder holds the plug-in.
    const std::string path = std::string (BRINDLEWAVE_LV2_CORE_DIR) + ":" + BRINDLEWAVE_LV2_BUNDLE_FOLDER;
    auto* pathNode = lilv_new_string (world, path.c_str());
    lilv_world_set_option (world, LILV_OPTION_LV2_PATH, pathNode);
    lilv_node_free (pathNode);
    lilv_world_load_all (world);

    plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri (BRINDLEWAVE_LV2_URI));

    // The manifest only names the plug-in; asking lilv about it loads its description.
    if (plugin != nullptr)
        lilv_plugin_verify (plugin);
}

// The nodes belong to the world, so they are freed before it.
BundleWorld::~BundleWorld()
{
    for (auto* node : nodes)
        lilv_node_free (node);

    lilv_world_free (world);
}

// The result stays owned by this object and is valid until its destruction; callers must not free
// it.
const LilvNode* BundleWorld::uri (const std::string& text)
{
    nodes.push_back (lilv_new_uri (world, text.c_str()));
    return nodes.back();
}

std::vector<std::string> BundleWorld::objects (const LilvNode* subject, const std::string& predicate)
{
    std::vector<std::string> result;
    auto* found = lilv_world_find_nodes (world, subject, uri (predicate), nullptr);

    // Here "nodes" is the macro's collection prefix, not the member.
    LILV_FOREACH (nodes, i, found)
    {
        const auto* node = lilv_nodes_get (found, i);
        result.push_back (lilv_node_is_uri (node) ? lilv_node_as_uri (node) : lilv_node_as_string (node));
    }

    lilv_nodes_free (found);
    return result;
}

// Needs a plug-in that was found.
std::vector<std::string> BundleWorld::pluginValues (const std::string& predicate)
{
    return objects (lilv_plugin_get_uri (plugin), predicate);
}
