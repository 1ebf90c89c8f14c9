// Start-up identity: the style wins over one named on the command line (this
// program's application is made with "-style windows"), names and title.
#include "app/identity.h"

#include <QApplication>
#include <QStyle>
#include <gtest/gtest.h>

namespace
{

TEST(StartupIdentity, StyleOrganisationAndName)
{
    ASSERT_NE(qApp, nullptr);
    // Before the call, the style is the one given on the command line.
    EXPECT_EQ(QApplication::style()->objectName().toLower(), "windows");
    // Setting the identity replaces that style with Fusion and sets the organisation and both
    // names from the date text.
    set_application_identity(*qApp, "Sep 10 2021");
    EXPECT_EQ(QApplication::style()->objectName().toLower(), "fusion");
    EXPECT_EQ(QApplication::organizationName(), "Quorvane development");
    EXPECT_EQ(QApplication::applicationName(), "Palvicore Dumper Client 2021 build - Sep 10 2021");
    EXPECT_EQ(QGuiApplication::applicationDisplayName(),
              "Palvicore Dumper Client 2021 build - Sep 10 2021");
}

TEST(StartupIdentity, TitleKeepsTheCompilersDateText)
{
    // The compiler's date text pads single-digit days with a space, as in "Sep  5 2021". The title
    // must keep that double space as it is.
    const struct {
        const char *date, *title;
    } rows[] = {
        {"Sep 10 2021", "Palvicore Dumper Client 2021 build - Sep 10 2021"},
        {"Sep  5 2021", "Palvicore Dumper Client 2021 build - Sep  5 2021"},
        {"Jan  1 2030", "Palvicore Dumper Client 2021 build - Jan  1 2030"},
        {"Dec 31 1999", "Palvicore Dumper Client 2021 build - Dec 31 1999"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(application_title(r.date).toStdString(), r.title) << r.date;
}

} // namespace
