/*
 * Loads the two embedded bold typefaces, checks their family and style names, and checks that
 * fontFrom gives a usable font with or without a typeface.
 */
#include "lookandfeel/EmbeddedFonts.h"

#include <gtest/gtest.h>

TEST (EmbeddedFonts, FontsLoadAsTheirTypefaces)
{
    const auto inter = EmbeddedFonts::createInterBold();
    const auto mono = EmbeddedFonts::createNotoSansMonoBold();
    ASSERT_NE (inter, nullptr);
    ASSERT_NE (mono, nullptr);
    EXPECT_EQ (inter->getName(), "Inter");
    EXPECT_EQ (mono->getName(), "Noto Sans Mono");
    EXPECT_EQ (inter->getStyle(), "Bold");
    EXPECT_EQ (mono->getStyle(), "Bold");

    // Monospaced: every digit and the minus sign have the same advance.
    const auto font = EmbeddedFonts::fontFrom (mono, 15.0f);
    EXPECT_FLOAT_EQ (font.getHeight(), 15.0f);
    EXPECT_FLOAT_EQ (font.getStringWidthFloat ("-"), font.getStringWidthFloat ("8"));
    // Five characters, point included, must be exactly as wide as five zeros, so the point has the
    // same advance too.
    EXPECT_FLOAT_EQ (font.getStringWidthFloat ("-14.2"), 5.0f * font.getStringWidthFloat ("0"));
}

TEST (EmbeddedFonts, AMissingTypefaceStillGivesAFont)
{
    const auto font = EmbeddedFonts::fontFrom (nullptr, 12.0f);
    EXPECT_FLOAT_EQ (font.getHeight(), 12.0f);
    EXPECT_GT (font.getStringWidthFloat ("N/A"), 0.0f);
}
