/*
 * Turns the plug-in's parameters into engine settings, converts them to and from text, and saves
 * and restores them as the host's state blob. processBlock reads the parameters through cached
 * atomic pointers, puts defaults in place of values that are not finite, sets up the engine and
 * only then runs the audio in place. It also publishes the delay in effect in atomics, from which
 * getTailLengthSeconds works out the tail while SYNC is on. Typed text passes a gate, then a
 * parser that answers NaN for "no number", and the parameter then keeps its value. Audio needs an
 * earlier prepareToPlay with a usable sample rate; until then blocks come out silent.
 */
#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "NumberText.h"
#include "SafeXmlReader.h"
#include "TextCase.h"
#include "TextGate.h"

#include <cmath>
#include <limits>

namespace
{
    // The parsers' shared sign for "nothing usable". It survives scaling and negation, so they can
    // compute on without testing, and TypedFloatParameter catches it at the end with isfinite.
    constexpr float kNotANumber = std::numeric_limits<float>::quiet_NaN();

    /** True when the number at the start of text, read as the framework reads it, has an
        exponent of more than six digits; negative tells whether the exponent is negative.
        The framework adds up the exponent in an int, which overflows on a long one.
    */
    bool hasOversizedExponent (const juce::String& text, bool& negative)
    {
        // The walk has to follow the framework's own grammar step by step: white space, one sign,
        // digits with at most one point, then the exponent. If the two disagreed, a long exponent
        // could slip past.
        auto p = text.getCharPointer().findEndOfWhitespace();

        if (*p == '+' || *p == '-')
            ++p;

        bool anyDigit = false;

        // A second point ends the number, so "1.2.3e9999999" stops after "1.2" and has no exponent
        // to count, while ".5e9" goes on to its exponent.
        for (bool point = false;; ++p)
        {
            if (p.isDigit())
                anyDigit = true;
            else if (*p == '.' && ! point)
                point = true;
            else
                break;
        }

        // The output flag stays unwritten on this path, so callers must give it a value
        // beforehand.
        if (! anyDigit || (*p != 'e' && *p != 'E'))
            return false;

        // The increment steps over the "e" first; a sign found there is only noted here and is
        // skipped by the next test.
        negative = *++p == '-';

        if (*p == '+' || *p == '-')
            ++p;

        // Leading zeros add nothing to the exponent's size: "1e0000005" counts as one digit and is
        // left to the framework.
        while (*p == '0')
            ++p;

        int digits = 0;

        for (; p.isDigit(); ++p)
            ++digits;

        // Six digits reach 999999 at most, which an int holds with ease. "1e-1234567" has seven
        // and is reported, with negative set.
        return digits > 6;
    }

    /** The number at the start of a text, as the framework reads it; NaN when it is not finite.
        An exponent too long for the framework's reader gives no finite number when it is
        positive, and 0 when it is negative, so such a text never reaches that reader.
    */
    float finiteNumberOf (const juce::String& text)
    {
        bool negativeExponent = false;

        // "1e-1234567" is too small to tell from 0, and "1e1234567" is too large for a float, so
        // the answer is known without reading the digits before the exponent.
        if (hasOversizedExponent (text, negativeExponent))
            return negativeExponent ? 0.0f : kNotANumber;

        // A short exponent can still leave the float range: "1e39" comes back as infinity and is
        // turned into NaN here.
        const float number = text.getFloatValue();
        return std::isfinite (number) ? number : kNotANumber;
    }

    /** A float parameter whose typed text, when it is not well-formed or gives no finite
        number, leaves the value unchanged. Hosts and text boxes both read typed values
        through getValueForText, and a host's text may be anything.
    */
    class TypedFloatParameter final : public juce::AudioParameterFloat
    {
    public:
        // The base class is initialised before the member, so its attributes take their copy of
        // textToValue before the move empties it. Swapping copy and move would hand the base an
        // empty function.
        TypedFloatParameter (const juce::ParameterID& id, const juce::String& parameterName,
                             juce::NormalisableRange<float> valueRange, float defaultValue,
                             const juce::AudioParameterFloatAttributes& attributes,
                             std::function<float (const juce::String&)> textToValue)
            : juce::AudioParameterFloat (id, parameterName, valueRange, defaultValue,
                                         attributes.withValueFromStringFunction (textToValue)),
              parse (std::move (textToValue))
        {
        }

    private:
        // Answers in the normalised 0 to 1 scale, whereas parse answers in the parameter's own
        // units.
        float getValueForText (const juce::String& text) const override
        {
            // The gate runs first so that parse never sees a malformed text. The free parsers
            // below repeat the check because they can also be called directly.
            const float parsed = TextGate::isWellFormed (text) ? parse (text) : kNotANumber;
            // The conversion limits the number to the range first: "150 %" parses to 1.5 and ends
            // as 1.0 on a 0 to 1 parameter.
            if (std::isfinite (parsed))
                return convertTo0to1 (parsed);

            // AudioParameterFloat makes getValue private, so the call goes through the base class,
            // where it is public. Handing back the current normalised value turns the caller's set
            // into no change.
            return static_cast<const juce::AudioProcessorParameter&> (*this).getValue();
        }

