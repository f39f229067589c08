/*
 * Plays a window from a script: Create ties a driver, printing dialogs and transcript progress
 * windows to the form, then Run, which needs Create first, shows the form, runs the script and
 * closes the form if it is still open.
 */
#include "ui/headless/headless_backend.h"

#include "ui/main_form.h"

namespace mv::ui::headless {

HeadlessBackend::~HeadlessBackend() {
    if (form_ != nullptr)
        form_->StopObserving(captionObserver_);
}

int HeadlessBackend::Create(Form& form, const WindowHooks& hooks, std::istream* script) {
    form_ = &form;
    WindowHooks withAnswers = hooks;
    // Reads dialogs_ when an answer arrives, because the dialogs are built after the driver, whose
    // transcript they need.
    withAnswers.queueAnswer = [this](DlgAnswer answer) { dialogs_->QueueAnswer(answer); };
    driver_ = std::make_unique<Driver>(form, withAnswers, out_, err_);
    dialogs_ = std::make_unique<PrintingDialogs>(driver_->transcript());
    installedDialogs_.emplace(*dialogs_);
    installedProgress_.emplace(TranscriptProgressWindows(driver_->transcript()));
    // The transcript starts with the window's caption, as start-up sets it.
    captionObserver_ = form.Observe([this](const Control& control, Property property) {
        if (property == Property::Caption && control.name == kMainFormName)
            driver_->transcript().Line(control.caption);
    });
    loaded_ = script != nullptr ? driver_->Load(*script) : 0;
    return loaded_;
}

int HeadlessBackend::Run() {
    form_->Fire(kMainFormName, Event::Show);
    driver_->Execute("page");
    // A nonzero result from loading skips the script and becomes the exit code.
    const int code = loaded_ == 0 ? driver_->RunRest() : loaded_;
    if (!driver_->target().Closed())
        driver_->Execute("close");
    driver_->transcript().Flush();
    return code;
}

}  // namespace mv::ui::headless
