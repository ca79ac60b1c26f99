#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/**
    Numbers as the plug-in writes them into host states, preset files and value texts:
    with a point, without grouping, whatever C or C++ locale the host has set.

    The framework writes a number through a stream that takes the C++ global locale, so a
    host (or another plug-in in the same process) that sets a locale with a decimal comma
    would have it write "0,75" into a project, which nothing reads back as 0.75, and
    "1.600,0 ms" as a value text. Every number the plug-in writes goes through here instead.
*/
struct NumberText
{
    /** The value with exactly the given number of digits after the point (1 to 64), as
        the framework writes it with that many decimal places in the C locale: "1600.0",
        "-10.79". */
    static juce::String fixed (double value, int decimals);

    /** A stored parameter value, in the form the framework gives a double-valued property
        in the C locale: a whole number with ".0" ("0.0", "13.0"), any other value with 16
        significant digits and trailing zeros dropped ("0.4080000221729279", "0.5"), with
        an exponent from 1e6 up and up to 1e-5 ("1.000000016862384e-16"). Its text reads
        back as the very float written, and files written by earlier releases hold the same
        form. A value that is not finite is named as the C library names it ("nan"), which
        no reader takes as a number. */
    static juce::String storedValue (float value);
};
