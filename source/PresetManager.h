#pragma once

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "FactoryPresets.h"
#include "PresetFolder.h"

//==============================================================================
/**
    Keeps the plug-in's presets: the built-in default state ("Default"), the factory
    presets carried inside the program and the user's preset files in
    <documents>/Calvendra/ORVEX/Presets.

    It knows the current preset's name, puts that name into the state that a host
    saves as the root property "presetName", and keeps the current preset's raw
    parameter values as a reference, so that the editor can mark the preset as modified.

    Threads: the host calls the state functions on its own threads while the editor
    calls the rest on the message thread, so every operation runs under the manager's
    own lock. The live parameter state is never written here: the parameter tree's
    timer writes parameter values into it on the message thread, under a lock of its
    own, and a second writer would corrupt it. The manager changes the live state only
    through the parameter tree's replaceState, handing it a finished tree, and keeps the
    current name itself; a host save takes a copy of the state and puts the name into
    that copy. The audio thread never calls the manager.
*/
class ORVEXPresetManager
{
public:
    /** Builds the factory list, scans the preset folder and makes the built-in
        defaults the current preset. The parameter tree must outlive the manager. */
    explicit ORVEXPresetManager (juce::AudioProcessorValueTreeState& parameters);

    //==============================================================================
    /** Rebuilds the list of user presets from the preset folder. Reads the folder's
        names only; the files are judged when the list is asked for. */
    void rescan();

    /** A copy of the live state with every parameter at its default and no "presetName". */
    juce::ValueTree buildDefaultState() const;

    /** Makes the values in tree the reference; parameters that are missing or not a
        finite number take their default values. */
    void adoptReference (const juce::ValueTree& tree);

    /** The preset folder: <documents>/Calvendra/ORVEX/Presets. */
    juce::File getPresetDirectory() const;

    /** The user preset file of that name, always directly inside the preset folder. */
    juce::File getPresetFile (const juce::String& name) const;

    //==============================================================================
    /** Loads the built-in defaults as the preset "Default". */
    void loadDefault();

    /** Loads "Default", a factory preset or a user preset; a name that matches
        nothing, a file that cannot be read, or a preset whose later saves could not
        be read back, changes nothing. */
    void loadPreset (const juce::String& name);

    /** The XML of a factory or user preset whose root tag is "PARAMS" (A to Z in any case), or null. */
    std::unique_ptr<juce::XmlElement> readPresetXml (const juce::String& name) const;

    /** Gives every parameter that the tree lacks a child with the parameter's default
        value, and puts every value of a parameter in as the float the parameter holds once
        it takes the number read (a text as the C library reads it in the C locale, rounded
        once to a float), or as the default when that is not a finite number within the
        float range; so the parameter, its reference and the next save all hold that float. */
    void fillMissingParametersWithDefaults (juce::ValueTree& tree) const;

    /** Writes the live state as a user preset, once its text has been read back as a
        load reads it; the result's message says why it failed. */
    juce::Result savePreset (const juce::String& name);

    /** True when some parameter differs from its reference value by more than 1e-4. */
    bool isModified() const;

    //==============================================================================
    /** After a host state was applied (or rejected): rescans the folder and refreshes
        the reference values from the current name. */
    void restoreFromState();

    /** Re-derives the reference values from the current name. */
    void refreshReference();

    /** Makes the live values the reference. */
    void captureCurrentAsReference();

    //==============================================================================
    /** Host save: a copy of the live state carrying the current name as "presetName", each
        parameter's value in it as the text that a save writes (NumberText::storedValue of
        the float the parameter holds). */
    juce::ValueTree copyStateWithPresetName();

    /** Host restore: when xml is not null and its tag is "PARAMS" (A to Z in any case), fills
        missing parameters with their defaults, takes the current name from the tree
        ("Default" when it has none) and replaces the state, unless a later save of it
        would write a text that a restore cannot read; then, in every case,
        restoreFromState. Returns true when the state was replaced. */
    bool replaceStateFromHost (const juce::XmlElement* xml);

