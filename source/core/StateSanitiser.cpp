#include "StateSanitiser.h"

#include <charconv>
#include <cmath>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

bool StateSanitiser::parseFiniteNumber (const juce::String& text, float& result)
{
    auto trimmed = text.trim();

    if (trimmed.isEmpty())
        return false;

    // Earlier builds wrote values such as "70,0" when the host ran under a decimal-comma
    // locale. A single comma with no point can only be that decimal mark, so those saved
    // states still restore.
    if (! trimmed.containsChar ('.') && trimmed.indexOfChar (',') >= 0
        && trimmed.indexOfChar (',') == trimmed.lastIndexOfChar (','))
        trimmed = trimmed.replaceCharacter (',', '.');

    // std::from_chars reads the C locale's number format whatever locale the host has set
    // (std::strtod follows LC_NUMERIC). It takes no '+' and no "0x" prefix, so the sign and
    // the prefix are read here: the texts accepted are those strtod accepts in the C locale.
    const auto utf8 = trimmed.toStdString();
    const auto* first = utf8.data();
    const auto* const last = first + utf8.size();
    const auto negative = *first == '-';

    if (*first == '-' || *first == '+')
        ++first;

    auto format = std::chars_format::general;

    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X'))
    {
        format = std::chars_format::hex;
        first += 2;
    }

    if (first == last || *first == '-' || *first == '+')
        return false;

    auto parsed = 0.0;
    const auto [end, error] = std::from_chars (first, last, parsed, format);

    // A result in double's subnormal range is out of range, as strtod's ERANGE has it for all
    // but exact ones; as a float each would be 0.
    if (error != std::errc() || end != last || ! std::isfinite (parsed)
        || std::fpclassify (parsed) == FP_SUBNORMAL)
        return false;

    result = static_cast<float> (negative ? -parsed : parsed);
    return std::isfinite (result);
}

//==============================================================================
namespace
{
    constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!" read as a little-endian number

    bool isWhiteSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    bool isNameStart (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    }

    bool isNameBody (char c) noexcept
    {
        return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }

    bool equalsIgnoringAsciiCase (std::string_view text, std::string_view other) noexcept
    {
        const auto lower = [] (char c)
        { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; };

        if (text.size() != other.size())
            return false;

        for (std::size_t i = 0; i < text.size(); ++i)
            if (lower (text[i]) != lower (other[i]))
                return false;

        return true;
    }

    /** Shortest-form UTF-8 of characters that XML 1.0 allows: no NUL or other control
        character but tab, CR and LF, no surrogates, nothing above U+10FFFF, no U+FFFE/FFFF. */
    bool isXmlCharactersInUtf8 (const unsigned char* bytes, std::size_t length) noexcept
    {
        std::size_t i = 0;

        while (i < length)
        {
            const auto lead = bytes[i];

            if (lead < 0x80)
            {
                if (lead < 0x20 && lead != '\t' && lead != '\n' && lead != '\r')
                    return false;

                ++i;
                continue;
            }

            std::size_t continuation = 0;
            juce::uint32 character = 0;
            juce::uint32 smallest = 0;

            if ((lead & 0xe0) == 0xc0)
            {
                continuation = 1;
                character = lead & 0x1fu;
                smallest = 0x80;
            }
            else if ((lead & 0xf0) == 0xe0)
            {
                continuation = 2;
                character = lead & 0x0fu;
                smallest = 0x800;
            }
            else if ((lead & 0xf8) == 0xf0)
            {
                continuation = 3;
                character = lead & 0x07u;
                smallest = 0x10000;
            }
            else
            {
                return false;
            }

            if (length - i <= continuation)
                return false;

            for (std::size_t k = 1; k <= continuation; ++k)
            {
                const auto next = bytes[i + k];

                if ((next & 0xc0) != 0x80)
                    return false;

                character = (character << 6) | (next & 0x3fu);
            }

            if (character < smallest || character > 0x10ffff
                || (character >= 0xd800 && character <= 0xdfff)
                || character == 0xfffe || character == 0xffff)
                return false;

            i += continuation + 1;
        }

        return true;
    }

