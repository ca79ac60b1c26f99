// Any bytes as a host's state blob: the restore must not misbehave, every value
// must stay legal, and a save and restore of the result must keep every value,
// the preset name and whether the preset shows as modified.
#include "FuzzPluginSupport.h"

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
    return 0;
}
