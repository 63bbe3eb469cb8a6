/*
 * Paints the editor's pictures in code: the panel background, the two states of a button and a
 * vertical strip of knob frames. The background takes its positions from EditorLayout's
 * proportions, turns them into whole window pixels and draws them through a 2x transform, so
 * labels, seats and bezels follow the editor's controls. Buttons and knob frames are drawn in
 * their own pixels on a transparent image. The background holds a knob's fixed seat and label, the
 * strip its turning parts. The create methods share no state but the typeface given to the
 * constructor, so they can be called in any order.
 */
#include "ArtworkPainter.h"

#include "editor/EditorLayout.h"

namespace
{
    // The pictures are drawn at twice the window's size, so they stay sharp on HiDPI screens.
    constexpr float scale = 2.0f;

    const juce::Colour panelTop (0xff2a2d33);
    const juce::Colour panelBottom (0xff17191d);
    const juce::Colour labelColour (0xffc9ced6);
    const juce::Colour dimLabelColour (0xff7d848f);
    const juce::Colour accent (0xff3fcfee);

    // Angles are in radians, clockwise from twelve o'clock: -135 to +135 degrees, a sweep of 270
    // with the gap at the bottom. Halfway, the pointer stands straight up.
    constexpr float minAngle = -0.75f * juce::MathConstants<float>::pi;
    constexpr float maxAngle = 0.75f * juce::MathConstants<float>::pi;

    /** The square the editor's look-and-feel draws a knob into, in window pixels: the
        knob's bounds as the editor places it, shrunk to an even side at its origin. */
    juce::Rectangle<float> knobSquare (const EditorLayout::KnobPlace& place)
    {
        const auto w = (float) EditorLayout::windowWidth;
        const auto h = (float) EditorLayout::windowHeight;
        const auto size = place.size * w;
        const auto x = (int) (place.centreX * w - 0.5f * size);
        const auto y = (int) (place.centreY * h - 0.5f * size);
        // Always even, and smaller than the knob's bounds: a size of 49 gives 48, a size of 48
        // gives 46. As the origin stays put, the square's centre moves up and left of the place's
        // centre, so the artwork must be centred on the square, not on centreX and centreY.
        const auto side = 2 * (int) (0.5f * (float) (int) size - 0.5f);
        return juce::Rectangle<int> (x, y, side, side).toFloat();
    }

    juce::Rectangle<float> area (const EditorLayout::AreaPlace& place)
    {
        const auto w = (float) EditorLayout::windowWidth;
        const auto h = (float) EditorLayout::windowHeight;
        // Each value is cut to a whole pixel on its own, the width and not the right edge: x 10.6
        // with width 20.7 becomes 10 and 20, which ends at 30.
        return juce::Rectangle<int> ((int) (place.x * w), (int) (place.y * h), (int) (place.width * w), (int) (place.height * h))
            .toFloat();
    }

    juce::Point<float> onCircle (juce::Point<float> centre, float radius, float angle)
    {
        // Measures the angle clockwise from the top, as Path::addCentredArc does, so the pointer
        // and the end of the value arc agree on the same angle.
        return centre.getPointOnCircumference (radius, angle);
    }
} // namespace

//==============================================================================
ArtworkPainter::ArtworkPainter (juce::Typeface::Ptr labelTypeface)
    : typeface (std::move (labelTypeface))
{
}

juce::Font ArtworkPainter::labelFont (float height, float kerning) const
{
    // The kerning factor is a share of the font height: 0.14 at height 17 adds 2.38 units after
    // each letter.
    return juce::Font (typeface).withHeight (height).withExtraKerningFactor (kerning);
}

// Lays the text out at the origin, measures it, then shifts the glyphs so that their middle falls
// on centreX and their baseline on baselineY. Coordinates are in whatever units the graphics
// context has at the time; for the background those are window pixels.
void ArtworkPainter::drawLabel (juce::Graphics& g, const juce::String& text, float centreX, float baselineY, float height, juce::Colour colour, float kerning) const
{
    const auto font = labelFont (height, kerning);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);

    // Kerning adds space after the last letter too: centre on the letters themselves.
    const auto bounds = glyphs.getBoundingBox (0, -1, true);
    glyphs.moveRangeOfGlyphs (0, -1, centreX - bounds.getCentreX(), baselineY);

    // A one-pixel shadow below the letters, as if printed on the panel.
    g.setColour (juce::Colours::black.withAlpha (0.55f));
    // Copied after the move, so the shadow needs just its own small offset. It is drawn first to
    // lie under the letters.
    juce::GlyphArrangement shadow (glyphs);
    shadow.moveRangeOfGlyphs (0, -1, 0.0f, 1.5f);
    shadow.draw (g);

    g.setColour (colour);
    glyphs.draw (g);
}

