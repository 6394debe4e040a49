/*
 * Shows the chips of a simulated USB bus in a table and lets the user plug and unplug them. The
 * bus holds the adapters; the buttons change it, and refresh() then copies its state into the
 * table. Row n stands for entry n of bus_.chips(), which unplugSelected() relies on to find the
 * chip. A timer repeats refresh() because chips also change from outside this window. The
 * enumerated description comes from the chip's live strings, the stored one from decoding its
 * EEPROM image, so the two can differ.
 */
#include "ui/qt/sim_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "backends/sim/sim_chip.h"
#include "eeprom/ft232r_codec.h"
#include "eeprom/ftx_codec.h"

namespace {

// The order must match the header labels and the values array in refresh(). ColCount stays last,
// as it serves as the number of columns.
enum Column { ColType, ColSerial, ColEnumerated, ColEeprom, ColCount };

// Takes one byte per character and stops at the first zero byte.
QString latin1(const std::string &text) { return QString::fromLatin1(text.c_str()); }

}  // namespace

// Keeps a reference to the bus, which therefore has to outlive the window.
SimulatorWindow::SimulatorWindow(sim::SimBus &bus, QWidget *parent) : QWidget(parent), bus_(bus)
{
    setObjectName(QStringLiteral("SimulatorWindow"));
    setWindowTitle(QString::fromUtf8("Simulator – keine echten Adapter"));
    resize(620, 300);

    // Marked in the window itself too, not only in the title bar.
    auto *heading = new QLabel(windowTitle(), this);
    QFont strong = heading->font();
    strong.setBold(true);
    strong.setPointSizeF(strong.pointSizeF() * 1.3);
    heading->setFont(strong);
    auto *note = new QLabel(
        QString::fromUtf8("Übungsbetrieb: Hier werden nur simulierte Adapter an- und "
                          "abgesteckt. Kein echter USB-Adapter wird verändert. Die rechte "
                          "Spalte zeigt die Beschreibung, die jetzt im EEPROM steht; die "
                          "angemeldete wechselt, sobald der Adapter neu angemeldet wird."),
        this);
    note->setWordWrap(true);

    auto *plug232R = new QPushButton(QStringLiteral("FT232R anstecken"), this);
    plug232R->setObjectName(QStringLiteral("PlugFT232R"));
    auto *plugX = new QPushButton(QStringLiteral("FT-X anstecken"), this);
    plugX->setObjectName(QStringLiteral("PlugFTX"));
    auto *plugExcluded = new QPushButton(QStringLiteral("„FTFD9HFV“ anstecken"), this);
    plugExcluded->setObjectName(QStringLiteral("PlugFTFD9HFV"));
    unplugButton_ = new QPushButton(QStringLiteral("Abstecken"), this);
    unplugButton_->setObjectName(QStringLiteral("Unplug"));
    // Nothing is selected yet; the selection handler enables it.
    unplugButton_->setEnabled(false);

    table_ = new QTableWidget(0, ColCount, this);
    table_->setObjectName(QStringLiteral("Adapters"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Typ"), QStringLiteral("Seriennummer"),
                                       QStringLiteral("Beschreibung (angemeldet)"),
                                       QStringLiteral("Beschreibung im EEPROM")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->setVisible(false);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(plug232R);
    buttons->addWidget(plugX);
    buttons->addWidget(plugExcluded);
    buttons->addStretch();
    buttons->addWidget(unplugButton_);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(note);
    layout->addLayout(buttons);
    layout->addWidget(table_);

    connect(plug232R, &QPushButton::clicked, this, [this] { plugAdapter(Kind::FT232R); });
    connect(plugX, &QPushButton::clicked, this, [this] { plugAdapter(Kind::FTX); });
    connect(plugExcluded, &QPushButton::clicked, this, [this] { plugAdapter(Kind::Excluded); });
    connect(unplugButton_, &QPushButton::clicked, this, &SimulatorWindow::unplugSelected);
    connect(table_, &QTableWidget::itemSelectionChanged, this,
            [this] { unplugButton_->setEnabled(!table_->selectedItems().isEmpty()); });

    // The enumerated description changes when the main window cycles the port.
    refreshTimer_ = new QTimer(this);
    refreshTimer_->setInterval(500);
    connect(refreshTimer_, &QTimer::timeout, this, &SimulatorWindow::refresh);
    refreshTimer_->start();
    // Fills the table now instead of after the first 500 ms.
    refresh();
}

std::shared_ptr<sim::SimChip> SimulatorWindow::plugAdapter(Kind kind)
{
    // Counts up only, so a serial number is not given out again after its adapter was unplugged.
    ++plugged_;
    // Padded to at least four digits: the third adapter is DEMO0003, and number 10000 would simply
    // be one digit longer.
    const std::string serial = QStringLiteral("DEMO%1").arg(plugged_, 4, 10, QLatin1Char('0')).toStdString();
    std::shared_ptr<sim::SimChip> chip;
    switch (kind) {
    case Kind::FT232R:
        chip = sim::SimChip::factoryNew(sim::Family::FT232R, {"FTDI", "FT232R USB UART", serial});
        break;
    case Kind::FTX:
        chip = sim::SimChip::factoryNew(sim::Family::FTX, {"FTDI", "FT230X Basic UART", serial});
        break;
    // An ordinary FT232R apart from its description, which getusbdev() in src/ui/unit1.cpp passes
    // over when it looks for an adapter.
    case Kind::Excluded:
        chip = sim::SimChip::factoryNew(sim::Family::FT232R, {"FTDI", "FTFD9HFV", serial});
        break;
    }
    // The chip stays null for a value outside the enumeration; nothing is plugged in then and null
    // is returned.
    if (chip)
        bus_.plug(chip);
    refresh();
    return chip;
}

void SimulatorWindow::unplugSelected()
{
    const auto rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    const auto chips = bus_.chips();
    const int row = rows.first().row();
    // The list is read anew and may have become shorter since the table was last filled, so the
    // row is checked against it.
    if (row >= 0 && static_cast<std::size_t>(row) < chips.size())
        bus_.unplug(chips[static_cast<std::size_t>(row)]);
    // Rows are reused in place, so a selection left standing would fall on the adapter that moves
    // up, and another click would unplug that one. Clearing it also disables the button.
    table_->clearSelection();
    refresh();
}

QString SimulatorWindow::eepromDescription(const sim::SimChip &chip)
{
    eeprom::UsbStrings strings;
    eeprom::CodecStatus status;
    // The family decides the record layout; whatever is not FT232R is decoded as FT-X. The record
    // itself is dropped, as only the strings are wanted.
    if (chip.family() == sim::Family::FT232R) {
        FT_EEPROM_232R record{};
        status = eeprom::ft232r::decode(chip.configImage(), record, strings);
    } else {
        FT_EEPROM_X_SERIES record{};
        status = eeprom::ftx::decode(chip.configImage(), record, strings);
    }
    if (status != eeprom::CodecStatus::Ok)
        return QStringLiteral("(nicht lesbar: %1)").arg(QString::fromLatin1(eeprom::toString(status)));
    return latin1(strings.description);
}

void SimulatorWindow::refresh()
{
    const auto chips = bus_.chips();
    const int rows = static_cast<int>(chips.size());
    // Rows are added or removed at the end only when the number changes, so a regular refresh
    // leaves the selection alone.
    if (table_->rowCount() != rows)
        table_->setRowCount(rows);
    for (int row = 0; row < rows; ++row) {
        const sim::SimChip &chip = *chips[static_cast<std::size_t>(row)];
        const eeprom::UsbStrings live = chip.liveStrings();
        const QString values[ColCount] = {
            chip.family() == sim::Family::FT232R ? QStringLiteral("FT232R") : QStringLiteral("FT-X"),
            latin1(live.serial), latin1(live.description), eepromDescription(chip)};
        for (int column = 0; column < ColCount; ++column) {
            QTableWidgetItem *item = table_->item(row, column);
            // Rows just added have no items yet. The table owns an item once it is set, and later
            // passes reuse it.
            if (!item) {
                item = new QTableWidgetItem;
                table_->setItem(row, column, item);
            }
            // Unchanged cells are not touched, which spares the table needless change signals and
            // repaints twice a second.
            if (item->text() != values[column])
                item->setText(values[column]);
        }
    }
    // The last column is left out because it stretches over the remaining width.
    table_->resizeColumnToContents(ColType);
    table_->resizeColumnToContents(ColSerial);
    table_->resizeColumnToContents(ColEnumerated);
}
