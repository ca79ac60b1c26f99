/*
 * Starts an Xvfb server of the test program's own, keeps one Xlib connection to it, and uses that
 * connection to make windows, look through the window tree and send input with XTest. Construction
 * finds the server program, tries display numbers until a server started here answers, prepares
 * it, and then installs an error handler that counts X errors. The window and input methods use
 * the connection as it is, so they may be called only while the display runs. Those that change a
 * window or send input end with XSync, so the server has handled the request when they return. The
 * error count and last text belong to the whole process.
 */
#include "VirtualDisplay.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace
{
    // The numbers tried run from :91 to :190 (91 + 100 - 1).
    constexpr int firstDisplayNumber = 91;
    constexpr int numDisplayNumbers = 100;
    constexpr auto startTimeout = std::chrono::seconds (10);
    constexpr auto stopTimeout = std::chrono::seconds (5);

    /** Every atom that JUCE's X11 code looks up with Atoms::getIfExists, which a window
        manager would have created. */
    constexpr const char* atomsJuceExpects[] = {
        "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
        "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_NORMAL",
        "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_SKIP_TASKBAR",
        "_NET_WM_STATE_ABOVE", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_FULLSCREEN",
        "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE", "_NET_FRAME_EXTENTS", "_NET_WORKAREA",
        "_MOTIF_WM_HINTS", "_WIN_HINTS", "KWM_WIN_DECORATION", "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE",
    };

    std::atomic<int> numErrors { 0 };
    std::mutex lastErrorLock;
    std::string lastError;
    // One slot for the process, so only one display may live at a time: a second would save
    // countError here as the handler to go back to.
    XErrorHandler previousErrorHandler = nullptr;

    // Xlib calls this for errors on every connection in the process, not only the one opened here.
    // Returning lets the program go on, where Xlib's default handler would end it. It must make no
    // X requests itself.
    int countError (::Display*, XErrorEvent* event)
    {
        // The codes are decimal and only the resource is hexadecimal: BadWindow from
        // XGetWindowAttributes on 0x200001 reads "X error 3 in request 3.0 on resource 0x200001".
        std::ostringstream text;
        text << "X error " << static_cast<int> (event->error_code) << " in request " << static_cast<int> (event->request_code)
             << "." << static_cast<int> (event->minor_code) << " on resource 0x" << std::hex << event->resourceid;
        {
            const std::lock_guard<std::mutex> guard (lastErrorLock);
            lastError = text.str();
        }
        // Raised after the text is stored, so a thread that sees the new count finds the text of
        // that error or of a later one.
        ++numErrors;
        return 0;
    }

    std::string lockFile (int number)    { return "/tmp/.X" + std::to_string (number) + "-lock"; }
    std::string socketFile (int number)  { return "/tmp/.X11-unix/X" + std::to_string (number); }

    bool exists (const std::string& path)
    {
        // lstat, not stat, so that a symbolic link to nothing still counts as a taken name.
        struct stat info {};
        return ::lstat (path.c_str(), &info) == 0;
    }

    /** The process that holds a display number, as its lock file says, or -1. */
    pid_t lockOwner (int number)
    {
        std::ifstream in (lockFile (number));
        long pid = -1;
        in >> pid;
        // A lock file that is missing or holds no number gives -1, which can't equal the process
        // id of a child.
        return in ? static_cast<pid_t> (pid) : -1;
    }

    std::string readFile (const std::string& path)
    {
        std::ifstream in (path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    /** Stops a child process: asks first, then forces it when it does not end in time. */
    void endProcess (pid_t process)
    {
        ::kill (process, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + stopTimeout;

        while (std::chrono::steady_clock::now() < deadline)
        {
            int status = 0;
            // Once waitpid has collected the child its id may be given to another process, so no
            // further signal may be sent to it.
            if (::waitpid (process, &status, WNOHANG) == process)
                return;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        ::kill (process, SIGKILL);
        int status = 0;
        ::waitpid (process, &status, 0);
    }
}

//==============================================================================
VirtualDisplay::VirtualDisplay()
{
    // JUCE's code in the plug-in uses Xlib from several threads.
    XInitThreads();

    const auto server = findServer();
    if (server.empty())
    {
        error = "Xvfb is not installed (Debian package xvfb)";
        return;
    }

    for (int number = firstDisplayNumber; number < firstDisplayNumber + numDisplayNumbers; ++number)
    {
        // Either file rules the number out, even one left behind by a server that has ended.
        if (exists (lockFile (number)) || exists (socketFile (number)))
            continue;

        // A false return with no error means the number was lost to another server, so the next is
        // tried. With an error set, the loop ends and that error is kept.
        if (start (server, number) || ! error.empty())
            break;
    }

    if (! isRunning() && error.empty())
        error = "no free display number from :" + std::to_string (firstDisplayNumber) + " to :"
                + std::to_string (firstDisplayNumber + numDisplayNumbers - 1);

    if (! isRunning())
        return;

    // False makes the server create an atom that isn't there yet. The atoms last as long as the
    // server does, since it is started with -noreset.
    for (auto* atom : atomsJuceExpects)
        XInternAtom (connection, atom, False);

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (! XTestQueryExtension (connection, &eventBase, &errorBase, &major, &minor))
    {
        error = "the X server on " + name + " has no XTest extension";
        stop();
        return;
    }

    // Errors from the setup requests arrive before the handler is changed, so the count that tests
    // read starts at 0 without them.
    XSync (connection, False);
    previousErrorHandler = XSetErrorHandler (countError);
    numErrors = 0;
}

VirtualDisplay::~VirtualDisplay()
{
    // This must come before stop(), which clears the connection and so the sign that a handler was
    // installed.
    if (isRunning())
        XSetErrorHandler (previousErrorHandler);

    stop();
}

std::string VirtualDisplay::findServer()
{
    const char* path = std::getenv ("PATH");
    std::istringstream folders (path != nullptr ? path : "/usr/bin:/bin");

    for (std::string folder; std::getline (folders, folder, ':');)
    {
        // An empty PATH entry means the current folder: "/opt/bin::/usr/bin" tries /opt/bin/Xvfb,
        // ./Xvfb and then /usr/bin/Xvfb.
        const auto candidate = (folder.empty() ? std::string (".") : folder) + "/Xvfb";
        if (::access (candidate.c_str(), X_OK) == 0)
            return candidate;
    }

    return {};
}

bool VirtualDisplay::start (const std::string& server, int number)
{
    const auto display = ":" + std::to_string (number);
    logPath = "/tmp/orvex_xvfb_" + std::to_string (::getpid()) + "_" + std::to_string (number) + ".log";
    // The close-on-exec flag drops this descriptor in the server, while the copies that dup2 makes
    // as 1 and 2 stay open there and carry its output to the log.
    const int log = ::open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0)
    {
        error = "cannot write " + logPath;
        return false;
    }

    std::vector<std::string> arguments { server, display, "-nolisten", "tcp", "-noreset", "-screen", "0", "1600x1200x24" };
    // These pointers lead into the strings of arguments, which must not change before execv. Both
    // lists are built before the fork because a child of a program with several threads should not
    // allocate memory.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    const auto parent = ::getpid();
    const auto child = ::fork();

    if (child == 0)
    {
        // The server ends with the test, however the test ends.
        ::prctl (PR_SET_PDEATHSIG, SIGTERM);
        // The death signal is sent only for a parent that ends after prctl, so one that ended
        // earlier is noticed by its changed id. Linux ties the signal to the thread that forked,
        // so that thread must outlive the use of the display.
        if (::getppid() != parent)
            ::_exit (127);

        const int nothing = ::open ("/dev/null", O_RDONLY);
        ::dup2 (nothing, 0);
        ::dup2 (log, 1);
        ::dup2 (log, 2);
        ::execv (server.c_str(), argv.data());
        ::_exit (127);
    }

    ::close (log);

    if (child < 0)
    {
        error = "cannot start " + server;
        return false;
    }

    const auto deadline = std::chrono::steady_clock::now() + startTimeout;

    while (std::chrono::steady_clock::now() < deadline)
    {
        int status = 0;
        // waitpid has collected the child here, so these paths must not call endProcess.
        if (::waitpid (child, &status, WNOHANG) == child)
        {
            // Another server may have taken the number since it was looked at: try the next.
            const auto output = readFile (logPath);
            ::unlink (logPath.c_str());

            if (output.find ("already active") != std::string::npos
                || output.find ("Cannot establish any listening sockets") != std::string::npos)
                return false;

            error = server + " " + display + " ended at once:\n" + output;
            return false;
        }

        if (auto* opened = XOpenDisplay (display.c_str()))
        {
            // The server on that number must be the one started here.
            if (lockOwner (number) == child)
            {
                connection = opened;
                serverProcess = child;
                name = display;
                return true;
            }

            XCloseDisplay (opened);
            endProcess (child);
            ::unlink (logPath.c_str());
            return false;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    // The server is ended before its log is read, so that the message includes what it wrote while
    // closing.
    endProcess (child);
    error = server + " did not accept connections on " + display + " within "
            + std::to_string (startTimeout.count()) + " s:\n" + readFile (logPath);
    ::unlink (logPath.c_str());
    return false;
}

void VirtualDisplay::stop()
{
    // The connection is closed while the server still runs, because Xlib ends the program when it
    // finds a connection broken. Both members are reset, so a second call, as from the destructor
    // after a failed construction, does nothing.
    if (connection != nullptr)
    {
        XCloseDisplay (connection);
        connection = nullptr;
    }

    // The check matters because kill with -1 would signal every process the user may signal.
    if (serverProcess > 0)
    {
        endProcess (serverProcess);
        serverProcess = -1;
        ::unlink (logPath.c_str());
    }
}

//==============================================================================
::Window VirtualDisplay::createWindow (int x, int y, int width, int height)
{
    const auto screen = DefaultScreen (connection);
    const auto black = BlackPixel (connection, screen);
    // Width and height must be above zero: X refuses a window of size 0, and a negative number
    // turns into a huge unsigned one.
    const auto window = XCreateSimpleWindow (connection, RootWindow (connection, screen), x, y,
                                             static_cast<unsigned int> (width), static_cast<unsigned int> (height),
                                             0, black, black);
    XMapWindow (connection, window);
    XSync (connection, False);
    return window;
}

void VirtualDisplay::resizeWindow (::Window window, int width, int height)
{
    XResizeWindow (connection, window, static_cast<unsigned int> (width), static_cast<unsigned int> (height));
    XSync (connection, False);
}

void VirtualDisplay::destroyWindow (::Window window)
{
    XDestroyWindow (connection, window);
    XSync (connection, False);
}

bool VirtualDisplay::hasViewableChild (::Window window) const
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int numChildren = 0;
    if (XQueryTree (connection, window, &root, &parent, &children, &numChildren) == 0)
        return false;

    bool viewable = false;
    for (unsigned int i = 0; i < numChildren && ! viewable; ++i)
    {
        XWindowAttributes attributes {};
        // IsViewable needs the window and all its ancestors to be mapped, so a mapped child of an
        // unmapped window doesn't count. Only direct children are looked at. One that goes away
        // after XQueryTree gives 0 here and adds to the error count.
        viewable = XGetWindowAttributes (connection, children[i], &attributes) != 0 && attributes.map_state == IsViewable;
    }

    if (children != nullptr)
        XFree (children);

    return viewable;
}

::Window VirtualDisplay::findWindowNamed (const std::string& name) const
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int numChildren = 0;
    if (XQueryTree (connection, DefaultRootWindow (connection), &root, &parent, &children, &numChildren) == 0)
        return 0;

    ::Window found = 0;
    // Only children of the root window are searched, from the bottom of the stack up, so the
    // lowest visible match wins.
    for (unsigned int i = 0; i < numChildren && found == 0; ++i)
    {
        // The title's bytes as they stand: the framework writes it as UTF8_STRING, which
        // XFetchName does not return.
        XTextProperty title {};
        XWindowAttributes attributes {};

        if (XGetWMName (connection, children[i], &title) != 0 && title.value != nullptr)
        {
            // With format 8, nitems is a count of bytes, so the whole title must equal the name
            // byte for byte.
            if (title.format == 8 && std::string (reinterpret_cast<const char*> (title.value), title.nitems) == name
                && XGetWindowAttributes (connection, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
                found = children[i];

            XFree (title.value);
        }
    }

    if (children != nullptr)
        XFree (children);

    return found;
}

bool VirtualDisplay::hasFocus (::Window window) const
{
    ::Window focus = 0;
    int revertTo = 0;
    XGetInputFocus (connection, &focus, &revertTo);

    // The focus may be on a window inside it: walk up from there.
    while (focus != 0 && focus != PointerRoot && focus != DefaultRootWindow (connection))
    {
        if (focus == window)
            return true;

        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int numChildren = 0;
        if (XQueryTree (connection, focus, &root, &parent, &children, &numChildren) == 0)
            return false;

        if (children != nullptr)
            XFree (children);

        // With the focus on a grandchild, the walk goes from grandchild to child to window and
        // answers true. It ends at the root, so asking about the root itself gives false.
        focus = parent;
    }

    return false;
}

void VirtualDisplay::movePointer (int x, int y)
{
    // The position is relative to the root window, which the server's arguments make 1600 by 1200:
    // x runs from 0 to 1599 and y from 0 to 1199.
    XTestFakeMotionEvent (connection, DefaultScreen (connection), x, y, CurrentTime);
    XSync (connection, False);
}

void VirtualDisplay::setButtonDown (bool isDown)
{
    // The button stays down until a call with false, so a click takes two calls and a drag has
    // movePointer between them.
    XTestFakeButtonEvent (connection, 1, isDown ? True : False, CurrentTime);
    XSync (connection, False);
}

void VirtualDisplay::pressKey (::KeySym key)
{
    // A key code names a key, not a character, and no modifier is pressed here: where 'A' and 'a'
    // share a key, XK_A types 'a'. The key must be on the server's keyboard, or the code is 0.
    const auto code = XKeysymToKeycode (connection, key);
    XTestFakeKeyEvent (connection, code, True, CurrentTime);
    XTestFakeKeyEvent (connection, code, False, CurrentTime);
    XSync (connection, False);
}

int VirtualDisplay::getNumErrors()
{
    // X errors arrive late: one caused on another connection is counted only once that connection
    // has read it, for example after its own XSync.
    return numErrors;
}

std::string VirtualDisplay::getLastError()
{
    // The text is copied under the lock, as countError may replace it from another thread. It
    // isn't cleared when a new display resets the count, so it tells something only when the count
    // is above 0.
    const std::lock_guard<std::mutex> guard (lastErrorLock);
    return lastError;
}