    //==============================================================================
    /** The current preset's name. */
    juce::String getCurrentPresetName() const;

    /** The user presets' names, in the order of TextCase::precedesIgnoringCase: of the
        files the last rescan found, those that loadPreset would load, and no others. A
        file is read for this only when it is new or has changed since it was last judged
        in this process, or when it had changed too recently to be settled then
        (PresetFolder::readFile): a file changed in the last two seconds is read at each list. */
    juce::StringArray getUserPresetNames();

    /** The factory presets; constant after construction. */
    const ORVEXFactoryPresets& getFactoryPresets() const noexcept   { return factoryPresets; }

    /** True when name, trimmed of white space, equals "Default" ignoring the case of A to Z. */
    static bool isDefaultName (const juce::String& name);

    /** Whether a name can be saved whole as a preset file: it must be well-formed text,
        must not be cut by the 128-character limit of legal file names, and its file
        name must fit the file system. The failure's message says what to change. */
    static juce::Result checkNameFitsAFile (const juce::String& name);

    /** The name as it is used for a preset file: characters that file names cannot
        hold removed, length limited, white space trimmed. */
    static juce::String legalPresetName (const juce::String& name);

    /** File extension of user presets. */
    static constexpr const char* kFileExtension = ".orvex";

private:
    juce::AudioProcessorValueTreeState& parameters;
    const juce::Identifier stateType;
    const ORVEXFactoryPresets factoryPresets;
    juce::StringArray userPresetNames;
    std::vector<PresetFolder::Entry> unjudgedFiles;   // found by the last rescan, not yet in userPresetNames
    juce::String currentPresetName { "Default" };
    std::map<juce::String, float> referenceValues;

    /** Guards the members above against the host's threads and the message thread.
        Re-entrant. */
    juce::CriticalSection lock;

    juce::Array<juce::RangedAudioParameter*> rangedParameters() const;

    /** A copy of the live state as a save writes it: each parameter's value as the text of
        the float the parameter holds (its default when a host has left it not finite). */
    juce::ValueTree copyStateAsSaved() const;

    /** The tree of xml with missing parameters filled in, as a load or a restore would
        make it live; invalid when xml is null or not a "PARAMS" element. */
    juce::ValueTree filledTreeFromXml (const juce::XmlElement* xml) const;

    /** Whether every text that a save writes after tree is made live under name (a host's
        state, a preset file), also after the user has moved any parameter or named the
        preset anew, is read back by the reader that took it. */
    bool everySaveReadsBack (const juce::ValueTree& tree, const juce::String& name) const;

    /** Whether the preset file text, written for state, loads under name as the state's
        parameter values: read by the reader and checked as a load checks it. */
    bool fileReadsBackAs (const juce::MemoryOutputStream& text, const juce::ValueTree& state,
                          const juce::String& name) const;

    /** The state that loading the preset of that name makes live, or an invalid tree
        when it cannot be loaded; listing, loading and the reference all go by it. The
        verdict on a user file that was read is remembered for the listing. */
    juce::ValueTree readPresetState (const juce::String& name) const;

    /** readPresetState with the user preset file of that name already found. */
    juce::ValueTree readPresetState (const juce::String& name, const juce::File& userFile) const;

    /** readPresetXml with the user preset file of that name already found; when the file
        was read, fileRead receives its settled identity (PresetFolder::readFile). */
    std::unique_ptr<juce::XmlElement> readPresetXml (const juce::String& name, const juce::File& userFile,
                                                     std::optional<PresetFolder::FileIdentity>& fileRead) const;

    /** Longest text a save writes for a parameter value (NumberText::storedValue), rounded up. */
    static constexpr int kLongestValueCharacters = 32;

    /** Most characters of a preset name that can be saved (the framework's file name limit). */
    static constexpr int kLongestNameCharacters = 128;

    void replaceLiveState (juce::ValueTree tree);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ORVEXPresetManager)
};
