#pragma once
// The application object: owns the forms, runs the message loop and reports the
// exceptions that escape an event handler.

#include <QApplication>
#include <QString>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Exception.h"

namespace platform {

// The text of an exception report: the message, with a full stop appended when
// the message is not empty and its last character sorts after ".".
std::string ExceptionReportText(const std::string& message);

class TApplication : public QApplication {
    Q_OBJECT

public:
    // How long the pointer rests on a control before its hint shows, and how
    // long the hint then stays, in milliseconds.
    static constexpr int HintPause = 500;
    static constexpr int HintHidePause = 2500;

    TApplication(int& argc, char** argv);
    // Destroys the forms it owns, newest first, before the toolkit goes down.
    ~TApplication() override;

    // Runs the platform's initialisation hook; this program installs none.
    void Initialize() {}

    QString Title() const { return title_; }
    void SetTitle(const QString& title);

    // Constructs a form owned by the application. The first one becomes the
    // main form and gets its window at once. reference holds the form while its
    // constructor runs and is reset to null if construction fails.
    template <class FormClass>
    void CreateForm(FormClass*& reference);

    QWidget* MainForm() const { return mainForm_; }

    // Shows the main form and dispatches events until Terminate is called or
    // the main form is closed.
    void Run();
    // Posts a quit request; the loop ends once it reaches it.
    void Terminate();

    // The modal error box: titled with the application's title, error icon, OK.
    void ShowException(const Exception& exception);

    bool notify(QObject* receiver, QEvent* event) override;

private:
    void Adopt(QWidget* form);

    QString title_;
    QWidget* mainForm_ = nullptr;
    std::vector<std::unique_ptr<QWidget>> forms_;
};

// The one application object, set while it exists.
extern TApplication* Application;

template <class FormClass>
void TApplication::CreateForm(FormClass*& reference)
{
    void* storage = ::operator new(sizeof(FormClass));
    reference = static_cast<FormClass*>(storage);
    try {
        new (storage) FormClass(nullptr);
    } catch (...) {
        reference = nullptr;
        ::operator delete(storage);
        throw;
    }
    Adopt(reference);
}

}  // namespace platform