    /** Checks the structure of a text whose characters are already known to be valid. Every
        character with a meaning in the structure is ASCII, and names are ASCII only, so the
        text is read byte by byte; other bytes can stand only inside attribute values. */
    class DocumentChecker
    {
    public:
        DocumentChecker (const char* text, std::size_t length) noexcept
            : position (text)
            , end (text + length)
        {
        }

        bool isAccepted()
        {
            if (startsWith ("<?xml") && end - position > 5 && isWhiteSpace (position[5]))
            {
                position += 5;

                if (! readDeclaration())
                    return false;
            }

            skipWhiteSpace();

            if (! readElement (1))
                return false;

            skipWhiteSpace();
            return position == end;
        }

    private:
        using Attributes = std::vector<std::pair<std::string_view, std::string_view>>;

        const char* position;
        const char* const end;

        bool startsWith (std::string_view prefix) const noexcept
        {
            return (std::size_t) (end - position) >= prefix.size()
                   && std::string_view (position, prefix.size()) == prefix;
        }

        bool skipWhiteSpace() noexcept
        {
            const auto* start = position;

            while (position != end && isWhiteSpace (*position))
                ++position;

            return position != start;
        }

        std::string_view readName() noexcept
        {
            const auto* start = position;

            if (position == end || ! isNameStart (*position))
                return {};

            while (position != end && isNameBody (*position))
                ++position;

            return { start, (std::size_t) (position - start) };
        }

        /** Reads attributes up to the first character that ends a tag ('>', '/' or '?'),
            which is left for the caller to check. */
        bool readAttributes (Attributes& attributes)
        {
            for (;;)
            {
                const auto separated = skipWhiteSpace();

                if (position == end)
                    return false;

                if (*position == '>' || *position == '/' || *position == '?')
                    return true;

                const auto name = readName();

                if (! separated || name.empty())
                    return false;

                skipWhiteSpace();

                if (position == end || *position != '=')
                    return false;

                ++position;
                skipWhiteSpace();

                if (position == end || (*position != '"' && *position != '\''))
                    return false;

                const auto quote = *position++;
                const auto* valueStart = position;

                while (position != end && *position != quote)
                {
                    if (*position == '<' || *position == '&')
                        return false;

                    ++position;
                }

                if (position == end)
                    return false;

                const std::string_view value (valueStart, (std::size_t) (position - valueStart));
                ++position;

                for (const auto& attribute : attributes)
                    if (attribute.first == name)
                        return false;

                attributes.emplace_back (name, value);
            }
        }

        /** The declaration after "<?xml": version 1.x, then optionally a UTF-8 encoding and
            standalone, in that order, as XML has them. */
        bool readDeclaration()
        {
            Attributes attributes;

            if (! readAttributes (attributes) || ! startsWith ("?>"))
                return false;

            position += 2;

            auto next = attributes.cbegin();
            const auto isNext = [&] (std::string_view name)
            { return next != attributes.cend() && next->first == name; };

            if (! isNext ("version") || next->second.size() < 3 || next->second.substr (0, 2) != "1."
                || next->second.find_first_not_of ("0123456789", 2) != std::string_view::npos)
                return false;

            ++next;

            if (isNext ("encoding"))
            {
                if (! equalsIgnoringAsciiCase (next->second, "UTF-8"))
                    return false;

                ++next;
            }

            if (isNext ("standalone"))
            {
                if (next->second != "yes" && next->second != "no")
                    return false;

                ++next;
            }

            return next == attributes.cend();
        }

