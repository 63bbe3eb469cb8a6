#pragma once

/** Where the editor's children sit, as fractions of the window's width and height.
    The editor's layout and the background artwork both read these, so the labels painted
    into the picture stay under the knobs and around the read-outs. */
namespace EditorLayout
{
    inline constexpr int windowWidth = 550;
    inline constexpr int windowHeight = 139;

    /** A knob: a square whose side is a fraction of the width, centred on the given point. */
    struct KnobPlace
    {
        float centreX, centreY, size;
    };

    /** A rectangle: x and width as fractions of the width, y and height of the height. */
    struct AreaPlace
    {
        float x, y, width, height;
    };

    inline constexpr KnobPlace compression { 0.096f, 0.625f, 0.14f };
    inline constexpr KnobPlace ratio { 0.218f, 0.665f, 0.115f };
    inline constexpr KnobPlace attack { 0.336f, 0.665f, 0.115f };
    inline constexpr KnobPlace release { 0.435f, 0.665f, 0.115f };
    inline constexpr KnobPlace gating { 0.546f, 0.665f, 0.115f };
    inline constexpr KnobPlace mix { 0.67f, 0.665f, 0.115f };

    inline constexpr AreaPlace scrollMeter { 0.765f, 0.08f, 0.22f, 0.855f };
    inline constexpr AreaPlace inputDisplay { 0.555f, 0.158f, 0.08f, 0.125f };
    inline constexpr AreaPlace outputDisplay { 0.645f, 0.158f, 0.08f, 0.125f };
} // namespace EditorLayout
