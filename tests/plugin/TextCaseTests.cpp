/*
 * Holds TextCase to two promises: it answers as the framework does under the C locale, and its
 * answers stay the same under other locales. A table of single characters and a list of words are
 * compared pair by pair, first directly against the framework and then as one long vector of
 * answers, recorded under the C locale and computed again under the others. The last test checks
 * the sort order built on the same folding. The process-wide locale is shared state, so guards put
 * it back after each change.
 */
#include <algorithm>
#include <clocale>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../HostLocale.h"
#include "TextCase.h"

namespace
{
    /** The C locale for the C library while this lives, whatever was set before. */
    struct ScopedCLocale
    {
        // A null second argument asks for the current locale without changing it. The name is
        // copied before the body runs, because the next setlocale call may overwrite the text
        // behind the returned pointer.
        ScopedCLocale() : previous (std::setlocale (LC_ALL, nullptr))  { std::setlocale (LC_ALL, "C"); }
        // Guards destroyed in reverse order of creation restore step by step, so they can be
        // nested.
        ~ScopedCLocale()                                               { std::setlocale (LC_ALL, previous.c_str()); }

        std::string previous;
    };

    juce::String charText (juce::juce_wchar c)  { return juce::String::charToString (c); }
    // For literals with bytes beyond ASCII, which have to be decoded as UTF-8 explicitly.
    juce::String utf8 (const char* text)        { return juce::String (juce::CharPointer_UTF8 (text)); }

    /** Characters whose case the framework folds differently from locale to locale, and their
        neighbours: all of ASCII and Latin-1, the Turkish letters, the long s, the signs that
        fold to ASCII letters, other scripts, and the ends of the planes up to U+10FFFF. */
    std::vector<juce::juce_wchar> tableOfCharacters()
    {
        // 255 characters from the loop and 29 from the list make 284, hence over 80000 ordered
        // pairs. Zero is left out because it would end the string, and the surrogates are skipped
        // by going from U+D7FF to U+E000.
        std::vector<juce::juce_wchar> table;

        for (juce::juce_wchar c = 1; c < 0x100; ++c)
            table.push_back (c);

        for (juce::juce_wchar c : { 0x100, 0x101, 0x11e, 0x11f, 0x130, 0x131, 0x15e, 0x15f, 0x178, 0x17f,
                                    0x3a3, 0x3c2, 0x3c3, 0x410, 0x430, 0x1e9e, 0x2126, 0x212a, 0x212b,
                                    0xd7ff, 0xe000, 0xfb00, 0xff21, 0xff41, 0xfffd, 0xffff,
                                    0x10400, 0x10428, 0x10ffff })
            table.push_back (c);

        return table;
    }

    /** Words where case folding has shown faults, compared in every pair. */
    const char* const kWords[] = {
        "", "mid", "MID 25 %", "Mid", "stereo", "STEREO", "Default", "DEFAULT", "default ",
        "RHYTHMIC 8TH PULSE", "Rhythmic 8th Pulse", "HOWLING GORILLA FOREVER!!", "howling gorilla forever!!",
        "PARAMS", "params", ".orvex", ".ORVEX", "Alpha", "alpha", "Ice", "iota", "Zeta", "_under", "[", "`", "@",
        "\xc4\xb0nce", "\xc4\xb1l\xc4\xb1k", "\xc3\x84rger", "\xc3\xa4rger", "\xc5\xbf", "S", "s",
        "\xe2\x84\xaa", "k", "K",
    };

    // Comparisons promise a sign and not a size, so -7 and -1 both have to become -1 before two
    // answers can be compared.
    int sign (int n) { return (n > 0) - (n < 0); }

    /** Every answer TextCase gives over the table and the words, in a fixed order. */
    std::vector<int> answersOfTextCase()
    {
        std::vector<int> answers;
        const auto table = tableOfCharacters();

        for (const auto c : table)
        {
            const auto a = charText (c);

            // The code points of the result are stored, so a change in the length of the lowered
            // text shows up as well as a change of letter.
            for (const auto lowered : TextCase::toLowerCase (a))
                answers.push_back ((int) lowered);

            for (const auto d : table)
            {
                const auto b = charText (d);
                // The 'k' in front makes the searches work beyond the first position, and gives
                // U+212A, the Kelvin sign, a letter it may fold to. The boolean answers are stored
                // as 0 or 1.
                answers.push_back (sign (TextCase::compareIgnoringCase (a, b)));
                answers.push_back (TextCase::containsIgnoringCase ("k" + a + "z", b));
                answers.push_back (TextCase::endsWithIgnoringCase ("k" + a, b));
            }
        }

        for (auto* first : kWords)
        {
            for (auto* second : kWords)
            {
                answers.push_back (sign (TextCase::compareIgnoringCase (utf8 (first), utf8 (second))));
                answers.push_back (TextCase::containsIgnoringCase (utf8 (first), utf8 (second)));
                answers.push_back (TextCase::endsWithIgnoringCase (utf8 (first), utf8 (second)));
            }
        }

        return answers;
    }
}

