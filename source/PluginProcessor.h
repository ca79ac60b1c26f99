#pragma once

#include <array>
#include <atomic>
#include <string_view>

#include <juce_audio_processors/juce_audio_processors.h>

#include "ParameterLaws.h"
#include "PresetManager.h"
#include "TavrinEngine_Juce.h"

/** Tempo-sync divisions: the DIVISION choices, their lengths and the order the editor lists them in. */
namespace TempoSync
{
    /** The choice labels in index order; this order is stored in host states and presets and never changes. */
    inline constexpr std::array<std::string_view, 20> kLabels {
        "1B", "1/2", "1/4", "1/8", "1/8D", "1/8T", "1/16", "1/16D", "1/16T", "1/32",
        "2B", "1/2D", "1/2T", "1/4D", "1/4T", "1/32D", "1/32T", "1/64D", "1/64", "1/64T"
    };

    /** Length of each division in quarter notes, same index order. */
    inline constexpr std::array<float, 20> kQuarterNotes {
        4.0f, 2.0f, 1.0f, 0.5f, 0.75f, 1.0f / 3.0f, 0.25f, 0.375f, 1.0f / 6.0f, 0.125f,
        8.0f, 3.0f, 4.0f / 3.0f, 1.5f, 2.0f / 3.0f, 0.1875f, 1.0f / 12.0f, 0.09375f, 0.0625f, 1.0f / 24.0f
    };

    /** Choice indexes in display order: bars, then each note value dotted, straight, triplet. */
    inline constexpr std::array<int32_t, 20> kHDelayDisplayOrder {
        10, 0, 11, 1, 12, 13, 2, 14, 4, 3, 5, 7, 6, 8, 15, 9, 16, 17, 18, 19
    };
}

/** Value texts of the float parameters. The length argument is ignored. */
juce::String percentToText (float value, int maximumStringLength);
juce::String focusToText (float value, int maximumStringLength);
juce::String delayToText (float value, int maximumStringLength);
juce::String inputRefToText (float value, int maximumStringLength);

/** Readers of typed values. A text that is not well-formed UTF-8 or gives no finite number gives NaN,
    which leaves the parameter as it was. */
float textToPercent (const juce::String& text);
float textToFocus (const juce::String& text);
float textToDelay (const juce::String& text);
float textToInputRef (const juce::String& text);

/** Range functions of the input reference. */
float linearFrom0To1 (float rangeStart, float rangeEnd, float proportion);
float linearTo0To1 (float rangeStart, float rangeEnd, float value);
float snapInputReference (float rangeStart, float rangeEnd, float value);

/** How far the modelled loop gain exceeds the repeats law at a delay, in dB, for a tone and quality. */
double hostTailExcessDb (double delaySeconds, int toneIndex, bool hq);

//==============================================================================
/** The plug-in: buses, parameters, and the audio callback that hands them to the engine. */
class ORVEXAudioProcessor : public juce::AudioProcessor
{
public:
    ORVEXAudioProcessor();
    ~ORVEXAudioProcessor() override;

    /** The twelve parameters, in the order hosts list them. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The parameter tree: atomic raw values and the state tree of type "PARAMS". */
    juce::AudioProcessorValueTreeState parameters;

    /** Current preset name, preset lists and reference values; writes the name into the state. */
    ORVEXPresetManager presetManager { parameters };

    /** The engine, held by value; prepared in prepareToPlay, run in processBlock. */
    ORVEXEngine engine;

    /** The delay in effect, in seconds, published by every block. */
    std::atomic<float> currentDelaySeconds { ParameterLaws::kDefaultDelaySeconds };

    /** The last tempo-synced delay, in seconds, published only while sync is on. */
    std::atomic<float> lastSyncedDelaySeconds { ParameterLaws::kDefaultDelaySeconds };

private:
    std::atomic<float>* eLevelValue = nullptr;
    std::atomic<float>* dryMixValue = nullptr;
    std::atomic<float>* msFocusValue = nullptr;
    std::atomic<float>* intensityValue = nullptr;
    std::atomic<float>* repeatRateValue = nullptr;
    std::atomic<float>* syncValue = nullptr;
    std::atomic<float>* darkDryValue = nullptr;
    std::atomic<float>* divisionValue = nullptr;
    std::atomic<float>* pingPongValue = nullptr;
    std::atomic<float>* hqValue = nullptr;
    std::atomic<float>* inputRefDbuValue = nullptr;
    std::atomic<float>* toneValue = nullptr;

    bool engineReady = false;

    /** The rate of the last valid preparation; 0 until the host gives one, and then audio is muted. */
    double preparedSampleRate = 0.0;

    /** Seconds per quarter note from the host's tempo, 120 BPM when it gives none. */
    float secondsPerQuarterNote() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ORVEXAudioProcessor)
};
