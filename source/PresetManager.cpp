#include "PresetManager.h"

#include "PresetFolder.h"
#include "SafeXmlReader.h"
#include "TextGate.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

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

            // The parameter tree reads the stored text once more with the framework's own
            // number reader, which adds up the exponent in an int and overflows on a long one.
            // No finite float needs an exponent of more than three digits.
            if (text.fromFirstOccurrenceOf ("e", false, true).trimCharactersAtStart ("+-0").length() > 3)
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

    /** Makes an element and its children mean what the state tree will hold.

        An attribute given twice ends up twice in a tree made from the element: the tree
        reads the first and the XML writer keeps the last, so a value would change on its
        way through a host's project. Only the last is kept, in the place of the first.
        Text between elements means nothing to a state, and a tree cannot hold it.
    */
    void keepLastOfRepeatedAttributes (juce::XmlElement& element)
    {
        const int count = element.getNumAttributes();
        std::map<juce::String, int> slotOfName;
        juce::StringArray names, values;

        for (int i = 0; i < count; ++i)
        {
            const auto& name = element.getAttributeName (i);
            const auto found = slotOfName.find (name);

            if (found == slotOfName.end())
            {
                slotOfName.emplace (name, names.size());
                names.add (name);
                values.add (element.getAttributeValue (i));
            }
            else
            {
                values.set (found->second, element.getAttributeValue (i));
            }
        }

        if (names.size() < count)
        {
            element.removeAllAttributes();

            for (int i = 0; i < names.size(); ++i)
                element.setAttribute (juce::Identifier (names[i]), values[i]);
        }

        element.deleteAllTextElements();

        for (auto* child : element.getChildIterator())
            keepLastOfRepeatedAttributes (*child);
    }
}

//==============================================================================
ORVEXPresetManager::ORVEXPresetManager (juce::AudioProcessorValueTreeState& parametersToUse)
    : parameters (parametersToUse),
      stateType (parametersToUse.state.getType())
{
    const juce::ScopedLock sl (lock);
    rescan();
    loadDefault();
}

juce::Array<juce::RangedAudioParameter*> ORVEXPresetManager::rangedParameters() const
{
    juce::Array<juce::RangedAudioParameter*> result;

    for (auto* p : parameters.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            result.add (ranged);

    return result;
}

juce::ValueTree ORVEXPresetManager::treeFromXml (const juce::XmlElement& xml) const
{
    juce::XmlElement cleaned (xml);
    keepLastOfRepeatedAttributes (cleaned);
    auto tree = juce::ValueTree::fromXml (cleaned);

    if (! tree.isValid() || tree.getType() == stateType)
        return tree;

    // A root tag that differs only in letter case: keep the live state's own type.
    juce::ValueTree renamed (stateType);
    renamed.copyPropertiesAndChildrenFrom (tree, nullptr);
    return renamed;
}

bool ORVEXPresetManager::everySaveReadsBack (const juce::ValueTree& tree, const juce::String& name) const
{
    // A state is taken only when whatever a save writes after it is read back by the same
    // reader: the host's one-line text with its "presetName" and a preset file in its own
    // form. Both grow on the way out (a character becomes a reference such as "&#233;", a
    // short number a double, a missing parameter a child, the name an attribute), and a
    // user can still move every parameter and give the preset any name a preset may have.
    // So the texts are judged with every parameter value and the name at their longest;
    // everything else in the state stays as it is until another state replaces it.
    auto widest = tree.createCopy();

    for (auto child : widest)
        if (parameters.getParameter (child.getProperty (kParamId).toString()) != nullptr)
            child.setProperty (kParamValue, juce::String::repeatedString ("9", kLongestValueCharacters), nullptr);

    // The longest name a preset may get (a legal file name), each character written as
    // the longest reference, unless this name is written longer still.
    const auto longestName = juce::String::repeatedString (juce::String::charToString (0x10ffff), kLongestNameCharacters);
    const auto writtenLength = [] (const juce::String& text)
    {
        juce::XmlElement element ("a");
        element.setAttribute ("n", text);
        return element.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).getNumBytesAsUTF8();
    };

    widest.removeProperty ("presetName", nullptr);
    const auto presetXml = widest.createXml();

    widest.setProperty ("presetName", writtenLength (name) > writtenLength (longestName) ? name : longestName, nullptr);
    const auto hostXml = widest.createXml();

    if (presetXml == nullptr || hostXml == nullptr)
        return false;

    // Written exactly as a host save and a preset save write them.
    juce::MemoryOutputStream hostText, presetText;
    hostXml->writeTo (hostText, juce::XmlElement::TextFormat().singleLine());
    presetXml->writeTo (presetText);

    return SafeXmlReader::parseUtf8 (hostText.getData(), hostText.getDataSize()) != nullptr
        && SafeXmlReader::parseFileBytes (presetText.getData(), presetText.getDataSize()) != nullptr;
}

juce::ValueTree ORVEXPresetManager::filledTreeFromXml (const juce::XmlElement* xml) const
{
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (stateType.toString()))
        return {};

    auto tree = treeFromXml (*xml);
    fillMissingParametersWithDefaults (tree);
    return tree;
}

juce::ValueTree ORVEXPresetManager::readPresetState (const juce::String& name) const
{
    const auto tree = filledTreeFromXml (readPresetXml (name).get());
    return tree.isValid() && everySaveReadsBack (tree, name) ? tree : juce::ValueTree();
}

