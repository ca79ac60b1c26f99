#include "FallbackDialogLookAndFeel.h"

#include <memory>
#include <vector>

#include "JuceCompat.h"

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

    if (placesOf().size() != shown.size())
        return;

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

void FallbackDialogLookAndFeel::applyToTopmostDialog()
{
    applyTo (dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0)));
}
