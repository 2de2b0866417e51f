// A bare Qt Widgets window with a title, the start-up baseline for bench/startup.

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("minimal window"));
    window.resize(350, 151);
    window.show();
    return application.exec();
}
