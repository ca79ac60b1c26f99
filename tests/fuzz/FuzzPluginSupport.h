#pragma once

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <juce_audio_processors/juce_audio_processors.h>

#include "FuzzSupport.h"
#include "PluginProcessor.h"
#include "SafeXmlReader.h"

/** What the fuzz targets that drive the plug-in share: a hermetic home folder and JUCE. */
namespace fuzzplugin
{
    /** The parameter IDs, in layout order. */
    inline const char* const kIds[] = { "eLevel", "dryMix", "msFocus", "intensity", "repeatRate", "sync",
                                        "darkDry", "division", "pingPong", "hq", "inputRefDbu", "tone" };

    namespace detail
    {
        inline std::string& homeFolder()
        {
            static std::string folder;
            return folder;
        }

        inline void removeHomeFolder()
        {
            if (! homeFolder().empty())
                juce::File (homeFolder()).deleteRecursively();
        }
    }

    /** Call once, first thing in LLVMFuzzerInitialize: points HOME at a fresh temporary
        folder (removed at exit), so that the documents folder, and with it the preset
        folder, never is the user's own; then starts JUCE's message manager. */
    inline void start()
    {
        char pattern[] = "/tmp/orvex_fuzz_XXXXXX";
        const char* folder = ::mkdtemp (pattern);
        fuzzsupport::require (folder != nullptr, "a temporary home folder can be made");
        detail::homeFolder() = folder;
        ::setenv ("HOME", folder, 1);
        ::unsetenv ("XDG_CONFIG_HOME");
        std::atexit (detail::removeHomeFolder);

        // Kept for the whole run and never destroyed: the fuzzer exits from inside a run.
        static auto* const juceRunning = new juce::ScopedJuceInitialiser_GUI();
        juce::ignoreUnused (juceRunning);

        const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
        fuzzsupport::require (documents.isAChildOf (juce::File (folder)), "the documents folder lies in the temporary home");
    }

    /** The preset folder inside the temporary home. */
    inline juce::File presetFolder()
    {
        return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Calvendra/ORVEX/Presets");
    }

    /** A parameter's raw (denormalised) value. */
    inline float raw (ORVEXAudioProcessor& p, const char* id)
    {
        return p.parameters.getRawParameterValue (id)->load();
    }

    /** True when every parameter holds a finite value inside its range. */
    inline bool everyValueLegal (ORVEXAudioProcessor& p)
    {
        for (auto* id : kIds)
        {
            auto* parameter = p.parameters.getParameter (id);
            const auto range = parameter->getNormalisableRange();
            const float value = raw (p, id);

            if (! (std::isfinite (value) && value >= range.start && value <= range.end))
                return false;
        }
        return true;
    }

    /** True when both processors hold the same raw value in every parameter, bit for bit. */
    inline bool sameValues (ORVEXAudioProcessor& a, ORVEXAudioProcessor& b)
    {
        for (auto* id : kIds)
        {
            const float x = raw (a, id), y = raw (b, id);

            if (std::memcmp (&x, &y, sizeof (float)) != 0)
                return false;
        }
        return true;
    }

    /** Moves every parameter as a host's automation does, to a normalised value made from
        four of the input's bytes, taken from its end: any 32-bit fraction of [0, 1], so the
        ends, the smallest steps off them and anything between. */
    inline void automate (ORVEXAudioProcessor& p, const uint8_t* data, size_t size)
    {
        size_t at = 0;

        for (auto* id : kIds)
        {
            std::uint32_t bits = 0;

            for (int i = 0; i < 4 && size > 0; ++i, ++at)
                bits = (bits << 8) | data[size - 1 - at % size];

            p.parameters.getParameter (id)->setValueNotifyingHost (static_cast<float> (bits / 4294967296.0));
        }
    }

    /** True when id names one of the plug-in's parameters. */
    inline bool isParameterId (const juce::String& id)
    {
        for (auto* known : kIds)
            if (id == known)
                return true;
        return false;
    }

    /** True when saved carries every attribute and element of taken as written: all but the
        root's "presetName" (the preset manager keeps the name) and the "value" of a parameter's
        element (the parameter holds it in its own form). An attribute given twice counts with
        its last value; text between elements is no part of a state. */
    inline bool carriesAsWritten (const juce::XmlElement& taken, const juce::XmlElement& saved, int depth = 0)
    {
        std::map<juce::String, juce::String> attributes;
        for (int i = 0; i < taken.getNumAttributes(); ++i)
            attributes[taken.getAttributeName (i)] = taken.getAttributeValue (i);

        const auto id = attributes.find ("id");
        const bool parameter = depth == 1 && id != attributes.end() && isParameterId (id->second);

        for (const auto& [name, value] : attributes)
        {
            if ((depth == 0 && name == "presetName") || (parameter && name == "value"))
                continue;

            if (! saved.hasAttribute (name) || saved.getStringAttribute (name) != value)
                return false;
        }

        if (depth > 0 && taken.getTagName() != saved.getTagName())
            return false;

        // The save appends an element for each parameter that was missing, after the others.
        auto* next = saved.getFirstChildElement();

        for (auto* child : taken.getChildIterator())
        {
            if (child->isTextElement())
                continue;

            while (next != nullptr && next->isTextElement())
                next = next->getNextElement();

            if (next == nullptr || ! carriesAsWritten (*child, *next, depth + 1))
                return false;

            next = next->getNextElement();
        }

        return true;
    }

    /** The text of p's saved host state, read back; null when it is not XML. */
    inline std::unique_ptr<juce::XmlElement> savedState (ORVEXAudioProcessor& p)
    {
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        fuzzsupport::require (saved.getSize() > 9, "the state saves");
        return juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (saved.getData()) + 8,
                                                       static_cast<int> (saved.getSize()) - 9));
    }

    /** Whether p's next saves give back what p holds: the host's save, read by the plug-in's
        own reader and taken by a fresh processor with the same values (bit for bit) and name;
        then a preset save (which makes it p's current preset), loaded by a fresh processor
        with the same values. */
    inline bool nextSavesReadBack (ORVEXAudioProcessor& p)
    {
        juce::MemoryBlock saved;
        p.getStateInformation (saved);

        if (saved.getSize() <= 9)
            return false;

        const auto text = SafeXmlReader::parseUtf8 (static_cast<const char*> (saved.getData()) + 8, saved.getSize() - 9);
        ORVEXAudioProcessor restored;

        if (text == nullptr || ! restored.presetManager.replaceStateFromHost (text.get()) || ! sameValues (p, restored)
            || restored.presetManager.getCurrentPresetName() != p.presetManager.getCurrentPresetName())
            return false;

        const juce::String name ("Saved by the fuzzer");

        if (! p.presetManager.savePreset (name).wasOk())
            return false;

        ORVEXAudioProcessor loaded;
        loaded.presetManager.loadPreset (name);
        const bool same = loaded.presetManager.getCurrentPresetName() == name && sameValues (p, loaded);
        loaded.presetManager.getPresetFile (name).deleteFile();
        return same;
    }

    /** A host's save and restore: a fresh processor restored from p's saved state. */
    inline std::unique_ptr<ORVEXAudioProcessor> roundTrip (ORVEXAudioProcessor& p)
    {
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        fuzzsupport::require (saved.getSize() > 0, "the state saves");

        auto restored = std::make_unique<ORVEXAudioProcessor>();
        restored->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
        return restored;
    }
}