//==============================================================================
TEST (TextCase, GivesWhatTheFrameworkGivesUnderTheCLocale)
{
    // The framework's own folding follows the C library's locale, so it has to be pinned before it
    // can serve as the reference.
    const ScopedCLocale c;
    const auto table = tableOfCharacters();

    for (const auto x : table)
    {
        const auto a = charText (x);
        ASSERT_EQ (TextCase::toLowerCase (a), a.toLowerCase()) << (int) x;
        // Puts the character between capitals that must fall, so it is also tried inside a longer
        // text.
        ASSERT_EQ (TextCase::toLowerCase ("Ab" + a + "Z"), ("Ab" + a + "Z").toLowerCase()) << (int) x;

        for (const auto y : table)
        {
            const auto b = charText (y);
            // Hex code points, since many of these characters would be unreadable in a failure
            // message.
            SCOPED_TRACE (juce::String::toHexString ((int) x) + " " + juce::String::toHexString ((int) y));

            ASSERT_EQ (sign (TextCase::compareIgnoringCase (a, b)), sign (a.compareIgnoreCase (b)));
            ASSERT_EQ (TextCase::equalsIgnoringCase (a, b), a.equalsIgnoreCase (b));
            // With a shared prefix and a longer second text, the case where the two characters
            // fold alike is decided by length: the shorter text comes first.
            ASSERT_EQ (sign (TextCase::compareIgnoringCase ("q" + a, "q" + b + "r")), sign (("q" + a).compareIgnoreCase ("q" + b + "r")));
            ASSERT_EQ (TextCase::containsIgnoringCase ("k" + a + "z", b), ("k" + a + "z").containsIgnoreCase (b));
            // Here the match has to run over two characters, and the capital Z has to meet the
            // small z of the text.
            ASSERT_EQ (TextCase::containsIgnoringCase ("k" + a + "z", b + "Z"), ("k" + a + "z").containsIgnoreCase (b + "Z"));
            ASSERT_EQ (TextCase::endsWithIgnoringCase ("k" + a, b), ("k" + a).endsWithIgnoreCase (b));
            // The suffix is longer than the one-character text it is sought in.
            ASSERT_EQ (TextCase::endsWithIgnoringCase (a, "k" + b), a.endsWithIgnoreCase ("k" + b));
        }
    }

    for (auto* first : kWords)
    {
        const auto a = utf8 (first);

        for (auto* second : kWords)
        {
            const auto b = utf8 (second);
            // EXPECT is used for the words, so one run reports all differing pairs; the character
            // table stops at its first.
            EXPECT_EQ (sign (TextCase::compareIgnoringCase (a, b)), sign (a.compareIgnoreCase (b))) << first << " | " << second;
            EXPECT_EQ (TextCase::containsIgnoringCase (a, b), a.containsIgnoreCase (b)) << first << " | " << second;
            EXPECT_EQ (TextCase::endsWithIgnoringCase (a, b), a.endsWithIgnoreCase (b)) << first << " | " << second;
        }
    }

    // The framework compares the raised letters: '_' comes after 'Z' and so after 'z' too.
    EXPECT_GT (TextCase::compareIgnoringCase ("_", "z"), 0);
    // Raising turns 'z' (0x7A) into 'Z' (0x5A), which is below '_' (0x5F). Folding to small
    // letters would reverse both results.
    EXPECT_LT (TextCase::compareIgnoringCase ("Z", "_"), 0);
}

TEST (TextCase, GivesTheSameUnderEveryLocale)
{
    std::vector<int> inTheCLocale;
    {
        // The inner block gives the old locale back before the checks below set their own.
        const ScopedCLocale c;
        inTheCLocale = answersOfTextCase();
    }

    bool localeTried = orvextest::ScopedTurkishLocale::checkEachWay ([&]
    {
        // The answers come in a fixed order, so equality means the same answer to the same
        // question throughout.
        EXPECT_TRUE (answersOfTextCase() == inTheCLocale);
    });

    // Unicode folding for every letter: the long s rises to 'S', the Kelvin sign falls to 'k'.
    if (const ScopedCLocale c; std::setlocale (LC_ALL, "C.UTF-8") != nullptr)
    {
        // The guard in the if statement lives until the end of that statement, so the earlier
        // locale returns whether or not C.UTF-8 could be set.
        localeTried = true;
        // Shows that the framework really does fold differently under this locale; without that,
        // the equality below would prove little.
        ASSERT_EQ (charText (0x17f).toUpperCase(), "S") << "the framework does not fold all of Unicode here";
        EXPECT_TRUE (answersOfTextCase() == inTheCLocale);
    }

    // With neither locale installed nothing has been compared, so the test reports a skip instead
    // of a pass.
    if (! localeTried)
        GTEST_SKIP() << orvextest::ScopedTurkishLocale::kWhyNot;
}

TEST (TextCase, ListsNamesInOneOrderWhateverOrderTheyCameIn)
{
    // Raised A to Z first, then ties by code point; '_' after 'Z', U+0130 and U+0131 after all of ASCII.
    const juce::StringArray listed { "Alpha", "alpha", "B", "b", "Ice", "iota", "Zeta", "_under",
                                     utf8 ("\xc4\xb0nce"), utf8 ("\xc4\xb1l\xc4\xb1k") };

    std::vector<juce::String> names (listed.begin(), listed.end());
    // A fixed seed, so a failing shuffle comes back on the next run with the same standard
    // library.
    std::mt19937 random (5);

    for (int i = 0; i < 20; ++i)
    {
        std::shuffle (names.begin(), names.end(), random);
        juce::StringArray sorted;

        for (const auto& n : names)
            sorted.add (n);

        TextCase::sortIgnoringCase (sorted);
        // This comparison respects case, so "alpha" listed ahead of "Alpha" fails even though the
        // two are equal once raised.
        ASSERT_EQ (sorted, listed);
    }

    for (const auto& a : listed)
    {
        // Sorting needs a strict order: a name must not precede itself, and of two different names
        // exactly one must precede the other, including pairs such as "B" and "b" that differ in
        // case alone.
        EXPECT_FALSE (TextCase::precedesIgnoringCase (a, a)) << a;

        for (const auto& b : listed)
            if (a != b)
                EXPECT_NE (TextCase::precedesIgnoringCase (a, b), TextCase::precedesIgnoringCase (b, a)) << a << " " << b;
    }
}