void ArtworkPainter::drawRecess (juce::Graphics& g, juce::Rectangle<float> bounds, float cornerSize) const
{
    // A bezel cut into the panel: dark inside, a shadow at the top, a highlight at the bottom.
    g.setColour (juce::Colour (0xff0a0b0d));
    g.fillRoundedRectangle (bounds, cornerSize);

    g.setColour (juce::Colours::black.withAlpha (0.7f));
    g.drawRoundedRectangle (bounds.reduced (0.5f), cornerSize, 1.5f);

    // Both ends have x = 0, so the gradient runs straight down: the highlight is invisible at the
    // top edge and strongest at the bottom.
    juce::ColourGradient edge (juce::Colours::white.withAlpha (0.0f), 0.0f, bounds.getY(), juce::Colours::white.withAlpha (0.16f), 0.0f, bounds.getBottom(), false);
    g.setGradientFill (edge);
    // Drawn outside the bounds: 1 unit out plus half the 1.5 stroke, so a recess takes up 1.75
    // units more on each side than the rectangle passed in.
    g.drawRoundedRectangle (bounds.expanded (1.0f), cornerSize + 1.0f, 1.5f);
}

void ArtworkPainter::drawKnobWell (juce::Graphics& g, juce::Rectangle<float> square) const
{
    // A soft shadow ring that seats the knob into the panel.
    const auto centre = square.getCentre();
    const auto radius = square.getWidth() * 0.5f;

    // The radial gradient's radius is the distance between its two points, about 1.12 of the
    // knob's radius, which matches the ellipse filled below. The shadow has thus faded out at the
    // ellipse's rim and leaves no visible edge.
    juce::ColourGradient shadow (juce::Colours::black.withAlpha (0.55f), centre.x, centre.y + radius * 0.06f, juce::Colours::black.withAlpha (0.0f), centre.x + radius * 1.12f, centre.y, true);
    // Holds the shadow nearly dark out to 0.78 of that distance, about 0.87 of the knob's radius,
    // so that most of the fade happens around the knob's edge.
    shadow.addColour (0.78, juce::Colours::black.withAlpha (0.45f));
    g.setGradientFill (shadow);
    g.fillEllipse (juce::Rectangle<float> (radius * 2.24f, radius * 2.24f).withCentre (centre.translated (0.0f, radius * 0.06f)));
}

