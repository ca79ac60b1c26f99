#include "PresetManager.h"

#include "NumberText.h"
#include "PresetFolder.h"
#include "PresetVerdictCache.h"
#include "SafeXmlReader.h"
#include "TextCase.h"
#include "TextGate.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <locale.h>

namespace
{
    const juce::Identifier kParamId ("id");
    const juce::Identifier kParamValue ("value");

    /** Differences up to this are not a modification (single-precision 1e-4). */
    constexpr float kModifiedTolerance = 9.99999975e-05f;

    /** A stored value as the number it means, when that number is finite and within the
        single-precision range. A text must be a plain decimal number as a whole, read as
        the C library reads it in the C locale (every digit counts); "nan", "inf", other
        text and values beyond the float range are rejected, so they can never reach a
        parameter. */
    bool readFiniteValue (const juce::var& value, double& result)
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

            // In the C locale whatever locale the host has set: under one that writes a decimal
            // comma, strtod would stop at the point of every value a save wrote.
            static const locale_t cLocale = ::newlocale (LC_ALL_MASK, "C", static_cast<locale_t> (nullptr));

            if (cLocale == static_cast<locale_t> (nullptr))
                return false;

            const auto utf8 = text.toStdString();
            char* end = nullptr;
            number = ::strtod_l (utf8.c_str(), &end, cLocale);

