/*
 * Runs a table of texts through parseFiniteNumber, which must accept a text only if the whole of
 * it is one finite number, with a point or a single comma as decimal mark.
 */
#include "core/StateSanitiser.h"

#include <gtest/gtest.h>

TEST (StateSanitiser, ParsesOnlyWholeFiniteNumbers)
{
    struct Case
    {
        const char* text;
        bool valid;
        float value;
    };

    // 1e39 is refused because the largest float is about 3.4e38.
    const Case cases[] = {
        { "1.5", true, 1.5f },
        { " 42 ", true, 42.0f },
        { "-0", true, 0.0f },
        { "1e3", true, 1000.0f },
        { "62,5", true, 62.5f },
        { "-0,25", true, -0.25f },
        { "1,000,5", false, 0 },
        { "2.5,0", false, 0 },
        { ",", false, 0 },
        { "", false, 0 },
        { "   ", false, 0 },
        { "nan", false, 0 },
        { "inf", false, 0 },
        { "1e39", false, 0 },
        { "12abc", false, 0 },
        { "abc", false, 0 },
    };

    for (const auto& c : cases)
    {
        float value = -1.0f;
        EXPECT_EQ (StateSanitiser::parseFiniteNumber (c.text, value), c.valid) << c.text;

        // A refused text sets no demand on `value`.
        if (c.valid)
        {
            EXPECT_EQ (value, c.value) << c.text;
        }
    }
}
