/*
 * Builds a sorted list of presets from the embedded table, then answers lookups by name from it.
 * Reading a preset goes from its name through find to the resource name, then to the bytes and the
 * XML parser.
 */
#include "FactoryPresets.h"

#include <algorithm>

#include "ORVEXPresets.h"
#include "SafeXmlReader.h"
#include "TextCase.h"

ORVEXFactoryPresets::ORVEXFactoryPresets()
{
    for (int i = 0; i < ORVEXPresets::namedResourceListSize; ++i)
    {
        const juce::String file { juce::CharPointer_UTF8 (ORVEXPresets::originalFilenames[i]) };

        if (! TextCase::endsWithIgnoringCase (file, ".orvex"))
            continue;

        const auto dot = file.lastIndexOfChar ('.');
        // Cuts at the last dot, so "A.b.orvex" becomes "A.b".
        entries.push_back ({ dot >= 0 ? file.substring (0, dot) : file,
                             ORVEXPresets::namedResourceList[i] });
    }

    // Stable, so names that compare equal keep their table order, and find returns the first of
    // them.
    std::stable_sort (entries.begin(), entries.end(), entryNameLess);

    // Filled only after sorting, so that an index into names fits entries too.
    for (const auto& entry : entries)
        names.add (entry.name);
}

bool ORVEXFactoryPresets::entryNameLess (const Entry& a, const Entry& b)
{
    return TextCase::precedesIgnoringCase (a.name, b.name);
}

const ORVEXFactoryPresets::Entry* ORVEXFactoryPresets::find (const juce::String& name) const
{
    const auto wanted = name.trim();

    for (const auto& entry : entries)
        if (TextCase::equalsIgnoringCase (entry.name, wanted))
            return &entry;

    return nullptr;
}

bool ORVEXFactoryPresets::contains (const juce::String& name) const
{
    return find (name) != nullptr;
}

std::unique_ptr<juce::XmlElement> ORVEXFactoryPresets::readXml (const juce::String& name) const
{
    const auto* entry = find (name);

    if (entry == nullptr)
        return nullptr;

    int size = 0;
    const auto* data = ORVEXPresets::getNamedResource (entry->resourceName, size);

    if (data == nullptr || size <= 0)
        return nullptr;

    return SafeXmlReader::parseUtf8 (data, static_cast<size_t> (size));
}