            if (end != utf8.c_str() + utf8.size())
                return false;
        }
        else
        {
            return false;
        }

        if (! std::isfinite (number) || std::abs (number) > (double) std::numeric_limits<float>::max())
            return false;

        result = number;
        return true;
    }

    bool readFiniteValue (const juce::var& value, float& result)
    {
        double number = 0.0;

        if (! readFiniteValue (value, number))
            return false;

        result = (float) number;
        return true;
    }

    /** The child of tree that the parameter tree binds to a parameter: the last of its ID. */
    juce::ValueTree childTakenFor (const juce::ValueTree& tree, const juce::String& parameterId)
    {
        juce::ValueTree taken;

        for (const auto& child : tree)
            if (child.getProperty (kParamId).toString() == parameterId)
                taken = child;

        return taken;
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

    /** The float a parameter holds once a state's number for it is taken: the number rounded
        once to a float, then the legal value the parameter keeps of it (a value it holds is
        its own legal value, so it is kept as it is when taken again). */
    float takenValueOf (const juce::RangedAudioParameter& p, double number)
    {
        return legalValueOf (p, static_cast<float> (number));
    }

    /** Gives a child exactly this value. The framework's tree takes two numbers closer than
        2.2e-16 as equal and would keep the old one (1e-16 where 0 is meant); a value of another
        type in between makes it take the new one, in the old one's place. */
    void setValueOf (juce::ValueTree child, const juce::var& value)
    {
        child.setProperty (kParamValue, juce::var(), nullptr);
        child.setProperty (kParamValue, value, nullptr);
    }

    /** The user preset file of that name in the preset folder dir; none for a name that
        could lead anywhere else. */
    juce::File presetFileIn (const juce::File& dir, const juce::String& name)
    {
        const auto fileName = ORVEXPresetManager::legalPresetName (name) + ORVEXPresetManager::kFileExtension;

        // Joined by hand rather than with getChildFile, which reads a leading "~" as a
        // home folder and leading dots as "this folder" or "the parent folder". The
        // cleaned name holds no separators; the check below keeps out anything else.
        const juce::File file (dir.getFullPathName() + juce::File::getSeparatorString() + fileName);

        if (file.getParentDirectory() != dir || file.getFileName() != fileName)
            return {};

        return file;
    }

    /** The tree that an element of a state or preset stands for, with the given type.

        Every attribute becomes a property holding its text exactly as written. The
        framework's own conversion decodes an attribute whose name starts with "base64:"
        as binary data sized by a count in the text itself, so a few bytes could ask for
        any amount of memory, and it writes back only what it decoded; here such an
        attribute is text like any other, and a save writes it as it came.

        An attribute given twice keeps its last value in the place of its first, as the
        XML writer would keep it, so the value read is the value a save writes. Text
        between elements means nothing to a state, and a tree cannot hold it.
    */
    juce::ValueTree treeOf (const juce::XmlElement& element, const juce::Identifier& type)
    {
        juce::ValueTree tree (type);

        for (int i = 0; i < element.getNumAttributes(); ++i)
            tree.setProperty (juce::Identifier (element.getAttributeName (i)), element.getAttributeValue (i), nullptr);

        for (auto* child : element.getChildIterator())
            if (! child->isTextElement())
                tree.appendChild (treeOf (*child, child->getTagName()), nullptr);

        return tree;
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

bool ORVEXPresetManager::fileReadsBackAs (const juce::MemoryOutputStream& text, const juce::ValueTree& state,
                                          const juce::String& name) const
{
    // Read as loading the preset reads it, with the same check.
    const auto xml = SafeXmlReader::parseFileBytes (text.getData(), text.getDataSize());
    const auto tree = filledTreeFromXml (xml.get());

    if (! tree.isValid() || ! everySaveReadsBack (tree, name))
        return false;

    for (auto* p : rangedParameters())
    {
        float meant = 0.0f, read = 0.0f;

        if (! readFiniteValue (childTakenFor (state, p->paramID).getProperty (kParamValue), meant)
            || ! readFiniteValue (childTakenFor (tree, p->paramID).getProperty (kParamValue), read)
            || read != meant)
            return false;
    }

    return true;
}

juce::ValueTree ORVEXPresetManager::filledTreeFromXml (const juce::XmlElement* xml) const
{
    if (xml == nullptr || ! TextCase::equalsIgnoringCase (xml->getTagName(), stateType.toString()))
        return {};

    // A root tag that differs only in letter case gets the live state's own type.
    auto tree = treeOf (*xml, stateType);
    fillMissingParametersWithDefaults (tree);
    return tree;
}

juce::ValueTree ORVEXPresetManager::readPresetState (const juce::String& name) const
{
    return readPresetState (name, getPresetFile (name));
}

juce::ValueTree ORVEXPresetManager::readPresetState (const juce::String& name, const juce::File& userFile) const
{
    std::optional<PresetFolder::FileIdentity> fileRead;
    auto tree = filledTreeFromXml (readPresetXml (name, userFile, fileRead).get());

    if (tree.isValid() && ! everySaveReadsBack (tree, name))
        tree = {};

    // The verdict serves the listing only under the file's own name: a name that merely
    // cleans up to it (" x " for "x.orvex") is judged as the name it is. A file whose
    // identity is not settled yet is judged again next time.
    if (fileRead.has_value() && legalPresetName (name) == name)
        PresetVerdictCache::remember (userFile.getFullPathName(), *fileRead, tree.isValid());

    return tree;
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
    return TextCase::equalsIgnoringCase (name.trim(), "Default");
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
    return presetFileIn (getPresetDirectory(), name);
}

//==============================================================================
void ORVEXPresetManager::rescan()
{
    const juce::ScopedLock sl (lock);
    userPresetNames.clear();
    unjudgedFiles.clear();

    const auto dir = getPresetDirectory();

    if (dir.getFullPathName().isEmpty() || ! dir.isDirectory())
        return;

    // Names and file information only: a host restores states on its main thread and
    // every new instance rescans, so reading every file here would make a project with
    // many presets slow to open. What loads is judged when the list is asked for.
    // A name is kept only when loading it reads this very file, so "X.ORVEX" or
    // " x .orvex" (which no save writes) are left out; a name that is not text, a FIFO,
    // a device, a dangling link or an unreadable file never comes this far.
    for (auto& entry : PresetFolder::listEntries (dir, kFileExtension))
        if (! isDefaultName (entry.name) && ! factoryPresets.contains (entry.name) && legalPresetName (entry.name) == entry.name)
            unjudgedFiles.push_back (std::move (entry));
}

juce::ValueTree ORVEXPresetManager::buildDefaultState() const
{
    auto tree = parameters.copyState();

    for (auto* p : rangedParameters())
        for (auto child : tree)
            if (child.getProperty (kParamId).toString() == p->paramID)
                setValueOf (child, (double) defaultValueOf (*p));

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
        const auto child = childTakenFor (tree, p->paramID);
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
    std::optional<PresetFolder::FileIdentity> fileRead;
    return readPresetXml (name, getPresetFile (name), fileRead);
}

std::unique_ptr<juce::XmlElement> ORVEXPresetManager::readPresetXml (const juce::String& name, const juce::File& userFile,
                                                                      std::optional<PresetFolder::FileIdentity>& fileRead) const
{
    std::unique_ptr<juce::XmlElement> xml;

    if (factoryPresets.contains (name))
    {
        xml = factoryPresets.readXml (name);
    }
    else if (userFile != juce::File())
    {
        // A text editor may have saved the file as UTF-16; the reader takes both.
        if (const auto bytes = PresetFolder::readFile (userFile, PresetFolder::kMaxFileBytes, &fileRead))
            xml = SafeXmlReader::parseFileBytes (bytes->getData(), bytes->getSize());
    }

    if (xml != nullptr && TextCase::equalsIgnoringCase (xml->getTagName(), stateType.toString()))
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

            // The value goes on as the float the parameter will hold, never as the text it
            // came in: the framework would read that text once more with a reader of its own,
            // which stops after 18 digits ("0.000...075e30" would be 0, not 0.75), and, finding
            // the same float, would keep the text, or a double that is not that float, for the
            // next save. So the parameter, its reference and every save hold one float.
            double number = 0.0;
            setValueOf (child, readFiniteValue (child.getProperty (kParamValue), number) ? (double) takenValueOf (*p, number)
                                                                                          : defaultValue);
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

    auto state = copyStateAsSaved();
    state.removeProperty ("presetName", nullptr);

    const auto target = getPresetFile (n);
    const auto xml = state.createXml();

    if (xml == nullptr || target == juce::File())
        return juce::Result::fail ("Could not write preset file.");

    juce::MemoryOutputStream text;
    xml->writeTo (text);

    // Nothing is replaced by a file that would not load as these settings under this name.
    if (! fileReadsBackAs (text, state, n))
        return juce::Result::fail ("Could not save the preset: its file would not load again with these settings, "
                                   "so nothing was written.");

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
    auto state = copyStateAsSaved();
    state.setProperty ("presetName", currentPresetName, nullptr);
    return state;
}

juce::ValueTree ORVEXPresetManager::copyStateAsSaved() const
{
    auto state = parameters.copyState();

    // Each parameter's own float, in place of what the copy holds: the tree may still hold a
    // number within 2.2e-16 of it that it took as the same, and the framework would write
    // the number in the host's locale.
    for (auto* p : rangedParameters())
    {
        const auto held = currentValueOf (*p);
        const auto text = NumberText::storedValue (std::isfinite (held) ? held : defaultValueOf (*p));

        for (auto child : state)
            if (child.getProperty (kParamId).toString() == p->paramID)
                setValueOf (child, text);
    }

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

juce::StringArray ORVEXPresetManager::getUserPresetNames()
{
    const juce::ScopedLock sl (lock);

    if (! unjudgedFiles.empty())
    {
        // Only what loads is listed, by the very check that loading makes (a text that
        // loading refuses, a state whose saves would not read back); a file unchanged
        // since it was last judged keeps its verdict.
        const auto dir = getPresetDirectory();

        for (const auto& entry : unjudgedFiles)
        {
            const auto file = presetFileIn (dir, entry.name);
            const auto known = PresetVerdictCache::find (file.getFullPathName(), entry.identity);

            if (known.has_value() ? *known : readPresetState (entry.name, file).isValid())
                userPresetNames.add (entry.name);
        }

        unjudgedFiles.clear();
        TextCase::sortIgnoringCase (userPresetNames);
    }

    return userPresetNames;
}
