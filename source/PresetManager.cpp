#include "PresetManager.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace
{
    const juce::Identifier kParamId ("id");
    const juce::Identifier kParamValue ("value");

    /** Differences up to this are not a modification (single-precision 1e-4). */
    constexpr float kModifiedTolerance = 9.99999975e-05f;

    /** A stored value as a finite single-precision number. Numbers stored as text must
        be plain decimal numbers as a whole; "nan", "inf", other text and values beyond
        the float range are rejected, so they can never reach a parameter. */
    bool readFiniteValue (const juce::var& value, float& result)
    {
        double number = 0.0;

        if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        {
            number = (double) value;
        }
        else if (value.isString())
        {
            const auto text = value.toString().trim();

            if (text.isEmpty() || ! text.containsOnly ("0123456789+-.eE"))
                return false;

            const auto utf8 = text.toStdString();
            char* end = nullptr;
            number = std::strtod (utf8.c_str(), &end);

            if (end != utf8.c_str() + utf8.size())
                return false;
        }
        else
        {
            return false;
        }

        if (! std::isfinite (number) || std::abs (number) > (double) std::numeric_limits<float>::max())
            return false;

        result = (float) number;
        return true;
    }

    float defaultValueOf (const juce::RangedAudioParameter& p)
    {
        return p.convertFrom0to1 (p.getDefaultValue());
    }

    float currentValueOf (const juce::RangedAudioParameter& p)
    {
        return p.convertFrom0to1 (p.getValue());
    }

    /** The value a parameter ends up holding when it is set to v. */
    float legalValueOf (const juce::RangedAudioParameter& p, float v)
    {
        return p.convertFrom0to1 (p.convertTo0to1 (v));
    }
}

//==============================================================================
ORVEXPresetManager::ORVEXPresetManager (juce::AudioProcessorValueTreeState& parametersToUse)
    : parameters (parametersToUse)
{
    const juce::ScopedLock sl (lock);
    rescan();
    adoptReference (buildDefaultState());
    writeNameToState();
}

juce::Array<juce::RangedAudioParameter*> ORVEXPresetManager::rangedParameters() const
{
    juce::Array<juce::RangedAudioParameter*> result;

    for (auto* p : parameters.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            result.add (ranged);

    return result;
}

juce::ValueTree ORVEXPresetManager::withLiveType (const juce::ValueTree& tree) const
{
    const auto liveType = parameters.state.getType();

    if (! tree.isValid() || tree.getType() == liveType)
        return tree;

    // A root tag that differs only in letter case: keep the live state's own type.
    juce::ValueTree renamed (liveType);
    renamed.copyPropertiesAndChildrenFrom (tree, nullptr);
    return renamed;
}

//==============================================================================
bool ORVEXPresetManager::isDefaultName (const juce::String& name)
{
    return name.trim().equalsIgnoreCase ("Default");
}

juce::String ORVEXPresetManager::legalPresetName (const juce::String& name)
{
    return juce::File::createLegalFileName (name).trim();
}

juce::File ORVEXPresetManager::getPresetDirectory() const
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
               .getChildFile ("Calvendra")
               .getChildFile ("ORVEX")
               .getChildFile ("Presets");
}

juce::File ORVEXPresetManager::getPresetFile (const juce::String& name) const
{
    const auto dir = getPresetDirectory();
    const auto fileName = legalPresetName (name) + kFileExtension;

    // Joined by hand rather than with getChildFile, which reads a leading "~" as a
    // home folder and leading dots as "this folder" or "the parent folder". The
    // cleaned name holds no separators; the check below keeps out anything else.
    const juce::File file (dir.getFullPathName() + juce::File::getSeparatorString() + fileName);

    if (file.getParentDirectory() != dir || file.getFileName() != fileName)
        return {};

    return file;
}