void ORVEXPresetManager::replaceLiveState (juce::ValueTree tree)
{
    // The current name is the manager's; a host save puts it into its own copy.
    tree.removeProperty ("presetName", nullptr);

    // From here on the tree is the live state, which this thread must not touch again.
    parameters.replaceState (tree);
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
    const auto documents = PresetFolder::findDocumentsFolder();

    if (documents == juce::File())
        return {};

    return documents.getChildFile ("Calvendra")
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

    // Only what loads is listed, by the very check that loading makes: a name that is not
    // text, a FIFO, a device, a dangling link, an unreadable file, or a text that loading
    // refuses (a document type, text after the preset, a state whose saves would not read
    // back) is not. A name is listed only when loading it reads this very file, so
    // "X.ORVEX" or " x .orvex" (which no save writes) are left out.
    for (const auto& name : PresetFolder::listNames (dir, kFileExtension))
    {
        if (isDefaultName (name) || factoryPresets.contains (name) || legalPresetName (name) != name)
            continue;

        if (readPresetState (name).isValid())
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
    currentPresetName = "Default";
    adoptReference (tree);
    replaceLiveState (tree);
}

void ORVEXPresetManager::loadPreset (const juce::String& name)
{
    const juce::ScopedLock sl (lock);

    if (isDefaultName (name))
    {
        loadDefault();
        return;
    }

    const auto tree = readPresetState (name);

    if (! tree.isValid())
        return;

    currentPresetName = name;
    adoptReference (tree);
    replaceLiveState (tree);
}

std::unique_ptr<juce::XmlElement> ORVEXPresetManager::readPresetXml (const juce::String& name) const
{
    std::unique_ptr<juce::XmlElement> xml;

    if (factoryPresets.contains (name))
    {
        xml = factoryPresets.readXml (name);
    }
    else if (const auto file = getPresetFile (name); file != juce::File())
    {
        // A text editor may have saved the file as UTF-16; the reader takes both.
        if (const auto bytes = PresetFolder::readFile (file, PresetFolder::kMaxFileBytes))
            xml = SafeXmlReader::parseFileBytes (bytes->getData(), bytes->getSize());
    }

    if (xml != nullptr && xml->getTagName().equalsIgnoreCase (stateType.toString()))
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

    if (! TextGate::isWellFormed (name))
        return checkNameFitsAFile (name);

    const auto n = legalPresetName (name);

    if (n.isEmpty())
        return juce::Result::fail ("Please enter a preset name.");

    if (isDefaultName (n))
        return juce::Result::fail ("Default is reserved for the built-in settings.");

    if (factoryPresets.contains (n))
        return juce::Result::fail ("\"" + n + "\" is a factory preset. Please enter another name.");

    if (const auto fits = checkNameFitsAFile (name); fits.failed())
        return fits;

    const auto dir = getPresetDirectory();

    if (! dir.isDirectory())
    {
        const auto created = PresetFolder::createFolder (dir);

        if (created.failed())
            return created;
    }

    auto state = parameters.copyState();
    state.removeProperty ("presetName", nullptr);

    const auto target = getPresetFile (n);
    const auto xml = state.createXml();

    if (xml == nullptr || target == juce::File())
        return juce::Result::fail ("Could not write preset file.");

    juce::MemoryOutputStream text;
    xml->writeTo (text);

    if (const auto written = PresetFolder::writeFile (target, text.getData(), text.getDataSize()); written.failed())
        return written;

    currentPresetName = n;
    adoptReference (state);
    rescan();
    return juce::Result::ok();
}

juce::Result ORVEXPresetManager::checkNameFitsAFile (const juce::String& name)
{
    if (! TextGate::isWellFormed (name))
        return juce::Result::fail ("Please use other characters: this name cannot be stored as a file name.");

    // The characters the framework takes out of file names; beyond that it cuts a name
    // to 128 characters, which would save the preset under a name the user never typed.
    const auto legal = legalPresetName (name);

    if (legal != name.removeCharacters ("\"#@,;:<>*^|?\\/").trim())
        return juce::Result::fail ("Please use a shorter name: at most 128 characters.");

    if (legal.getNumBytesAsUTF8() + std::strlen (kFileExtension) > PresetFolder::kMaxFileNameBytes)
        return juce::Result::fail ("Please use a shorter name: this one is too long for a file name.");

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

    if (const auto tree = readPresetState (currentPresetName); tree.isValid())
        adoptReference (tree);
    else
        captureCurrentAsReference();
}

//==============================================================================
juce::ValueTree ORVEXPresetManager::copyStateWithPresetName()
{
    const juce::ScopedLock sl (lock);
    auto state = parameters.copyState();
    state.setProperty ("presetName", currentPresetName, nullptr);
    return state;
}

bool ORVEXPresetManager::replaceStateFromHost (const juce::XmlElement* xml)
{
    const juce::ScopedLock sl (lock);
    bool replaced = false;

    if (const auto tree = filledTreeFromXml (xml); tree.isValid())
    {
        const auto name = tree.hasProperty ("presetName") ? tree.getProperty ("presetName").toString()
                                                          : juce::String ("Default");

        if (everySaveReadsBack (tree, name))
        {
            currentPresetName = name;
            replaceLiveState (tree);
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
