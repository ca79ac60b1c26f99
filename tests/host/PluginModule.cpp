/*
 * Loads a bundle's shared library and takes its factory through two exported functions. The
 * constructor goes from library to ModuleEntry to factory and stops with an error at the first
 * step that fails. The members record how far it got, and the destructor undoes those steps in
 * reverse.
 */
#include "PluginModule.h"

#include <cstring>

#include <dlfcn.h>
#include <sys/utsname.h>

using namespace Steinberg;

namespace
{
    using ModuleEntryFunction = bool (*) (void*);
    using ModuleExitFunction = bool (*)();
    using GetFactoryFunction = IPluginFactory* (PLUGIN_API*)();

    /** The bundle's name without its folders and its ".vst3". */
    std::string bundleName (std::string path)
    {
        // Trailing slashes go first, or the part after the last slash would be empty:
        // "/x/ORVEX.vst3/" gives "ORVEX".
        while (! path.empty() && path.back() == '/')
            path.pop_back();

        const auto slash = path.find_last_of ('/');
        auto name = slash == std::string::npos ? path : path.substr (slash + 1);
        const auto dot = name.rfind (".vst3");
        return dot == std::string::npos ? name : name.substr (0, dot);
    }

    template <typename Function>
    Function findFunction (void* library, const char* name)
    {
        return reinterpret_cast<Function> (::dlsym (library, name));
    }
}

PluginModule::PluginModule (const std::string& bundlePath)
{
    utsname machine {};
    ::uname (&machine);
    // On an x86_64 machine, /x/ORVEX.vst3 gives /x/ORVEX.vst3/Contents/x86_64-linux/ORVEX.so.
    const auto libraryPath = bundlePath + "/Contents/" + machine.machine + "-linux/" + bundleName (bundlePath) + ".so";

    // RTLD_NOW makes an unresolved function fail here, with a message, instead of at some later
    // call.
    library = ::dlopen (libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        const char* why = ::dlerror();
        error = "cannot load " + libraryPath + ": " + (why != nullptr ? why : "?");
        return;
    }

    auto moduleEntry = findFunction<ModuleEntryFunction> (library, "ModuleEntry");
    auto getFactory = findFunction<GetFactoryFunction> (library, "GetPluginFactory");
    if (moduleEntry == nullptr || getFactory == nullptr)
    {
        error = libraryPath + " has no ModuleEntry or GetPluginFactory";
        return;
    }

    entered = moduleEntry (library);
    if (! entered)
    {
        error = "ModuleEntry of " + libraryPath + " failed";
        return;
    }

    factory = getFactory();
    if (factory == nullptr)
        error = "GetPluginFactory of " + libraryPath + " gave no factory";
}

PluginModule::~PluginModule()
{
    // The factory's code and ModuleExit live in the library, so both calls come before dlclose.
    if (factory != nullptr)
        factory->release();

    if (entered)
        if (auto moduleExit = findFunction<ModuleExitFunction> (library, "ModuleExit"))
            moduleExit();

    if (library != nullptr)
        ::dlclose (library);
}

// Needs isLoaded(), as it asks the factory directly. classId is written only when a class is
// found.
bool PluginModule::findClass (const char* category, TUID classId) const
{
    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo info {};
        if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, category) == 0)
        {
            std::memcpy (classId, info.cid, sizeof (TUID));
            return true;
        }
    }

    return false;
}

void* PluginModule::createObject (const TUID classId, const TUID interfaceId) const
{
    void* object = nullptr;
    if (factory->createInstance (classId, interfaceId, &object) != kResultOk)
        return nullptr;

    // The reference that the factory handed out passes to the caller.
    return object;
}