        // A copy of its own, because the one given to the base class through the attributes is out
        // of reach here. Any result that is not finite means the text is refused.
        std::function<float (const juce::String&)> parse;
    };

    /** A switch that reads typed texts as the framework's switches do ("on", "yes", "true",
        "off", "no", "false", else a whole number), once the text has passed the text gate;
        a text that does not pass leaves the value unchanged. */
    class TypedBoolParameter final : public juce::AudioParameterBool
    {
    public:
        using juce::AudioParameterBool::AudioParameterBool;

    private:
        float getValueForText (const juce::String& text) const override
        {
            if (! TextGate::isWellFormed (text))
                return static_cast<const juce::AudioProcessorParameter&> (*this).getValue();

            const auto lower = TextCase::toLowerCase (text);

            // The whole text has to match: "on!" equals none of the words, falls through to the
            // digit scan and gives off.
            for (auto* on : { "on", "yes", "true" })
                if (lower == on)
                    return 1.0f;

            for (auto* off : { "off", "no", "false" })
                if (lower == off)
                    return 0.0f;

            // Else a whole number with any sign, on when it is not zero. Read here rather
            // than by the framework's integer reader (the C library's atoi), whose result for
            // a number beyond the int range is undefined: glibc cuts it to 32 bits,
            // "4294967296" to 0.
            auto t = text.getCharPointer().findEndOfWhitespace();

            // Just one sign is skipped, and it has no say in the result: "-3" is on and "-0" is
            // off.
            if (*t == '-' || *t == '+')
                ++t;

            // The first non-zero digit settles it, so no number is ever built up and none can
            // overflow. "007" is on at its third digit; "0.5" stops at the point and is off.
            for (; *t >= '0' && *t <= '9'; ++t)
                if (*t != '0')
                    return 1.0f;

            return 0.0f;
        }
    };

    /** A choice that reads a typed text as its label, as the framework's choices do, once
        the text has passed the text gate; a text that does not pass leaves the value unchanged. */
    class TypedChoiceParameter final : public juce::AudioParameterChoice
    {
    public:
        using juce::AudioParameterChoice::AudioParameterChoice;

    private:
        float getValueForText (const juce::String& text) const override
        {
            if (! TextGate::isWellFormed (text))
                return static_cast<const juce::AudioProcessorParameter&> (*this).getValue();

            // The match is case-sensitive. An unknown label gives index -1, which the conversion
            // limits to the first choice; "DARK", index 2 of the four tones, gives 2/3.
            return convertTo0to1 (static_cast<float> (choices.indexOf (text)));
        }
    };

    using Attributes = juce::AudioParameterFloatAttributes;

    // toText and fromText both work in the parameter's own units. They should undo each other to
    // within display rounding, since a text box shows the one and feeds the edited result to the
    // other. The 1 in the ID is the framework's version hint.
    std::unique_ptr<juce::RangedAudioParameter> makeFloat (const char* id, const char* name,
                                                           juce::NormalisableRange<float> range, float defaultValue,
                                                           juce::String (*toText) (float, int),
                                                           float (*fromText) (const juce::String&),
                                                           bool automatable = true)
    {
        return std::make_unique<TypedFloatParameter> (juce::ParameterID { id, 1 }, name, range, defaultValue,
                                                      Attributes().withStringFromValueFunction (toText)
                                                                  .withAutomatable (automatable),
                                                      fromText);
    }

    std::unique_ptr<juce::RangedAudioParameter> makeBool (const char* id, const char* name, bool defaultValue,
                                                          bool automatable)
    {
        return std::make_unique<TypedBoolParameter> (juce::ParameterID { id, 1 }, name, defaultValue,
                                                           juce::AudioParameterBoolAttributes().withAutomatable (automatable));
    }

    // defaultIndex counts from 0 in the order of choices, and that order is also what processBlock
    // gets back as the raw value.
    std::unique_ptr<juce::RangedAudioParameter> makeChoice (const char* id, const char* name,
                                                            const juce::StringArray& choices, int defaultIndex,
                                                            bool automatable)
    {
        return std::make_unique<TypedChoiceParameter> (juce::ParameterID { id, 1 }, name, choices, defaultIndex,
                                                             juce::AudioParameterChoiceAttributes().withAutomatable (automatable));
    }

    /** A raw parameter value, or the parameter's default when a host has left it not finite. */
    float rawOrDefault (const std::atomic<float>* value, float defaultValue) noexcept
    {
        // Relaxed order is enough because each value stands alone: no other data is published
        // through it.
        const float v = value->load (std::memory_order_relaxed);
        return std::isfinite (v) ? v : defaultValue;
    }

