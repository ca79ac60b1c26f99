#pragma once

#include <optional>

#include <juce_core/juce_core.h>

#include "PresetFolder.h"

//==============================================================================
/**
    Remembers, for the whole process, whether each user preset file would load, by its
    path and its identity (device, inode, size and change times), so that listing the
    preset folder reads only the files that are new or have changed since they were
    last judged, by this instance of the plug-in or any other in the same host.

    Callers remember verdicts on settled files only, files that had last changed at
    least PresetFolder::kSettleMargin before they were read (PresetFolder::readFile): a
    file system that stamps times in whole seconds or coarser gives a file rewritten at
    the same size within one step the identity it had before.

    One verdict is kept per path: the latest. Any thread; a lock of its own guards it
    (the audio thread never lists presets).
*/
class PresetVerdictCache
{
public:
    /** The verdict remembered for the file at path, when it was judged with this identity. */
    static std::optional<bool> find (const juce::String& path, const PresetFolder::FileIdentity& identity);

    /** Remembers whether the file at path, as it was with this identity, loads; in place
        of any earlier verdict for that path. */
    static void remember (const juce::String& path, const PresetFolder::FileIdentity& identity, bool loads);
};