//==============================================================================
juce::Image ArtworkPainter::createBackground() const
{
    const auto width = juce::roundToInt (scale * (float) EditorLayout::windowWidth);
    const auto height = juce::roundToInt (scale * (float) EditorLayout::windowHeight);
    // RGB without alpha: the panel fills the whole picture.
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);

    // Panel: a vertical gradient with a fine brushed grain.
    g.setGradientFill (juce::ColourGradient (panelTop, 0.0f, 0.0f, panelBottom, 0.0f, (float) height, false));
    g.fillAll();

    // A fixed seed gives the same grain on each run. The numbers are drawn in sequence, so one
    // more or one fewer call in the loop changes all the grain after it.
    juce::Random grain (0x42726e64);

    for (auto y = 0; y < height; ++y)
    {
        for (auto x = 0; x < width;)
        {
            // Streaks are 20 to 179 picture pixels long. The last one in a row may run past the
            // right edge, where it is clipped, and the row ends.
            const auto length = 20 + grain.nextInt (160);
            const auto light = grain.nextBool();
            g.setColour ((light ? juce::Colours::white : juce::Colours::black).withAlpha (grain.nextFloat() * 0.035f));
            g.fillRect (x, y, length, 1);
            x += length;
        }
    }

    // Bevelled window edges.
    g.setColour (juce::Colours::white.withAlpha (0.12f));
    // The grain and these edges are laid out in picture pixels and so must come before the scale
    // transform; 2 pixels here are 1 window pixel.
    g.fillRect (0, 0, width, 2);
    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.fillRect (0, height - 2, width, 2);
    g.fillRect (width - 2, 0, 2, height);
    g.setColour (juce::Colours::white.withAlpha (0.06f));
    g.fillRect (0, 0, 2, height);

    // Everything below is placed in window pixels, the picture is drawn at half size.
    g.addTransform (juce::AffineTransform::scale (scale));

    // The name plate.
    {
        const auto font = labelFont (17.0f, 0.14f);
        const juce::String first ("BRINDLE"), second ("WAVE");
        const auto x = 15.0f, baseline = 24.0f;
        // Where the second word starts. The width is measured with the same kerned font, so the
        // two words join as they would in one string.
        const auto firstWidth = font.getStringWidthFloat (first);

        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.setFont (font);
        // The shadow is one string, one unit lower, and goes first; the two coloured words are
        // then printed over it. Positions are rounded because drawSingleLineText takes whole
        // numbers.
        g.drawSingleLineText (first + second, juce::roundToInt (x), juce::roundToInt (baseline + 1.0f));
        g.setColour (juce::Colour (0xffe8ebf0));
        g.drawSingleLineText (first, juce::roundToInt (x), juce::roundToInt (baseline));
        g.setColour (accent);
        g.drawSingleLineText (second, juce::roundToInt (x + firstWidth), juce::roundToInt (baseline));

        g.setFont (labelFont (6.5f, 0.16f));
        g.setColour (dimLabelColour);
        g.drawSingleLineText ("ADAPTIVE MID/SIDE COMPRESSOR", juce::roundToInt (x + 1.0f), 36);

        // A thin rule that runs from the name plate to the read-outs.
        g.setGradientFill (juce::ColourGradient (accent.withAlpha (0.5f), 15.0f, 0.0f, accent.withAlpha (0.0f), 290.0f, 0.0f, false));
        // Spans 15 to 290, the same ends as the gradient, so the rule fades out exactly where it
        // stops. Change the two together.
        g.fillRect (15.0f, 40.5f, 275.0f, 0.75f);
    }

    // Knobs: a seat under each one, the label below it.
    struct KnobLabel
    {
        // A reference to the layout's own entry, so a knob moved in EditorLayout takes its seat
        // and label along when the artwork is next written.
        const EditorLayout::KnobPlace& place;
        const char* text;
    };

    const KnobLabel knobs[] = {
        { EditorLayout::compression, "COMPRESSION" },
        { EditorLayout::ratio, "RATIO" },
        { EditorLayout::attack, "ATTACK" },
        { EditorLayout::release, "RELEASE" },
        { EditorLayout::gating, "GATING" },
        { EditorLayout::mix, "MIX" },
    };

    // One baseline for all the knobs, in window pixels from the top, so the labels line up
    // whatever the knobs' sizes.
    constexpr float labelBaseline = 133.5f;
    constexpr float labelHeight = 8.0f;

    for (const auto& knob : knobs)
    {
        const auto square = knobSquare (knob.place);
        drawKnobWell (g, square);
        drawLabel (g, knob.text, square.getCentreX(), labelBaseline, labelHeight, labelColour);
    }

    // The blend's two ends, beside the mix knob's minimum and maximum.
    {
        const auto square = knobSquare (EditorLayout::mix);
        const auto dimHeight = 6.0f;
        // The sweep ends at 135 degrees either side of the top, towards the square's lower
        // corners, so the words are centred there, one unit outside its edges.
        drawLabel (g, "DRY", square.getX() - 1.0f, square.getBottom() - 1.0f, dimHeight, dimLabelColour);
        drawLabel (g, "WET", square.getRight() + 1.0f, square.getBottom() - 1.0f, dimHeight, dimLabelColour);
    }

    // Read-outs: bezels, IN and OUT above them, LUFS below.
    {
        const auto input = area (EditorLayout::inputDisplay);
        const auto output = area (EditorLayout::outputDisplay);
        // Widened by 2 so that the bezel's dark rim falls around the read-out's area and not
        // inside it.
        drawRecess (g, input.expanded (2.0f), 2.5f);
        drawRecess (g, output.expanded (2.0f), 2.5f);

        drawLabel (g, "IN", input.getCentreX(), input.getY() - 5.0f, 7.0f, labelColour);
        drawLabel (g, "OUT", output.getCentreX(), output.getY() - 5.0f, 7.0f, labelColour);
        drawLabel (g, "LUFS", 0.5f * (input.getCentreX() + output.getCentreX()), output.getBottom() + 10.0f, 6.5f, dimLabelColour, 0.2f);
    }

    // The trail's bezel.
    drawRecess (g, area (EditorLayout::scrollMeter).expanded (3.0f), 4.0f);

    return image;
}

