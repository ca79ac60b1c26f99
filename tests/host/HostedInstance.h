#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xlib.h>

#include <pluginterfaces/gui/iplugview.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

class PluginModule;
class VirtualDisplay;

//==============================================================================
/**
    One instance of a plug-in as a host holds it through the VST3 interfaces: its audio
    component and edit controller, made by the module's factory, initialised with a host
    application of the test's own and connected to each other, and the controller's
    component handler, which records the edits the plug-in tells the host about.

    Its editor opens into a top-level window of the test's own, with a frame that hands
    the plug-in the run loop given to openEditor, and closes as a host closes an editor
    window. Call everything from one thread: the one that dispatches the run loop.
*/
class HostedInstance
{
public:
    /** An edit the controller told the host about. */
    struct Edit
    {
        enum class Kind { begin, perform, end };

        Kind kind;                      ///< beginEdit, performEdit or endEdit.
        Steinberg::Vst::ParamID id;     ///< The parameter, as the controller shows it.
        double value;                   ///< The normalised value of a perform, 0 for the others.
    };

    /** Makes the component and the controller and connects them; see isValid(). */
    explicit HostedInstance (const PluginModule& module);

    /** Closes the editor and releases the instance, when that has not been done. */
    ~HostedInstance();

    /** True when the instance was made and not yet released. */
    bool isValid() const noexcept                   { return controller != nullptr && error.empty(); }

    /** What failed, when something did. */
    const std::string& getError() const noexcept    { return error; }

    /** The id under which the controller shows the parameter with this title. */
    std::optional<Steinberg::Vst::ParamID> findParameter (const std::u16string& title) const;

    /** The parameter's normalised value as the controller holds it. */
    double getNormalisedValue (Steinberg::Vst::ParamID id) const;

    /** Creates the editor view, gives it a frame that answers with the run loop, and attaches
        it to a new window at x, y on the display's screen. Returns what failed, or an empty
        string. */
    std::string openEditor (Steinberg::Linux::IRunLoop& runLoop, VirtualDisplay& display, int x, int y);

    /** True once the plug-in's editor window shows inside the window made for it. */
    bool isEditorShowing() const;

    /** Where the editor is on the screen, in pixels (empty while it is closed). */
    Steinberg::ViewRect getEditorBounds() const;

    /** Removes the editor's view, lets go of it and destroys its window, as a host closing
        the editor does. */
    void closeEditor();

    /** Closes the editor, disconnects the component and the controller, terminates and releases
        them, as a host deleting the instance does. */
    void release();

    /** Every edit the controller has told the host about, in order. */
    std::vector<Edit> getEdits() const;

private:
    class HostApplication;
    class ComponentHandler;
    class EditorFrame;

    std::unique_ptr<HostApplication> host;
    std::unique_ptr<ComponentHandler> handler;
    std::unique_ptr<EditorFrame> frame;

    Steinberg::Vst::IComponent* component = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;
    Steinberg::Vst::IConnectionPoint* componentConnection = nullptr;
    Steinberg::Vst::IConnectionPoint* controllerConnection = nullptr;
    Steinberg::IPlugView* view = nullptr;
    bool isAttached = false;

    VirtualDisplay* display = nullptr;
    ::Window window = 0;
    int windowX = 0, windowY = 0;

    std::string error;

    HostedInstance (const HostedInstance&) = delete;
    HostedInstance& operator= (const HostedInstance&) = delete;
};
