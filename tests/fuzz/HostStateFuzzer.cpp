// Any bytes as a host's state blob: the restore must not misbehave, every value
// must stay legal, a save and restore of the result must keep every value, the
// preset name and whether the preset shows as modified, and a state that was taken
// must be saved with everything else in it as it came, and its next host save and preset
// save must be read back by the plug-in's own reader with the same values, bit for bit,
// also after a host's automation has moved every parameter.
#include <algorithm>
#include <cstring>

#include "FuzzPluginSupport.h"
#include "SafeXmlReader.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzplugin::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using fuzzsupport::require;

    if (size > static_cast<size_t> (std::numeric_limits<int>::max()))
        return 0;

    ORVEXAudioProcessor processor;
    processor.setStateInformation (data, static_cast<int> (size));
    require (fuzzplugin::everyValueLegal (processor), "every value is finite and in range after a restore");

    const auto restored = fuzzplugin::roundTrip (processor);
    require (fuzzplugin::sameValues (processor, *restored), "a save and restore keeps every value");
    require (restored->presetManager.getCurrentPresetName() == processor.presetManager.getCurrentPresetName(),
             "a save and restore keeps the preset name");
    require (restored->presetManager.isModified() == processor.presetManager.isModified(),
             "a save and restore keeps whether the preset is modified");

    // The text in the blob's envelope, read as a restore reads it, and handed to the preset
    // manager directly to learn whether it was taken.
    if (size > 8 && std::memcmp (data, "VC2!", 4) == 0)
    {
        const auto count = static_cast<int> (juce::ByteOrder::littleEndianInt (data + 4));
        const auto taken = count > 0 ? SafeXmlReader::parseUtf8 (data + 8, std::min (size - 8, static_cast<size_t> (count))) : nullptr;
        ORVEXAudioProcessor probe;

        if (taken != nullptr && probe.presetManager.replaceStateFromHost (taken.get()))
        {
            const auto saved = fuzzplugin::savedState (probe);
            require (saved != nullptr && fuzzplugin::carriesAsWritten (*taken, *saved), "a save writes what a restore took as it came");
            require (fuzzplugin::nextSavesReadBack (probe), "a host save and a preset save after a restore read back the same");

            fuzzplugin::automate (probe, data, size);
            require (fuzzplugin::nextSavesReadBack (probe), "values a host's automation sets after a restore are saved and read back the same");
        }
    }

    return 0;
}
