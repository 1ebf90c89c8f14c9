#pragma once

#include <QString>

class QApplication;

// "Palvicore Dumper Client 2021 build - " followed by the compiler's date text
// ("Sep 10 2021", a blank before a single-digit day).
QString application_title(const char *build_date);

// Style, organisation and application name; called once the application exists.
void set_application_identity(QApplication &app, const char *build_date);
