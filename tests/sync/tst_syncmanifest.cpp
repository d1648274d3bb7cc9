#include "sync/syncmanifest.h"

#include <QtTest>

QTEST_GUILESS_MAIN(QObject)