//==============================================================================
juce::Image ArtworkPainter::createButton (bool on) const
{
    constexpr int width = 282, height = 153;
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);

    // The 8-pixel margin is the room for the drop shadow. Its largest layer reaches 5 out and 3
    // down, so it ends exactly at the bottom edge: 145 + 5 + 3 = 153. A larger shadow would be cut
    // off.
    const auto body = juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height).reduced (8.0f);
    const auto corner = 22.0f;

    // Drop shadow.
    for (auto i = 0; i < 6; ++i)
    {
        g.setColour (juce::Colours::black.withAlpha (0.09f));
        // The layers overlap, so the shadow is about 0.43 opaque where all six lie and 0.09 at its
        // outer rim, which reads as a blur.
        g.fillRoundedRectangle (body.expanded ((float) i).translated (0.0f, 3.0f), corner + (float) i);
    }

    // The cap: lit from above when out, flatter and darker when pressed in.
    const auto top = on ? juce::Colour (0xff2b2f35) : juce::Colour (0xff464a52);
    const auto bottom = on ? juce::Colour (0xff202328) : juce::Colour (0xff25282d);
    g.setGradientFill (juce::ColourGradient (top, 0.0f, body.getY(), bottom, 0.0f, body.getBottom(), false));
    g.fillRoundedRectangle (body, corner);

    g.setColour (juce::Colours::black.withAlpha (0.8f));
    g.drawRoundedRectangle (body, corner, 3.0f);
    // Fades out at half height, so the inner line shows on the upper half alone, and more faintly
    // when the button is on.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (on ? 0.08f : 0.22f), 0.0f, body.getY(), juce::Colours::white.withAlpha (0.0f), 0.0f, body.getCentreY(), false));
    // The corner shrinks by the same 3 pixels as the rectangle, which keeps the line parallel to
    // the border around the corners.
    g.drawRoundedRectangle (body.reduced (3.0f), corner - 3.0f, 2.0f);

    // The indicator strip above the text.
    const auto strip = juce::Rectangle<float> (110.0f, 12.0f).withCentre ({ (float) width * 0.5f, body.getY() + 24.0f });

    if (on)
    {
        const juce::Colour lit (0xff66b2ff);

        // Eight faint layers reach from 20 pixels out to 2.5 and add up to about 0.34 opacity next
        // to the strip. The corner radius grows with each layer, so every one keeps the strip's
        // fully rounded ends.
        for (auto i = 8; i > 0; --i)
        {
            g.setColour (lit.withAlpha (0.05f));
            g.fillRoundedRectangle (strip.expanded ((float) i * 2.5f), 6.0f + (float) i * 2.5f);
        }

        g.setGradientFill (juce::ColourGradient (lit.brighter (0.6f), 0.0f, strip.getY(), lit, 0.0f, strip.getBottom(), false));
        g.fillRoundedRectangle (strip, 6.0f);
    }
    else
    {
        g.setColour (juce::Colour (0xff15212e));
        g.fillRoundedRectangle (strip, 6.0f);
        g.setColour (juce::Colours::black.withAlpha (0.7f));
        g.drawRoundedRectangle (strip, 6.0f, 1.5f);
    }

    return image;
}

//==============================================================================
juce::Image ArtworkPainter::createKnobStrip (int frameSize, int numFrames) const
{
    // Starts out transparent, with the frames stacked from top to bottom: 129 frames of 97 pixels
    // make a strip 97 wide and 12513 high.
    juce::Image strip (juce::Image::ARGB, frameSize, frameSize * numFrames, true);
    juce::Graphics g (strip);

    for (auto frame = 0; frame < numFrames; ++frame)
    {
        // Restores the clip and origin after each frame; otherwise the offsets would add up from
        // one frame to the next.
        juce::Graphics::ScopedSaveState state (g);
        // Keeps a frame from painting into its neighbours. It is given in strip coordinates, so it
        // has to come before the origin moves.
        g.reduceClipRegion (0, frame * frameSize, frameSize, frameSize);
        g.setOrigin (0, frame * frameSize);
        // Divides by numFrames - 1 so that the last frame reaches exactly 1; numFrames must
        // therefore be at least 2. With 129 frames, frame 64 is 0.5.
        drawKnobFrame (g, (float) frameSize, (float) frame / (float) (numFrames - 1));
    }

    return strip;
}

