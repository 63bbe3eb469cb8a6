// An LV2 host learns the parameter values only from the plug-in's patch:Set messages: in
// answer to its patch:Get, after activation and after a state restore. Checked through lilv,
// as Ardour, jalv and Carla host the plug-in.

#include "HostedInstance.h"

#include <gtest/gtest.h>
#include <lv2/patch/patch.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <string>

namespace
{
    struct ParameterDefault
    {
        const char* id;
        float value;
    };

    // The defaults as the plug-in's controls document them.
    constexpr ParameterDefault defaults[] = {
        { "tMOT", 80.0f },
        { "ratio", 2.8f },
        { "attack", 55.0f },
        { "release", 62.0f },
        { "floor", 1.5f },
        { "compmix", 33.0f },
        { "bypass", 0.0f },
    };

    std::string propertyUri (const std::string& id) { return std::string (BRINDLEWAVE_LV2_URI) + ":" + id; }

    using Values = std::map<std::string, float>;

    Values defaultValues()
    {
        Values values;

        for (const auto& parameter : defaults)
            values[propertyUri (parameter.id)] = parameter.value;

        return values;
    }

    /** Compares announced values with the expected ones, property by property. The values
        travel through the parameters' normalised 0 to 1 range in float, so they may differ
        from the plain numbers by a float rounding step or two. */
    void expectValues (const HostedInstance::Announcements& announced, const Values& expected)
    {
        // run() is the audio thread: answering must not allocate.
        EXPECT_EQ (announced.allocationsInRun, 0u);
        EXPECT_TRUE (announced.duplicates.empty()) << "announced twice in one block: " << announced.duplicates.front();

        for (const auto& [uri, value] : expected)
        {
            const auto it = announced.values.find (uri);

            if (it == announced.values.end())
            {
                ADD_FAILURE() << uri << " was not announced";
                continue;
            }

            EXPECT_NEAR (it->second, value, 1.0e-5f * std::max (1.0f, std::abs (value))) << uri;
        }

        for (const auto& [uri, value] : announced.values)
            EXPECT_EQ (expected.count (uri), 1u) << uri << " announced as " << value << " unasked";
    }

    class Lv2ParameterAnnouncement : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_NE (world.getPlugin(), nullptr) << BRINDLEWAVE_LV2_URI << " not found in " << BRINDLEWAVE_LV2_BUNDLE_FOLDER;
            ASSERT_TRUE (plugin.isValid()) << "lilv could not instantiate the plug-in";
        }

        /** Activates the plug-in and runs the first block, as a host starts it. */
        HostedInstance::Announcements start (HostedInstance& instance)
        {
            instance.activate();
            return instance.run();
        }

        UridMap urids;
        BundleWorld world;
        HostedInstance plugin { world, urids };
    };
} // namespace

//==============================================================================
TEST_F (Lv2ParameterAnnouncement, TheTableCoversEveryParameterTheBundleDeclares)
{
    const auto writable = world.pluginValues (LV2_PATCH__writable);
    const std::set<std::string> declared (writable.begin(), writable.end());

    ASSERT_EQ (declared.size(), std::size (defaults));

    for (const auto& parameter : defaults)
        EXPECT_EQ (declared.count (propertyUri (parameter.id)), 1u) << parameter.id;
}

TEST_F (Lv2ParameterAnnouncement, AnnouncesEveryDefaultOnceAfterActivation)
{
    expectValues (start (plugin), defaultValues());

    // Once told, the host hears nothing more until something changes.
    EXPECT_TRUE (plugin.run().values.empty());
}

TEST_F (Lv2ParameterAnnouncement, AnswersPatchGet)
{
    struct Case
    {
        const char* what;
        std::string property, subject;
        Values expected;
    };

    const Case cases[] = {
        { "every property", {}, {}, defaultValues() },
        { "every property of the plug-in as subject", {}, BRINDLEWAVE_LV2_URI, defaultValues() },
        { "one property", propertyUri ("ratio"), {}, { { propertyUri ("ratio"), 2.8f } } },
        { "a property the plug-in does not have", propertyUri ("nonexistent"), {}, {} },
        { "another plug-in's properties", {}, "urn:brindlewave:another-plugin", {} },
    };

    start (plugin);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        expectValues (plugin.run ([&] (LV2_Atom_Forge& forge)
                                  { plugin.writePatchGet (forge, c.property, c.subject); }),
                      c.expected);
    }
}

TEST_F (Lv2ParameterAnnouncement, AnswersPatchGetWithTheValuesAHostSet)
{
    start (plugin);

    auto expected = defaultValues();
    expected[propertyUri ("ratio")] = 3.5f;
    expected[propertyUri ("attack")] = 10.0f;

    // The plug-in does not echo the host's own changes back.
    const auto echo = plugin.run ([&] (LV2_Atom_Forge& forge)
                                  {
                                      plugin.writePatchSet (forge, propertyUri ("ratio"), 3.5f);
                                      plugin.writePatchSet (forge, propertyUri ("attack"), 10.0f); });
    EXPECT_TRUE (echo.values.empty());

    expectValues (plugin.run ([&] (LV2_Atom_Forge& forge)
                              { plugin.writePatchGet (forge); }),
                  expected);
}

TEST_F (Lv2ParameterAnnouncement, AnnouncesEveryValueAfterAStateRestore)
{
    start (plugin);

    auto saved = defaultValues();
    saved[propertyUri ("ratio")] = 1.5f;
    saved[propertyUri ("compmix")] = 70.0f;

    plugin.run ([&] (LV2_Atom_Forge& forge)
                {
                    plugin.writePatchSet (forge, propertyUri ("ratio"), 1.5f);
                    plugin.writePatchSet (forge, propertyUri ("compmix"), 70.0f); });

    const auto session = plugin.saveState();
    ASSERT_FALSE (session.empty()) << "lilv saved no state";

    // A second instance, as when the session is opened again, and the same instance, as when
    // a host reverts to a saved state: both announce all seven values, changed or not.
    HostedInstance reopened (world, urids);
    ASSERT_TRUE (reopened.isValid());
    start (reopened);
    reopened.restoreState (session);
    expectValues (reopened.run(), saved);

    plugin.run ([&] (LV2_Atom_Forge& forge)
                { plugin.writePatchSet (forge, propertyUri ("ratio"), 4.0f); });
    plugin.restoreState (session);
    expectValues (plugin.run(), saved);
}
