#pragma once

#include <clocale>
#include <cstdlib>
#include <cwctype>
#include <functional>
#include <locale>
#include <map>
#include <string>

#include <locale.h>

#include <unistd.h>

#include <gtest/gtest.h>

namespace orvextest
{
    /** How a host sets the user's locale for the whole process: through the C library alone
        (setlocale), or as the C++ global locale, which sets the C library's too (as a host's
        toolkit does). */
    enum class LocaleSetBy
    {
        setlocale,
        localeGlobal
    };

    /** Both ways, for a test that must hold under each. */
    constexpr LocaleSetBy kEveryWayOfSetting[] = { LocaleSetBy::setlocale, LocaleSetBy::localeGlobal };

    inline const char* describe (LocaleSetBy how)
    {
        return how == LocaleSetBy::setlocale ? "set by setlocale" : "set by std::locale::global";
    }

    /** A UTF-8 locale set for the process while this lives, as a host sets the user's locale.

        Debian ships the locales' sources, not the locales: each is made with localedef the
        first time a test asks for it, in a folder of the test program's own that LOCPATH
        points to while a locale is set. When it cannot be made (no localedef or no sources),
        isSet() is false and the test says so and skips.
    */
    class ScopedHostLocale
    {
    public:
        /** language names the locale's source, e.g. "de_DE"; the locale set is language.UTF-8. */
        ScopedHostLocale (const std::string& language, LocaleSetBy how) : setBy (how)
        {
            const auto& folder = madeLocale (language);

            if (folder.empty())
                return;

            const auto name = language + ".UTF-8";
            previousC = std::setlocale (LC_ALL, nullptr);
            ::setenv ("LOCPATH", folder.c_str(), 1);

            // Asked of the C library first: the C++ library throws for a locale it cannot find.
            const auto probe = ::newlocale (LC_ALL_MASK, name.c_str(), static_cast<locale_t> (nullptr));

            if (probe == static_cast<locale_t> (nullptr))
            {
                ::unsetenv ("LOCPATH");
                return;
            }

            ::freelocale (probe);

            if (how == LocaleSetBy::localeGlobal)
            {
                previousGlobal = std::locale::global (std::locale (name));
                set = true;
            }
            else
            {
                set = std::setlocale (LC_ALL, name.c_str()) != nullptr;
            }

            if (! set)
                ::unsetenv ("LOCPATH");
        }

        ~ScopedHostLocale()
        {
            if (! set)
                return;

            if (setBy == LocaleSetBy::localeGlobal)
                std::locale::global (previousGlobal);

            std::setlocale (LC_ALL, previousC.c_str());
            ::unsetenv ("LOCPATH");
        }

        bool isSet() const noexcept { return set; }

        ScopedHostLocale (const ScopedHostLocale&) = delete;
        ScopedHostLocale& operator= (const ScopedHostLocale&) = delete;

    private:
        /** The folder holding the made locale, or empty when it could not be made. The folder
            is removed when the program ends. */
        static const std::string& madeLocale (const std::string& language)
        {
            struct Folder
            {
                Folder() : path ("/tmp/orvex_locales_" + std::to_string (::getpid())) {}

                ~Folder()
                {
                    if (std::system (("rm -rf '" + path + "'").c_str()) != 0)
                        path.clear();
                }

                std::string path;
                std::map<std::string, std::string> made;   // language -> the folder, or empty
            };

            static Folder folder;

            if (const auto known = folder.made.find (language); known != folder.made.end())
                return known->second;

            const auto target = "'" + folder.path + "/" + language + ".UTF-8'";
            const auto make = "mkdir -p '" + folder.path + "' && rm -rf " + target
                              + " && localedef -i " + language + " -f UTF-8 " + target + " > /dev/null 2>&1";

            return folder.made[language] = std::system (make.c_str()) == 0 ? folder.path : std::string();
        }

        const LocaleSetBy setBy;
        bool set = false;
        std::string previousC;
        std::locale previousGlobal;
    };

    /** A locale in which numbers are written with a decimal comma and thousands are grouped
        with a point (de_DE), set as the C++ global locale. */
    class ScopedCommaLocale : public ScopedHostLocale
    {
    public:
        ScopedCommaLocale() : ScopedHostLocale ("de_DE", LocaleSetBy::localeGlobal) {}

        /** Why a test skips without it. */
        static constexpr const char* kWhyNot = "no locale with a decimal comma can be made here "
                                               "(localedef and Debian's locales are needed)";
    };

    /** A locale in which 'i' and 'I' are not the two cases of one letter (tr_TR): the C
        library raises 'i' to U+0130 and lowers 'I' to U+0131 under it. */
    class ScopedTurkishLocale : public ScopedHostLocale
    {
    public:
        explicit ScopedTurkishLocale (LocaleSetBy how) : ScopedHostLocale ("tr_TR", how) {}

        /** Runs a check under a Turkish locale set each way a host sets one, once the C library
            is seen to fold the Turkish way under it; false when no Turkish locale can be made
            here (the test then says so and skips). */
        static bool checkEachWay (const std::function<void()>& check)
        {
            bool anySet = false;

            for (const auto how : kEveryWayOfSetting)
            {
                SCOPED_TRACE (describe (how));
                const ScopedTurkishLocale turkish (how);

                if (! turkish.isSet())
                    continue;

                anySet = true;

                if (std::towupper (L'i') != 0x130)
                {
                    ADD_FAILURE() << "the locale is not a Turkish one";
                    continue;
                }

                check();
            }

            return anySet;
        }

        /** Why a test skips without it. */
        static constexpr const char* kWhyNot = "no Turkish locale can be made here "
                                               "(localedef and Debian's locales are needed)";
    };
}
