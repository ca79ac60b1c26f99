#pragma once

#include <cstdlib>

namespace orvextest
{
    /** Keeps JUCE from opening an X display, so that a test program runs the same way on
        every machine, with or without a screen. Call it first thing in main, before JUCE
        starts.

        The tests are written for a run without a display: editors are drawn with
        createComponentSnapshot, and menus and dialogs are given a stand-in display while no
        window of theirs reaches a screen. Given an X server, JUCE makes real windows for
        them, and what then happens depends on the server. On a bare one, as xvfb-run
        starts, no window manager has created the atoms that JUCE sets on its windows; JUCE
        looks them up without creating them and sets a property named by no atom, and as it
        installs its X error handler only in a JUCE application (not in a plug-in or a
        test), Xlib's default handler ends the program.

        Removing DISPLAY is not enough: JUCE then tries ":0". A name with no colon is no
        display name, so Xlib gives up on it before connecting anywhere. */
    inline void runWithoutDisplay()
    {
        ::setenv ("DISPLAY", "none", 1);
    }
}
