#pragma once
// The main window. Its components and their settings come from the form
// description Unit1.ui; the handlers only run the commands of the core.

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

public slots:
    // Bound in the form description; each takes the event's sender and ignores it,
    // so a button and its menu twin behave alike.
    void SpeedButton1Click(QObject* Sender = nullptr);
    void SpeedButton2Click(QObject* Sender = nullptr);
    void SpeedButton3Click(QObject* Sender = nullptr);
    void Exit1Click(QObject* Sender = nullptr);
    void About1Click(QObject* Sender = nullptr);
};

extern TForm1* Form1;
