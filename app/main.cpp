#include "ui/main_tab.h"

#include <QApplication>
#include <QString>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Set after the application exists, so it wins over a style given on the command line.
    QApplication::setStyle(QStringLiteral("fusion"));
    const QString name = QStringLiteral("Palvicore Dumper Client 2021 build - ") +
                         QString::fromLatin1(__DATE__);
    QApplication::setOrganizationName(QStringLiteral("Quorvane development"));
    QApplication::setApplicationName(name);

    MainTab window;
    window.setWindowFlags(Qt::Window);
    window.show();
    return app.exec();
}
