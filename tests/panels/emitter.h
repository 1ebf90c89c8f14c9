#pragma once

#include <QObject>
#include <QString>

// Emits a line the way a worker thread's signal does.
class Emitter : public QObject
{
    Q_OBJECT
  signals:
    void msg(const QString &text);
};
