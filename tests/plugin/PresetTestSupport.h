#pragma once

#include <cstdlib>
#include <unistd.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "PluginProcessor.h"

namespace presettest
{
    //==============================================================================
    /** A bare processor holding the plug-in's parameter tree, without the engine. */
    class ParameterHost : public juce::AudioProcessor
    {
    public:
        ParameterHost()
            : juce::AudioProcessor (BusesProperties()
                                        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                        .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
              parameters (*this, nullptr, "PARAMS", ORVEXAudioProcessor::createParameterLayout())
        {
        }

        const juce::String getName() const override                       { return "ParameterHost"; }
        void prepareToPlay (double, int) override                          {}
        void releaseResources() override                                   {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        using juce::AudioProcessor::processBlock;
        double getTailLengthSeconds() const override                      { return 0.0; }
        bool acceptsMidi() const override                                  { return false; }
        bool producesMidi() const override                                 { return false; }
        juce::AudioProcessorEditor* createEditor() override                { return nullptr; }
        bool hasEditor() const override                                    { return false; }
        int getNumPrograms() override                                      { return 1; }
        int getCurrentProgram() override                                   { return 0; }
        void setCurrentProgram (int) override                              {}
        const juce::String getProgramName (int) override                   { return {}; }
        void changeProgramName (int, const juce::String&) override         {}
        void getStateInformation (juce::MemoryBlock&) override             {}
        void setStateInformation (const void*, int) override               {}

        /** Sets a parameter to a raw (denormalised) value, as a host would. */
        void setRaw (const juce::String& id, float value)
        {
            auto* p = parameters.getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (value));
        }

        /** A parameter's raw (denormalised) value. */
        float raw (const juce::String& id) const
        {
            return parameters.getRawParameterValue (id)->load();
        }

        /** A parameter's raw default value. */
        float rawDefault (const juce::String& id) const
        {
            auto* p = parameters.getParameter (id);
            return p->convertFrom0to1 (p->getDefaultValue());
        }

        juce::AudioProcessorValueTreeState parameters;
    };

    //==============================================================================
    /** Points HOME at a fresh temporary folder, so the user's documents folder (and
        with it the preset folder) lies inside it; restores HOME afterwards. */
    class ScopedTemporaryHome
    {
    public:
        ScopedTemporaryHome()
        {
            if (const char* previous = std::getenv ("HOME"))
            {
                hadHome = true;
                oldHome = previous;
            }

            // The process ID keeps test programs that run side by side out of each other's folders.
            home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getNonexistentChildFile ("orvex_home_" + juce::String (static_cast<int> (::getpid())), "", false);
            home.createDirectory();
            ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        }

        ~ScopedTemporaryHome()
        {
            if (hadHome)
                ::setenv ("HOME", oldHome.toRawUTF8(), 1);
            else
                ::unsetenv ("HOME");

            home.deleteRecursively();
        }

        /** Where JUCE finds the documents folder with this HOME (no XDG settings in it). */
        juce::File documents() const    { return home.getChildFile ("Documents"); }

        /** The preset folder the manager must use. */
        juce::File presets() const      { return documents().getChildFile ("Calvendra/ORVEX/Presets"); }

        juce::File home;

    private:
        bool hadHome = false;
        juce::String oldHome;
    };

    /** A host's state blob around the given bytes, as the plug-in writes one: "VC2!", the
        length of the text with its zero byte, the text, a zero byte. */
    inline juce::MemoryBlock stateBlob (const void* text, size_t size)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.write ("VC2!", 4);
        out.writeInt (static_cast<int> (size + 1));
        out.write (text, size);
        out.writeByte (0);
        out.flush();
        return block;
    }

    /** Writes text to a file, creating its folder. */
    inline void writeText (const juce::File& file, const juce::String& text)
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text, false, false, "\r\n");
    }
}