        /** An element and everything inside it; between elements only white space. */
        bool readElement (int depth)
        {
            if (depth > StateSanitiser::maxDepth || position == end || *position != '<')
                return false;

            ++position;
            const auto name = readName();
            Attributes attributes;

            if (name.empty() || ! readAttributes (attributes))
                return false;

            if (startsWith ("/>"))
            {
                position += 2;
                return true;
            }

            if (*position != '>')
                return false;

            ++position;

            for (;;)
            {
                skipWhiteSpace();

                if (startsWith ("</"))
                {
                    position += 2;

                    if (readName() != name)
                        return false;

                    skipWhiteSpace();

                    if (position == end || *position != '>')
                        return false;

                    ++position;
                    return true;
                }

                // Anything but a child element here (text, "<!", "<?", the end of the text)
                // is refused.
                if (! readElement (depth + 1))
                    return false;
            }
        }
    };
} // namespace

//==============================================================================
bool StateSanitiser::isAcceptedText (const char* text, std::size_t length)
{
    return text != nullptr
           && length > 0
           && length <= maxTextBytes
           && isXmlCharactersInUtf8 (reinterpret_cast<const unsigned char*> (text), length)
           && DocumentChecker (text, length).isAccepted();
}

juce::ValueTree StateSanitiser::readState (const void* data,
                                           int sizeInBytes,
                                           const juce::AudioProcessorValueTreeState& parameters)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
        return {};

    // The text and the NUL after it must lie within the bytes given.
    const auto textLength = (std::size_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    const auto bytesAfterHeader = (std::size_t) sizeInBytes - 8;

    if (textLength == 0 || textLength > maxTextBytes || textLength >= bytesAfterHeader || bytes[8 + textLength] != 0)
        return {};

    const auto* text = bytes + 8;

    if (! isAcceptedText (text, textLength))
        return {};

    const auto xml = juce::parseXML (juce::String::fromUTF8 (text, (int) textLength));

    // The checks admit only documents that JUCE's parser reads as they stand.
    if (xml == nullptr)
    {
        jassertfalse;
        return {};
    }

    if (! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return {};

    return sanitise (*xml, parameters);
}

juce::ValueTree StateSanitiser::sanitise (const juce::XmlElement& stored,
                                          const juce::AudioProcessorValueTreeState& parameters)
{
    static const juce::Identifier parameterType ("PARAM");
    static const juce::Identifier idProperty ("id");
    static const juce::Identifier valueProperty ("value");

    // The first PARAM with an id and a value for each id, its name in any letter case.
    std::map<juce::String, juce::String> storedTexts;

    for (const auto* child : stored.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (parameterType.toString()) && child->hasAttribute (idProperty.toString())
            && child->hasAttribute (valueProperty.toString()))
            storedTexts.emplace (child->getStringAttribute (idProperty.toString()),
                                 child->getStringAttribute (valueProperty.toString()));

    // The live tree's type, even when the stored root differs in case only, so that the next
    // save is written with the usual root name; the children in the live tree's order, which
    // is the order a save writes them in.
    juce::ValueTree result (parameters.state.getType());
    juce::Array<juce::RangedAudioParameter*> inOrder;

    for (const auto& child : parameters.state)
        if (auto* parameter = parameters.getParameter (child.getProperty (idProperty).toString()))
            inOrder.addIfNotAlreadyThere (parameter);

    for (auto* processorParameter : parameters.processor.getParameters())
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processorParameter))
            inOrder.addIfNotAlreadyThere (parameter);

    for (auto* parameter : inOrder)
    {
        const auto& range = parameter->getNormalisableRange();
        auto value = parameter->convertFrom0to1 (parameter->getDefaultValue());
        const auto found = storedTexts.find (parameter->paramID);

        if (found != storedTexts.end())
        {
            float storedValue = 0.0f;

            if (parseFiniteNumber (found->second, storedValue))
                value = juce::jlimit (range.start, range.end, storedValue);
            else
                value = parameter->convertFrom0to1 (parameter->getValue());
        }

        // The value the parameter will hold, snapped as it snaps it, so that the tree and the
        // next save agree with the parameter.
        value = parameter->convertFrom0to1 (parameter->convertTo0to1 (value));

        result.appendChild (juce::ValueTree (parameterType, { { idProperty, parameter->paramID }, { valueProperty, value } }), nullptr);
    }

    return result;
}
