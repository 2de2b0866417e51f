// The start-up baselines for bench/startup: a bare Qt Widgets window, or with
// --text one that shows a line of text, which brings in the font machinery.

#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    const bool withText = argc > 1 && std::strcmp(argv[1], "--text") == 0;
    QWidget bare;
    QLabel text(QStringLiteral("No file selected"));
    QWidget& window = withText ? static_cast<QWidget&>(text) : bare;
    window.setWindowTitle(QStringLiteral("minimal window"));
    window.resize(350, 151);
    window.show();
    return application.exec();
}
