// One running program per user on this PC: two programs polling and
// reprogramming the same adapter could tear its EEPROM, and only the one
// that started a write can finish it after the adapter was pulled.
//
// The first start listens on a socket in Linux's abstract namespace: it has
// no file, so nothing is left behind, and it goes with the process, also when
// the process crashes. A later start connects, asks the first to bring its
// window forward, and ends. Both sides check that the other runs as the same
// user.
#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;
class QWidget;

namespace usbe {

class SingleInstance : public QObject {
    Q_OBJECT

public:
    // `name` tells programs apart (tests use their own); the program's own
    // name is made per user.
    explicit SingleInstance(const QString &name = defaultName(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // False when another program runs already (it has been asked to come
    // forward). True also when the socket could not be made at all: then
    // the program runs unguarded rather than not at all (said on stderr).
    bool isFirst() const { return first_; }

    static QString defaultName();

signals:
    // Another start asked this program to come forward.
    void anotherStart();

private:
    void accept();

    int listener_ = -1;
    bool first_ = true;
    QSocketNotifier *notifier_ = nullptr;
};

// Shows the window in front: restored if minimised, raised and activated.
void bringForward(QWidget &window);

}  // namespace usbe