//==============================================================================
void ORVEXPresetManager::rescan()
{
    const juce::ScopedLock sl (lock);
    userPresetNames.clear();

    const auto dir = getPresetDirectory();

    if (dir.getFullPathName().isEmpty() || ! dir.isDirectory())
        return;

    // Only "*.orvex" files are presets; a save in progress writes a ".tmp" file.
    for (const auto& entry : juce::RangedDirectoryIterator (dir, false, juce::String ("*") + kFileExtension,
                                                            juce::File::findFiles))
    {
        const auto name = entry.getFile().getFileNameWithoutExtension();

        if (isDefaultName (name) || factoryPresets.contains (name))
            continue;

        userPresetNames.add (name);
    }

    userPresetNames.sort (true);
}

juce::ValueTree ORVEXPresetManager::buildDefaultState() const
{
    auto tree = parameters.copyState();

    for (auto* p : rangedParameters())
        for (auto child : tree)
            if (child.getProperty (kParamId).toString() == p->paramID)
                child.setProperty (kParamValue, (double) defaultValueOf (*p), nullptr);

    tree.removeProperty ("presetName", nullptr);
    return tree;
}

void ORVEXPresetManager::adoptReference (const juce::ValueTree& tree)
{
    const juce::ScopedLock sl (lock);
    referenceValues.clear();

    for (auto* p : rangedParameters())
    {
        auto reference = defaultValueOf (*p);
        juce::ValueTree child;

        // The parameter tree takes the last child of an ID, so the reference does too.
        for (const auto& c : tree)
            if (c.getProperty (kParamId).toString() == p->paramID)
                child = c;

        float stored = 0.0f;

        if (child.isValid() && readFiniteValue (child.getProperty (kParamValue), stored))
            reference = legalValueOf (*p, stored);

        referenceValues[p->paramID] = reference;
    }
}

void ORVEXPresetManager::writeNameToState()
{
    const juce::ScopedLock sl (lock);
    parameters.state.setProperty ("presetName", currentPresetName, nullptr);
}

void ORVEXPresetManager::captureCurrentAsReference()
{
    const juce::ScopedLock sl (lock);
    referenceValues.clear();

    for (auto* p : rangedParameters())
        referenceValues[p->paramID] = currentValueOf (*p);
}

//==============================================================================
void ORVEXPresetManager::loadDefault()
{
    const juce::ScopedLock sl (lock);
    const auto tree = buildDefaultState();
    parameters.replaceState (tree);
    currentPresetName = "Default";
    adoptReference (tree);
    writeNameToState();
}

void ORVEXPresetManager::loadPreset (const juce::String& name)
{
    const juce::ScopedLock sl (lock);

    if (isDefaultName (name))
    {
        loadDefault();
        return;
    }

    const auto xml = readPresetXml (name);

    if (xml == nullptr)
        return;

    auto tree = withLiveType (juce::ValueTree::fromXml (*xml));

    if (! tree.isValid())
        return;

    fillMissingParametersWithDefaults (tree);
    parameters.replaceState (tree);
    currentPresetName = name;
    adoptReference (tree);
    writeNameToState();
}

