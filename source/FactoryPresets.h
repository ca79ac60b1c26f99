#pragma once

#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

//==============================================================================
/**
    The factory presets carried inside the program, sorted by name.

    The list is built once from the embedded preset table and never changes, so it
    may be read from any thread without a lock.
*/
class ORVEXFactoryPresets
{
public:
    /** One factory preset. */
    struct Entry
    {
        /** The preset's display name: its file name without the extension. */
        juce::String name;

        /** The preset's name in the embedded table; points into the table's constant data. */
        const char* resourceName = nullptr;
    };

    /** Builds the sorted list from the embedded table. */
    ORVEXFactoryPresets();

    /** The first entry whose name equals name trimmed of white space, ignoring the case of
        A to Z (TextCase::equalsIgnoringCase); null when none. */
    const Entry* find (const juce::String& name) const;

    /** True when a factory preset of that name exists (see find). */
    bool contains (const juce::String& name) const;

    /** The preset's text parsed as XML; null for an unknown name, a missing resource or text that does not parse. */
    std::unique_ptr<juce::XmlElement> readXml (const juce::String& name) const;

    /** The entries, sorted by name as TextCase::precedesIgnoringCase orders them. */
    std::vector<Entry> entries;

    /** The entries' names in the same order, as the preset menu lists them. */
    juce::StringArray names;

private:
    /** Sort order of the entries: by name, as TextCase::precedesIgnoringCase orders names. */
    static bool entryNameLess (const Entry& a, const Entry& b);
};