// Draws one frame with its top left corner at the origin, for a position from 0 to 1. Sizes are
// fractions of the radius, so both knob sizes get the same drawing. Parts are painted from back to
// front, and just the value arc and the pointer depend on the position; the shading stays still,
// as light on a turning knob would.
void ArtworkPainter::drawKnobFrame (juce::Graphics& g, float side, float position) const
{
    const auto radius = side * 0.5f - 0.5f;
    const juce::Point<float> centre (side * 0.5f, side * 0.5f);
    const auto angle = minAngle + (maxAngle - minAngle) * position;

    // Scale track and the lit arc from the minimum up to the value. The ring, glow included,
    // ends at 0.82 of the radius, just outside the skirt: the Attack and Release knobs sit
    // closer together than their frames are wide, and a wider ring would paint into the
    // neighbour's.
    const auto arcRadius = radius * 0.75f;
    // The glow below is 2.2 times this width, so the ring's outer edge is 0.75 + 0.066 * 1.1,
    // about 0.82 of the radius. Raising the arc's radius, this width or the glow's factor moves
    // that limit.
    const auto arcWidth = radius * 0.066f;
    const juce::PathStrokeType arcStroke (arcWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    track.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, minAngle, maxAngle, true);
    g.setColour (juce::Colour (0xff0b0c0e));
    // Wider than the track drawn over it, which leaves a dark rim of 0.3 of the arc's width on
    // each side.
    g.strokePath (track, juce::PathStrokeType (arcWidth * 1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (juce::Colour (0xff30343b));
    g.strokePath (track, arcStroke);

    // At the minimum there is no arc to light, so the first frame shows the bare track.
    if (position > 0.0f)
    {
        juce::Path value;
        value.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, minAngle, angle, true);
        g.setColour (accent.withAlpha (0.22f));
        g.strokePath (value, juce::PathStrokeType (arcWidth * 2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setColour (accent);
        g.strokePath (value, arcStroke);
    }

    // Shadow under the body.
    const auto bodyRadius = radius * 0.68f;
    // Centred slightly low, and its radius of 1.18 body radii equals the ellipse's below, so it
    // fades to nothing at the rim. It comes after the arcs and so falls on them too.
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha (0.75f), centre.x, centre.y + radius * 0.06f, juce::Colours::black.withAlpha (0.0f), centre.x + bodyRadius * 1.18f, centre.y + radius * 0.06f, true));
    g.fillEllipse (juce::Rectangle<float> (bodyRadius * 2.36f, bodyRadius * 2.36f).withCentre (centre.translated (0.0f, radius * 0.06f)));

    // Skirt: lit from above, dark below.
    const auto skirt = juce::Rectangle<float> (bodyRadius * 2.0f, bodyRadius * 2.0f).withCentre (centre);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff767b84), centre.x, skirt.getY(), juce::Colour (0xff15171a), centre.x, skirt.getBottom(), false));
    g.fillEllipse (skirt);

    // Cap with concentric machining and a soft highlight.
    const auto capRadius = radius * 0.58f;
    // The cap is smaller than the skirt, 0.58 against 0.68 of the radius, so a rim of the skirt
    // stays visible: 4.8 pixels in a 97-pixel frame.
    const auto cap = juce::Rectangle<float> (capRadius * 2.0f, capRadius * 2.0f).withCentre (centre);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff454a52), centre.x, cap.getY(), juce::Colour (0xff25282d), centre.x, cap.getBottom(), false));
    g.fillEllipse (cap);

    for (auto ring = 1; ring < 14; ++ring)
    {
        // Thirteen rings divide the cap into 14 equal steps, alternately dark and light. A step is
        // about 0.041 of the radius and the stroke 0.03, so neighbouring rings don't overlap.
        const auto r = capRadius * (float) ring / 14.0f;
        g.setColour ((ring % 2 == 0 ? juce::Colours::white : juce::Colours::black).withAlpha (0.035f));
        g.drawEllipse (juce::Rectangle<float> (r * 2.0f, r * 2.0f).withCentre (centre), radius * 0.03f);
    }

    // The gradient's two points are one cap radius apart, so the glow is brightest above the
    // centre and gone one cap radius away from that spot.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha (0.16f), centre.x, centre.y - capRadius * 0.7f, juce::Colours::white.withAlpha (0.0f), centre.x, centre.y + capRadius * 0.3f, true));
    g.fillEllipse (cap);

    g.setColour (juce::Colours::black.withAlpha (0.6f));
    g.drawEllipse (cap, radius * 0.025f);

    // Pointer: a light line from near the centre to the cap's edge.
    const auto inner = onCircle (centre, capRadius * 0.3f, angle);
    const auto outer = onCircle (centre, capRadius * 0.9f, angle);
    juce::Path pointer;
    pointer.startNewSubPath (inner);
    pointer.lineTo (outer);

    g.setColour (juce::Colours::black.withAlpha (0.55f));
    // A wider dark stroke goes under the light one and leaves a thin outline, which sets the
    // pointer off from the cap.
    g.strokePath (pointer, juce::PathStrokeType (radius * 0.13f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    g.setColour (juce::Colour (0xfff2f4f7));
    g.strokePath (pointer, juce::PathStrokeType (radius * 0.075f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
