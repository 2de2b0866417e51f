#pragma once
// The main window. Its components and their settings come from the form
// description Unit1.ui; the handlers only run the commands of the core.

#include <string>
#include <vector>

#include "DroppedFile.h"
#include "Form.h"
#include "Platform.h"
#include "ui_Unit1.h"

class TForm1 : public platform::TForm, public core::OwnerWindow, private Ui::TForm1 {
    Q_OBJECT

public:
    // The form description's components, in their published order.
    using Ui::TForm1::OpenDialog1;
    using Ui::TForm1::SaveDialog1;
    using Ui::TForm1::SpeedButton1;
    using Ui::TForm1::SpeedButton2;
    using Ui::TForm1::SpeedButton3;
    using Ui::TForm1::StaticText1;
    using Ui::TForm1::StaticText2;
    using Ui::TForm1::StaticText3;
    using Ui::TForm1::MainMenu1;
    using Ui::TForm1::File1;
    using Ui::TForm1::Open1;
    using Ui::TForm1::Save1;
    using Ui::TForm1::Exit1;
    using Ui::TForm1::About1;
    using Ui::TForm1::Processfile1;
    using Ui::TForm1::Image1;

    explicit TForm1(QWidget* Owner);

    // The native window's id, created on first use.
    core::WindowHandle Handle() override;

    // Chooses the file named on the command line as the input, as one
    // confirmed in the Open dialog; a name that is not a regular file, or more
    // than one name, is refused in a message box.
    void OpenNamedFiles(const std::vector<std::string>& files);

public slots:
    // Bound in the form description; each takes the event's sender and ignores it,
    // so a button and its menu twin behave alike.
    void SpeedButton1Click(QObject* Sender = nullptr);
    void SpeedButton2Click(QObject* Sender = nullptr);
    void SpeedButton3Click(QObject* Sender = nullptr);
    void Exit1Click(QObject* Sender = nullptr);
    void About1Click(QObject* Sender = nullptr);

protected:
    // A file dropped on the window chooses the input; on the output row, the output.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    platform::DropChoice DropChoiceOf(const QDropEvent& event) const;
    void ChooseInput(const std::string& file);
    void ChooseOutput(const std::string& file);
    void Refuse(const QString& text);
};

extern TForm1* Form1;
