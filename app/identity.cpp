#include "app/identity.h"

#include <QApplication>

QString application_title(const char *build_date)
{
    return QStringLiteral("Palvicore Dumper Client 2021 build - ") +
           QString::fromLatin1(build_date);
}

void set_application_identity(QApplication &app, const char *build_date)
{
    // After the application exists, so it wins over a style named on the command line.
    app.setStyle(QStringLiteral("fusion"));
    const QString title = application_title(build_date);
    QApplication::setOrganizationName(QStringLiteral("Quorvane development"));
    QApplication::setApplicationName(title);
}