    // Switches are stored as floats, and the middle value 0.5 counts as on.
    bool isOn (float rawValue) noexcept { return rawValue >= 0.5f; }

    /** Nearest integer, halves to even, as the host-facing choices round. */
    int nearestIndex (float value, int lo, int hi) noexcept
    {
        // 2.5 gives 2 and 3.5 gives 4. The limits are applied to the double, before the cast,
        // because casting a number beyond the int range is undefined. NaN would pass both
        // comparisons, so callers clean the value with rawOrDefault first.
        const double n = std::nearbyint (static_cast<double> (value));
        return n < lo ? lo : (n > hi ? hi : static_cast<int> (n));
    }
}

//==============================================================================
// How far the modelled feedback loop's gain exceeds the repeats law, per tone and quality.
namespace hosttail
{
    /** A delay in seconds and how far the loop gain there exceeds the repeats law, in dB. */
    struct Pair
    {
        // Has to be above zero and rise strictly through a table: the lookup searches in order and
        // takes logarithms of ratios of neighbouring delays.
        double delay;
        double excessDb;
    };

    // A view of one table, so that tables of different lengths can share an array. It owns nothing
    // and relies on the tables being static.
    struct Row
    {
        const Pair* pairs;
        int count;
    };

    // Outside its first and last delay a table is held flat, so 0.01 s reads as 0.02 s and 1 s
    // reads as 0.3 s.
    constexpr Pair kLoopGainExcess[] = {
        { 0.02, 0.08 },
        { 0.2, 0.08 },
        { 0.25, 0.09 },
        { 0.3, 0.09 },
    };
    // The Light tables serve the setting with HQ off. They have their own delay grids, so entries
    // at the same position in two tables need not belong to the same delay.
    constexpr Pair kLoopGainExcessLight[] = {
        { 0.02, 0.1 },
        { 0.2, 0.1 },
        { 0.225, 0.12 },
        { 0.25, 0.27 },
        { 0.275, 0.27 },
        { 0.3, 0.43 },
    };
    constexpr Pair kLoopGainExcessDark[] = {
        { 0.02, 0.08 },
        { 0.025, 0.08 },
        { 0.03, 0.08 },
        { 0.035, 0.08 },
        { 0.04, 0.08 },
        { 0.045, 0.08 },
        { 0.05, 0.08 },
        { 0.06, 0.08 },
        { 0.068, 0.08 },
        { 0.076, 0.08 },
        { 0.088, 0.08 },
        { 0.1, 0.08 },
        { 0.112, 0.09 },
        { 0.125, 0.08 },
        { 0.137, 0.08 },
        { 0.15, 0.08 },
        { 0.175, 0.08 },
        { 0.2, 0.09 },
        { 0.225, 0.08 },
        { 0.25, 0.09 },
        { 0.275, 0.09 },
        { 0.3, 0.22 },
    };
    constexpr Pair kLoopGainExcessDarkLight[] = {
        { 0.02, 0.09 },
        { 0.025, 0.09 },
        { 0.03, 0.09 },
        { 0.035, 0.09 },
        { 0.04, 0.09 },
        { 0.045, 0.09 },
        { 0.05, 0.09 },
        { 0.06, 0.09 },
        { 0.068, 0.09 },
        { 0.076, 0.09 },
        { 0.088, 0.09 },
        { 0.1, 0.09 },
        { 0.112, 0.1 },
        { 0.125, 0.09 },
        { 0.137, 0.09 },
        { 0.15, 0.09 },
        { 0.175, 0.09 },
        { 0.2, 0.12 },
        { 0.225, 0.2 },
        { 0.25, 0.15 },
        { 0.275, 0.23 },
        { 0.3, 0.34 },
    };
    // Close neighbours such as 0.14849 and 0.14851 carry the same excess, so the curve is level
    // between them. They are still distinct delays, which keeps the interpolation's divisor away
    // from zero.
    constexpr Pair kLoopGainExcessBright[] = {
        { 0.02, 0.05 },
        { 0.025, 0.05 },
        { 0.03, 0.05 },
        { 0.035, 0.05 },
        { 0.04, 0.05 },
        { 0.045, 0.05 },
        { 0.05, 0.05 },
        { 0.06, 0.05 },
        { 0.068, 0.05 },
        { 0.076, 0.05 },
        { 0.088, 0.06 },
        { 0.1, 0.06 },
        { 0.112, 0.08 },
        { 0.125, 0.09 },
        { 0.137, 0.1 },
        { 0.14849, 0.11 },
        { 0.14851, 0.11 },
        { 0.15, 0.1 },
        { 0.15899, 0.1 },
        { 0.15901, 0.1 },
        { 0.17349, 0.1 },
        { 0.17351, 0.1 },
        { 0.175, 0.09 },
        { 0.18649, 0.09 },
        { 0.18651, 0.09 },
        { 0.19849, 0.08 },
        { 0.19851, 0.08 },
        { 0.2, 0.08 },
        { 0.21099, 0.08 },
        { 0.21101, 0.08 },
        { 0.22249, 0.08 },
        { 0.22251, 0.08 },
        { 0.225, 0.08 },
        { 0.23499, 0.08 },
        { 0.23501, 0.08 },
        { 0.24499, 0.08 },
        { 0.24501, 0.08 },
        { 0.25, 0.08 },
        { 0.26249, 0.08 },
        { 0.26251, 0.08 },
        { 0.275, 0.07 },
        { 0.27649, 0.07 },
        { 0.27651, 0.07 },
        { 0.28999, 0.07 },
        { 0.29001, 0.07 },
        { 0.3, 0.07 },
    };
    // The excess does not simply rise with the delay: it is 0.24 at 0.1 s, 0.21 at 0.125 s and 0.3
    // at 0.15 s. The lookup may assume order in the delays only.
    constexpr Pair kLoopGainExcessBrightLight[] = {
        { 0.02, 0.1 },
        { 0.025, 0.1 },
        { 0.03, 0.1 },
        { 0.035, 0.1 },
        { 0.04, 0.1 },
        { 0.045, 0.1 },
        { 0.05, 0.1 },
        { 0.06, 0.1 },
        { 0.068, 0.1 },
        { 0.076, 0.11 },
        { 0.088, 0.15 },
        { 0.1, 0.24 },
        { 0.112, 0.22 },
        { 0.125, 0.21 },
        { 0.137, 0.22 },
        { 0.14849, 0.3 },
        { 0.14851, 0.3 },
        { 0.15, 0.3 },
        { 0.15899, 0.32 },
        { 0.15901, 0.32 },
        { 0.17349, 0.37 },
        { 0.17351, 0.37 },
        { 0.175, 0.37 },
        { 0.18649, 0.37 },
        { 0.18651, 0.37 },
        { 0.19849, 0.27 },
        { 0.19851, 0.27 },
        { 0.2, 0.27 },
        { 0.21099, 0.32 },
        { 0.21101, 0.32 },
        { 0.22249, 0.32 },
        { 0.22251, 0.32 },
        { 0.225, 0.32 },
        { 0.23499, 0.35 },
        { 0.23501, 0.35 },
        { 0.24499, 0.43 },
        { 0.24501, 0.43 },
        { 0.25, 0.43 },
        { 0.26249, 0.43 },
        { 0.26251, 0.43 },
        { 0.275, 0.38 },
        { 0.27649, 0.45 },
        { 0.27651, 0.45 },
        { 0.28999, 0.59 },
        { 0.29001, 0.59 },
        { 0.3, 0.59 },
    };
    // Takes the table by reference to array, so the length is deduced and cannot drift from the
    // table when entries are added or removed.
    template <size_t N>
    constexpr Row row (const Pair (&pairs)[N]) { return { pairs, static_cast<int> (N) }; }

