/*
 * Plays the host's side of the VST3 interfaces for one plug-in instance. The constructor makes the
 * component, asks it for its controller's class, makes that too and connects the two; the first
 * failure leaves its reason in error and stops there. openEditor then puts a view into a window,
 * from where the plug-in calls back through the frame, which leads it to the run loop, and through
 * the component handler, which stores its edits. The plug-in is given plain pointers to these host
 * objects, so teardown has a fixed order: view, window, frame, connections, controller, component.
 */
#include "HostedInstance.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivsthostapplication.h>

#include "PluginModule.h"
#include "../VirtualDisplay.h"

using namespace Steinberg;

namespace
{
    bool isInterface (const TUID asked, const FUID& interfaceId)
    {
        return FUnknownPrivate::iidEqual (asked, interfaceId.toTUID());
    }

    // A successful query hands over a reference that the caller must release; a null object or a
    // refused interface gives nullptr.
    template <typename Interface>
    Interface* queryFrom (FUnknown* object)
    {
        void* result = nullptr;
        if (object == nullptr || object->queryInterface (Interface::iid.toTUID(), &result) != kResultOk)
            return nullptr;

        return static_cast<Interface*> (result);
    }

    // Takes the pointer by reference and nulls it, so a second call does nothing and release() can
    // be repeated.
    template <typename Interface>
    void releaseAndClear (Interface*& object)
    {
        if (object != nullptr)
            object->release();

        object = nullptr;
    }
}

//==============================================================================
/** The host as the plug-in sees it when it is initialised: a name, and nothing to make. */
class HostedInstance::HostApplication final : public Vst::IHostApplication
{
public:
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        // The name has 20 characters, well inside the 128 of String128. The copy leaves out the
        // terminator, which goes in at index 20.
        const std::u16string text (u"ORVEX run loop check");
        std::copy (text.begin(), text.end(), name);
        name[text.size()] = 0;
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (isInterface (iid, Vst::IHostApplication::iid) || isInterface (iid, FUnknown::iid))
        {
            *obj = static_cast<Vst::IHostApplication*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    // The count is fixed: HostedInstance owns this object through a unique_ptr, and a release by
    // the plug-in cannot delete it.
    uint32 PLUGIN_API addRef() override   { return 1; }
    uint32 PLUGIN_API release() override  { return 1; }
};

//==============================================================================
/** Records the edits the controller tells the host about, from whichever thread it does. */
class HostedInstance::ComponentHandler final : public Vst::IComponentHandler
{
public:
    std::vector<Edit> getEdits() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return edits;
    }

    tresult PLUGIN_API beginEdit (Vst::ParamID id) override                             { return record ({ Edit::Kind::begin, id, 0.0 }); }
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override    { return record ({ Edit::Kind::perform, id, value }); }
    tresult PLUGIN_API endEdit (Vst::ParamID id) override                               { return record ({ Edit::Kind::end, id, 0.0 }); }
    tresult PLUGIN_API restartComponent (int32) override                                { return kResultOk; }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (isInterface (iid, Vst::IComponentHandler::iid) || isInterface (iid, FUnknown::iid))
        {
            *obj = static_cast<Vst::IComponentHandler*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override   { return 1; }
    uint32 PLUGIN_API release() override  { return 1; }

private:
    // The three edit callbacks end here; edits are kept in the order in which their threads get
    // the lock.
    tresult record (const Edit& edit)
    {
        const std::lock_guard<std::mutex> guard (lock);
        edits.push_back (edit);
        return kResultOk;
    }

    mutable std::mutex lock;
    std::vector<Edit> edits;
};

//==============================================================================
/** The editor's frame: it hands out the host's run loop, and resizes the editor's window
    when the plug-in asks. */
class HostedInstance::EditorFrame final : public IPlugFrame
{
public:
    EditorFrame (Linux::IRunLoop& loop, VirtualDisplay& d, ::Window w)
        : runLoop (loop), display (d), window (w) {}

    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override
    {
        if (view == nullptr || newSize == nullptr)
            return kInvalidArgument;

        // The window is resized first, so that the view is told of a size its window has already
        // been asked to take. The plug-in gets the view's own answer back.
        display.resizeWindow (window, newSize->getWidth(), newSize->getHeight());
        return view->onSize (newSize);
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (isInterface (iid, IPlugFrame::iid) || isInterface (iid, FUnknown::iid))
        {
            *obj = static_cast<IPlugFrame*> (this);
            return kResultOk;
        }

        // The run loop is a separate object and not a base of the frame, so the reference is
        // counted on the loop itself.
        if (isInterface (iid, Linux::IRunLoop::iid))
        {
            runLoop.addRef();
            *obj = &runLoop;
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override   { return 1; }
    uint32 PLUGIN_API release() override  { return 1; }

private:
    Linux::IRunLoop& runLoop;
    VirtualDisplay& display;
    ::Window window;
};

//==============================================================================
HostedInstance::HostedInstance (const PluginModule& module)
    : host (std::make_unique<HostApplication>()),
      handler (std::make_unique<ComponentHandler>())
{
    TUID componentClass {}, controllerClass {};
    if (! module.findClass (kVstAudioEffectClass, componentClass))
    {
        error = "the module has no audio effect class";
        return;
    }

    // The component comes first because it names the controller's class. The pointer is kept even
    // when initialize fails, and release() lets go of it.
    component = module.createInstance<Vst::IComponent> (componentClass);
    if (component == nullptr || component->initialize (host.get()) != kResultOk)
    {
        error = "the audio component could not be made and initialised";
        return;
    }

    if (component->getControllerClassId (controllerClass) != kResultOk)
    {
        error = "the audio component names no edit controller";
        return;
    }

    controller = module.createInstance<Vst::IEditController> (controllerClass);
    if (controller == nullptr || controller->initialize (host.get()) != kResultOk)
    {
        error = "the edit controller could not be made and initialised";
        return;
    }

    // Each query adds a reference of its own, which release() gives back apart from those on the
    // component and controller. Both directions are connected, so either side can notify the
    // other.
    componentConnection = queryFrom<Vst::IConnectionPoint> (component);
    controllerConnection = queryFrom<Vst::IConnectionPoint> (controller);
    if (componentConnection == nullptr || controllerConnection == nullptr
        || componentConnection->connect (controllerConnection) != kResultOk
        || controllerConnection->connect (componentConnection) != kResultOk)
    {
        error = "the audio component and the edit controller could not be connected";
        return;
    }

    controller->setComponentHandler (handler.get());
}

HostedInstance::~HostedInstance()
{
    // Runs before the members are destroyed, so host, handler and frame still exist while the
    // plug-in lets go of them. After an earlier release() it finds null pointers and does nothing.
    release();
}

// Needs a live controller, so check isValid() first. Titles must match exactly; with duplicates
// the lowest index wins, and a parameter whose info cannot be read is passed over.
std::optional<Vst::ParamID> HostedInstance::findParameter (const std::u16string& title) const
{
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        if (controller->getParameterInfo (i, info) == kResultOk
            && std::u16string (reinterpret_cast<const char16_t*> (info.title)) == title)
            return info.id;
    }

    return std::nullopt;
}

double HostedInstance::getNormalisedValue (Vst::ParamID id) const
{
    return controller->getParamNormalized (id);
}

// Call it with no editor open, since it overwrites view, window and frame. A failure leaves in
// place what was made so far, and closeEditor() clears up from whichever step was reached.
std::string HostedInstance::openEditor (Linux::IRunLoop& runLoop, VirtualDisplay& displayToUse, int x, int y)
{
    view = controller->createView (Vst::ViewType::kEditor);
    if (view == nullptr)
        return "the controller made no editor view";

    if (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID) != kResultTrue)
        return "the editor view cannot be embedded in an X11 window";

