/*
 * Checks the exponential of BlockExp against std::exp, against a long double reference and, for
 * blocks of varying length and offset, against its own single-value form. The helpers move between
 * floats and their bit patterns, which lets the tests step through the number range and compare
 * results bit for bit.
 */
#include "engine/BlockExp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
    std::uint32_t bitsOf (float value)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return bits;
    }

    float floatOf (std::uint32_t bits)
    {
        float value;
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }

    /** Distance in units of the last place between two non-negative floats. */
    std::int64_t ulpsBetween (float a, float b)
    {
        return std::llabs ((std::int64_t) bitsOf (a) - (std::int64_t) bitsOf (b));
    }

    /** e^x rounded once from long double: correctly rounded but for values within about 2^-40
        of a float rounding boundary. */
    float referenceExp (float x)
    {
        return (float) std::exp ((long double) x);
    }

    // The block routine multiplies its samples in place, so a sample of 1 comes back as the bare
    // exponential.
    float blockExpOf (float x)
    {
        auto sample = 1.0f;
        BlockExp::multiplyByExp (&sample, &x, 1);
        return sample;
    }
} // namespace

TEST (BlockExpTest, MatchesTheLibraryAndTheTrueValueOverTheWholeRange)
{
    // Every 97th float from -110 to +95: normal, subnormal and zero results, overflow.
    std::vector<float> inputs;

    for (const auto sign : { 0u, 0x80000000u })
    {
        // Both limits lie past the edges of float results: e^x rounds to zero below about -104 and
        // overflows above about 88.7.
        const auto limit = sign != 0 ? 110.0f : 95.0f;

        // Patterns of non-negative floats count up with the value, so the limit is tested on the
        // magnitude and the sign bit is added afterwards.
        for (std::uint32_t bits = 0; floatOf (bits) <= limit; bits += 97)
            inputs.push_back (floatOf (bits | sign));
    }

    // Each sign contributes about 11.5 million inputs; a loop that ended early would fail here
    // instead of passing with little tested.
    ASSERT_GT (inputs.size(), 20'000'000u);
    std::vector<float> results (inputs.size(), 1.0f);
    BlockExp::multiplyByExp (results.data(), inputs.data(), (int) inputs.size());

    size_t differentFromLibrary = 0;
    size_t offByMoreThanOneUlp = 0;

    for (size_t i = 0; i < inputs.size(); ++i)
    {
        const auto library = std::exp (inputs[i]);

        if (bitsOf (results[i]) != bitsOf (library))
        {
            ++differentFromLibrary;
            // Infinity's pattern directly follows that of the largest float, so a different
            // rounding at the overflow edge also counts as one unit.
            EXPECT_LE (ulpsBetween (results[i], library), 1) << "x = " << inputs[i];
        }

        if (ulpsBetween (results[i], referenceExp (inputs[i])) > 1)
            ++offByMoreThanOneUlp;
    }

    // Only a library built with fused multiply-adds rounds differently, in about one input
    // in a billion.
    EXPECT_LE (differentFromLibrary, 2u);
    EXPECT_EQ (offByMoreThanOneUlp, 0u);
}

TEST (BlockExpTest, LimitsAndSpecialValues)
{
    constexpr auto infinity = std::numeric_limits<float>::infinity();

    struct Case
    {
        float x, expected;
    };

    // The finite cases lie just beyond the range of float results or far outside it. A NaN
    // exponent has to give 0, whereas std::exp would pass the NaN on.
    const Case cases[] = {
        { 0.0f, 1.0f },
        { -0.0f, 1.0f },
        { -infinity, 0.0f },
        { -104.5f, 0.0f },
        { -1.0e30f, 0.0f },
        { infinity, infinity },
        { 89.5f, infinity },
        { 1.0e30f, infinity },
        { std::numeric_limits<float>::quiet_NaN(), 0.0f },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (bitsOf (blockExpOf (c.x)), bitsOf (c.expected)) << "x = " << c.x;
        EXPECT_EQ (bitsOf (BlockExp::exp (c.x)), bitsOf (c.expected)) << "x = " << c.x;
    }
}

TEST (BlockExpTest, EveryLengthAndOffsetGivesTheSameValues)
{
    std::mt19937 random (11);
    std::uniform_real_distribution<float> exponent (-20.0f, 2.0f);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);

    // These lengths include the empty block and every remainder that groups of four or eight
    // floats can leave.
    for (auto length = 0; length <= 13; ++length)
    {
        for (auto offset = 0; offset < 4; ++offset)
        {
            // The extra sample guards the end of the block. With length 5 and offset 2 there are
            // eight samples, of which 0, 1 and 7 must keep their bits.
            std::vector<float> exponents ((size_t) (length + offset)), samples ((size_t) (length + offset + 1));

            for (auto& e : exponents)
                e = exponent (random);

            for (auto& s : samples)
                s = sample (random);

            const auto original = samples;
            BlockExp::multiplyByExp (samples.data() + offset, exponents.data() + offset, length);

            for (auto i = 0; i < (int) samples.size(); ++i)
            {
                const auto inside = i >= offset && i < offset + length;
                const auto expected = inside ? original[(size_t) i] * BlockExp::exp (exponents[(size_t) i]) : original[(size_t) i];
                EXPECT_EQ (bitsOf (samples[(size_t) i]), bitsOf (expected)) << "length " << length << ", offset " << offset << ", sample " << i;
            }
        }
    }
}
