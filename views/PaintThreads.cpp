// SPDX-License-Identifier: MIT
#include "views/PaintThreads.h"

#include <QSemaphore>
#include <QThreadPool>

namespace tessmoor {

void StartPaintThreads() {
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setStackSize(256u << 10);
    pool->setExpiryTimeout(-1);
    // Each task waits until all have started, so that each runs on a thread
    // of its own and the pool grows to its full size.
    const int count = pool->maxThreadCount();
    QSemaphore started;
    QSemaphore go;
    int running = 0;
    for (int i = 0; i < count; ++i) {
        if (!pool->tryStart([&] {
                started.release();
                go.acquire();
            })) {
            break;
        }
        ++running;
    }
    started.acquire(running);
    go.release(running);
    pool->waitForDone(-1);
}

}  // namespace tessmoor