    /** HQ quality, indexed by tone; CLEAR and WARM share one curve. */
    constexpr Row kExcessTables[4] = { row (kLoopGainExcess), row (kLoopGainExcess),
                                       row (kLoopGainExcessDark), row (kLoopGainExcessBright) };

    /** Normal quality, indexed by tone. */
    constexpr Row kExcessTablesLight[4] = { row (kLoopGainExcessLight), row (kLoopGainExcessLight),
                                            row (kLoopGainExcessDarkLight), row (kLoopGainExcessBrightLight) };
}

// Looks up the excess in dB for a delay, interpolating between the two tabulated delays around it.
// getTailLengthSeconds adds the result to the repeats law's gain.
double hostTailExcessDb (double delaySeconds, int toneIndex, bool hq)
{
    // The tone is limited to 0 to 3, the size of both row arrays, so an odd index picks an end row
    // and never reads outside.
    const auto& row = (hq ? hosttail::kExcessTables : hosttail::kExcessTablesLight)[juce::jlimit (0, 3, toneIndex)];
    const auto* p = row.pairs;
    const int n = row.count;

    // The two end tests also guarantee that the code below sees a delay strictly inside the table,
    // hence a positive one for the logarithm.
    if (delaySeconds <= p[0].delay)
        return p[0].excessDb;
    if (delaySeconds >= p[n - 1].delay)
        return p[n - 1].excessDb;

    int k = 0;
    // Stopping at n - 2 keeps p[k + 1] inside the table.
    while (k < n - 2 && delaySeconds > p[k + 1].delay)
        ++k;

    // Linear in the logarithm of the delay. With HQ off, CLEAR and 0.2375 s, k stops at 2: log
    // (0.2375 / 0.225) / log (0.25 / 0.225) is 0.513, so the result is 0.12 + 0.15 * 0.513, about
    // 0.197 dB.
    return p[k].excessDb + (p[k + 1].excessDb - p[k].excessDb)
                               * std::log (delaySeconds / p[k].delay) / std::log (p[k + 1].delay / p[k].delay);
}

