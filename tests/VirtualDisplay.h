#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

extern char** environ;

namespace orvextest
{
    /** An X server of the test's own (Xvfb), for the few tests that need real windows, real
        key presses and real requests to an X server: it does not depend on the machine's
        display, on its window manager, or on there being either.

        It picks a free display number itself (-displayfd), makes the atoms that the
        framework looks up without creating them (a window manager makes them; without one,
        the framework would set a property named by no atom, and as a plug-in or a test
        installs no X error handler of its own, the X library's default handler would end the
        program), keeps a connection of its own open for the test to press keys and look at
        windows through, and points DISPLAY at the server, all before the framework first
        connects. When Xvfb is missing or does not start, isRunning() is false and whyNot()
        says why.
    */
    class VirtualDisplay
    {
    public:
        VirtualDisplay()
        {
            int fds[2];

            if (::pipe (fds) != 0)
            {
                reason = "no pipe for Xvfb's display number";
                return;
            }

            const auto fdText = std::to_string (fds[1]);
            const char* argv[] = { "Xvfb", "-displayfd", fdText.c_str(), "-nolisten", "tcp", "-noreset",
                                   "-screen", "0", "1280x1024x24", nullptr };

            posix_spawn_file_actions_t actions;
            ::posix_spawn_file_actions_init (&actions);
            ::posix_spawn_file_actions_addclose (&actions, fds[0]);
            ::posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);

            const auto spawned = ::posix_spawnp (&server, "Xvfb", &actions, nullptr, const_cast<char**> (argv), environ);
            ::posix_spawn_file_actions_destroy (&actions);
            ::close (fds[1]);

            if (spawned != 0)
            {
                ::close (fds[0]);
                server = 0;
                reason = "Xvfb is not installed (Debian package xvfb)";
                return;
            }

            const auto number = readDisplayNumber (fds[0]);
            ::close (fds[0]);

            if (number.empty())
            {
                reason = "Xvfb did not start within 10 s";
                return;
            }

            name = ":" + number;
            connection = ::XOpenDisplay (name.c_str());

            if (connection == nullptr)
            {
                reason = "Xvfb started on " + name + " but took no connection";
                return;
            }

            for (auto* atom : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                                "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                                "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                                "_NET_WM_STATE_FULLSCREEN", "_NET_WM_ALLOWED_ACTIONS", "_NET_FRAME_EXTENTS",
                                "_NET_WORKAREA", "_MOTIF_WM_HINTS", "_WIN_HINTS", "KWM_WIN_DECORATION",
                                "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE" })
                ::XInternAtom (connection, atom, False);

            ::XSync (connection, False);
            ::setenv ("DISPLAY", name.c_str(), 1);
        }

        ~VirtualDisplay()
        {
            if (connection != nullptr)
                ::XCloseDisplay (connection);

            if (server != 0)
            {
                ::kill (server, SIGTERM);
                int status = 0;
                ::waitpid (server, &status, 0);
            }
        }

        /** True once the server runs and DISPLAY names it. */
        bool isRunning() const noexcept     { return connection != nullptr; }

        /** Why it does not run. */
        const std::string& whyNot() const noexcept  { return reason; }

        /** The test's own connection to the server. */
        ::Display* getConnection() const noexcept   { return connection; }

        VirtualDisplay (const VirtualDisplay&) = delete;
        VirtualDisplay& operator= (const VirtualDisplay&) = delete;

    private:
        /** The number Xvfb writes once it takes connections, or empty when it writes none. */
        static std::string readDisplayNumber (int fd)
        {
            std::string number;
            pollfd readable { fd, POLLIN, 0 };

            for (char c = 0; ::poll (&readable, 1, 10000) > 0 && ::read (fd, &c, 1) == 1 && c != '\n';)
                number += c;

            return number;
        }

        pid_t server = 0;
        std::string name;
        std::string reason;
        ::Display* connection = nullptr;
    };
}
