#include "FallbackDialogLookAndFeel.h"

#include <memory>
#include <vector>

#include "JuceCompat.h"

namespace
{
    /** How far inside the screen's edges the framework keeps a box that it places. */
    constexpr int kScreenMargin = 12;

    /** Where a box may lie: in its parent, or else in the user area of the display that shows
        it, in the box's own coordinates (a box over a scaled editor is scaled alike, as the
        framework places it). Empty when there is no display. */
    juce::Rectangle<int> areaForBox (const juce::Component& box)
    {
        if (auto* parent = box.getParentComponent())
            return parent->getLocalBounds();

        const auto& desktop = juce::Desktop::getInstance();
        const auto* display = desktop.getDisplays().getDisplayForRect (box.getScreenBounds());

        if (display == nullptr)
            return {};

        return display->userArea / (box.getDesktopScaleFactor() / desktop.getGlobalScaleFactor());
    }

    /** Moves a box as little as needed to lie inside its area, the framework's margin from the
        edges where there is room for it: a box centred on the editor stays so where it fits. */
    void keepInsideItsArea (juce::Component& box)
    {
        const auto area = areaForBox (box);

        if (area.isEmpty())
            return;

        const auto bounds = box.getBounds();
        const auto marginX = juce::jlimit (0, kScreenMargin, (area.getWidth() - bounds.getWidth()) / 2);
        const auto marginY = juce::jlimit (0, kScreenMargin, (area.getHeight() - bounds.getHeight()) / 2);
        box.setBounds (bounds.constrainedWithin (area.reduced (marginX, marginY)));
    }
}

FallbackDialogLookAndFeel::FallbackDialogLookAndFeel()
{
    if (auto* framework = dynamic_cast<juce::LookAndFeel_V4*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        setColourScheme (framework->getCurrentColourScheme());
}

juce::Font FallbackDialogLookAndFeel::getAlertWindowMessageFont()
{
    return JuceCompat::withFontFallback (juce::LookAndFeel_V4::getAlertWindowMessageFont());
}

juce::Font FallbackDialogLookAndFeel::getAlertWindowTitleFont()
{
    // The framework's title font is the message font made bold, which looks the face up by
    // name again: the fallback goes on afterwards.
    return JuceCompat::withFontFallback (juce::LookAndFeel_V4::getAlertWindowTitleFont());
}

juce::Font FallbackDialogLookAndFeel::getAlertWindowFont()
{
    return JuceCompat::withFontFallback (juce::LookAndFeel_V4::getAlertWindowFont());
}

void FallbackDialogLookAndFeel::applyTo (juce::Component* dialog)
{
    auto* modal = juce::ModalComponentManager::getInstance();

    if (dialog == nullptr || ! modal->isModal (dialog))
        return;

    // A new look-and-feel lays the box out afresh, which would undo what the framework's
    // look-and-feel did to it after its own layout (the default one pads the box and moves
    // its buttons). That is measured first, as the difference between the box as shown and
    // the box laid out afresh in the same look, and done again after the change.
    const auto placesOf = [dialog]
    {
        std::vector<juce::Rectangle<int>> places { dialog->getBounds() };

        for (auto* child : dialog->getChildren())
            places.push_back (child->getBounds());

        return places;
    };

    const auto shown = placesOf();
    dialog->sendLookAndFeelChange();
    const auto laidOut = placesOf();

    // The look-and-feel goes with a callback of the box's modal state: the framework deletes
    // such callbacks only after the box itself, whoever deletes the box.
    auto lookAndFeel = std::make_shared<FallbackDialogLookAndFeel>();
    dialog->setLookAndFeel (lookAndFeel.get());
    modal->attachCallback (dialog, juce::ModalCallbackFunction::create ([lookAndFeel] (int) {}));

    if (placesOf().size() == shown.size())
    {
        const auto box = dialog->getBounds();
        dialog->setBounds (box.withSizeKeepingCentre (box.getWidth() + shown[0].getWidth() - laidOut[0].getWidth(),
                                                      box.getHeight() + shown[0].getHeight() - laidOut[0].getHeight()));

        for (int i = 0; i < dialog->getNumChildComponents(); ++i)
        {
            auto* child = dialog->getChildComponent (i);
            const auto& before = shown[(size_t) i + 1];
            const auto& after = laidOut[(size_t) i + 1];
            child->setBounds (child->getBounds().translated (before.getX() - after.getX(), before.getY() - after.getY())
                                                .withSize (child->getWidth() + before.getWidth() - after.getWidth(),
                                                           child->getHeight() + before.getHeight() - after.getHeight()));
        }
    }

    // The framework fits a box on the screen before its look-and-feel pads it around its
    // centre, so a box over an editor at the screen's edge would end past that edge.
    keepInsideItsArea (*dialog);
}
