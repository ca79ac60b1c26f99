// Any text typed into any parameter: the value read from it is finite and in range,
// or it is the parameter's value unchanged; and the value's own text can be made.
#include "FuzzPluginSupport.h"

namespace
{
    ORVEXAudioProcessor* processor = nullptr;
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzplugin::start();
    processor = new ORVEXAudioProcessor();   // reading a text changes no state: one is enough
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using fuzzsupport::require;

    // The first byte sets the value each parameter holds while the text is read.
    fuzzsupport::ByteReader reader (data, size);
    const float held = static_cast<float> (reader.byte()) / 255.0f;

    // Typed texts reach the plug-in as Unicode (text boxes, hosts' UTF-16): only valid UTF-8 is text.
    const auto* text = reinterpret_cast<const char*> (data) + (size > 0 ? 1 : 0);
    const int length = static_cast<int> (size > 0 ? size - 1 : 0);
    if (! juce::CharPointer_UTF8::isValidString (text, length))
        return 0;

    const auto typed = juce::String::fromUTF8 (text, length);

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
    return 0;
}
