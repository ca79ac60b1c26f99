/*
 * Checks text from outside before the framework's XML parser sees it. Both public entry points
 * first bound the input, then let TextGate turn the bytes into a string, which gives nothing when
 * the encoding is malformed. They meet in parseWellFormed, which walks the UTF-8 bytes once with a
 * StructureScanner and calls juce::parseXML only when the scan succeeds. The scanner keeps one
 * cursor that its helpers move forward, and it copies nothing out of the text. A refusal at any
 * stage comes back as a null pointer.
 */
#include "SafeXmlReader.h"

#include <cstring>

#include "TextGate.h"

namespace
{
    bool isSpace (char c) noexcept   { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    // ASCII only: a byte of a multi-byte character ends a name, so an element or attribute with an
    // accented letter in its name is refused.
    bool isNameChar (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '_' || c == '-' || c == ':' || c == '.';
    }

    // Gives -1 for anything that is not a digit in the chosen base, so 'f' is 15 in hex and -1 in
    // decimal.
    int digitValue (char c, bool hex) noexcept
    {
        if (c >= '0' && c <= '9')
            return c - '0';

        if (hex && c >= 'a' && c <= 'f')
            return c - 'a' + 10;

        if (hex && c >= 'A' && c <= 'F')
            return c - 'A' + 10;

        return -1;
    }

    /** Walks the raw UTF-8 bytes of a text. Every byte that matters to the structure is
        ASCII, and no byte of a multi-byte character is, so bytes are enough. */
    class StructureScanner
    {
    public:
        // Keeps pointers into the text, which must outlive the scanner and stay unchanged.
        StructureScanner (const char* text, size_t numBytes) noexcept : p (text), end (text + numBytes) {}

        // Good for one call per scanner, because it uses up the cursor. Each pass of the loop
        // either moves p forward or returns, so the scan ends after at most one walk over the
        // text.
        bool isReadable() noexcept
        {
            skipSpace();

            // The white space after the name matters: "<?xml-stylesheet" is not a declaration and
            // falls through to the loop, which refuses it.
            if (startsWith ("<?xml") && p + 5 < end && isSpace (p[5]))
            {
                // The declaration, and nothing that could open anything inside it.
                const char* close = find ("?>");

                // The search for '<' starts two bytes in, so that it does not find the
                // declaration's own.
                if (close == nullptr || std::memchr (p + 2, '<', static_cast<size_t> (close - (p + 2))) != nullptr)
                    return false;

                p = close + 2;
            }

            // The number of elements now open. Entries 0 to depth - 1 of openNames are the valid
            // ones.
            int depth = 0;
            bool rootClosed = false;

            while (p < end)
            {
                if (*p == '<')
                {
                    // Comments and CDATA sections must be tested before the general "<!" below,
                    // which would refuse them.
                    if (startsWith ("<!--"))
                    {
                        // Skipping all four opening bytes first keeps their dashes from counting
                        // towards the end: "<!-->" does not close itself.
                        if (! skipPast ("-->", 4))
                            return false;
                    }
                    else if (startsWith ("<![CDATA["))
                    {
                        if (depth == 0 || ! skipPast ("]]>", 9))
                            return false;
                    }
                    else if (startsWith ("<!") || startsWith ("<?"))
                    {
                        return false;   // a document type, an entity declaration, a processing instruction
                    }
                    else if (startsWith ("</"))
                    {
                        p += 2;
                        const char* name = p;

                        // The depth test comes first, since with nothing open the level passed on
                        // would be -1.
                        if (depth == 0 || ! skipName() || ! matchesOpenElement (depth - 1, name))
                            return false;

                        skipSpace();

                        if (p == end || *p != '>')
                            return false;

                        ++p;

                        // Once the root has closed, only white space and comments may follow.
                        if (--depth == 0)
                            rootClosed = true;
                    }
                    else
                    {
                        bool opened = false;
                        // Noted before readOpeningTag moves p, because the closing tag is later
                        // compared with the name at this place.
                        const char* name = p + 1;

                        if (rootClosed || ! readOpeningTag (opened))
                            return false;

                        if (opened)
                        {
                            // Guards the write below: 32 open elements fill entries 0 to 31, and
                            // one more that stays open is refused. An empty element such as "<a/>"
                            // takes no entry.
                            if (depth == SafeXmlReader::kMaxDepth)
                                return false;

                            openNames[depth++] = name;
                        }

                        // Reached with depth 0 only when the root itself was an empty element, as
                        // in "<a/>".
                        if (depth == 0)
                            rootClosed = true;
                    }
                }
                else if (depth == 0)
                {
                    // Outside the root, character data and references are refused.
                    if (! isSpace (*p))
                        return false;

                    ++p;
                }
                else if (*p == '&')
                {
                    if (! skipReference())
                        return false;
                }
                else
                {
                    ++p;
                }
            }

            // False for an empty text and for one that ends with an element still open.
            return rootClosed;
        }

    private:
        const char* p;
        const char* const end;
        const char* openNames[SafeXmlReader::kMaxDepth] = {};   // where each open element's name starts

        /** True when the name just skipped (from name to p) is that of the open element at level. */
        bool matchesOpenElement (int level, const char* name) const noexcept
        {
            const char* open = openNames[level];
            const auto length = static_cast<size_t> (p - name);
            // The byte after the name must end it: with "<ab>" open, "</a>" matches one byte, but
            // the next is 'b', so it is refused. The open name starts before the closing one, so
            // these reads stay within the text.
            return std::memcmp (open, name, length) == 0 && ! isNameChar (open[length]);
        }

        bool startsWith (const char* s) const noexcept
        {
            const auto n = std::strlen (s);
            // The length is compared first, so memcmp never reads past the end.
            return static_cast<size_t> (end - p) >= n && std::memcmp (p, s, n) == 0;
        }

        const char* find (const char* s) const noexcept
        {
            const auto n = std::strlen (s);

            for (const char* q = p; static_cast<size_t> (end - q) >= n; ++q)
                if (std::memcmp (q, s, n) == 0)
                    return q;

            return nullptr;
        }

        /** Skips an opening of openLength bytes, then everything up to and including s. */
        bool skipPast (const char* s, size_t openLength) noexcept
        {
            // The caller has already matched the opening, so p cannot pass the end here.
            p += openLength;
            const char* found = find (s);

            if (found == nullptr)
                return false;

            p = found + std::strlen (s);
            return true;
        }

        bool skipSpace() noexcept
        {
            const char* start = p;

            while (p < end && isSpace (*p))
                ++p;

            return p != start;
        }

        bool skipName() noexcept
        {
            const char* start = p;

            while (p < end && isNameChar (*p))
                ++p;

            return p != start;
        }

        /** After '&': one of the five predefined entities, or a character reference to a
            character other than zero, a surrogate or one above U+10FFFF. */
        bool skipReference() noexcept
        {
            ++p;

            // The semicolon is part of each match, so "&ampx" fails. Any other named entity fails
            // at the '#' test below.
            for (const char* entity : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            {
                if (startsWith (entity))
                {
                    p += std::strlen (entity);
                    return true;
                }
            }

            if (p == end || *p != '#')
                return false;

            ++p;
            const bool hex = p < end && *p == 'x';

            if (hex)
                ++p;

            // The framework's reader takes at most 8 hex or 12 decimal digits.
            const int maxDigits = hex ? 8 : 12;
            unsigned long value = 0;
            int digits = 0;

            for (; p < end && *p != ';'; ++p)
            {
                const int d = digitValue (*p, hex);

                if (d < 0 || ++digits > maxDigits)
                    return false;

                value = value * (hex ? 16u : 10u) + static_cast<unsigned long> (d);

                // Tested after every digit, so value is at most 0x10ffff before the next
                // multiplication and cannot overflow. Leading zeros leave it unchanged, which is
                // why the digits are counted as well.
                if (value > 0x10ffff)
                    return false;
            }

            // Refuses a reference without its semicolon, and one without digits such as "&#;".
            if (p == end || digits == 0)
                return false;

            ++p;
            return value != 0 && (value < 0xd800 || value > 0xdfff);
        }

        /** After '<': a name, then attributes name="value" or name='value', each after
            white space, then "/>" (opened = false) or ">" (opened = true). */
        bool readOpeningTag (bool& opened) noexcept
        {
            ++p;

            if (! skipName())
                return false;

            // Counts the attributes already read, so the 64th is accepted and a 65th is refused.
            for (int attributes = 0;; ++attributes)
            {
                const bool spaced = skipSpace();

                if (startsWith ("/>"))
                {
                    p += 2;
                    opened = false;
                    return true;
                }

                if (p < end && *p == '>')
                {
                    ++p;
                    opened = true;
                    return true;
                }

                // White space is required only when another attribute follows: "<a>" needs none,
                // but a="1"b="2" is refused.
                if (! spaced || attributes >= SafeXmlReader::kMaxAttributes || ! skipName())
                    return false;

                skipSpace();

                if (p == end || *p != '=')
                    return false;

                ++p;
                skipSpace();

                if (p == end || (*p != '"' && *p != '\''))
                    return false;

                // Only the same quote ends the value, so a value in double quotes may hold an
                // apostrophe.
                const char quote = *p++;

                while (p < end && *p != quote)
                {
                    if (*p == '<')
                        return false;

                    if (*p == '&')
                    {
                        if (! skipReference())
                            return false;
                    }
                    else
                    {
                        ++p;
                    }
                }

                // The text ended before the closing quote.
                if (p == end)
                    return false;

                ++p;
            }
        }
    };
}

std::unique_ptr<juce::XmlElement> SafeXmlReader::parseWellFormed (const juce::String& text)
{
    // The text gate has passed the text already: only its size and shape are left to check.
    const char* bytes = text.toRawUTF8();
    const auto numBytes = std::strlen (bytes);

    // The size is tested again because UTF-16 can grow on conversion: a file of 65536 bytes holds
    // up to 32767 units after its mark, and at three bytes each they would make 98301 bytes of
    // UTF-8.
    if (numBytes > kMaxTextBytes || ! StructureScanner (bytes, numBytes).isReadable())
        return nullptr;

    return juce::parseXML (text);
}

std::unique_ptr<juce::XmlElement> SafeXmlReader::parseUtf8 (const void* data, size_t numBytes)
{
    if (data == nullptr)
        return nullptr;

    const auto* bytes = static_cast<const char*> (data);

    // Removed before the text is measured, so the mark does not count towards the limit.
    if (numBytes >= 3 && std::memcmp (bytes, "\xef\xbb\xbf", 3) == 0)
    {
        bytes += 3;
        numBytes -= 3;
    }

    // The text ends at a zero byte; one that runs on past the limit is too large.
    const auto* zero = static_cast<const char*> (std::memchr (bytes, 0, std::min (numBytes, kMaxTextBytes + 1)));
    // The search covers one byte more than the limit: a text of exactly 65536 bytes with its zero
    // right after is still found and accepted. If no zero turns up in a longer block, length
    // becomes numBytes and the next test refuses it.
    const auto length = zero != nullptr ? static_cast<size_t> (zero - bytes) : numBytes;

    if (length > kMaxTextBytes)
        return nullptr;

    const auto text = TextGate::fromUtf8 (bytes, length);
    // An empty text passes the gate as an empty string and is then refused by the scanner, which
    // finds no root element.
    return text.has_value() ? parseWellFormed (*text) : nullptr;
}

std::unique_ptr<juce::XmlElement> SafeXmlReader::parseFileBytes (const void* data, size_t numBytes)
{
    // The whole file counts here, including its byte order mark and anything after a zero.
    if (data == nullptr || numBytes > kMaxTextBytes)
        return nullptr;

    const auto text = TextGate::fromFileBytes (data, numBytes);
    return text.has_value() ? parseWellFormed (*text) : nullptr;
}
