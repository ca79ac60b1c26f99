#pragma once

#include <clocale>
#include <cstdlib>
#include <locale>
#include <string>

#include <locale.h>

#include <unistd.h>

namespace orvextest
{
    /** A locale in which numbers are written with a decimal comma and thousands are grouped
        with a point (de_DE), set for the C library and as the C++ global locale while this
        lives, as a host (or a toolkit it starts) sets the user's locale for the whole process.

        Debian ships the locale's sources, not the locale: it is made with localedef, once per
        test program, in a folder of its own that LOCPATH points to. When it cannot be made
        (no localedef or no sources), isSet() is false and the test says so and skips.
    */
    class ScopedCommaLocale
    {
    public:
        ScopedCommaLocale()
        {
            const auto& folder = madeLocales();

            if (folder.empty())
                return;

            previousC = std::setlocale (LC_ALL, nullptr);
            ::setenv ("LOCPATH", folder.c_str(), 1);

            // Asked of the C library first: the C++ library throws for a locale it cannot find.
            const auto probe = ::newlocale (LC_ALL_MASK, kName, static_cast<locale_t> (nullptr));

            if (probe == static_cast<locale_t> (nullptr))
            {
                ::unsetenv ("LOCPATH");
                return;
            }

            ::freelocale (probe);

            // std::locale::global sets the C library's locale too, as a host's toolkit does.
            previousGlobal = std::locale::global (std::locale (kName));
            set = true;
        }

        ~ScopedCommaLocale()
        {
            if (! set)
                return;

            std::locale::global (previousGlobal);
            std::setlocale (LC_ALL, previousC.c_str());
            ::unsetenv ("LOCPATH");
        }

        bool isSet() const noexcept { return set; }

        /** Why a test skips without it. */
        static constexpr const char* kWhyNot = "no locale with a decimal comma can be made here "
                                               "(localedef and Debian's locales are needed)";

        ScopedCommaLocale (const ScopedCommaLocale&) = delete;
        ScopedCommaLocale& operator= (const ScopedCommaLocale&) = delete;

    private:
        static constexpr const char* kName = "de_DE.UTF-8";

        /** The folder holding the made locale, or empty when it could not be made. Removed
            when the program ends. */
        static const std::string& madeLocales()
        {
            struct Folder
            {
                Folder()
                {
                    const auto candidate = "/tmp/orvex_locales_" + std::to_string (::getpid());
                    const auto make = "rm -rf '" + candidate + "' && mkdir -p '" + candidate + "' && localedef -i de_DE -f UTF-8 '"
                                      + candidate + "/" + kName + "' > /dev/null 2>&1";

                    if (std::system (make.c_str()) == 0)
                        path = candidate;
                    else if (std::system (("rm -rf '" + candidate + "'").c_str()) != 0)
                        path.clear();
                }

                ~Folder()
                {
                    if (! path.empty() && std::system (("rm -rf '" + path + "'").c_str()) != 0)
                        path.clear();
                }

                std::string path;
            };

            static const Folder folder;
            return folder.path;
        }

        bool set = false;
        std::string previousC;
        std::locale previousGlobal;
    };
}