//==============================================================================
juce::String percentToText (float value, int)
{
    // Rounds to whole percents, 0.256 to "26 %", so text read back can differ from the value by up
    // to half a percent.
    return juce::String (juce::roundToInt (value * 100.0f)) + " %";
}

float textToPercent (const juce::String& text)
{
    if (! TextGate::isWellFormed (text))
        return kNotANumber;

    // The reader stops at the first character that is no part of the number, so "50 %" and "50"
    // both give 0.5. No limit is applied here; the parameter's range does that.
    return finiteNumberOf (text) * 0.01f;
}

juce::String focusToText (float value, int)
{
    // Amounts this small would round to 0 %, and a side name with 0 % would mislead: -0.004 shows
    // as "STEREO", not as "MID 0 %".
    if (std::abs (value) < 0.005f)
        return "STEREO";

    return juce::String (value < 0.0f ? "MID " : "SIDE ") + juce::String (juce::roundToInt (std::abs (value) * 100.0f)) + " %";
}

float textToFocus (const juce::String& text)
{
    if (! TextGate::isWellFormed (text))
        return kNotANumber;

    // The word outweighs any digits beside it: "stereo 40" is still the centre.
    if (TextCase::containsIgnoringCase (text, "stereo"))
        return 0.0f;

    // Keeping digits and points alone lets the number be found behind the word: "MID 30 %" becomes
    // "30", then 0.3, then -0.3 below. Signs are dropped too, so the side comes from the word and
    // defaults to SIDE.
    const float amount = finiteNumberOf (text.retainCharacters ("0123456789.")) * 0.01f;
    return TextCase::containsIgnoringCase (text, "mid") ? -amount : amount;
}

juce::String delayToText (float value, int)
{
    // The delay falls from 1600 ms at 0 to 1 ms at 1; at 0.5 it is about 76.2 ms. A negative value
    // is caught first because pow of a negative base with a fractional exponent is NaN.
    const float ms = value < 0.0f ? 1600.0f
                                  : std::pow (0.000625f, std::pow (value < 1.0f ? value : 1.0f, 1.277f)) * 1.6f * 1000.0f;
    return NumberText::fixed (ms, 1) + " ms";
}

float textToDelay (const juce::String& text)
{
    if (! TextGate::isWellFormed (text))
        return kNotANumber;

    // The number is taken as milliseconds whatever unit follows it, and 0.001 turns it into the
    // seconds that rateForDelaySeconds expects.
    const float ms = finiteNumberOf (text);
    return std::isfinite (ms) ? rateForDelaySeconds (ms * 0.001f) : kNotANumber;
}

juce::String inputRefToText (float value, int)
{
    return "0 dBFS = " + NumberText::fixed (value, 2) + " dBu";
}

float textToInputRef (const juce::String& text)
{
    if (! TextGate::isWellFormed (text))
        return kNotANumber;

    // The displayed text begins with a number of its own, the 0 of "0 dBFS". Reading after the
    // last "=" turns "0 dBFS = 4.00 dBu" into 4; a bare "4" is read whole.
    const auto number = text.containsChar ('=') ? text.fromLastOccurrenceOf ("=", false, false) : text;
    return finiteNumberOf (number);
}

float linearFrom0To1 (float rangeStart, float rangeEnd, float proportion)
{
    return rangeStart + (rangeEnd - rangeStart) * proportion;
}

// The inverse of linearFrom0To1; the two have to change together. The range's ends must differ, or
// this divides by zero.
float linearTo0To1 (float rangeStart, float rangeEnd, float value)
{
    return (value - rangeStart) / (rangeEnd - rangeStart);
}

