#pragma once

#include <string>

#include <pluginterfaces/base/ipluginbase.h>

//==============================================================================
/**
    A VST3 bundle's module, loaded as a Linux host loads it: the shared library in
    Contents/<machine>-linux/, its ModuleEntry, and its factory. The destructor gives the
    factory back, calls ModuleExit and unloads the library.
*/
class PluginModule
{
public:
    /** Loads the module of the bundle at bundlePath (a folder ending in ".vst3"). */
    explicit PluginModule (const std::string& bundlePath);

    /** Releases the factory, calls ModuleExit and unloads the library. */
    ~PluginModule();

    /** True when the library is loaded and its factory was handed over. */
    bool isLoaded() const noexcept                  { return factory != nullptr; }

    /** Why the module is not loaded, when it is not. */
    const std::string& getError() const noexcept    { return error; }

    /** Finds the first class of the factory in the given category (kVstAudioEffectClass,
        kVstComponentControllerClass); returns false when there is none. */
    bool findClass (const char* category, Steinberg::TUID classId) const;

    /** Asks the factory for an instance of a class, as the given interface; returns nullptr
        when it gives none. The caller releases it. */
    template <typename Interface>
    Interface* createInstance (const Steinberg::TUID classId) const
    {
        return static_cast<Interface*> (createObject (classId, Interface::iid.toTUID()));
    }

private:
    void* createObject (const Steinberg::TUID classId, const Steinberg::TUID interfaceId) const;

    std::string error;
    void* library = nullptr;
    bool entered = false;
    Steinberg::IPluginFactory* factory = nullptr;

    PluginModule (const PluginModule&) = delete;
    PluginModule& operator= (const PluginModule&) = delete;
};
