// An empty Qt window with a 500 ms timer: prints the time of its first tick
// as the programs do for their first poll with USBE_BENCH_FIRST_POLL, then ends.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(407, 477);
    QTimer tick;
    tick.setInterval(500);
    QObject::connect(&tick, &QTimer::timeout, [] {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        std::printf("first-poll %lld\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    tick.start();
    window.show();
    return app.exec();
}