// Adapts the one-argument snap to the three-argument form a NormalisableRange calls. The range's
// ends are ignored, and the single argument below selects the other overload, so this does not
// call itself.
float snapInputReference (float, float, float value)
{
    return snapInputReference (value);
}

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout ORVEXAudioProcessor::createParameterLayout()
{
    using Range = juce::NormalisableRange<float>;

    // A label's position becomes the division's index, which processBlock uses to look up
    // TempoSync::kQuarterNotes. Labels and note lengths must therefore stay in the same order.
    juce::StringArray divisions;
    for (auto label : TempoSync::kLabels)
        divisions.add (juce::String (label.data(), label.size()));

    // snapInputReference is overloaded, so the cast is needed to say which one the range should
    // take.
    const Range inputRefRange (ParameterLaws::kInputRefMinDbu, ParameterLaws::kInputRefMaxDbu,
                               linearFrom0To1, linearTo0To1,
                               static_cast<float (*) (float, float, float)> (snapInputReference));

    // The IDs have to match the strings in the constructor, and the defaults are repeated as
    // fallbacks in processBlock and getTailLengthSeconds: change them together. The order here is
    // the order in which the parameters are registered with the host.
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> list;
    list.push_back (makeFloat ("eLevel", "Level", Range (0.0f, 1.0f), 0.5f, percentToText, textToPercent));
    list.push_back (makeFloat ("dryMix", "Dry Mix", Range (0.0f, 1.0f), 1.0f, percentToText, textToPercent));
    list.push_back (makeFloat ("msFocus", "M/S Focus", Range (-1.0f, 1.0f), 0.0f, focusToText, textToFocus));
    list.push_back (makeFloat ("intensity", "Repeats", Range (0.0f, 1.0f), 0.0f, percentToText, textToPercent));
    list.push_back (makeFloat ("repeatRate", "Time", Range (0.0f, 1.0f), 0.5f, delayToText, textToDelay));
    list.push_back (makeBool ("sync", "Sync", false, true));
    list.push_back (makeBool ("darkDry", "Filter Mode", false, false));
    list.push_back (makeChoice ("division", "Division", divisions, 2, true));
    list.push_back (makeBool ("pingPong", "Pingpong", false, false));
    list.push_back (makeBool ("hq", "HQ", true, false));
    list.push_back (makeFloat ("inputRefDbu", "Input Reference", inputRefRange, ParameterLaws::kInputRefDefaultDbu,
                               inputRefToText, textToInputRef, false));
    list.push_back (makeChoice ("tone", "Tone", { "CLEAR", "WARM", "DARK", "BRIGHT" }, 1, false));

    // The list holds unique_ptrs, which cannot be copied, so the iterators move them into the
    // layout.
    return { std::make_move_iterator (list.begin()), std::make_move_iterator (list.end()) };
}

