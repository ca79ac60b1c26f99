#pragma once

#include <string>

#include <sys/types.h>
#include <X11/Xlib.h>

//==============================================================================
/**
    An X server of the test's own, with no window manager: Xvfb on the first free display
    number from :91 on, and a connection of the test's to it that stays open until the
    server stops. The test makes a host's windows with it, and moves the pointer, clicks and
    presses keys as a user's mouse and keyboard do (the XTest extension).

    The server is the same on every machine: a fixed screen, no listening on TCP, no reset
    when its last client goes (atoms made here outlive any connection that closes). Every
    wait is bounded; one that runs out leaves isRunning() false and says why in getError().

    A window manager creates the atoms that JUCE looks up without creating them. On a bare
    server JUCE would set properties named by no atom, and in a plug-in it leaves X errors
    to Xlib's default handler, which ends the process: so the test interns those atoms
    first. Any X error that still happens, on any connection in the process, is counted
    instead (getNumErrors), so that a test fails and the server is stopped.
*/
class VirtualDisplay
{
public:
    /** Starts Xvfb and connects to it; see isRunning() and getError(). */
    VirtualDisplay();

    /** Closes the test's connection and stops the server. */
    ~VirtualDisplay();

    /** The path of the Xvfb program found on PATH, or an empty string when none is installed. */
    static std::string findServer();

    /** True once the server accepts connections and the test's connection is open. */
    bool isRunning() const noexcept                 { return connection != nullptr; }

    /** Why the server is not running, when it is not. */
    const std::string& getError() const noexcept    { return error; }

    /** The display's name, to give a client in DISPLAY (":91"). */
    const std::string& getName() const noexcept     { return name; }

    /** Makes a mapped top-level window at x, y on the screen, with the given size. */
    ::Window createWindow (int x, int y, int width, int height);

    /** Resizes a window made by createWindow. */
    void resizeWindow (::Window window, int width, int height);

    /** Destroys a window made by createWindow. */
    void destroyWindow (::Window window);

    /** True when a window made by createWindow holds a child window that shows on the screen
        (the client that made the child has mapped it, and the server has done it). */
    bool hasViewableChild (::Window window) const;

    /** A top-level window on the screen (mapped and viewable) whose title is name, or 0. */
    ::Window findWindowNamed (const std::string& name) const;

    /** True when the keyboard focus is on the window or inside it. */
    bool hasFocus (::Window window) const;

    /** Moves the pointer to x, y on the screen, and waits until the server has done it. */
    void movePointer (int x, int y);

    /** Presses or releases the first mouse button where the pointer is, and waits until the
        server has done it. */
    void setButtonDown (bool isDown);

    /** Presses and releases a key (an X key symbol such as XK_Escape) where the keyboard
        focus is, and waits until the server has sent the events on. */
    void pressKey (::KeySym key);

    /** The number of X errors reported in this process since the display started. */
    static int getNumErrors();

    /** A description of the last X error reported, or an empty string. */
    static std::string getLastError();

private:
    bool start (const std::string& server, int number);
    void stop();

    std::string error, name;
    ::Display* connection = nullptr;
    pid_t serverProcess = -1;
    std::string logPath;
};
