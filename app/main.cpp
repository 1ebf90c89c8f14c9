#include "app/identity.h"
#include "ui/main_tab.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    set_application_identity(app, __DATE__);

    MainTab window;
    window.setWindowFlags(Qt::Window);
    window.show(); // no title of its own: the application name shows
    return app.exec();
}