std::unique_ptr<juce::XmlElement> ORVEXPresetManager::readPresetXml (const juce::String& name) const
{
    std::unique_ptr<juce::XmlElement> xml;

    if (factoryPresets.contains (name))
    {
        xml = factoryPresets.readXml (name);
    }
    else
    {
        const auto file = getPresetFile (name);

        if (file != juce::File() && file.existsAsFile())
            xml = juce::XmlDocument (file).getDocumentElement();
    }

    if (xml != nullptr && xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return xml;

    return nullptr;
}

void ORVEXPresetManager::fillMissingParametersWithDefaults (juce::ValueTree& tree) const
{
    if (! tree.isValid())
        return;

    for (auto* p : rangedParameters())
    {
        const auto defaultValue = (double) defaultValueOf (*p);
        bool found = false;

        // The framework takes the last child of an ID, so every one is checked.
        for (auto child : tree)
        {
            if (child.getProperty (kParamId).toString() != p->paramID)
                continue;

            found = true;
            float stored = 0.0f;

            if (! readFiniteValue (child.getProperty (kParamValue), stored))
                child.setProperty (kParamValue, defaultValue, nullptr);
        }

        if (! found)
        {
            juce::ValueTree child ("PARAM");
            child.setProperty (kParamId, p->paramID, nullptr);
            child.setProperty (kParamValue, defaultValue, nullptr);
            tree.appendChild (child, nullptr);
        }
    }
}

juce::Result ORVEXPresetManager::savePreset (const juce::String& name)
{
    const juce::ScopedLock sl (lock);
    const auto n = legalPresetName (name);

    if (n.isEmpty())
        return juce::Result::fail ("Please enter a preset name.");

    if (isDefaultName (n))
        return juce::Result::fail ("Default is reserved for the built-in settings.");

    if (factoryPresets.contains (n))
        return juce::Result::fail ("\"" + n + "\" is a factory preset. Please enter another name.");

    const auto dir = getPresetDirectory();

    if (! dir.isDirectory())
    {
        const auto created = dir.createDirectory();

        if (created.failed())
            return created;
    }

    auto state = parameters.copyState();
    state.removeProperty ("presetName", nullptr);

    const auto target = getPresetFile (n);
    const auto xml = state.createXml();

    if (xml == nullptr || target == juce::File())
        return juce::Result::fail ("Could not write preset file.");

    // Written beside the target under a name that is not a preset, then moved over it
    // in one step: an interrupted save leaves the old preset whole and never shows up
    // in the preset list.
    const auto partial = dir.getNonexistentChildFile (n + ".saving", ".tmp", false);
    bool written = false;

    {
        juce::FileOutputStream out (partial);

        if (out.openedOk())
        {
            xml->writeTo (out);
            out.flush();
            written = out.getStatus().wasOk();
        }
    }

    if (! written || ! partial.replaceFileIn (target))
    {
        partial.deleteFile();
        return juce::Result::fail ("Could not write preset file.");
    }

    currentPresetName = n;
    adoptReference (state);
    rescan();
    writeNameToState();
    return juce::Result::ok();
}

bool ORVEXPresetManager::isModified() const
{
    const juce::ScopedLock sl (lock);

    for (auto* p : rangedParameters())
    {
        const auto it = referenceValues.find (p->paramID);

        if (it == referenceValues.end())
            return true;

        if (std::abs (currentValueOf (*p) - it->second) > kModifiedTolerance)
            return true;
    }

    return false;
}

//==============================================================================
void ORVEXPresetManager::restoreFromState()
{
    const juce::ScopedLock sl (lock);
    rescan();

    const auto& state = parameters.state;
    currentPresetName = state.hasProperty ("presetName") ? state.getProperty ("presetName").toString()
                                                         : juce::String ("Default");
    refreshReference();
}

void ORVEXPresetManager::refreshReference()
{
    const juce::ScopedLock sl (lock);

    if (isDefaultName (currentPresetName))
    {
        currentPresetName = "Default";
        adoptReference (buildDefaultState());
        return;
    }

    if (const auto xml = readPresetXml (currentPresetName))
        adoptReference (juce::ValueTree::fromXml (*xml));
    else
        captureCurrentAsReference();
}

//==============================================================================
juce::ValueTree ORVEXPresetManager::copyStateWithPresetName()
{
    const juce::ScopedLock sl (lock);
    writeNameToState();
    return parameters.copyState();
}

bool ORVEXPresetManager::replaceStateFromHost (const juce::XmlElement* xml)
{
    const juce::ScopedLock sl (lock);
    bool replaced = false;

    if (xml != nullptr && xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
    {
        auto tree = withLiveType (juce::ValueTree::fromXml (*xml));

        if (tree.isValid())
        {
            fillMissingParametersWithDefaults (tree);
            parameters.replaceState (tree);
            replaced = true;
        }
    }

    restoreFromState();
    return replaced;
}

juce::String ORVEXPresetManager::getCurrentPresetName() const
{
    const juce::ScopedLock sl (lock);
    return currentPresetName;
}

juce::StringArray ORVEXPresetManager::getUserPresetNames() const
{
    const juce::ScopedLock sl (lock);
    return userPresetNames;
}
