// A program that installs QuitOnSignal and then either keeps its event loop from starting (as a
// start-up stuck on a file would) or runs it. It prints "ready" once the handlers are in place.
#include "app/QuitOnSignal.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    halvora::app::QuitOnSignal quitOnSignal;
    const bool stuck = argc > 1 && std::strcmp(argv[1], "stuck") == 0;
    // Handed over before "ready": a signal between the two would otherwise count as one during
    // start-up. One that comes before exec() waits in the pipe for the loop.
    if (!stuck) quitOnSignal.handOverToEventLoop();
    std::printf("ready\n");
    std::fflush(stdout);
    if (stuck) {
        std::this_thread::sleep_for(std::chrono::seconds(30));
        return 3;
    }
    return app.exec();
}
