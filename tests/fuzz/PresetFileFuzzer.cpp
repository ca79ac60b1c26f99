// Any bytes as a user preset file: loading it either changes nothing or gives legal
// values that match the preset (not modified), a host's save after the load writes
// everything else in the preset as it came, and a host's save and restore after the
// load keeps the values, the name and the unmodified mark; and the next host save and
// preset save are read back by the plug-in's own reader with the same values.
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

    const auto file = fuzzplugin::presetFolder().getChildFile ("Fuzzed.orvex");
    require (file.getParentDirectory().createDirectory().wasOk(), "the preset folder can be made");
    require (file.replaceWithData (data, size), "the preset file can be written");

    ORVEXAudioProcessor processor;
    processor.presetManager.rescan();

    float before[std::size (fuzzplugin::kIds)];
    for (size_t i = 0; i < std::size (fuzzplugin::kIds); ++i)
        before[i] = fuzzplugin::raw (processor, fuzzplugin::kIds[i]);

    processor.presetManager.loadPreset ("Fuzzed");

    if (processor.presetManager.getCurrentPresetName() != "Fuzzed")
    {
        for (size_t i = 0; i < std::size (fuzzplugin::kIds); ++i)
            require (fuzzplugin::raw (processor, fuzzplugin::kIds[i]) == before[i], "a preset that fails to load changes nothing");
        return 0;
    }

    require (fuzzplugin::everyValueLegal (processor), "every value is finite and in range after a load");
    require (! processor.presetManager.isModified(), "a preset just loaded is not modified");

    const auto taken = SafeXmlReader::parseFileBytes (data, size);
    const auto saved = fuzzplugin::savedState (processor);
    require (taken != nullptr && saved != nullptr && fuzzplugin::carriesAsWritten (*taken, *saved),
             "a save writes what a load took as it came");

    const auto restored = fuzzplugin::roundTrip (processor);
    require (fuzzplugin::sameValues (processor, *restored), "a save and restore after a load keeps every value");
    require (restored->presetManager.getCurrentPresetName() == "Fuzzed", "a save and restore keeps the preset name");
    require (! restored->presetManager.isModified(), "a preset stays unmodified through a save and restore");
    require (fuzzplugin::nextSavesReadBack (processor), "a host save and a preset save after a load read back the same");
    return 0;
}
