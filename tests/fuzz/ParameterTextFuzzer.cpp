// Any text typed into any parameter: the value read from it is finite and in range,
// or it is the parameter's value unchanged; the value's own text can be made; and the
// values typed are saved by the host and as a preset and read back bit for bit.
// The text reaches the plug-in as a host or a text box hands it over: as a string the
// framework made from UTF-8 that its own (lax) check passed, and as a string it made
// from UTF-16 (a VST3 host's text), where a lone surrogate can stand.
#include <vector>

#include "FuzzPluginSupport.h"

namespace
{
    ORVEXAudioProcessor* processor = nullptr;

    void readEveryParameter (const juce::String& typed, float held)
    {
        using fuzzsupport::require;

        for (auto* id : fuzzplugin::kIds)
        {
            auto* parameter = processor->parameters.getParameter (id);
            parameter->setValue (held);
            const float before = parameter->getValue();

            const float read = parameter->getValueForText (typed);
            require ((std::isfinite (read) && read >= 0.0f && read <= 1.0f) || read == before,
                     "a typed text gives a finite value in range, or leaves the value unchanged");

            if (std::isfinite (read) && read >= 0.0f && read <= 1.0f)
            {
                const float value = parameter->convertFrom0to1 (read);
                require (std::isfinite (value), "the value read converts to a finite raw value");
                parameter->getText (read, 64);
            }
        }
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzplugin::start();
    processor = new ORVEXAudioProcessor();   // one is enough: every run sets every value it saves
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The first byte sets the value each parameter holds while the text is read.
    fuzzsupport::ByteReader reader (data, size);
    const float held = static_cast<float> (reader.byte()) / 255.0f;

    const auto* text = reinterpret_cast<const char*> (data) + (size > 0 ? 1 : 0);
    const int length = static_cast<int> (size > 0 ? size - 1 : 0);

    if (juce::CharPointer_UTF8::isValidString (text, length))
    {
        const auto typed = juce::String::fromUTF8 (text, length);
        readEveryParameter (typed, held);

        // Typed into every parameter, the values are saved and read back as they are held.
        for (auto* id : fuzzplugin::kIds)
        {
            auto* parameter = processor->parameters.getParameter (id);
            parameter->setValueNotifyingHost (parameter->getValueForText (typed));
        }

        fuzzsupport::require (fuzzplugin::nextSavesReadBack (*processor), "typed values are saved and read back the same");
    }

    // The same bytes as UTF-16 code units, up to a zero unit, as a VST3 host's string
    // is taken.
    std::vector<juce::CharPointer_UTF16::CharType> units;

    for (int i = 0; i + 1 < length; i += 2)
    {
        const auto unit = static_cast<juce::CharPointer_UTF16::CharType> (static_cast<uint8_t> (text[i])
                                                                         | (static_cast<uint8_t> (text[i + 1]) << 8));
        if (unit == 0)
            break;

        units.push_back (unit);
    }

    units.push_back (0);
    readEveryParameter (juce::String (juce::CharPointer_UTF16 (units.data())), held);
    return 0;
}
