// The signals and slot that the window connects by signature, on every worker.

#include "jobs/dump_thread.h"
#include "jobs/flash_thread.h"
#include "jobs/read_thread.h"
#include "jobs/sram_thread.h"
#include "jobs/update_thread.h"

#include <QMetaMethod>
#include <QMetaObject>

#include <gtest/gtest.h>

namespace
{

// One expected meta-method: the normalized signature found by indexOfMethod, whether it must be a
// signal or a slot, and the parameter names it must declare.
struct Method {
    const char *signature;
    QMetaMethod::MethodType type;
    QList<QByteArray> params;
};

// Checks worker class T through its static meta-object: its class name, QThread ancestry, the six
// methods at consecutive indexes from msg(QString), and that invoking canceled raises cancel_flag
// from 0 to 1. T must be default-constructible with an accessible cancel_flag.
template <class T> void check_interface(const char *name)
{
    SCOPED_TRACE(name);
    const QMetaObject &mo = T::staticMetaObject;
    EXPECT_STREQ(mo.className(), name);
    EXPECT_TRUE(mo.inherits(&QThread::staticMetaObject));

    // Declared in this order, one after the other.
    const Method methods[] = {
        {"msg(QString)", QMetaMethod::Signal, {"msg"}},
        {"ok(QString)", QMetaMethod::Signal, {"msg"}},
        {"err(QString)", QMetaMethod::Signal, {"msg"}},
        {"set_progress(int,int)", QMetaMethod::Signal, {"ile", "max"}},
        {"error(int)", QMetaMethod::Signal, {"err"}},
        {"canceled()", QMetaMethod::Slot, {}},
    };
    // Every later index is compared with this one, so a reordering or an extra method between two
    // of them shifts first + i and fails. The ASSERT stops if msg(QString) is missing, since -1
    // would make every offset meaningless.
    const int first = mo.indexOfMethod(methods[0].signature);
    ASSERT_GE(first, 0);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(methods[i].signature);
        const int index = mo.indexOfMethod(methods[i].signature);
        EXPECT_EQ(index, first + i);
        const QMetaMethod m = mo.method(index);
        EXPECT_EQ(m.methodType(), methods[i].type);
        // Names come from the declarations, so "ile" for set_progress's first argument must match
        // the header spelling exactly.
        EXPECT_EQ(m.parameterNames(), methods[i].params);
    }

    // The slot only raises the flag; the next run clears it.
    T thread;
    EXPECT_EQ(thread.cancel_flag, 0);
    // DirectConnection runs the slot on this thread before invokeMethod returns, so the flag can
    // be read at once without an event loop.
    ASSERT_TRUE(QMetaObject::invokeMethod(&thread, "canceled", Qt::DirectConnection));
    EXPECT_EQ(thread.cancel_flag, 1);
}

TEST(ThreadInterface, EveryWorkerOffersTheSignalsAndSlotTheWindowConnects)
{
    check_interface<DumpThread>("DumpThread");
    check_interface<ReadThread>("ReadThread");
    check_interface<FlashThread>("FlashThread");
    check_interface<SRAMThread>("SRAMThread");
    check_interface<UpdateThread>("UpdateThread");
}

} // namespace
