#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>

/** Decides what a saved state block restores. Every rule for reading a state is here.

    The block is the plug-in's own layout: "VC2!", the text's length as a 32-bit
    little-endian number, the XML text, a NUL. A project file or a preset is outside input,
    so the block is checked before any parser sees it, and a block that fails a check is
    ignored whole (the settings stay as they are):

    - the length field is above 0, at most maxTextBytes, and the text and its NUL are all
      within the bytes given (bytes after the NUL are not part of the block);
    - the text is valid UTF-8 and holds only characters that XML allows, NUL excluded;
    - the text is a well-formed document in the part of XML that the plug-in's writer uses:
      an optional XML declaration (UTF-8) at the very start, then one element; elements
      nest at most maxDepth deep, with names and attribute names of ASCII letters, digits
      and "_:.-" (not starting with a digit, "-" or "."), quoted attribute values, each
      attribute name once per element, and only white space between elements. Entities and
      character references, other processing instructions, comments, CDATA sections and
      document types are refused;
    - the root element is PARAMETERS, in any letter case.

    Inside a good block only PARAM children of the root (in any letter case, like the root)
    that carry an "id" and a "value" count; the first one for a parameter wins, anything else is ignored. Then:

    - a parameter without such a child gets its default, so that older states still load;
    - a value that is not a finite number keeps the parameter's current value;
    - a finite value outside the parameter's range is clamped into it.

    The tree handed back holds exactly one PARAM per parameter with an id and a value, as the
    writer saves it, so what a state restores is what the next save writes.
*/
class StateSanitiser
{
public:
    /** The longest text accepted; the plug-in's own states are a few hundred bytes. */
    static constexpr std::size_t maxTextBytes = 64 * 1024;

    /** The deepest nesting of elements accepted; the plug-in's own states nest two deep. */
    static constexpr int maxDepth = 8;

    /** Returns the tree that replaces the live parameter tree, or an invalid tree when the
        block is to be ignored whole. */
    static juce::ValueTree readState (const void* data,
                                      int sizeInBytes,
                                      const juce::AudioProcessorValueTreeState& parameters);

    /** True when `text` passes the checks above on the text (UTF-8, characters, structure),
        before any parser sees it. */
    static bool isAcceptedText (const char* text, std::size_t length);

    /** Builds the tree to restore from a parsed root element that passed the checks. */
    static juce::ValueTree sanitise (const juce::XmlElement& stored,
                                     const juce::AudioProcessorValueTreeState& parameters);

    /** Parses a stored value text; false unless the whole text is one finite number. */
    static bool parseFiniteNumber (const juce::String& text, float& result);
};
