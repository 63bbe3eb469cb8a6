#pragma once

#include <lilv/lilv.h>

#include <string>
#include <vector>

/** A lilv world that holds the LV2 core bundles and the built bundle, nothing else: an
    installed copy of the plug-in cannot stand in for the one under test. */
class BundleWorld
{
public:
    BundleWorld();
    ~BundleWorld();

    LilvWorld* getWorld() const { return world; }

    /** The plug-in under test, or nullptr when the bundle does not offer it. */
    const LilvPlugin* getPlugin() const { return plugin; }

    /** A URI node that lives as long as the world, for queries. */
    const LilvNode* uri (const std::string& text);

    /** The objects of the statements with this subject and predicate, as text. */
    std::vector<std::string> objects (const LilvNode* subject, const std::string& predicate);

    /** The same for the plug-in itself as the subject. */
    std::vector<std::string> pluginValues (const std::string& predicate);

private:
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    std::vector<LilvNode*> nodes;

    BundleWorld (const BundleWorld&) = delete;
    BundleWorld& operator= (const BundleWorld&) = delete;
};
