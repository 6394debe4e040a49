// The demo program's second window: plugs and unplugs simulated adapters and
// shows, for each, the description it enumerated with beside the one now in
// its EEPROM, so that a reprogramming can be watched taking effect.
#pragma once

#include <QWidget>

#include <memory>

namespace sim {
class SimBus;
class SimChip;
}  // namespace sim

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;

class SimulatorWindow : public QWidget {
    Q_OBJECT

public:
    enum class Kind { FT232R, FTX, Excluded };

    explicit SimulatorWindow(sim::SimBus &bus, QWidget *parent = nullptr);

    // Plugs a factory-fresh simulated adapter of the kind in and returns it.
    std::shared_ptr<sim::SimChip> plugAdapter(Kind kind);
    // Unplugs the adapter in the selected row.
    void unplugSelected();
    // Rereads every adapter into the table.
    void refresh();

    QTableWidget *table() const { return table_; }

    // Description stored in the chip's current EEPROM image, or a German
    // note when the image cannot be decoded.
    static QString eepromDescription(const sim::SimChip &chip);

private:
    sim::SimBus &bus_;
    QTableWidget *table_ = nullptr;
    QPushButton *unplugButton_ = nullptr;
    QTimer *refreshTimer_ = nullptr;
    int plugged_ = 0;
};