    ViewRect size {};
    if (view->getSize (&size) != kResultOk || size.getWidth() <= 0 || size.getHeight() <= 0)
        return "the editor view has no size";

    // Set together with window, so a nonzero window means that display can be used; closeEditor()
    // relies on this.
    display = &displayToUse;
    windowX = x;
    windowY = y;
    window = display->createWindow (x, y, size.getWidth(), size.getHeight());
    frame = std::make_unique<EditorFrame> (runLoop, *display, window);

    // The frame is set before attaching, because the view reaches the run loop through it and may
    // need it while it attaches.
    if (view->setFrame (frame.get()) != kResultOk)
        return "the editor view took no frame";

    // An X11 window is a number, so the value itself travels in the pointer argument; nothing is
    // pointed to.
    if (view->attached (reinterpret_cast<void*> (static_cast<std::uintptr_t> (window)), kPlatformTypeX11EmbedWindowID) != kResultTrue)
        return "the editor view did not attach to its window";

    isAttached = true;
    return {};
}

bool HostedInstance::isEditorShowing() const
{
    return isAttached && display->hasViewableChild (window);
}

ViewRect HostedInstance::getEditorBounds() const
{
    ViewRect size {};
    if (view == nullptr || view->getSize (&size) != kResultOk)
        return {};

    // The position is the one given to openEditor, the size the view's current one: a 600 by 400
    // view opened at 720, 0 gives left 720, top 0, right 1320, bottom 400.
    return { windowX, windowY, windowX + size.getWidth(), windowY + size.getHeight() };
}

void HostedInstance::closeEditor()
{
    if (view != nullptr)
    {
        // As hosts do: only an attached view is removed, and before its frame goes.
        if (isAttached)
            view->removed();

        isAttached = false;
        view->setFrame (nullptr);
        releaseAndClear (view);
    }

    // Tested apart from the view, since an open that failed early has a view but no window. The
    // window goes after the view shown in it.
    if (window != 0)
    {
        display->destroyWindow (window);
        window = 0;
    }

    frame.reset();
}

void HostedInstance::release()
{
    closeEditor();

    // Disconnected while neither side has been terminated yet, so that neither can notify a
    // partner that is already shut down.
    if (componentConnection != nullptr && controllerConnection != nullptr)
    {
        componentConnection->disconnect (controllerConnection);
        controllerConnection->disconnect (componentConnection);
    }

    releaseAndClear (componentConnection);
    releaseAndClear (controllerConnection);

    // The controller drops the handler before it is terminated. The handler itself lives as long
    // as this object, so getEdits() still answers after release().
    if (controller != nullptr)
    {
        controller->setComponentHandler (nullptr);
        controller->terminate();
        releaseAndClear (controller);
    }

    if (component != nullptr)
    {
        component->terminate();
        releaseAndClear (component);
    }
}

std::vector<HostedInstance::Edit> HostedInstance::getEdits() const
{
    return handler->getEdits();
}