//==============================================================================
ORVEXAudioProcessor::ORVEXAudioProcessor()
    : juce::AudioProcessor (BusesProperties().withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                             .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMS", createParameterLayout())
{
    // Looked up once so that the audio thread needs no search by string. The pointers stay valid
    // as long as parameters lives. An unknown ID would give null, which rawOrDefault would then
    // dereference.
    eLevelValue = parameters.getRawParameterValue ("eLevel");
    dryMixValue = parameters.getRawParameterValue ("dryMix");
    msFocusValue = parameters.getRawParameterValue ("msFocus");
    intensityValue = parameters.getRawParameterValue ("intensity");
    repeatRateValue = parameters.getRawParameterValue ("repeatRate");
    syncValue = parameters.getRawParameterValue ("sync");
    darkDryValue = parameters.getRawParameterValue ("darkDry");
    divisionValue = parameters.getRawParameterValue ("division");
    pingPongValue = parameters.getRawParameterValue ("pingPong");
    hqValue = parameters.getRawParameterValue ("hq");
    inputRefDbuValue = parameters.getRawParameterValue ("inputRefDbu");
    toneValue = parameters.getRawParameterValue ("tone");
}

ORVEXAudioProcessor::~ORVEXAudioProcessor() = default;

const juce::String ORVEXAudioProcessor::getName() const { return "ORVEX"; }

void ORVEXAudioProcessor::prepareToPlay (double sampleRate, int)
{
    // A host that hands over no usable rate keeps the last good preparation (or silence).
    if (! (std::isfinite (sampleRate) && sampleRate > 0.0))
        return;

    // Written only after the rate has passed the check, so a value above zero tells processBlock
    // that the engine has been prepared.
    preparedSampleRate = sampleRate;

    engine.prepareChains (sampleRate);
    // Each channel has its own seed, so the two do not run the same sequence. Seed and state are
    // set alike, which makes every preparation start from the same point.
    engine.delayL.line.noiseSeed = engine.delayL.line.noiseState = 0x409AC756u;
    engine.delayR.line.noiseSeed = engine.delayR.line.noiseState = 0xE2C34D9Du;

    // Every chain comes out of preparation on tone 1: re-apply the stored tone.
    const int storedTone = engine.routIndex;
    // The index is first made to say what the chains are really on, then the setter moves them to
    // the stored tone. storedTone has to be read before this line overwrites it.
    engine.routIndex = 1;
    engine.setBbdRoutIndex (storedTone);

    // Gives the step per sample for a ramp from 0 to 1 over the given number of samples: 10 ms at
    // 48000 Hz is 480 samples, a step of 1/480. The lower limit of one sample keeps the step from
    // exceeding 1 at very low rates.
    const auto stepFor = [] (double product) { return 1.0f / std::max (1.0f, static_cast<float> (product)); };
    engine.darkDryStep = stepFor (sampleRate * 0.01);
    engine.msFocusStep = stepFor (sampleRate * 0.01);
    engine.rampStep = stepFor (sampleRate * static_cast<double> (0.01f));

    // Hands the engine its own stored settings, so preparation takes in no new parameter values;
    // those arrive with the next block. The reset comes last, after the seeds, the steps and the
    // settings are in place.
    engine.setParameters (engine.eLevel, engine.intensity, engine.repeatRate, engine.dryMixTarget,
                          engine.darkDry, engine.msFocus, engine.pingPong, engine.hq);
    engine.reset();
}

void ORVEXAudioProcessor::releaseResources() {}

// Meant for processBlock, since a play head's position is valid only during that call.
float ORVEXAudioProcessor::secondsPerQuarterNote() const
{
    // Stays in force when there is no play head, no position or no tempo in it.
    float bpm = 120.0f;
    if (auto* hostPlayHead = getPlayHead())
        if (auto position = hostPlayHead->getPosition())
            if (auto tempo = position->getBpm())
                bpm = static_cast<float> (*tempo);

    // A tempo of zero, below zero or not finite gives 0.5 s, the same 120 bpm as the missing
    // tempo, so the caller never multiplies by infinity.
    return (std::isfinite (bpm) && bpm > 0.0f) ? 60.0f / bpm : 0.5f;
}

void ORVEXAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // A decaying feedback signal drifts into denormal numbers, which many processors handle very
    // slowly; they are flushed to zero until this function returns.
    juce::ScopedNoDenormals noDenormals;

    if (preparedSampleRate <= 0.0)
    {
        // Never prepared with a usable rate: the engine has no buffers yet.
        buffer.clear();
        return;
    }

    // The flag lets later blocks skip this reset, which would otherwise wipe the echoes at every
    // block.
    if (! engineReady)
    {
        engine.reset();
        engineReady = true;
    }

    // One read per parameter, so a change from the host in mid-block takes effect with the next
    // block and never halfway through this one.
    const float eLevel = rawOrDefault (eLevelValue, 0.5f);
    const float dryMix = rawOrDefault (dryMixValue, 1.0f);
    const float msFocus = rawOrDefault (msFocusValue, 0.0f);
    const float intensity = rawOrDefault (intensityValue, 0.0f);
    const float repeatRate = rawOrDefault (repeatRateValue, 0.5f);
    const float sync = rawOrDefault (syncValue, 0.0f);
    const float darkDry = rawOrDefault (darkDryValue, 0.0f);
    const float division = rawOrDefault (divisionValue, 2.0f);
    const float pingPong = rawOrDefault (pingPongValue, 0.0f);
    const float hq = rawOrDefault (hqValue, 1.0f);
    const float inputRefDbu = rawOrDefault (inputRefDbuValue, ParameterLaws::kInputRefDefaultDbu);
    const float tone = rawOrDefault (toneValue, 1.0f);

    // The power is computed only when the reference has changed. An offset of 6 dB gives a gain of
    // about 1.995.
    if (inputRefDbu != engine.lastInputRefDbu || std::isnan (engine.lastInputRefDbu))
    {
        engine.lastInputRefDbu = inputRefDbu;
        const float offsetDb = inputOffsetDb (inputRefDbu);
        engine.inputGainTarget = static_cast<float> (std::pow (10.0, static_cast<double> (offsetDb) / 20.0));
    }

    engine.setBbdRoutIndex (nearestIndex (tone, 0, 3));
    engine.setParameters (eLevel, intensity, repeatRate, dryMix, isOn (darkDry), msFocus, isOn (pingPong), isOn (hq));

    float delaySeconds;
    if (isOn (sync))
    {
        // The limits are those of the division table, indices 0 to 19.
        const int index = nearestIndex (division, 0, 19);
        delaySeconds = secondsPerQuarterNote() * TempoSync::kQuarterNotes[static_cast<size_t> (index)];
        // Comes after setParameters, which was given the TIME knob's rate, so that the synced
        // delay is the last one the engine hears.
        engine.setDelayTime (delaySeconds);
        // Written only while SYNC is on, so it still holds the last synced delay after SYNC goes
        // off; currentDelaySeconds moves on to the knob's delay.
        lastSyncedDelaySeconds.store (ParameterLaws::clampDelaySeconds (delaySeconds), std::memory_order_relaxed);
    }
    else
    {
        // No setDelayTime here: the engine already has the rate from setParameters, and the
        // seconds are needed just for publishing.
        delaySeconds = delaySecondsForRate (repeatRate);
    }

    currentDelaySeconds.store (ParameterLaws::clampDelaySeconds (delaySeconds), std::memory_order_relaxed);

    const int channels = buffer.getNumChannels();
    const int samples = buffer.getNumSamples();
    // Tested this late on purpose of order: an empty block still passes its parameters to the
    // engine and updates the published delay.
    if (channels <= 0 || samples <= 0)
        return;

    // Works in place. With more than two channels only the first two are processed, though
    // isBusesLayoutSupported admits just mono and stereo.
    if (channels == 1)
        engine.processMono (buffer.getWritePointer (0), samples);
    else
        engine.processStereo (buffer.getWritePointer (0), buffer.getWritePointer (1), samples);
}

