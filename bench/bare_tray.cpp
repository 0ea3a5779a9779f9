// The yardstick for the benchmarks: the least a Qt 6 Widgets program with a
// window and a tray icon can cost. With --tick it repaints one field each
// second, the floor for a visible countdown.
#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLineEdit>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Closing the window hides it to the tray, as the program measured beside it does.
    QApplication::setQuitOnLastWindowClosed(false);
    const bool tick = QCoreApplication::arguments().contains(QStringLiteral("--tick"));

    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::darkBlue);
    const QIcon icon(pixmap);

    QWidget window;
    window.setWindowTitle(QStringLiteral("bare tray window"));
    window.setWindowIcon(icon);
    auto* layout = new QHBoxLayout(&window);
    auto* field = new QLineEdit(QStringLiteral("0"), &window);
    layout->addWidget(field);
    window.resize(260, 120);

    QSystemTrayIcon trayIcon(icon);
    trayIcon.setToolTip(QStringLiteral("bare tray window"));
    trayIcon.show();

    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(1000);
    int count = 0;
    QObject::connect(&timer, &QTimer::timeout,
                     [field, &count] { field->setText(QString::number(++count % 60)); });
    if (tick) timer.start();

    window.show();
    return QApplication::exec();
}