double ORVEXAudioProcessor::getTailLengthSeconds() const
{
    // With SYNC on the delay depends on the host's tempo, which cannot be asked for here, so the
    // last block's delay is used. With SYNC off it comes straight from the knob and is right even
    // when no audio is running.
    const float t = rawOrDefault (syncValue, 0.0f) >= 0.5f ? currentDelaySeconds.load (std::memory_order_relaxed)
                                                           : delaySecondsForRate (rawOrDefault (repeatRateValue, 0.5f));
    const double d = static_cast<double> (ParameterLaws::clampDelaySeconds (t));
    const int toneIndex = nearestIndex (rawOrDefault (toneValue, 1.0f), 0, 3);
    const bool hq = ! (rawOrDefault (hqValue, 1.0f) < 0.5f);

    const double excessDb = hostTailExcessDb (d, toneIndex, hq);
    const double repeatGain = repeatGainForIntensity (rawOrDefault (intensityValue, 0.0f));

    // Loop gain per repeat, with a 0.12 dB margin over the tabulated excess.
    const double g = std::pow (10.0, (excessDb + 0.12) / 20.0) * repeatGain;
    constexpr double infinite = std::numeric_limits<double>::infinity();
    // At a loop gain of 1 or more the echoes never fade. Leaving here also keeps the logarithm
    // below strictly negative.
    if (g >= 1.0)
        return infinite;

    // Repeats until the echo has fallen by 60 dB, plus one.
    const double repeats = g <= 0.0 ? 1.0 : std::ceil (-6.907755278982137 / std::log (g)) + 1.0;
    // Allows 1 ms extra per repeat and 30 ms at the end: 0.3 s with 11 repeats gives 0.301 * 11 +
    // 0.03 = 3.341 s. Anything over an hour is reported as endless.
    const double tail = (d + 0.001) * repeats + 0.03;
    return tail > 3600.0 ? infinite : tail;
}

bool ORVEXAudioProcessor::acceptsMidi() const { return false; }
bool ORVEXAudioProcessor::producesMidi() const { return false; }
bool ORVEXAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* ORVEXAudioProcessor::createEditor()
{
    // Ownership passes to the caller. The editor keeps a reference to this processor, so it has to
    // be deleted first.
    return new ORVEXAudioProcessorEditor (*this);
}

bool ORVEXAudioProcessor::hasEditor() const { return true; }

// The framework expects at least one program, so a single nameless one is reported; presets are
// kept by presetManager instead.
int ORVEXAudioProcessor::getNumPrograms() { return 1; }
int ORVEXAudioProcessor::getCurrentProgram() { return 0; }
void ORVEXAudioProcessor::setCurrentProgram (int) {}
const juce::String ORVEXAudioProcessor::getProgramName (int) { return {}; }
void ORVEXAudioProcessor::changeProgramName (int, const juce::String&) {}

void ORVEXAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The framework's binary form is the blob hosts keep: "VC2!", the text's byte count,
    // the state as one line of XML, and a closing zero byte.
    const auto state = presetManager.copyStateWithPresetName();
    // When no XML can be made, destData is left as it came.
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void ORVEXAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // The framework's envelope: "VC2!", the text's byte count, then the text. It is opened
    // here rather than by the framework so that the text is checked before any XML reader
    // sees it. A blob that fails its checks replaces nothing, but the preset list and the
    // current name are brought back in line with the state in every case.
    constexpr juce::uint32 magic = 0x21324356;
    // Stays null unless every check below passes, and null is how replaceStateFromHost learns that
    // there is nothing to load.
    std::unique_ptr<juce::XmlElement> xml;

    // The size is tested before the first four bytes are read, and more than 8 is required because
    // the two header fields alone carry no text.
    if (data != nullptr && sizeInBytes > 8 && juce::ByteOrder::littleEndianInt (data) == magic)
    {
        // A count of 2^31 or more turns negative in the cast and is refused by the test that
        // follows.
        const auto count = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));

        // The count comes from the blob and may claim too much: with 100 bytes in all and a count
        // of 5000, only the 92 bytes after the header are read. An honest count leaves out the
        // closing zero byte.
        if (count > 0)
            xml = SafeXmlReader::parseUtf8 (juce::addBytesToPointer (data, 8),
                                            static_cast<size_t> (std::min (sizeInBytes - 8, count)));
    }

    // The pointer is lent for the call; xml still owns the tree and frees it on return.
    presetManager.replaceStateFromHost (xml.get());
}

bool ORVEXAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    // Input and output must match because the engine writes its result over its input. A disabled
    // bus is neither mono nor stereo and is refused as well.
    return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The framework's entry point for making the plug-in; the caller takes ownership.
    return new ORVEXAudioProcessor();
}
